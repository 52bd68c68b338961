// Documents inside documents, as a reader reports them: an archive's members, a package's
// embedded objects, a PDF's attached files, an e-mail's attachments and bodies.
//
// A reader knows only that it holds a part, where and of what kind; it never reads the part
// itself. It hands each part to the document base (TMSWBaseDocument::ReportPart), and the
// front door (formats/Document.h) reads it through the same front door:
//   * a child (pdChild) becomes a document of its own, with its own text, properties,
//     error and children; a child that fails never fails its parent;
//   * a part in place (pdInPlace) is read with the reader of its type and its body is written
//     into the parent's body writer where the reader reports it (Word XML w:altChunk, the
//     text and HTML bodies of an e-mail).
//
//   TEmbeddedPart part;
//   part.name = "word/embeddings/oleObject1.bin";
//   part.typeHint = ".bin";
//   part.size = entrySize;
//   part.open = [&] { return std::make_unique<TMemoryStream>(bytes); };
//   if (WantsChildren()) ReportPart(part);  // children are not always asked for
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/Streams.h"

namespace vextrel {

enum TPartDisposition : uint8_t {
  pdChild = 0,    // a document of its own
  pdInPlace = 1,  // part of the parent's body, written where it is reported
};

struct TEmbeddedPart {
  // Its name or path inside the parent, UTF-8 with "/" between folders ("q1/summary.docx",
  // "word/embeddings/Microsoft_Excel_Worksheet1.xlsx", "attachment.pdf"). Only a name:
  // nothing is ever written under it. Empty when the parent gives none.
  std::string name;
  // What the parent says it is: a MIME type ("text/html", "application/pdf") or a file
  // name extension with its dot (".xlsx"); empty when it says nothing. The front door detects
  // the type by content first; the hint decides only where the content names none.
  std::string typeHint;
  // Its size in bytes when the parent declares it, else -1. A declared size is a claim of the
  // input: the front door never trusts it for an allocation.
  int64_t size = -1;
  TPartDisposition disposition = pdChild;
  // Opens the part's bytes as a stream read from its start, once. It may decompress or
  // decode as it is read (an archive member, a base64 body); Size() of the stream may be the
  // declared size. Raises Exception when the part cannot be read: that is the part's error.
  std::function<std::unique_ptr<TStream>()> open;
  // The stream works only while ReportPart runs (an archive read in one pass): the front
  // door reads the part before ReportPart returns. Otherwise open stays usable until the
  // reader is destroyed, and the front door reads children after the parent's body.
  bool transient = false;
};

// Where a reader's parts go: set by the front door (TMSWBaseDocument::SetPartHandler).
using TPartHandler = std::function<void(TEmbeddedPart& part)>;

// The file an OLE package object embeds, from its native data (that of an "\1Ole10Native"
// stream after its length, or of an RTF \objdata of class "Package"): its name (the label,
// else the last component of the source path) and bytes. False when the data is not laid
// out as a package.
bool ParseOlePackage(std::string_view data, std::string& name, std::string& bytes);

}  // namespace vextrel
