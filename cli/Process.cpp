#include "cli/Process.h"

#include <sys/stat.h>

#include <new>

#include "batch/Record.h"
#include "cli/OutputWriter.h"
#include "formats/Document.h"
#include "framework/CodePages.h"
#include "framework/KxWUtils.h"
#include "framework/MSW_Sum.h"
#include "framework/MSWordCnst.h"

namespace vextrel::cli {

std::string SeparatorLine(const std::string& path, TMSTextFormating format) {
  std::u16string line = u"--- " + Escaped(Utf8ToUtf16(path), format) + u" ---\n";
  return batch::EncodeText(line, format);
}

FileResult ProcessFile(const Options& options, const std::string& path, const Writer& write) {
  OpenOptions open = options;
  open.text = !options.meta || options.json;
  open.stories = !options.json;  // JSON has the body in "text", the stories in "lists"
  // Documents inside the document: in text after a separator line naming each, in JSON as
  // the "embedded" array of their parent's object.
  batch::TextOutput text(options.format, options.meta, write,
                         [&](const TChild& child) { return SeparatorLine(child.path, options.format); });
  batch::JsonRecord record({options.format, !options.meta});
  // Text goes out as the reader produces it, where the reader allows.
  if (!options.json) text.Prepare(open, !options.meta && options.maxLength <= 0);
  if (options.embedded) {
    open.onChildBegin = [&](const TChild& child) {
      if (options.json) record.ChildBegin(child);
      else text.ChildBegin(child);
    };
    open.onChildEnd = [&](const TChild& child) {
      if (options.json) record.ChildEnd(child);
      else text.ChildEnd(child);
      // A member no reader recognises is no document: passed over, as in a folder walk.
      if (!child.error.empty() && child.kind != TErrorKind::UnknownFormat)
        ReportError(child.path, child.error);
    };
  }
  TDocument document(std::move(open));
  text.SetDocument(document);
  TMSWBaseDocument* doc = nullptr;
  std::string error;
  Outcome outcome = Outcome::kRead;
  TErrorKind kind = TErrorKind::Damaged;
  try {
    try {
      document.Open(path);
      doc = document.Reader();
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
      text.EndStream();
      throw;
    }
    text.EndStream();
  } catch (const std::bad_alloc&) {
    error = "Out of memory";
    outcome = Outcome::kOutOfMemory;
    kind = TErrorKind::Limit;
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Unknown error";
    kind = ErrorKindOf(e);
    outcome = batch::OutcomeOf(kind);
  }
  if (options.json) {
    std::string out;
    record.Finish(out, path, document, error, kind);
    write(out);
  } else if (doc) {
    text.Finish();
  }
  FileResult result(outcome, error, kind);
  result.warnings = document.Warnings();
  return result;
}

}  // namespace vextrel::cli
