#include "pdf/PDFObject.h"

#include <algorithm>
#include <cmath>

namespace vextrel {

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct HexTable {
  int8_t v[256];
  HexTable() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = int8_t(i);
    for (int i = 0; i < 6; ++i) v['a' + i] = v['A' + i] = int8_t(10 + i);
  }
};
const HexTable kHex;

inline int HexVal(char c) { return kHex.v[uint8_t(c)]; }

}  // namespace

// ---- lexer -------------------------------------------------------------------------------

void TKxPDFLexer::SkipWhite() {
  while (pos_ < data_.size()) {
    const char c = data_[pos_];
    if (IsPDFWhite(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

void TKxPDFLexer::ReadLiteral() {
  buf_.clear();
  int depth = 1;
  const size_t n = data_.size();
  size_t i = pos_ + 1;
  while (i < n) {
    // Plain runs are copied at once.
    size_t j = i;
    while (j < n && data_[j] != '\\' && data_[j] != '(' && data_[j] != ')') ++j;
    buf_.append(data_.data() + i, j - i);
    i = j;
    if (i >= n) break;
    const char c = data_[i];
    if (c == '(') {
      ++depth;
      buf_ += c;
      ++i;
    } else if (c == ')') {
      ++i;
      if (--depth == 0) break;
      buf_ += c;
    } else {  // backslash
      ++i;
      if (i >= n) break;
      const char d = data_[i++];
      switch (d) {
        case 'n': buf_ += '\n'; break;
        case 'r': buf_ += '\r'; break;
        case 't': buf_ += '\t'; break;
        case 'b': buf_ += '\b'; break;
        case 'f': buf_ += '\f'; break;
        case '\r':
          if (i < n && data_[i] == '\n') ++i;
          break;
        case '\n': break;
        default:
          if (d >= '0' && d <= '7') {
            int v = d - '0';
            for (int k = 0; k < 2 && i < n && data_[i] >= '0' && data_[i] <= '7'; ++k)
              v = v * 8 + (data_[i++] - '0');
            buf_ += char(v & 255);
          } else {
            buf_ += d;  // \( \) \\ and unknown escapes: the character itself
          }
      }
    }
  }
  pos_ = i;
  value_ = buf_;
}

void TKxPDFLexer::ReadHex() {
  buf_.clear();
  size_t i = pos_ + 1;
  const size_t n = data_.size();
  // Pairs of digits, the common case, two at a time.
  while (i + 1 < n) {
    const int a = HexVal(data_[i]), b = HexVal(data_[i + 1]);
    if ((a | b) < 0) break;
    buf_ += char(a * 16 + b);
    i += 2;
  }
  // The rest (white space, an odd last digit) as every hex string is decoded, up to its '>'.
  i += DecodeHexDigits(data_.substr(i), buf_, false);
  if (i < n) ++i;
  pos_ = i;
  value_ = buf_;
}

TKxPDFToken TKxPDFLexer::Next() {
  SkipWhite();
  start_ = pos_;
  if (pos_ >= data_.size()) return TKxPDFToken::End;
  const char c = data_[pos_];
  switch (c) {
    case '(': ReadLiteral(); return TKxPDFToken::String;
    case '<':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
        pos_ += 2;
        return TKxPDFToken::DictBegin;
      }
      ReadHex();
      return TKxPDFToken::String;
    case '>':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') {
        pos_ += 2;
        return TKxPDFToken::DictEnd;
      }
      break;
    case '[': ++pos_; return TKxPDFToken::ArrayBegin;
    case ']': ++pos_; return TKxPDFToken::ArrayEnd;
    case '/': {
      size_t i = pos_ + 1;
      while (i < data_.size() && IsPDFRegular(data_[i])) ++i;
      std::string_view raw = data_.substr(pos_ + 1, i - pos_ - 1);
      pos_ = i;
      if (raw.find('#') == std::string_view::npos) {
        value_ = raw;
      } else {
        buf_.clear();
        for (size_t k = 0; k < raw.size(); ++k) {
          if (raw[k] == '#' && k + 2 < raw.size() && HexVal(raw[k + 1]) >= 0 && HexVal(raw[k + 2]) >= 0) {
            buf_ += char(HexVal(raw[k + 1]) * 16 + HexVal(raw[k + 2]));
            k += 2;
          } else {
            buf_ += raw[k];
          }
        }
        value_ = buf_;
      }
      return TKxPDFToken::Name;
    }
    default: break;
  }
  if (!IsPDFRegular(c)) {
    // A stray delimiter: ) > { } and the like.
    value_ = data_.substr(pos_, 1);
    ++pos_;
    return TKxPDFToken::Keyword;
  }
  size_t i = pos_;
  while (i < data_.size() && IsPDFRegular(data_[i])) ++i;
  std::string_view w = data_.substr(pos_, i - pos_);
  pos_ = i;
  value_ = w;
  // Numbers: an optional sign, digits with at most one period.
  size_t k = 0;
  bool neg = false;
  if (w[0] == '+' || w[0] == '-') {
    neg = w[0] == '-';
    k = 1;
  }
  if (k < w.size() && (IsDigit(w[k]) || w[k] == '.')) {
    double v = 0;
    bool any = false, ok = true;
    for (; k < w.size() && IsDigit(w[k]); ++k) {
      v = v * 10 + (w[k] - '0');
      any = true;
    }
    if (k < w.size() && w[k] == '.') {
      double scale = 0.1;
      for (++k; k < w.size() && IsDigit(w[k]); ++k, scale *= 0.1) {
        v += (w[k] - '0') * scale;
        any = true;
      }
    }
    // Extra signs or periods (as some writers leave them) end the number.
    if (k < w.size() && !(w[k] == '-' || w[k] == '.' || w[k] == '+')) ok = false;
    if (any && ok) {
      number_ = neg ? -v : v;
      if (!std::isfinite(number_)) number_ = 0;
      return TKxPDFToken::Number;
    }
  }
  return TKxPDFToken::Keyword;
}

bool TKxPDFLexer::SkipObject() {
  int depth = 0;
  for (;;) {
    TKxPDFToken t = Next();
    switch (t) {
      case TKxPDFToken::End: return false;
      case TKxPDFToken::ArrayBegin:
      case TKxPDFToken::DictBegin: ++depth; break;
      case TKxPDFToken::ArrayEnd:
      case TKxPDFToken::DictEnd:
        if (--depth <= 0) return true;
        break;
      case TKxPDFToken::Number:
        if (depth == 0) {
          // An indirect reference "N G R" is one object.
          const size_t save = pos_;
          if (Next() == TKxPDFToken::Number && Next() == TKxPDFToken::Keyword && value_ == "R") return true;
          pos_ = save;
          return true;
        }
        break;
      default:
        if (depth == 0) return true;
    }
  }
}

// ---- dictionaries given as text ----------------------------------------------------------

std::string_view PDFDictValue(std::string_view dict, std::string_view Key) {
  TKxPDFLexer lx(dict);
  lx.SkipWhite();
  if (lx.Next() != TKxPDFToken::DictBegin) return {};
  for (;;) {
    TKxPDFToken t = lx.Next();
    if (t == TKxPDFToken::End || t == TKxPDFToken::DictEnd) return {};
    if (t != TKxPDFToken::Name) continue;
    const bool hit = lx.Value() == Key;
    lx.SkipWhite();
    const size_t b = lx.Position();
    if (!lx.SkipObject()) return hit ? dict.substr(b) : std::string_view();
    if (hit) return dict.substr(b, lx.Position() - b);
  }
}

int32_t PDFReference(std::string_view v) {
  TKxPDFLexer lx(v);
  if (lx.Next() != TKxPDFToken::Number) return 0;
  const double n = lx.Number();
  if (lx.Next() != TKxPDFToken::Number) return 0;
  if (lx.Next() != TKxPDFToken::Keyword || lx.Value() != "R") return 0;
  if (n < 1 || n > INT32_MAX) return 0;
  return int32_t(n);
}

std::vector<double> PDFNumbers(std::string_view v, size_t max) {
  std::vector<double> r;
  TKxPDFLexer lx(v);
  for (;;) {
    TKxPDFToken t = lx.Next();
    if (t == TKxPDFToken::End || t == TKxPDFToken::ArrayEnd || r.size() >= max) break;
    if (t == TKxPDFToken::Number) r.push_back(lx.Number());
    else if (t != TKxPDFToken::ArrayBegin) break;
  }
  return r;
}

// ---- values ------------------------------------------------------------------------------

TKxPDFValue TKxPDFValue::MakeBool(bool v) {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::Bool;
  r.int_ = v ? 1 : 0;
  return r;
}

TKxPDFValue TKxPDFValue::MakeInteger(int64_t v) {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::Integer;
  r.int_ = v;
  return r;
}

TKxPDFValue TKxPDFValue::MakeReal(double v) {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::Real;
  r.real_ = std::isfinite(v) ? v : 0;
  return r;
}

TKxPDFValue TKxPDFValue::MakeName(std::string_view v) {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::Name;
  r.text_ = std::string(v);
  return r;
}

TKxPDFValue TKxPDFValue::MakeString(std::string v) {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::String;
  r.text_ = std::move(v);
  return r;
}

TKxPDFValue TKxPDFValue::MakeRef(int32_t Num, int32_t Gen) {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::Ref;
  r.int_ = Num;
  r.gen_ = Gen;
  return r;
}

TKxPDFValue TKxPDFValue::MakeArray() {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::Array;
  return r;
}

TKxPDFValue TKxPDFValue::MakeDict() {
  TKxPDFValue r;
  r.kind_ = TKxPDFKind::Dict;
  return r;
}

const TKxPDFValue& TKxPDFValue::Null() {
  static const TKxPDFValue none;
  return none;
}

bool TKxPDFValue::Bool() const {
  if (kind_ == TKxPDFKind::Bool) return int_ != 0;
  return kind_ == TKxPDFKind::Name && text_ == "true";
}

int64_t TKxPDFValue::Int(int64_t def) const {
  if (kind_ == TKxPDFKind::Integer) return std::clamp<int64_t>(int_, INT32_MIN, INT32_MAX);
  if (kind_ == TKxPDFKind::Real) return int64_t(std::clamp(real_, double(INT32_MIN), double(INT32_MAX)));
  return def;
}

double TKxPDFValue::Number(double def) const {
  if (kind_ == TKxPDFKind::Integer) return double(int_);
  if (kind_ == TKxPDFKind::Real) return real_;
  return def;
}

const TKxPDFValue& TKxPDFValue::At(size_t i) const {
  return kind_ == TKxPDFKind::Array && i < items_.size() ? items_[i] : Null();
}

std::string_view TKxPDFValue::KeyAt(size_t i) const {
  return IsDict() && 2 * i < items_.size() ? std::string_view(items_[2 * i].text_) : std::string_view();
}

const TKxPDFValue& TKxPDFValue::ValueAt(size_t i) const {
  return IsDict() && 2 * i + 1 < items_.size() ? items_[2 * i + 1] : Null();
}

const TKxPDFValue* TKxPDFValue::Find(std::string_view Key) const {
  if (!IsDict()) return nullptr;
  for (size_t i = 0; i + 1 < items_.size(); i += 2)
    if (items_[i].text_ == Key) return &items_[i + 1];
  return nullptr;
}

const TKxPDFValue& TKxPDFValue::Get(std::string_view Key) const {
  const TKxPDFValue* v = Find(Key);
  return v ? *v : Null();
}

std::vector<double> TKxPDFValue::Numbers(size_t Max) const {
  std::vector<double> r;
  if (kind_ != TKxPDFKind::Array) return r;
  for (const TKxPDFValue& v : items_) {
    if (r.size() >= Max || !v.IsNumber()) break;
    r.push_back(v.Number());
  }
  return r;
}

void TKxPDFValue::Append(TKxPDFValue v) {
  if (kind_ == TKxPDFKind::Array) items_.push_back(std::move(v));
}

void TKxPDFValue::Put(std::string_view Key, TKxPDFValue v) {
  if (!IsDict()) return;
  items_.push_back(MakeName(Key));
  items_.push_back(std::move(v));
}

void TKxPDFValue::MakeStream(std::string_view Bytes) {
  if (!IsDict()) return;
  kind_ = TKxPDFKind::Stream;
  data_ = Bytes.data();
  gen_ = int32_t(uint32_t(std::min<size_t>(Bytes.size(), UINT32_MAX)));
}

// ---- parser ------------------------------------------------------------------------------

bool TKxPDFParser::ParseHeader(int32_t& Num, int32_t& Gen) {
  const size_t save = lex_.Position();
  if (lex_.Next() == TKxPDFToken::Number) {
    const double n = lex_.Number();
    if (lex_.Next() == TKxPDFToken::Number) {
      const double g = lex_.Number();
      if (lex_.Next() == TKxPDFToken::Keyword && lex_.Value() == "obj") {
        Num = int32_t(std::clamp(n, 0.0, double(INT32_MAX)));
        Gen = int32_t(std::clamp(g, 0.0, 65535.0));
        return true;
      }
    }
  }
  lex_.SetPosition(save);
  return false;
}

bool TKxPDFParser::Parse(TKxPDFValue& Out) {
  Out = TKxPDFValue();
  stop_ = std::string_view();
  const TKxPDFToken t = lex_.Next();
  if (t == TKxPDFToken::End) return false;
  if (t == TKxPDFToken::Keyword) {
    const std::string_view k = lex_.Value();
    if (k == "endobj" || k == "stream" || k == "endstream" || k == "obj") {
      stop_ = k;
      return false;
    }
  }
  const size_t start = lex_.TokenStart();
  Value(t, Out, 0);
  Out.SetRaw(lex_.Data().substr(start, lex_.Position() - start));
  return true;
}

bool TKxPDFParser::TryRef(double Num, TKxPDFValue& Out) {
  const size_t save = lex_.Position();
  if (Num >= 0 && Num <= INT32_MAX && Num == std::floor(Num) && lex_.Next() == TKxPDFToken::Number) {
    const double g = lex_.Number();
    if (g >= 0 && g == std::floor(g) && lex_.Next() == TKxPDFToken::Keyword && lex_.Value() == "R") {
      Out = TKxPDFValue::MakeRef(int32_t(Num), int32_t(std::min(g, 65535.0)));
      return true;
    }
  }
  lex_.SetPosition(save);
  return false;
}

void TKxPDFParser::Value(TKxPDFToken t, TKxPDFValue& Out, int Depth) {
  switch (t) {
    case TKxPDFToken::Number: {
      const double n = lex_.Number();
      const std::string_view w = lex_.Value();
      if (TryRef(n, Out)) return;
      // Integers as written; a period, or more digits than an int64 holds, make a real.
      const bool real = w.find('.') != std::string_view::npos || w.size() > 18;
      Out = real ? TKxPDFValue::MakeReal(n) : TKxPDFValue::MakeInteger(int64_t(n));
      return;
    }
    case TKxPDFToken::Name: Out = TKxPDFValue::MakeName(lex_.Value()); return;
    case TKxPDFToken::String: {
      std::string s(lex_.Value());
      const bool ok = !decoder_ || decoder_(s);
      Out = TKxPDFValue::MakeString(std::move(s));
      if (!ok) Out.SetUndecrypted();
      return;
    }
    case TKxPDFToken::ArrayBegin:
    case TKxPDFToken::DictBegin: {
      if (Depth >= kMaxDepth) {
        // Too deep: the whole container is skipped (without recursion).
        lex_.SetPosition(lex_.TokenStart());
        lex_.SkipObject();
        Out = TKxPDFValue();
        return;
      }
      Container(t == TKxPDFToken::DictBegin, Out, Depth + 1);
      return;
    }
    case TKxPDFToken::Keyword: {
      const std::string_view k = lex_.Value();
      if (k == "true" || k == "false") Out = TKxPDFValue::MakeBool(k == "true");
      else Out = TKxPDFValue();
      return;
    }
    default: Out = TKxPDFValue(); return;
  }
}

void TKxPDFParser::Container(bool Dict, TKxPDFValue& Out, int Depth) {
  const size_t start = lex_.TokenStart();
  Out = Dict ? TKxPDFValue::MakeDict() : TKxPDFValue::MakeArray();
  const TKxPDFToken close = Dict ? TKxPDFToken::DictEnd : TKxPDFToken::ArrayEnd;
  size_t count = 0;
  for (;;) {
    const TKxPDFToken t = lex_.Next();
    if (t == TKxPDFToken::End || t == close) break;
    if (t == TKxPDFToken::Keyword) {
      const std::string_view k = lex_.Value();
      // The object ends inside the container (a truncated or damaged object).
      if (k == "endobj" || k == "stream" || k == "endstream" || k == "obj") {
        lex_.SetPosition(lex_.TokenStart());
        break;
      }
    }
    // A closing bracket of the other kind ends the container too, as writers' slips are read.
    if (t == TKxPDFToken::ArrayEnd || t == TKxPDFToken::DictEnd) break;
    if (Dict) {
      if (t != TKxPDFToken::Name) continue;  // not a key: skipped
      std::string key(lex_.Value());
      const TKxPDFToken v = lex_.Next();
      if (v == TKxPDFToken::End) break;
      if (v == TKxPDFToken::DictEnd) break;  // a key without a value
      TKxPDFValue value;
      const size_t vs = lex_.TokenStart();
      if (v == TKxPDFToken::Keyword &&
          (lex_.Value() == "endobj" || lex_.Value() == "stream" || lex_.Value() == "endstream")) {
        lex_.SetPosition(vs);
        break;
      }
      Value(v, value, Depth);
      if (count++ >= kMaxItems) continue;
      value.SetRaw(lex_.Data().substr(vs, lex_.Position() - vs));
      Out.Put(key, std::move(value));
    } else {
      TKxPDFValue value;
      const size_t vs = lex_.TokenStart();
      Value(t, value, Depth);
      if (count++ >= kMaxItems) continue;
      value.SetRaw(lex_.Data().substr(vs, lex_.Position() - vs));
      Out.Append(std::move(value));
    }
  }
  Out.SetRaw(lex_.Data().substr(start, lex_.Position() - start));
}

}  // namespace vextrel
