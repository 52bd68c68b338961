#include "cli/Process.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "batch/Record.h"
#include "formats/Document.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSW_Sum.h"
#include "framework/MSWordCnst.h"

namespace vextrel::cli {

using batch::ItemWriter;

FileResult ProcessFile(const Options& options, const std::string& path, const Writer& write) {
  OpenOptions open = options;
  open.text = !options.meta || options.json;
  open.stories = !options.json;  // JSON has the body in "text", the stories in "lists"
  std::shared_ptr<ItemWriter> streamWriter;
  if (!options.meta && !options.json && options.maxLength <= 0) {
    // Text goes out as the reader produces it, where the reader allows.
    streamWriter = std::make_shared<ItemWriter>(options.format, [&](std::string_view s) { write(s); });
    open.textSink = [w = streamWriter.get()](const std::u16string& item, TItemKind) { w->Add(item); };
  }
  TDocument document(std::move(open));
  TMSWBaseDocument* doc = nullptr;
  std::string error;
  Outcome outcome = Outcome::kRead;
  TErrorKind kind = TErrorKind::Damaged;
  bool streamed = false;
  try {
    try {
      document.Open(path);
      doc = document.Reader();
      streamed = document.Streamed();
      document.Load();
      if (!options.cover.empty()) {
        const std::string cover = document.Cover();
        if (!cover.empty()) {
          TFileStream out(options.cover, fmCreate);
          out.WriteBuffer(cover.data(), cover.size());
          out.Flush();
        }
      }
    } catch (...) {
      if (streamed) streamWriter->Finish();
      throw;
    }
    if (streamed) streamWriter->Finish();
  } catch (const std::bad_alloc&) {
    error = "Out of memory";
    outcome = Outcome::kOutOfMemory;
    kind = TErrorKind::Limit;
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
    kind = ErrorKindOf(e);
    outcome = kind == TErrorKind::UnknownFormat ? Outcome::kUnknown
              : kind == TErrorKind::NotBuiltIn  ? Outcome::kUnsupported
                                                : Outcome::kFailed;
  }
  if (options.json) {
    std::string out;
    batch::AppendJsonRecord(out, path, document, error, kind, {options.format, !options.meta});
    write(out);
  } else if (options.meta) {
    if (doc) write(batch::PropertyLines(doc->GetSummaryInformation()));
  } else if (doc && !streamed) {
    ItemWriter w(options.format, [&](std::string_view s) { write(s); });
    document.ForEachTextItem([&](const std::u16string& item, TItemKind) { w.Add(item); });
    w.Finish();
  }
  return {outcome, error, kind};
}

}  // namespace vextrel::cli
