// The server's answers on arbitrary bytes (in process, as a worker writes them): the text, the
// peer interface's JSON and CSV records with the embedded documents, the detected type and the
// JSON record. Every JSON answer must be one well-formed JSON value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/Extract.h"

namespace {

// A JSON syntax check: one value, then only white space.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view s) : s_(s) {}
  bool Whole() {
    Space();
    if (!Value()) return false;
    Space();
    return p_ == s_.size();
  }

 private:
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  bool Eat(char c) {
    Space();
    if (p_ < s_.size() && s_[p_] == c) return ++p_, true;
    return false;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (p_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[p_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (p_ >= s_.size()) return false;
        const char e = s_[p_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i)
            if (p_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[p_++]))) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  }
  bool Value() {
    if (++depth_ > 64) return false;
    Space();
    bool ok = false;
    if (p_ >= s_.size()) {
      ok = false;
    } else if (s_[p_] == '{') {
      ++p_;
      ok = Eat('}') || Members('}', true);
    } else if (s_[p_] == '[') {
      ++p_;
      ok = Eat(']') || Members(']', false);
    } else if (s_[p_] == '"') {
      ok = String();
    } else {
      const size_t start = p_;
      while (p_ < s_.size() && std::string_view("-+.eE0123456789truefalsn").find(s_[p_]) != std::string_view::npos)
        ++p_;
      ok = p_ > start;
    }
    --depth_;
    return ok;
  }
  bool Members(char close, bool object) {
    do {
      if (object && (!String() || !Eat(':'))) return false;
      if (!Value()) return false;
    } while (Eat(','));
    return Eat(close);
  }
  std::string_view s_;
  size_t p_ = 0;
  int depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vextrel::server::Answer;
  for (Answer a : {Answer::kText, Answer::kTextJson, Answer::kMetaJson, Answer::kMetaCsv, Answer::kRecursive,
                   Answer::kRecursiveNoText, Answer::kDetect, Answer::kRecord}) {
    vextrel::batch::Task task;
    task.bytes.assign(reinterpret_cast<const char*>(data), size);
    task.inBytes = true;
    task.path = "input.bin";
    task.tag = std::string(1, static_cast<char>(a));
    task.options.maxDecompressedSize = 64u << 20;
    task.options.format = a == Answer::kRecursive ? vextrel::tfHTML : vextrel::tfPlainText;
    std::string out;
    vextrel::server::Extract(task, [&](std::string_view s) { out += s; });
    const bool json = a != Answer::kText && a != Answer::kMetaCsv && a != Answer::kDetect;
    if (json && !JsonCheck(out).Whole()) __builtin_trap();
  }
  return 0;
}
