// The caller's settings for opening a document through the front door (formats/Document.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/MSWBase.h"

namespace vextrel {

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
  // When set, the document's text items go here as they are made, in output order, and the
  // document keeps none (TDocument::Streamed() tells whether it did): the same items
  // TDocument::ForEachTextItem gives. Readers that can only give their text at the end give
  // it through ForEachTextItem instead.
  std::function<void(const std::u16string& item, TItemKind kind)> textSink;
};

}  // namespace vextrel
