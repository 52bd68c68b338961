// What the e-mail readers (MIME messages, mailboxes, Outlook items) write alike: the header
// block before the body, plain-text bodies line by line, the bodies and attachments they hand
// to the front door.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/MSWBase.h"

namespace vextrel {

class TTextWriter;
class TKxWordSummaryInformation;

// The lines of the header block: From, To, Cc, Date and Subject, each when it has a value.
struct TMailHeaderBlock {
  std::u16string from, to, cc, date, subject;
};

// Writes the header block ("From: ..." lines, one paragraph each) and the blank line after
// it; nothing when every line is empty.
void WriteMailHeaderBlock(TTextWriter& w, const TMailHeaderBlock& block);

// Writes plain text one paragraph per line (CR LF, LF or CR end a line). flowed: the text is
// format=flowed (RFC 3676): a line ending in a blank goes on in the next one (delSp: the
// blank is dropped), space-stuffing is undone.
void WriteMailPlainText(TTextWriter& w, std::u16string_view text, bool flowed = false, bool delSp = false);

// Text with no character other than white space.
bool IsBlankText(std::string_view bytes);

// Hands a body to the front door to be read in place by the reader of its type (typeHint:
// "text/html", "application/rtf"): bytes are moved into the part.
void ReportInPlace(TMSWBaseDocument& doc, std::string name, std::string typeHint, std::string bytes);
// An attachment, embedded message or mailbox message as a child document: open makes its
// bytes (it may decode them then) and stays usable as long as the reader, or with transient
// only while the call runs.
void ReportChild(TMSWBaseDocument& doc, std::string name, std::string typeHint, int64_t size,
                 std::function<std::unique_ptr<TStream>()> open, bool transient = false);

// The type hint of an attachment: its file name's extension (with the dot, lower case) when
// it has one, else its media type.
std::string AttachmentTypeHint(std::string_view fileName, std::string_view mediaType);

}  // namespace vextrel
