// The reader of mailboxes (mbox: mboxo and mboxrd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/MSWBase.h"
#include "framework/MSW_Sum.h"

namespace vextrel {

// A mailbox: messages one after another, each after a "From " line. Every message is a
// child document (read by the front door as it is found, so that a mailbox of any size reads
// in memory of its largest message); the mailbox's own text is empty. Body lines that start
// with ">From ", ">>From " ... lose one '>' (mboxo and mboxrd quoting). A Content-Length field
// is followed only when it ends the message at the end of the file or before a "From " line.
class TMboxDocument : public TMSWBaseDocument {
 public:
  TMboxDocument();
  ~TMboxDocument() override;

  TKxWordSummaryInformation& SummaryInformation() { return *summaryInformation_; }
  TKxWordSummaryInformation* GetSummaryInformation() override { return summaryInformation_.get(); }

  // Raises "Not a mailbox: no \"From \" line" (damaged) when the bytes do not start with one.
  void LoadFromStream(TStream& stream) override;
  // Reads a mailbox held in memory; each message is handed over while the call runs.
  // source and base: the stream the bytes are mapped from (its pages are given back behind
  // the reading), or null.
  void LoadFromBytes(const char* data, size_t size, TStream* source = nullptr, int64_t base = 0);

  // The messages found by the last load.
  int64_t MessageCount() const { return messages_; }

  // True when data starts with a "From " line followed by a header field, and either holds
  // a second "From " line in its first megabyte or is larger than that (a single message
  // with its envelope line is an e-mail message).
  static bool IsMailbox(const uint8_t* data, size_t size);

 private:
  std::unique_ptr<TKxWordSummaryInformation> summaryInformation_;
  int64_t messages_ = 0;
};

}  // namespace vextrel
