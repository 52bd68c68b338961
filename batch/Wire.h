// The pieces of the wire forms that cross between processes of one program (native byte
// order): values as their bytes, strings after their length, and a reader of them that
// never reads past its data.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vextrel::batch {

template <typename T>
void Put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// A string after its length (32 bits).
inline void PutStr(std::string& out, std::string_view s) {
  Put<uint32_t>(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

// Reads what Put and PutStr wrote; once something is missing, everything after it is too.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return pos_ == data_.size(); }
  size_t Pos() const { return pos_; }
  size_t Size() const { return data_.size(); }
  template <typename T>
  T Value() {
    T v{};
    if (data_.size() - pos_ < sizeof(T)) return Fail(), v;
    std::memcpy(&v, data_.data() + pos_, sizeof v);
    pos_ += sizeof(T);
    return v;
  }
  std::string_view Bytes(uint64_t n) {
    if (data_.size() - pos_ < n) return Fail(), std::string_view();
    std::string_view s = data_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return s;
  }
  // A string of PutStr.
  std::string_view Str() { return Bytes(Value<uint32_t>()); }

 protected:
  void Fail() {
    ok_ = false;
    pos_ = data_.size();
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vextrel::batch
