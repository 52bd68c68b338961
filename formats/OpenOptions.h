// The caller's settings for opening a document through the front door (formats/Document.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/Exceptions.h"
#include "framework/MSWBase.h"
#include "ocr/KxWOCR.h"

namespace vextrel {

class TDocument;

// Bytes the documents inside one top-level file may expand to together, at most (the
// default is 100 times the file's size, up to this).
constexpr uint64_t kMaxExpandedSizeCeiling = uint64_t(10) << 30;

// A document inside another one (an archive member, an embedded object, an attachment), as
// the front door hands it to the host (OpenOptions::onChildBegin, onChildEnd).
struct TChild {
  // The path from the top-level file: its name without its folder, then the name of each
  // document inside another one, joined by "/" ("reports.zip/q1/summary.docx"). Only a name: nothing is ever
  // written under it.
  std::string path;
  std::string name;      // inside its parent (TEmbeddedPart::name)
  int depth = 1;         // 1: inside the top-level file
  std::string typeHint;  // what the parent says it is (TEmbeddedPart::typeHint)
  int64_t size = -1;     // bytes, when known
  // The child, opened (its type known and its reader made) and, at onChildEnd, read as far
  // as it went; nullptr when it could not be opened.
  TDocument* document = nullptr;
  // At onChildEnd: the message when it failed ("" when read) and its kind.
  std::string error;
  TErrorKind kind = TErrorKind::Damaged;
};

struct OpenOptions {
  // The reader: a type of the format table ("doc", "pdb", ...) or "auto", which detects the
  // format by content and then by the file name's extension.
  std::string type = "auto";
  TMSTextFormating format = tfPlainText;
  // Text limit in characters (0: none); the reader stops once it is reached.
  int maxLength = 0;
  bool text = true;        // read the document text
  bool properties = true;  // read the document properties
  bool hidden = false;     // include hidden text
  bool macros = false;     // include VBA macro source
  // Word documents: the text goes on after the body with the stories (notes, comments,
  // headers, footers; with macros the VBA source) before the epilogue; off: the body only
  // (the stories stay in TDocument::Lists()).
  bool stories = true;
  // PDF: ligature characters (U+FB00 to U+FB06) given as their letters.
  bool ligatures = true;
  // PDF: a word hyphenated at a line end (a lower-case letter after the hyphen) joined.
  bool joinHyphens = true;
  // PDF: each page in its physical layout (columns and table cells in place, with spaces).
  bool layout = false;
  // Password of an encrypted document; empty for none.
  std::string password;
  // Code page of 8-bit document text that names none, for this document only (the reader's
  // AnsiCodePage); 0 takes the process-wide default (GetAnsiCodePage).
  int ansiCodePage = 0;
  // Threads a reader may use for one document.
  int readerThreads = 1;
  // Paged formats (PDF): only pages firstPage to lastPage are read (numbered from 1; 0: from
  // the first, to the last).
  int firstPage = 0;
  int lastPage = 0;
  // Ceiling for decompressed bytes of one document.
  uint64_t maxDecompressedSize = kDefaultMaxDecompressedSize;
  // Text recognition: Auto reads image files and the pages of a PDF that have no text but
  // draw pictures; Always also the pages with text that draw pictures; Never reads none.
  TOcrMode ocr = TOcrMode::Auto;
  // Tesseract's language names joined by '+' ("eng", "deu+fra").
  std::string ocrLanguages = "eng";
  // Resolution of pictures that give none (0: the page's, else 300 dpi).
  int ocrDpi = 0;
  // Pages recognized at most per document (0: all).
  int maxOcrPages = 0;
  // Pixel budget of one picture: larger ones fail alone.
  uint64_t maxImagePixels = kDefaultMaxImagePixels;
  // When set, the document's text items go here as they are made, in output order, and the
  // document keeps none (TDocument::Streamed() tells whether it did): the same items
  // TDocument::ForEachTextItem gives. Readers that can only give their text at the end give
  // it through ForEachTextItem instead.
  std::function<void(const std::u16string& item, TItemKind kind)> textSink;

  // Documents inside the document (archive members, embedded objects, attached files) are
  // read, depth-first, when this is set and onChildEnd is given; off: the document alone.
  // Parts read in place (Word XML alternative content chunks) are read either way.
  bool embedded = true;
  // Documents nested deeper than this (1: those inside the file itself) fail with a limit.
  int maxDepth = 8;
  // Entries one archive may hold (of every kind); past them it fails with a limit.
  uint64_t maxMembers = 1000000;
  // Bytes the documents inside one top-level file expand to together; 0: 100 times the
  // file's size, at most kMaxExpandedSizeCeiling. Past it a child fails with a limit.
  uint64_t maxExpandedSize = 0;
  // The host's view of the children, depth-first: onChildBegin once a child is opened and
  // before it is read (its text then goes to textSink as its parent's did); onChildEnd when
  // it was read or failed (also when it could not be opened: no onChildBegin then). A
  // child's own children come between the two. The child document lives until onChildEnd
  // returns.
  std::function<void(const TChild& child)> onChildBegin;
  std::function<void(const TChild& child)> onChildEnd;
};

}  // namespace vextrel
