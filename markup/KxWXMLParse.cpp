// The one-pass parser of the XML engine.
//
// The cursor walks the bytes once. Element text, tails, comments and CDATA content are
// decoded piece by piece: as UTF-8 (undeclared, declared "utf-8", or converted from UTF-16
// input), with a byte that is not valid UTF-8 taken as its ANSI character; or through the
// single-byte (or multi-byte) code page the XML declaration names.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/CodePages.h"
#include "markup/KxWXML.h"

namespace vextrel {

namespace {

struct NameChars {
  bool is[256] = {};
  constexpr NameChars() {
    for (int c = 0; c < 256; ++c)
      is[c] = c == '!' || c == '-' || (c >= '0' && c <= ':') || c == '?' || (c >= 'A' && c <= 'Z') ||
              c == '_' || (c >= 'a' && c <= 'z');
  }
};
constexpr NameChars kNameChars;

inline bool IsNameChar(uint8_t c) { return kNameChars.is[c]; }

// The end of the name that starts at p: the first byte from p on that is no name character.
inline const uint8_t* SkipName(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes of 0x80 and above are negative and fall in no range.
    auto range = [&](char lo, char hi) {
      return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                           _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
    };
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i ok = _mm_or_si128(_mm_or_si128(range('0', ':'), range('A', 'Z')), range('a', 'z'));
    ok = _mm_or_si128(ok, _mm_or_si128(_mm_or_si128(is('!'), is('-')), _mm_or_si128(is('?'), is('_'))));
    unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xFFFFu;
    if (stop != 0) return p + __builtin_ctz(stop);
    p += 16;
  }
#endif
  while (p < end && IsNameChar(*p)) ++p;
  return p;
}

// The first position from p on (before end) that holds a or b; end when there is none.
inline const uint8_t* FindEither(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

// The same for any of four bytes.
inline const uint8_t* FindAny(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c,
                              uint8_t d) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c)), vd = _mm_set1_epi8(static_cast<char>(d));
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
    int m = _mm_movemask_epi8(hit);
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b && *p != c && *p != d) ++p;
  return p;
}

// Trimmed view: bytes (characters) of value 32 or less removed at both ends.
std::u16string_view Trimmed(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 32) ++b;
  while (e > b && s[e - 1] <= 32) --e;
  return std::u16string_view(s.data() + b, e - b);
}

const uint8_t* Find(const uint8_t* p, const uint8_t* end, const char* needle, size_t len) {
  while (p < end) {
    const void* hit = std::memchr(p, static_cast<unsigned char>(needle[0]), static_cast<size_t>(end - p));
    if (!hit) return end;
    const uint8_t* h = static_cast<const uint8_t*>(hit);
    if (static_cast<size_t>(end - h) < len) return end;
    if (std::memcmp(h, needle, len) == 0) return h;
    p = h + 1;
  }
  return end;
}

}  // namespace

class TKxXMLEngine::Parser {
 public:
  Parser(TKxXMLEngine& engine, const uint8_t* data, size_t size) : e_(engine), d_(data), n_(size) {
    const char16_t* t = SingleByteTable(engine.ansiCodePage_ ? engine.ansiCodePage_ : GetAnsiCodePage());
    ansi_ = t;
    UpdateEncoding();
  }

  void Run();

 private:
  struct Range {
    size_t b = 0, e = 0;
    bool empty() const { return b >= e; }
    size_t size() const { return e - b; }
  };

  void UpdateEncoding() {
    codePage_ = 0;
    if (e_.converted_ || e_.declaredEncoding_.empty()) return;
    int cp = CodePageFromName(e_.declaredEncoding_);
    // UTF-16 names describe the input before its conversion; ASCII is read as its superset.
    if (cp == CP_UTF8 || cp == CP_UTF16LE || cp == CP_UTF16BE || cp == 20127 || cp == 0) return;
    codePage_ = cp;
  }

  // The text of r decoded, in a buffer of the parser that the next Decode reuses.
  std::u16string_view Decode(Range r) {
    if (r.empty()) return std::u16string_view();
    if (codePage_ != 0) {
      ansi16_.clear();
      AppendAnsiToUnicode(ansi16_, std::string_view(reinterpret_cast<const char*>(d_ + r.b), r.size()),
                          codePage_);
      return ansi16_;
    }
    return DecodeUtf8(d_ + r.b, d_ + r.e);
  }

  // UTF-8 to UTF-16 into the engine's reused buffer, through the code-page layer's lenient
  // decoder (ASCII widened in blocks; a bad byte becomes its ANSI character).
  std::u16string_view DecodeUtf8(const uint8_t* p, const uint8_t* end) {
    // Never more units than bytes.
    size_t need = static_cast<size_t>(end - p);
    if (need > bufSize_) {
      bufSize_ = std::max(need, bufSize_ + bufSize_ / 2);
      buf_.reset(new char16_t[bufSize_]);
    }
    char16_t* const start = buf_.get();
    char16_t* o = vextrel::DecodeUtf8(p, end, start, ansi_);
    return std::u16string_view(start, static_cast<size_t>(o - start));
  }

  // name16_ = the (ASCII) name, copied in one piece rather than a unit at a time.
  void WidenName(Range name) {
    char16_t units[64];
    if (name.size() > sizeof units / sizeof *units) {
      for (size_t i = name.b; i < name.e; ++i) name16_.push_back(d_[i]);
      return;
    }
    for (size_t i = 0; i < name.size(); ++i) units[i] = d_[name.b + i];
    name16_.assign(units, name.size());
  }

  // Attribute text as UTF-8.
  void DecodeAttributes(std::string& out, Range r) {
    out.clear();
    if (r.empty()) return;
    if (codePage_ == 0) {
      out.assign(reinterpret_cast<const char*>(d_ + r.b), r.size());
    } else {
      // Not through Decode: the element's decoded text must outlive this.
      attr16_.clear();
      AppendAnsiToUnicode(attr16_, std::string_view(reinterpret_cast<const char*>(d_ + r.b), r.size()),
                          codePage_);
      out = Utf16ToUtf8(attr16_);
    }
  }

  size_t NextLt(size_t from) const {
    if (from >= n_) return n_;
    const void* hit = std::memchr(d_ + from, '<', n_ - from);
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - d_) : n_;
  }

  // Skips '>' bytes, takes the text up to the next '<' or "/>", steps over the '<'.
  Range ReadText() {
    while (pos_ < n_ && d_[pos_] == '>') ++pos_;
    Range r;
    r.b = pos_;
    const uint8_t* end = d_ + n_;
    const uint8_t* p = d_ + pos_;
    for (;;) {
      p = FindEither(p, end, '<', '/');
      if (p == end || *p == '<' || (p + 1 < end && p[1] == '>')) break;
      ++p;
    }
    size_t stop = static_cast<size_t>(p - d_);
    r.e = stop;
    pos_ = stop;
    if (pos_ < n_ && d_[pos_] == '<') ++pos_;
    return r;
  }

  // The text from the cursor up to the next '<' (the cursor then steps over it).
  Range ReadTail() {
    Range r;
    r.b = pos_;
    r.e = NextLt(pos_);
    pos_ = r.e < n_ ? r.e + 1 : n_;
    return r;
  }

  // Adds an untrimmed text piece to node's mixed content.
  static void AppendPiece(TKxXMLItem* node, std::u16string_view piece) {
    if (!node || piece.empty()) return;
    for (int i = node->Items.Count(); i-- > 0;) {
      TKxXMLItem* c = node->Items.Get(i);
      if (c->Kind != ikAttribute) {
        c->Tail += piece;
        return;
      }
    }
    node->Text += piece;
  }

  static bool IsLastChild(TKxXMLItem* node, TKxXMLItem* child) {
    for (int i = node->Items.Count(); i-- > 0;) {
      TKxXMLItem* c = node->Items.Get(i);
      if (c->Kind != ikAttribute) return c == child;
    }
    return false;
  }

  void AddText(TKxXMLItem* node, Range r) {
    if (!node || r.empty()) return;
    std::u16string_view piece = Decode(r);
    node->Value += Trimmed(piece);
    AppendPiece(node, piece);
  }

  // Skips a refused element whose start tag ended at tagEnd; false when the data ended.
  void SkipElement(size_t tagEnd);
  void CheckDeclaration(TKxXMLItem* node);

  TKxXMLEngine& e_;
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
  TKxXMLItem* cur_ = nullptr;
  const char16_t* ansi_ = nullptr;
  int codePage_ = 0;
  std::u16string value_, name16_, ansi16_, attr16_;
  std::unique_ptr<char16_t[]> buf_;
  size_t bufSize_ = 0;
  std::string attrs_;
};

void TKxXMLEngine::Parser::CheckDeclaration(TKxXMLItem* node) {
  if (!SameText(node->TagName, "?xml")) return;
  node->ProcessAttributes();
  TKxXMLItem* enc = e_.GetItemByTag(node, "encoding");
  if (!enc || enc == node) return;
  std::string name = Utf16ToUtf8(enc->GetTagValue());
  if (name.size() >= 2 && name.compare(name.size() - 2, 2, "\"?") == 0) name.resize(name.size() - 2);
  e_.declaredEncoding_ = name;
  UpdateEncoding();
}

void TKxXMLEngine::Parser::SkipElement(size_t tagEnd) {
  size_t p = tagEnd;
  int depth = 1;
  while (p < n_ && depth > 0) {
    uint8_t c = d_[p];
    if (c == '/' && p + 1 < n_ && d_[p + 1] == '>') {
      --depth;
      p += 2;
    } else if (c == '<' && p + 1 < n_ && d_[p + 1] == '/') {
      --depth;
      p += 2;
      if (depth == 0) {
        const void* gt = std::memchr(d_ + p, '>', n_ - p);
        p = gt ? static_cast<size_t>(static_cast<const uint8_t*>(gt) - d_) + 1 : n_;
      } else {
        p = NextLt(p);
      }
    } else if (c == '<') {
      // Comments, CDATA sections, declarations and processing instructions have no end
      // tag: step over each as a whole.
      const uint8_t* here = d_ + p;
      const uint8_t* end = d_ + n_;
      size_t left = n_ - p;
      if (left >= 4 && std::memcmp(here, "<!--", 4) == 0) {
        const uint8_t* k = Find(here + 4, end, "-->", 3);
        p = k == end ? n_ : static_cast<size_t>(k - d_) + 3;
      } else if (left >= 9 && std::memcmp(here, "<![CDATA[", 9) == 0) {
        const uint8_t* k = Find(here + 9, end, "]]>", 3);
        p = k == end ? n_ : static_cast<size_t>(k - d_) + 3;
      } else if (left >= 2 && (here[1] == '?' || here[1] == '!')) {
        const void* gt = std::memchr(here, '>', left);
        p = gt ? static_cast<size_t>(static_cast<const uint8_t*>(gt) - d_) + 1 : n_;
      } else {
        ++depth;
        ++p;
      }
    } else {
      ++p;
    }
  }
  pos_ = p;
}

void TKxXMLEngine::Parser::Run() {
  ReadText();  // the prolog, a byte-order mark included, is dropped
  bool cancel = false;
  while (pos_ + 1 < n_ && !cancel) {
    size_t iterationStart = pos_;
    enum { kElement, kComment, kCData } kind = kElement;
    Range name, attrs, text, commentTail;
    size_t tagEnd = pos_;

    if (d_[pos_] == '!' && n_ - pos_ >= 10) {
      static const char kCData8[] = "![CDATA[";
      bool isCData = true;
      for (int i = 0; i < 8 && isCData; ++i) {
        uint8_t c = d_[pos_ + static_cast<size_t>(i)];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        isCData = c == static_cast<uint8_t>(kCData8[i]);
      }
      if (isCData) kind = kCData;
    }

    if (kind == kCData) {
      pos_ += 8;
      text.b = pos_;
      const uint8_t* k = Find(d_ + pos_, d_ + n_, "]]>", 3);
      text.e = static_cast<size_t>(k - d_);
      pos_ = text.e < n_ ? text.e + 2 : n_;  // onto the '>'
    } else {
      name.b = pos_;
      pos_ = static_cast<size_t>(SkipName(d_ + pos_, d_ + n_) - d_);
      name.e = pos_;
      if (name.size() >= 3 && std::memcmp(d_ + name.b, "!--", 3) == 0) {
        kind = kComment;
        const uint8_t* k = Find(d_ + name.b + 3, d_ + n_, "-->", 3);
        size_t stop = static_cast<size_t>(k - d_);
        text.b = name.b;  // "!--", the comment text and "--"
        text.e = stop < n_ ? stop + 2 : n_;
        name.e = name.b + 3;
        pos_ = stop < n_ ? stop + 3 : n_;
        // Text after the comment belongs to the enclosing element.
        commentTail = ReadTail();
      } else {
        // Up to the '>' or '/' that ends the tag; inside a quoted value only its quote counts.
        attrs.b = pos_;
        const uint8_t* end = d_ + n_;
        const uint8_t* p = d_ + pos_;
        for (;;) {
          p = FindAny(p, end, '>', '/', '"', '\'');
          if (p == end || *p == '>' || *p == '/') break;
          const void* close = std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1));
          p = close ? static_cast<const uint8_t*>(close) + 1 : end;
        }
        pos_ = static_cast<size_t>(p - d_);
        attrs.e = pos_;
        tagEnd = pos_;
        text = ReadText();
      }
    }

    bool accept = true;
    bool decoded = false;
    std::u16string_view piece;
    TKxXMLItem* node = cur_;
    if (!name.empty() || kind == kCData) {
      if (!cur_) {
        node = e_.root_.get();
      } else if (cur_->Level + 1 > kMaxXMLDepth) {
        accept = false;
      } else {
        if (e_.OnTag) {
          name16_.clear();
          if (kind == kCData) name16_ = u"![CDATA[";
          else WidenName(name);
          piece = Decode(text);
          decoded = true;
          value_.assign(kind == kElement ? Trimmed(piece) : piece);
          DecodeAttributes(attrs_, attrs);
          e_.OnTag(e_, cur_, name16_, value_, attrs_, accept);
        }
        if (accept) node = cur_->Items.AddItem(cur_);
      }
      if (accept) {
        cur_ = node;
        if (kind == kCData) node->TagName = "![CDATA[";
        else node->TagName.assign(reinterpret_cast<const char*>(d_ + name.b), name.size());
        if (!decoded) piece = Decode(text);
        if (kind == kElement) {
          node->Kind = ikProperty;
          node->Value += Trimmed(piece);
          AppendPiece(node, piece);
          if (!attrs.empty()) {
            // A new node: the text the handler was given moves in (the buffers trade places).
            if (decoded) node->TagAttributes.swap(attrs_);
            else DecodeAttributes(node->TagAttributes, attrs);
            if (e_.attributesAutoProcess_) node->ProcessAttributes();
            CheckDeclaration(node);
          }
        } else {
          node->Kind = kind == kComment ? ikComment : ikCDATA;
          node->Value += piece;
          cur_ = node->Parent;
        }
      } else if (kind == kElement) {
        SkipElement(tagEnd);
        AddText(cur_, ReadTail());
      }
      if (kind == kComment) AddText(cur_, commentTail);
    } else if (cur_) {
      // No name: a stray '>' (after a CDATA section) or a malformed tag. Its text belongs to
      // the current node.
      AddText(cur_, text);
      if (!attrs.empty()) {
        DecodeAttributes(cur_->TagAttributes, attrs);
        if (e_.attributesAutoProcess_) cur_->ProcessAttributes();
      }
    }

    // End tags and "/>" close the current node, whatever its name.
    while (pos_ + 1 < n_ && d_[pos_] == '/' && cur_) {
      if (d_[pos_ + 1] == '>' && pos_ + 2 == n_) {
        ++pos_;
        break;
      }
      const void* gt = std::memchr(d_ + pos_, '>', n_ - pos_);
      pos_ = gt ? static_cast<size_t>(static_cast<const uint8_t*>(gt) - d_) + 1 : n_;
      Range tail = ReadTail();
      TKxXMLItem* closed = cur_;
      cur_ = closed->Parent;
      // The handler parses nothing with this parser: tailText stays valid across it.
      std::u16string_view tailText = Decode(tail);
      if (cur_) cur_->Value += Trimmed(tailText);
      bool hasTail = !tailText.empty();
      if (hasTail) closed->Tail += tailText;
      if (e_.OnAfterTag) {
        TKxXMLItem* parent = cur_;
        TKxXMLItem* ref = closed;
        e_.OnAfterTag(e_, ref, cancel);
        // A host that freed the node keeps its tail text in the parent's content.
        if (hasTail && parent && !IsLastChild(parent, closed)) AppendPiece(parent, tailText);
        if (cancel) break;
      }
    }
    if (pos_ == iterationStart) ++pos_;
  }
}

void TKxXMLEngine::ParseXMLFromString(const char* data, size_t length) {
  if (!data || length == 0) return;
  if (const void* zero = std::memchr(data, 0, length))
    length = static_cast<size_t>(static_cast<const char*>(zero) - data);
  if (length == 0) return;
  Parser parser(*this, reinterpret_cast<const uint8_t*>(data), length);
  parser.Run();
}

}  // namespace vextrel
