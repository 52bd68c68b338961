#include "mail/MailText.h"

#include <memory>

#include "framework/CodePages.h"
#include "framework/Embedded.h"
#include "framework/TextSink.h"

namespace vextrel {

void WriteMailHeaderBlock(TTextWriter& w, const TMailHeaderBlock& b) {
  bool any = false;
  auto line = [&](std::u16string_view label, const std::u16string& value) {
    if (value.empty()) return;
    w.BeginParagraph();
    w.CheckedText(label);
    w.Text(value);
    w.EndParagraph();
    any = true;
  };
  line(u"From: ", b.from);
  line(u"To: ", b.to);
  line(u"Cc: ", b.cc);
  line(u"Date: ", b.date);
  line(u"Subject: ", b.subject);
  if (any) {
    w.BeginParagraph();
    w.EndParagraph();
  }
}

void WriteMailPlainText(TTextWriter& w, std::u16string_view text, bool flowed, bool delSp) {
  // A last line end ends the last line; it starts no empty one.
  if (!text.empty() && text.back() == u'\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == u'\r') text.remove_suffix(1);
  if (text.empty()) return;
  bool open = false;  // a flowed paragraph goes on
  size_t openDepth = 0;
  size_t i = 0;
  while (i <= text.size() && !w.Full()) {
    size_t e = i;
    while (e < text.size() && text[e] != u'\n' && text[e] != u'\r') ++e;
    std::u16string_view line = text.substr(i, e - i);
    if (e < text.size() && text[e] == u'\r' && e + 1 < text.size() && text[e + 1] == u'\n') ++e;
    i = e + 1;
    if (!flowed) {
      w.BeginParagraph();
      w.Text(line);
      w.EndParagraph();
      continue;
    }
    // Flowed text: quote marks, then a stuffed blank; a line whose content ends in a blank
    // goes on in the next line of the same quote depth. "-- " (a signature) is never soft.
    size_t depth = 0;
    while (depth < line.size() && line[depth] == u'>') ++depth;
    std::u16string_view content = line.substr(depth);
    if (!content.empty() && content[0] == u' ') content.remove_prefix(1);
    if (open && depth != openDepth) {
      w.EndParagraph();
      open = false;
    }
    const bool soft = content != u"-- " && !content.empty() && content.back() == u' ';
    if (!open) {
      w.BeginParagraph();
      // The quote marks stay at the start of the paragraph, as they show.
      if (depth > 0) {
        w.Text(line.substr(0, depth));
        w.CheckedText(u" ");
      }
    }
    if (soft && delSp) content.remove_suffix(1);
    w.Text(content);
    open = soft;
    openDepth = depth;
    if (!open) w.EndParagraph();
  }
  if (open) w.EndParagraph();
}

bool IsBlankText(std::string_view bytes) {
  for (char c : bytes)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f') return false;
  return true;
}

void ReportInPlace(TMSWBaseDocument& doc, std::string name, std::string typeHint, std::string bytes) {
  auto held = std::make_shared<std::string>(std::move(bytes));
  TEmbeddedPart part;
  part.name = std::move(name);
  part.typeHint = std::move(typeHint);
  part.size = int64_t(held->size());
  part.disposition = pdInPlace;
  part.transient = true;
  part.open = [held] { return TMemoryStream::View(held->data(), held->size()); };
  doc.ReportPart(part);
}

void ReportChild(TMSWBaseDocument& doc, std::string name, std::string typeHint, int64_t size,
                 std::function<std::unique_ptr<TStream>()> open, bool transient) {
  if (!doc.WantsChildren()) return;
  TEmbeddedPart part;
  part.name = std::move(name);
  part.typeHint = std::move(typeHint);
  part.size = size;
  part.disposition = pdChild;
  part.transient = transient;
  part.open = std::move(open);
  doc.ReportPart(part);
}

std::string AttachmentTypeHint(std::string_view fileName, std::string_view mediaType) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.find_last_of('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) &&
      dot + 1 < fileName.size() && fileName.size() - dot <= 10)
    return LowerCase(fileName.substr(dot));
  return LowerCase(mediaType);
}

}  // namespace vextrel
