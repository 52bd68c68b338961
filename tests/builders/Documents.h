// One small document of each format with a reader, for tests of the front door and of the
// command line: each holds the word "kiwi" in its text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vextrel::builders {

// Pairs of (type, bytes) in the format table's order.
std::vector<std::pair<std::string, std::string>> OneOfEachFormat(const std::string& word = "kiwi");
// An OpenDocument package of the given kind ("text", "spreadsheet", "presentation").
std::string MakeOpenDocument(const std::string& kind, const std::string& body);
// A Word XML package with the given paragraphs.
std::string MakeDocx(const std::vector<std::string>& paragraphs);

// Files that fail to read, one for each way a document's content makes it fail, as
// (file name, bytes): "empty.doc", "picture.jpg" (a JPEG header), "truncated.docx",
// "encrypted.docx" (a Word XML package saved with the password "secret": Agile encryption), "locked.pdf"
// (user password "secret"), "bomb.docx" (its text part says it inflates to 3.75 GiB, past the default
// decompression ceiling).
std::vector<std::pair<std::string, std::string>> FailingDocuments();

// A PDF of three pages ("good1", "partial", "good3") whose second page's Flate stream is cut
// short after its first word: its reader reads every page and warns about the second.
std::string MakeDamagedPdf();

// The text of a document opened with the passwords (each item on a line of its own), or
// "error N" with N its error kind (the message in *message).
std::string TextWithPasswords(const std::string& file, const std::string& name,
                              std::vector<std::string> passwords, std::string* message = nullptr);
// "error N" for the password kind, as TextWithPasswords gives it.
std::string PasswordError();

}  // namespace vextrel::builders
