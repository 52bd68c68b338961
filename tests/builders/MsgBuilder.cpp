#include "builders/MsgBuilder.h"

#include <cstdio>

namespace vextrel::testing {

namespace {

std::string Name(uint16_t id, uint16_t type) {
  char b[32];
  std::snprintf(b, sizeof b, "__substg1.0_%04X%04X", id, type);
  return b;
}

void Entry(std::string& fixed, uint16_t id, uint16_t type, uint64_t value) {
  Append16(fixed, type);
  Append16(fixed, id);
  Append32(fixed, 6);  // readable, writable
  Append32(fixed, uint32_t(value));
  Append32(fixed, uint32_t(value >> 32));
}

}  // namespace

MsgObject& MsgObject::Unicode(uint16_t id, const std::u16string& text) {
  std::string b;
  for (char16_t c : text) Append16(b, c);
  Append16(b, 0);
  streams_.push_back({Name(id, 0x001F), b});
  Entry(fixed_, id, 0x001F, b.size());
  return *this;
}

MsgObject& MsgObject::String8(uint16_t id, const std::string& bytes) {
  streams_.push_back({Name(id, 0x001E), bytes + '\0'});
  Entry(fixed_, id, 0x001E, bytes.size() + 1);
  return *this;
}

MsgObject& MsgObject::Binary(uint16_t id, const std::string& bytes) {
  streams_.push_back({Name(id, 0x0102), bytes});
  Entry(fixed_, id, 0x0102, bytes.size());
  return *this;
}

MsgObject& MsgObject::Long(uint16_t id, int32_t v) {
  Entry(fixed_, id, 0x0003, uint32_t(v));
  return *this;
}

MsgObject& MsgObject::Time(uint16_t id, long long unixSeconds) {
  Entry(fixed_, id, 0x0040, uint64_t(unixSeconds + 11644473600LL) * 10000000u);
  return *this;
}

void MsgObject::Write(CfbWriter& w, const std::string& prefix, int kind) const {
  auto path = [&](const std::string& name) { return prefix.empty() ? name : prefix + "/" + name; };
  std::string props(kind == 0 ? 32 : kind == 1 ? 24 : 8, '\0');
  if (kind < 2) {
    Put32(props, 8, uint32_t(recipients_.size()));
    Put32(props, 12, uint32_t(attachments_.size()));
    Put32(props, 16, uint32_t(recipients_.size()));
    Put32(props, 20, uint32_t(attachments_.size()));
  }
  std::string fixed = fixed_;
  if (!embedded_.empty()) Entry(fixed, 0x3705, 0x0003, 5);
  w.AddStream(path("__properties_version1.0"), props + fixed);
  for (const Stream& s : streams_) w.AddStream(path(s.name), s.data);
  char n[40];
  for (size_t i = 0; i < recipients_.size(); ++i) {
    std::snprintf(n, sizeof n, "__recip_version1.0_#%08X", unsigned(i));
    recipients_[i].Write(w, path(n), 2);
  }
  for (size_t i = 0; i < attachments_.size(); ++i) {
    std::snprintf(n, sizeof n, "__attach_version1.0_#%08X", unsigned(i));
    attachments_[i].Write(w, path(n), 2);
  }
  if (!embedded_.empty()) embedded_[0].Write(w, path("__substg1.0_3701000D"), 1);
  if (kind == 0) w.AddStorage(path("__nameid_version1.0"));
}

std::string StoredRtf(const std::string& rtf) {
  std::string out;
  Append32(out, uint32_t(rtf.size() + 12));
  Append32(out, uint32_t(rtf.size()));
  out += "MELA";
  Append32(out, 0);
  return out + rtf;
}

}  // namespace vextrel::testing
