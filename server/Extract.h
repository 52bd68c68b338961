// What the server's workers do: read the document of a request and write the answer's body
// in the form the request asked for (text, HTML, the peer interface's JSON and CSV records,
// the detected type, the JSON record of /v1/extract).
#pragma once

#include <string>
#include <string_view>

#include "batch/Result.h"
#include "framework/Exceptions.h"

namespace vextrel::server {

// The body an answer carries; its letter travels in the task's tag.
enum class Answer : char {
  kText = 't',             // the text (the task's format: plain, HTML or RTF)
  kTextJson = 'j',         // one object: the properties under the peer's names and X-TIKA:content
  kMetaJson = 'm',         // the properties under the peer's names, one object
  kMetaCsv = 'c',          // the same, one "name","value" line each
  kRecursive = 'r',        // an array: the document, then its embedded documents, with their text
  kRecursiveNoText = 'i',  // the same without the text
  kDetect = 'd',           // the MIME type
  kRecord = 'v',           // the JSON record of the command line's --json
};

// Follows the Answer in the tag when the server runs with its test hooks.
constexpr char kTestHooks = 'T';

// Runs in a worker: the task's document is its descriptor (or its bytes), its path the name
// the client gave (a hint for the format); its tag holds the Answer. Writes the body through
// write and returns how reading ended (with the detected type).
batch::Result Extract(const batch::Task& task, const batch::Writer& write);

// The body of an answer whose document failed where the worker wrote none of its own (it
// crashed, timed out; text answers): the message, or the answer's record with the error.
std::string ErrorBody(Answer answer, const std::string& name, const std::string& error, TErrorKind kind);

// The MIME type of a format table type ("application/octet-stream" for none).
const char* MimeType(std::string_view type);
// The peer's common name of one of the document-properties record's names ("vextrel:NAME"
// where it has none).
std::string PeerName(std::string_view name);

}  // namespace vextrel::server
