// The caller's settings for opening a document through the front door (formats/Document.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
  // Passwords of an encrypted document, tried in turn; then the empty password (which opens
  // PDF files that have only an owner password) and the defaults of the format (Office's
  // "VelvetSweatshop" of write-protected files). Never logged nor put in messages.
  std::vector<std::string> passwords;
  // Code page of 8-bit document text that names none, for this document only (the reader's
  // AnsiCodePage); 0 takes the process-wide default (GetAnsiCodePage).
  int ansiCodePage = 0;
  // Threads a reader may use for one document.
  int readerThreads = 1;
  // Ceiling for decompressed bytes of one document.
  uint64_t maxDecompressedSize = kDefaultMaxDecompressedSize;
  // When set, the document's text items go here as they are made, in output order, and the
  // document keeps none (TDocument::Streamed() tells whether it did): the same items
  // TDocument::ForEachTextItem gives. Readers that can only give their text at the end give
  // it through ForEachTextItem instead.
  std::function<void(const std::u16string& item, TItemKind kind)> textSink;
};

}  // namespace vextrel
