// The body a reader wrote between the prologue and the epilogue of its output format, as its
// body writer recorded it.
#pragma once

#include <string>

#include "framework/MSWBase.h"
#include "framework/TextSink.h"

namespace vextrel::builders {

// The body of DocumentText's first item (readers that write the document as one item).
inline std::u16string OutputBody(TMSWBaseDocument& doc) {
  const TWideStrings& t = doc.DocumentText();
  const TTextWriter::TFrame& f = doc.BodyWriter().Frame();
  if (t.Count() == 0 || f.bodyEnd < f.bodyBegin || f.bodyEnd > t.Item(0).size())
    return u"<unexpected output>";
  return t.Item(0).substr(f.bodyBegin, f.bodyEnd - f.bodyBegin);
}

}  // namespace vextrel::builders
