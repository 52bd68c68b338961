// The annotation and form walk of the PDF reader: the fuzzed bytes, split at '\n~\n', are
// the bodies of objects 5 (the /AcroForm dictionary), 6 (the page's /Annots), 7 and up
// (annotations, fields, appearance streams, XFA packets) of a fixed one-page document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Streams.h"
#include "pdf/KxWPDF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vextrel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 6 0 R /Contents 4 0 R "
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
      "<< /Length 30 >>\nstream\nBT /F1 12 Tf (page) Tj ET    \nendstream"};
  for (size_t i = 0; bodies.size() < 16;) {
    const size_t cut = in.find("\n~\n", i);
    bodies.emplace_back(in.substr(i, cut == std::string_view::npos ? std::string_view::npos : cut - i));
    if (cut == std::string_view::npos) break;
    i = cut + 3;
  }
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t k = 0; k < bodies.size(); ++k) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + bodies[k] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    std::string n = std::to_string(o);
    pdf += std::string(10 - std::min<size_t>(10, n.size()), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  TKxPDFReader doc;
  doc.SetMaxDecompressedSize(16u << 20);
  if (size > 0 && (data[0] & 1)) doc.SetThreads(2);
  auto stream = TMemoryStream::View(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size());
  try {
    doc.LoadFromStream(*stream);
  } catch (const Exception&) {
  }
  return 0;
}
