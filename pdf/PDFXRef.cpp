/*
 * Finds objects in a PDF held in memory and serves them as raw text, parsed values or decoded
 * streams. Load follows the cross-reference sections from the last "startxref" back through /prev,
 * files an entry for each object number, and falls back to scanning the file for object headers
 * when no catalog can be reached. BuildOffsets turns the entries into a sorted list of start
 * offsets, which UncompressedBody needs to tell where an object ends, so it has to run again after
 * entries change. Objects in object streams go through GetObjStm, and the caches, nesting counters
 * and decompression total are shared by all later calls until Clear.
 */
#include "pdf/PDFXRef.h"

#include <algorithm>
#include <exception>

#include "framework/CodePages.h"

namespace vextrel {

namespace {

constexpr size_t npos = std::string_view::npos;

// The dictionary part of an object's text: everything before its "stream" keyword.
std::string_view DictPart(std::string_view data) {
  size_t s = FindNoCase(data, "stream");
  return s == npos ? data : data.substr(0, s);
}

// "N G obj" at the start of text (blanks skipped).
bool ParseObjHeader(std::string_view t, int32_t& num, int32_t& gen) {
  size_t i = 0;
  while (i < t.size() && IsPDFWhite(t[i])) ++i;
  // At most ten digits are taken, so the int64_t cannot overflow. An eleventh digit stays in place
  // and fails the blank or "obj" test that follows.
  auto number = [&](int64_t& v) {
    size_t b = i;
    v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - b < 10) v = v * 10 + (t[i++] - '0');
    return i > b;
  };
  int64_t n, g;
  if (!number(n)) return false;
  if (i >= t.size() || !IsPDFWhite(t[i])) return false;
  while (i < t.size() && IsPDFWhite(t[i])) ++i;
  if (!number(g)) return false;
  while (i < t.size() && IsPDFWhite(t[i])) ++i;
  if (t.substr(i, 3) != "obj") return false;
  // The results are written after the last check, so on failure the caller's num and gen keep the
  // values they had.
  if (n > INT32_MAX || g > 65535) return false;
  num = int32_t(n);
  gen = int32_t(g);
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int64_t StrictInt(const std::string& s) {
  // INT64_MIN marks text that is no number. In an /index list such as "0 5 7" the third token has
  // no count after it, so the empty token raises the error here.
  int64_t v = PDFStrToInt(s, INT64_MIN);
  if (v == INT64_MIN) throw EConvertError(Format("'%s' is not a valid integer value", {s}));
  return v;
}

// The first token of an object body, cut as GetTagValue cuts a token.
std::string_view FirstToken(std::string_view v) {
  if (v.empty()) return v;
  // The first byte belongs to the token whatever it is. Otherwise "/name" would be cut at its own
  // slash, and a line end before a number would give an empty token.
  size_t k = 1;
  for (; k < v.size(); ++k) {
    char c = v[k];
    if ((c == '<' || c == '>') && k + 1 < v.size() && v[k + 1] == c) break;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == ']') break;
  }
  return v.substr(0, k);
}

// Counts one nesting level for the life of a scope; the destructor takes it back also when an
// exception passes through.
struct DepthGuard {
  int& d;
  explicit DepthGuard(int& depth) : d(depth) { ++d; }
  ~DepthGuard() { --d; }
};

}  // namespace

// ---- TKxPDFXRefList ----------------------------------------------------------------------

TKxPDFXRef* TKxPDFXRefList::GetItem(int Index) {
  if (Index < 0 || size_t(Index) >= items_.size()) return nullptr;
  return &items_[size_t(Index)];
}

const TKxPDFXRef* TKxPDFXRefList::GetItem(int Index) const {
  if (Index < 0 || size_t(Index) >= items_.size()) return nullptr;
  return &items_[size_t(Index)];
}

TKxPDFXRef* TKxPDFXRefList::AddItem(int Index) {
  // The capacity bounds memory: an absurd object number in a damaged file gets null instead of a
  // huge resize. Numbers skipped on the way get default entries, and a number already present
  // returns its existing entry unchanged.
  if (Index < 0 || size_t(Index) >= capacity_) return nullptr;
  if (size_t(Index) >= items_.size()) items_.resize(size_t(Index) + 1);
  return &items_[size_t(Index)];
}

int32_t TKxPDFXRefList::GetOffsetForXRef(int Index) const {
  const TKxPDFXRef* e = GetItem(Index);
  if (!e) return -1;
  if (e->Kind == xrkUnCompressed) return e->Offset;
  if (e->Kind == xrkCompressed) {
    // For a compressed object this is the offset of the stream that holds it. One step is
    // followed, so a holder that is itself compressed gives -1.
    const TKxPDFXRef* s = GetItem(e->ObjNumber);
    return s && s->Kind == xrkUnCompressed ? s->Offset : -1;
  }
  return -1;
}

// ---- TKxPDFFile: loading -----------------------------------------------------------------

void TKxPDFFile::Clear() {
  // data_ may point into own_, so the pointer is dropped before the buffer is emptied.
  data_ = nullptr;
  size_ = 0;
  own_.clear();
  xrefList_.Clear();
  offsets_.clear();
  rootRef_.clear();
  infoRef_.clear();
  encryptRef_.clear();
  docID_.clear();
  firstDocID_.clear();
  encryption_.reset();
  objStms_.clear();
  objStmBusy_.clear();
  compressedBodies_.clear();
  ClearObjects();
  parseDepth_ = 0;
  pendingObjStms_.clear();
  sectionOffsets_.clear();
  decompressed_ = 0;
  limitReached_ = false;
  rebuilt_ = false;
  depth_ = 0;
}

void TKxPDFFile::Load(TStream& Stream) {
  Clear();
  // The position says where "%PDF-" must stand; the offsets read from the file are counted from
  // the first byte of the stream.
  const int64_t start = Stream.Position();
  const int64_t size = Stream.Size();
  const uint8_t* mem = Stream.Memory();
  // A stream with its bytes in memory is used in place, without a copy. Those bytes must stay
  // alive and unchanged as long as objects are read here, since bodies are views into data_.
  if (mem && size >= 0) {
    data_ = reinterpret_cast<const char*>(mem);
    size_ = size_t(size);
  } else {
    Stream.Seek(0, soBeginning);
    own_ = Stream.ReadRest();
    data_ = own_.data();
    size_ = own_.size();
  }
  // Sets the highest object number accepted from the file's size: a file of 1000 bytes takes
  // numbers below 1000 + 1048576 = 1049576.
  xrefList_.SetCapacity(size_ + (size_t(1) << 20));
  const std::string_view file(data_, size_);
  if (start < 0 || size_t(start) + 5 > size_ || UpperCase(file.substr(size_t(start), 5)) != "%PDF-")
    throw Exception(strNotValidPDF);

  std::string tail(file.substr(size_ - std::min<size_t>(size_, 10240)));
  // The last line, usually "%%EOF", is cut off first because PDFStrToInt accepts nothing but the
  // number after "startxref". Any failure gives -1, which skips the section loop and leaves the
  // work to Rebuild.
  GetLastLine(tail, 7, true);
  int64_t x = PDFStrToInt(RefBodyView(tail, "startxref", true, true), -1);

  // Each section is read up to the "%%EOF" after it (when that is not the file's last
  // line) and never past the "startxref" that ends it, so sections cost their own length.
  std::vector<size_t> eofs, startxrefs;
  for (size_t p = file.find("%%EOF"); p != npos; p = file.find("%%EOF", p + 5)) eofs.push_back(p);
  // (A bound only: written in lower case, as every writer does.)
  for (size_t p = file.find("startxref"); p != npos; p = file.find("startxref", p + 9))
    startxrefs.push_back(p);
  // Both lists were filled in file order, so they are sorted and a binary search finds the first
  // marker at or after a position.
  auto nextAt = [](const std::vector<size_t>& v, size_t at) {
    auto it = std::lower_bound(v.begin(), v.end(), at);
    return it == v.end() ? npos : *it;
  };
  std::unordered_set<int64_t> visited;
  std::exception_ptr error;
  try {
    // The visited set ends a /prev chain that loops back on itself, and the count limits a long
    // one. An offset outside the file, or -1 from unreadable text, ends the walk without an error.
    while (x >= 0 && size_t(x) < size_ && visited.insert(x).second && visited.size() <= 4096) {
      size_t end = size_;
      const size_t q = nextAt(eofs, size_t(x));
      // A marker in the last eight bytes is the file's closing line, and the section then keeps
      // running to the end of the file. With 1000 bytes, a marker at 992 is ignored and one at 991
      // is used.
      if (q != npos && q + 8 < size_) end = q;
      const size_t sx = nextAt(startxrefs, size_t(x));
      if (sx != npos) end = std::min(end, sx + 9);
      std::string_view data = file.substr(size_t(x), end - size_t(x));
      const bool classic = data.size() >= 4 && LowerCase(data.substr(0, 4)) == "xref";
      // A cross-reference stream is one object, so the text is cut at its "endobj"; otherwise keys
      // of objects behind it could be found in its place.
      if (!classic) data = ObjectExtent(data);
      sectionOffsets_.push_back(x);
      std::string xrefStm = GetTagValue("/xrefstm", data);
      if (!xrefStm.empty()) sectionOffsets_.push_back(PDFStrToInt(xrefStm, -1));
      std::string trailer;
      // The order matters because FileEntry keeps what was filed first: the table of a section
      // wins over its /xrefstm stream, and both win over older sections. The stream fills in
      // numbers that the table lists as free.
      LoadCrossXRefTable(data, trailer);
      LoadCrossXRefStream(xrefStm, data);
      // raw keeps the original case and bytes, which ReadTrailer needs for the binary identifier,
      // while trailer is the lower-cased text used to look up the other keys.
      std::string_view raw = classic ? RefBodyView(data, "trailer", false, true) : DictPart(data);
      ReadTrailer(raw.empty() ? data : raw, trailer, false);
      std::string prev = Trim(GetTagValue("/prev", trailer));
      if (prev.empty()) break;
      x = PDFStrToInt(prev, -1);
    }
  } catch (...) {
    // The error is held back because the entries filed so far may already lead to the catalog. It
    // is thrown again further down if even the rebuilt table does not.
    error = std::current_exception();
  }
  // CatalogUsable reads object text, and that text is cut with offsets_, so the list has to be
  // built before the check and again after a rebuild.
  BuildOffsets();
  if (!CatalogUsable()) {
    Rebuild();
    BuildOffsets();
    if (!CatalogUsable() && error) std::rethrow_exception(error);
  }
  // Object streams found by Rebuild can be decoded right away when the file is not encrypted.
  // Otherwise they stay in the pending list, as their contents cannot be read before encryption_
  // is set up.
  if (encryptRef_.empty()) IndexPendingObjStms();
}

std::string_view TKxPDFFile::ObjectExtent(std::string_view rest) const {
  size_t es = FindNoCase(rest, "endstream");
  size_t eo = FindNoCase(rest, "endobj");
  if (es != npos && (eo == npos || es < eo)) eo = FindNoCase(rest, "endobj", es);
  // The six extra bytes keep "endobj" in the extent. Without that keyword the whole rest is
  // returned.
  return eo == npos ? rest : rest.substr(0, eo + 6);
}

void TKxPDFFile::FileEntry(int64_t number, TKxPDFXRefKind kind, int64_t offset, int64_t objNumber,
                           int64_t gen, bool overwrite) {
  // Values out of range are dropped silently, so callers can pass numbers as read from the file,
  // including the -1 of a failed conversion.
  if (number < 0 || number > INT32_MAX || offset < 0 || offset > INT32_MAX || objNumber < 0 ||
      objNumber > INT32_MAX)
    return;
  TKxPDFXRef* e = xrefList_.AddItem(int(number));
  if (!e) return;
  // Sections are read newest first: an entry already filed belongs to a newer revision.
  if (e->Kind != xrkFree && !overwrite) return;
  e->Kind = kind;
  // The meaning depends on the kind. For a compressed entry Offset is the index inside the object
  // stream and ObjNumber is the number of that stream; GetBodyView reads them this way.
  e->Offset = int32_t(offset);
  e->ObjNumber = int32_t(objNumber);
  e->Generation = uint16_t(gen < 0 || gen > 65535 ? 0 : gen);
}

void TKxPDFFile::LoadCrossXRefTable(std::string_view Data, std::string& Trailer) {
  // Text that does not start with "xref" is a cross-reference stream. Its dictionary becomes the
  // trailer here, and LoadCrossXRefStream files its entries afterwards.
  if (Data.size() < 4 || LowerCase(Data.substr(0, 4)) != "xref") {
    Trailer = LowerCase(DictPart(Data));
    return;
  }
  const std::string_view body = RefBodyView(Data, "xref", false, true);
  int64_t cur = -1, subStart = 0;
  bool firstInSub = false;
  for (size_t i = 0; i < body.size();) {
    size_t e = i;
    while (e < body.size() && body[e] != '\n' && body[e] != '\r') ++e;
    std::string_view line = body.substr(i, e - i);
    // One line-end byte is skipped. For CR LF the LF then yields an empty line, which has no
    // tokens and is passed over.
    i = e + 1;
    std::string_view tok[3];
    int nt = 0;
    for (size_t k = 0; k < line.size() && nt < 3;) {
      while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
      size_t b = k;
      while (k < line.size() && line[k] != ' ' && line[k] != '\t') ++k;
      if (k > b) tok[nt++] = line.substr(b, k - b);
    }
    // Two numbers open a subsection: "10 3" makes the next entry object 10. The count is not used;
    // entries are numbered by the lines that follow until the next such header.
    if (nt == 2 && AllDigits(tok[0]) && AllDigits(tok[1])) {
      cur = PDFStrToInt(tok[0], -1);
      subStart = cur;
      firstInSub = true;
      continue;
    }
    if (nt < 3 || !AllDigits(tok[0]) || !AllDigits(tok[1]) || (tok[2][0] != 'n' && tok[2][0] != 'f'))
      continue;
    const int64_t offset = PDFStrToInt(tok[0], -1), gen = PDFStrToInt(tok[1], 0);
    // Entries without a subsection header before them are numbered from 0.
    if (cur < 0) cur = 0;
    // Writers that number the head of the free list 1 instead of 0.
    if (firstInSub && subStart == 1 && tok[2][0] == 'f' && gen == 65535) cur = 0;
    firstInSub = false;
    // A free entry moves the numbering on but files nothing, so its number stays open for the
    // /xrefstm stream or an older section.
    if (tok[2][0] == 'n') FileEntry(cur, xrkUnCompressed, offset, 0, gen, false);
    ++cur;
  }
  std::string_view t = RefBodyView(Data, "trailer", false, true);
  Trailer = LowerCase(t.empty() ? Data : t);
}

void TKxPDFFile::LoadCrossXRefStream(std::string_view XRefStm, std::string_view Data) {
  if (XRefStm.empty()) {
    // A table section without /xrefstm also arrives here. Its text has no "/type /xref" and is
    // left alone, since its entries are already filed.
    if (GetItemType(DictPart(Data)) != "/xref") return;
    ParseXRefStream(Data);
    return;
  }
  int64_t off = PDFStrToInt(XRefStm, -1);
  if (off < 0 || size_t(off) >= size_) return;
  ParseXRefStream(ObjectExtent(std::string_view(data_, size_).substr(size_t(off))));
}

void TKxPDFFile::ParseXRefStream(std::string_view obj) {
  const std::string dict = LowerCase(DictPart(obj));
  const int64_t size = PDFStrToInt(Trim(GetTagValue("/size", dict)), 0);
  std::string w = Trim(GetArrayValue("/w", dict));
  std::string index = Trim(GetArrayValue("/index", dict));
  int32_t length1 = 0, length = 0;
  std::string filter;
  GetFilterContent(obj, length1, length, filter);
  std::string content;
  try {
    int32_t decoded = length1;
    content = GetStreamContent(filter, obj, 0, decoded, length);
  } catch (const Exception&) {
    // Content that cannot be decoded counts as empty. The length check below then passes with zero
    // entries, and the walk can go on to the trailer and /prev.
    filter.clear();
    content.clear();
  }
  int64_t width[3];
  // The mask keeps the widths from being negative: -1 becomes 255 and is rejected by the limits
  // below. A missing number counts as 0.
  for (int k = 0; k < 3; ++k) width[k] = PDFStrToInt(NextListToken(w), 0) & 255;
  // A type field of width 0 means every entry is of type 1.
  if (width[0] > 4 || width[1] > 8 || width[2] > 8) throw Exception(strXRefWNotValid);
  // The size of one entry in bytes: /w [1 2 1] gives 4. Zero is refused because the code divides
  // by it.
  const size_t g = size_t(width[0] + width[1] + width[2]);
  if (g == 0) throw Exception(strXRefWNotValid);
  size_t l = content.size();
  if (l % g != 0) {
    // A length that is no multiple of g is accepted just for unfiltered data without a usable
    // /length whose /size is a multiple of g. At most /size bytes are then used, in whole entries:
    // with g = 4, /size 40 and 43 bytes, l becomes 40.
    if (!filter.empty() || length != 0 || size % int64_t(g) != 0) throw Exception(strXRefLengthNotValid);
    l = std::min<size_t>(content.size(), size_t(std::max<int64_t>(size, 0)));
    l -= l % g;
  }
  // Without /index the entries are numbered from 0 in one range: 20 bytes with g = 4 give "0 5".
  if (index.empty()) index = "0 " + std::to_string(l / g);
  const uint8_t* c = reinterpret_cast<const uint8_t*>(content.data());
  // Reads a big-endian number of n bytes: 01 02 gives 258. The widths were limited to 8, so the
  // value fits, and a width of 0 gives 0.
  auto field = [&](size_t at, int64_t n) {
    uint64_t v = 0;
    for (int64_t k = 0; k < n; ++k) v = (v << 8) | c[at + size_t(k)];
    return v;
  };
  size_t pos = 0;
  // NextListToken over the list without erasing its front each time.
  size_t at = 0;
  auto nextToken = [&]() { return std::string(NextListToken(std::string_view(index), at)); };
  while (at < index.size()) {
    const int64_t start = StrictInt(nextToken());
    const int64_t count = StrictInt(nextToken());
    // pos runs on from one range to the next, as the ranges share one block of entries. A count
    // larger than the content supports stops at l.
    for (int64_t k = 0; k < count && pos + g <= l; ++k, pos += g) {
      const uint64_t type = width[0] == 0 ? 1 : field(pos, width[0]);
      const uint64_t f2 = field(pos + size_t(width[0]), width[1]);
      const uint64_t f3 = field(pos + size_t(width[0] + width[1]), width[2]);
      const int64_t num = start + k;
      if (f2 > uint64_t(INT32_MAX)) continue;
      // The last two fields change roles with the type. With /w [1 2 1] the bytes 01 00 10 00 mean
      // offset 16, generation 0, while 02 00 0C 03 mean index 3 in object stream 12. Other types,
      // such as 0 for free entries, file nothing.
      if (type == 1)
        FileEntry(num, xrkUnCompressed, int64_t(f2), 0, int64_t(std::min<uint64_t>(f3, 65535)), false);
      else if (type == 2 && f3 <= uint64_t(INT32_MAX))
        FileEntry(num, xrkCompressed, int64_t(f3), int64_t(f2), 0, false);
    }
  }
}

void TKxPDFFile::ReadTrailer(std::string_view raw, const std::string& trailer, bool override) {
  // Load reads the newest section first and passes override false, so the first value found stays.
  // Rebuild passes true, so a later one replaces it. An empty value leaves the field alone in both
  // cases.
  auto take = [&](std::string& field, const char* key) {
    std::string v = Trim(GetTagValue(key, trailer));
    if (!v.empty() && (override || field.empty())) field = v;
  };
  take(rootRef_, "/root");
  take(infoRef_, "/info");
  take(encryptRef_, "/encrypt");
  if (!docID_.empty() && !override) return;
  // The identifier is binary: read its strings from the original text.
  size_t p = FindTopLevelKey(raw, "/id");
  std::string first, second;
  if (p != npos) {
    std::string_view v = raw.substr(p);
    size_t i = 0;
    while (i < v.size() && IsPDFWhite(v[i])) ++i;
    if (i < v.size() && v[i] == '[') {
      size_t used = 0;
      v = v.substr(i + 1);
      // used tells where the first string ended, so the second is read from there. A missing
      // second string leaves just the first.
      if (ParsePDFString(v, first, &used)) ParsePDFString(v.substr(used), second);
    }
  }
  std::string id = first + second;
  // If no identifier was read from the array, the lower-cased trailer is tried. The strings come
  // joined there, and the first 16 bytes stand for the first one.
  if (id.empty()) {
    id = GetInfoTag("/id", trailer, true, true, ansiCodePage_);
    first = id.substr(0, 16);
  }
  if (!id.empty()) {
    // Both are set together. firstDocID_ holds the part that is handed to Decrypt for each string
    // and stream.
    docID_ = id;
    firstDocID_ = first;
  }
}

void TKxPDFFile::BuildOffsets() {
  offsets_.clear();
  for (int i = 0; i < xrefList_.Count(); ++i) {
    // A compressed object yields the offset of its holder, so the same offset can come up many
    // times; the duplicates are removed after sorting.
    int32_t o = xrefList_.GetOffsetForXRef(i);
    if (o >= 0) offsets_.push_back(o);
  }
  // An object's text also ends where a cross-reference section begins.
  for (int64_t o : sectionOffsets_)
    if (o >= 0) offsets_.push_back(o);
  std::sort(offsets_.begin(), offsets_.end());
  offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
}

bool TKxPDFFile::CatalogUsable() {
  // rootRef_ must be a plain number. The entry alone is not enough: the text at its offset has to
  // begin with a header of the same number, which exposes tables whose offsets are shifted.
  const int64_t n = PDFStrToInt(rootRef_, -1);
  if (n < 0 || n > INT32_MAX) return false;
  const TKxPDFXRef* e = xrefList_.GetItem(int(n));
  if (!e || e->Kind == xrkFree) return false;
  int32_t num = -1, gen = -1;
  if (e->Kind == xrkCompressed) {
    // Object streams are decoded only once decryption is set up; their holder must exist.
    const TKxPDFXRef* s = xrefList_.GetItem(e->ObjNumber);
    return s && s->Kind == xrkUnCompressed && ParseObjHeader(UncompressedBody(e->ObjNumber), num, gen) &&
           num == e->ObjNumber;
  }
  return ParseObjHeader(UncompressedBody(int32_t(n)), num, gen) && num == n;
}

void TKxPDFFile::Rebuild() {
  rebuilt_ = true;
  // Entries from the damaged table are dropped along with what was cached through them; only then
  // does the scan file its own.
  xrefList_.Clear();
  objStms_.clear();
  compressedBodies_.clear();
  pendingObjStms_.clear();
  const std::string_view file(data_, size_);
  // Objects: "N G obj" where N starts a token; a later header of a number wins.
  for (size_t p = file.find("obj"); p != npos; p = file.find("obj", p + 3)) {
    // Skips longer words such as "object". The "obj" in "endobj" fails later, because no blank
    // stands directly before it.
    if (p + 3 < size_ && IsPDFRegular(file[p + 3])) continue;
    size_t q = p;
    // At most 64 blanks are stepped over, so a long run of them cannot make each hit expensive. No
    // blank at all is a failure, as the parts of a header must be separated.
    auto skipWhiteBack = [&]() {
      size_t b = q;
      while (q > 0 && IsPDFWhite(file[q - 1]) && b - q < 64) --q;
      return q < b;
    };
    auto digitsBack = [&](int64_t& v) {
      size_t b = q;
      while (q > 0 && file[q - 1] >= '0' && file[q - 1] <= '9' && b - q < 10) --q;
      if (q == b) return false;
      v = PDFStrToInt(file.substr(q, b - q), -1);
      return v >= 0;
    };
    int64_t num, gen;
    // The header is read backwards from "obj", so the generation comes before the number: in "12 0
    // obj" q ends on the "1", which is the offset filed below.
    if (!skipWhiteBack() || !digitsBack(gen) || !skipWhiteBack() || !digitsBack(num)) continue;
    if (q > 0 && IsPDFRegular(file[q - 1])) continue;
    FileEntry(num, xrkUnCompressed, int64_t(q), 0, gen, true);
  }
  // Trailers, in file order: later ones override.
  for (size_t p = FindNoCase(file, "trailer"), next; p != npos; p = next) {
    next = FindNoCase(file, "trailer", p + 7);
    // The trailer's position is recorded as a boundary, so the text of the object before it stops
    // there.
    sectionOffsets_.push_back(int64_t(p));
    std::string_view t = RefBodyView(file.substr(p, next == npos ? npos : next - p), "trailer", false, true);
    ReadTrailer(t, LowerCase(t), true);
  }
  // The loop below cuts object text with offsets_, so the list must already describe the entries
  // just found.
  BuildOffsets();
  std::string catalog;
  for (int i = 0; i < xrefList_.Count(); ++i) {
    const TKxPDFXRef* e = xrefList_.GetItem(i);
    if (!e || e->Kind != xrkUnCompressed) continue;
    std::string_view dict = DictPart(UncompressedBody(i));
    std::string type = GetItemType(dict);
    // Files with cross-reference streams may have no "trailer" keyword, so the dictionaries of
    // those streams serve as trailers. They are visited by object number, and the last one with a
    // value decides.
    if (type == "/xref") {
      ReadTrailer(dict, LowerCase(dict), true);
    } else if (type == "/objstm") {
      pendingObjStms_.push_back(i);
    } else if (type == "/catalog") {
      // With several catalogs the highest object number is kept. It is used further down if /root
      // names no existing object.
      catalog = std::to_string(i);
    }
  }
  const TKxPDFXRef* root = xrefList_.GetItem(int(PDFStrToInt(rootRef_, -1)));
  if ((!root || root->Kind == xrkFree) && !catalog.empty()) rootRef_ = catalog;
}

void TKxPDFFile::IndexPendingObjStms() {
  std::vector<int32_t> pending;
  // The member list is emptied before the work starts, so a repeated call finds nothing left to
  // index.
  pending.swap(pendingObjStms_);
  for (int32_t n : pending) {
    const ObjStm* s = GetObjStm(n);
    if (!s) continue;
    // Entries are filed without overwriting: an object found directly in the file wins over a
    // compressed one, and among object streams the one indexed first wins.
    for (size_t i = 0; i < s->index.size(); ++i)
      FileEntry(s->index[i].first, xrkCompressed, int64_t(i), n, 0, false);
  }
  if (!pending.empty()) BuildOffsets();
}

// ---- TKxPDFFile: fetching ----------------------------------------------------------------

std::string_view TKxPDFFile::UncompressedBody(int32_t ObjNo) {
  const int32_t o = xrefList_.GetOffsetForXRef(ObjNo);
  if (o < 0 || size_t(o) >= size_) return std::string_view();
  // The object's own offset is in the list, so the search is for the next greater one. With
  // offsets 15, 200 and 410, the object at 200 ends at 410, and the last one runs to the end of
  // the file.
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), int64_t(o));
  size_t end = it == offsets_.end() ? size_ : size_t(std::min<int64_t>(*it, int64_t(size_)));
  return std::string_view(data_ + o, end - size_t(o));
}

bool TKxPDFFile::IsCompressedObject(int32_t ObjNo) const {
  const TKxPDFXRef* e = xrefList_.GetItem(ObjNo);
  return e && e->Kind == xrkCompressed;
}

std::string_view TKxPDFFile::GetBodyView(int32_t ObjNo) {
  const TKxPDFXRef* e = xrefList_.GetItem(ObjNo);
  if (!e || e->Kind == xrkFree) return std::string_view();
  if (e->Kind == xrkUnCompressed) return UncompressedBody(ObjNo);
  auto cached = compressedBodies_.find(ObjNo);
  if (cached != compressedBodies_.end()) return cached->second;
  const int32_t holder = e->ObjNumber;
  const size_t at = size_t(e->Offset);
  const ObjStm* s = GetObjStm(holder);
  if (!s) return std::string_view();
  size_t i = at;
  // The index from the entry is a hint. When that slot holds another number, the object is looked
  // up by number in the stream's header.
  if (i >= s->index.size() || s->index[i].first != ObjNo) {
    auto f = s->byNumber.find(ObjNo);
    if (f == s->byNumber.end()) return std::string_view();
    i = f->second;
  }
  const size_t b = std::min(s->spans[i].first, s->content.size());
  const size_t end = std::min(std::max(s->spans[i].second, b), s->content.size());
  // The contents are wrapped in a header and "endobj", so later code can treat the text like that
  // of an object standing directly in the file.
  std::string body = std::to_string(ObjNo) + " 0 obj\n";
  body.append(s->content, b, end - b);
  body += "\nendobj\n";
  // The returned view points at the string kept in the cache and is valid as long as that entry
  // is.
  return compressedBodies_.emplace(ObjNo, std::move(body)).first->second;
}

// ---- TKxPDFFile: parsed objects ------------------------------------------------------------

TKxPDFFile::Parsed* TKxPDFFile::ParseObject(int32_t ObjNo) {
  auto it = parsed_.find(ObjNo);
  // A busy object is being parsed further up the call chain. Returning null breaks cycles, such as
  // a stream whose /Length refers to itself.
  if (it != parsed_.end()) return it->second->Busy ? nullptr : it->second.get();
  if (ObjNo <= 0 || !xrefList_.GetItem(ObjNo) || xrefList_.GetItem(ObjNo)->Kind == xrkFree) return nullptr;
  // Parsing an object follows references of stream lengths only; a chain of them is bounded.
  if (parseDepth_ >= 16) return nullptr;
  DepthGuard guard(parseDepth_);
  // Each result is allocated on its own, so p stays valid when a nested call adds objects to the
  // map.
  Parsed* p = parsed_.emplace(ObjNo, std::make_unique<Parsed>()).first->second.get();
  order_.push_back(ObjNo);
  // Clears Busy on every way out, also after an exception; otherwise the object would read as null
  // from then on.
  struct Done {
    Parsed* p;
    ~Done() { p->Busy = false; }
  } done{p};
  const std::string_view body = GetBodyView(ObjNo);
  TKxPDFParser parser(body);
  p->Header = parser.ParseHeader(p->Num, p->Gen);
  // Without a readable header the requested number and generation 0 are used, since the strings
  // still need a key.
  if (!p->Header) {
    p->Num = ObjNo;
    p->Gen = 0;
  }
  // Strings are encrypted with the key of the object that holds them; the encryption
  // dictionary itself is not.
  if (encryption_ && encryption_->Enabled() && ObjNo != int32_t(PDFStrToInt(encryptRef_, 0))) {
    const int32_t gen = p->Gen;
    // A string that cannot be decrypted (a password not accepted) stays marked; the error
    // is raised when its text is asked for (RaiseDecryptError).
    parser.SetDecoder([this, ObjNo, gen](std::string& s) {
      try {
        s = DecryptString(ObjNo, gen, s);
        return true;
      } catch (const Exception&) {
        // The first error is kept for RaiseDecryptError, and later ones do not replace it.
        if (!decryptError_) decryptError_ = std::current_exception();
        return false;
      }
    });
  }
  if (!parser.Parse(p->Value)) return p;
  if (!p->Value.IsDict()) return p;
  // A stream: the bytes run to the next object; /Length is taken when "endstream" follows it.
  TKxPDFLexer lx(body, parser.Position());
  if (lx.Next() != TKxPDFToken::Keyword || lx.Value() != "stream") return p;
  size_t start = lx.Position();
  // The line end after "stream" is not data. CR LF, LF alone and CR alone are all skipped.
  if (start < body.size() && body[start] == '\r') ++start;
  if (start < body.size() && body[start] == '\n') ++start;
  const TKxPDFValue& len = Resolve(p->Value.Get("Length"));
  const int64_t length = len.IsNumber() ? len.Int(-1) : -1;
  size_t end = body.size();
  bool fits = false;
  // The sum is unsigned and 64 bits wide, so a huge /Length fails the comparison instead of
  // wrapping around.
  if (length >= 0 && start + uint64_t(length) <= body.size()) {
    size_t q = start + size_t(length);
    while (q < body.size() && IsPDFWhite(body[q])) ++q;
    // Blanks alone may stand between the stated end and "endstream". With start 100 and /Length
    // 50, a line end at 150 and the keyword at 151 confirm the length, and end becomes 150.
    if (body.substr(q, 9) == "endstream") {
      end = start + size_t(length);
      fits = true;
    }
  }
  if (!fits) {
    // The stated length does not fit, so the first "endstream" marks the end, and one line end
    // before it is dropped. Without the keyword the data runs to the end of the body.
    const size_t q = body.find("endstream", start);
    if (q != std::string_view::npos) {
      end = q;
      if (end > start && body[end - 1] == '\n') --end;
      if (end > start && body[end - 1] == '\r') --end;
    }
  }
  p->Value.MakeStream(body.substr(start, end - start));
  return p;
}

void TKxPDFFile::RaiseDecryptError() const {
  // Passes on the first error met while decrypting strings; if none was recorded, the password is
  // reported as not valid.
  if (decryptError_) std::rethrow_exception(decryptError_);
  throw Exception(strPasswordNotValid, TErrorKind::Password);
}

void TKxPDFFile::ForgetObjectsSince(size_t Mark) {
  // Mark is a size of order_ noted earlier; objects parsed since then are dropped. Busy and pinned
  // ones stay in parsed_ but leave this list, so references to them remain valid.
  if (Mark > order_.size()) return;
  for (size_t k = Mark; k < order_.size(); ++k) ForgetObject(order_[k]);
  order_.resize(Mark);
}

void TKxPDFFile::ForgetObject(int32_t ObjNo) {
  auto it = parsed_.find(ObjNo);
  if (it != parsed_.end() && !it->second->Busy && !pinned_.count(ObjNo)) parsed_.erase(it);
}

const TKxPDFValue& TKxPDFFile::Object(int32_t ObjNo) {
  const Parsed* p = ParseObject(ObjNo);
  return p ? p->Value : TKxPDFValue::Null();
}

bool TKxPDFFile::ObjectHeader(int32_t ObjNo, int32_t& Num, int32_t& Gen) {
  const Parsed* p = ParseObject(ObjNo);
  if (!p || !p->Header) return false;
  Num = p->Num;
  Gen = p->Gen;
  return true;
}

const TKxPDFValue& TKxPDFFile::Resolve(const TKxPDFValue& V) {
  const TKxPDFValue* v = &V;
  // The limit ends reference loops. Seven references in a row still reach their value; an eighth
  // gives null.
  for (int k = 0; k < 8; ++k) {
    if (!v->IsRef()) return *v;
    v = &Object(v->RefNum());
  }
  return TKxPDFValue::Null();
}

const TKxPDFFile::ObjStm* TKxPDFFile::GetObjStm(int32_t number) {
  auto it = objStms_.find(number);
  if (it != objStms_.end()) return it->second.get();
  const TKxPDFXRef* e = xrefList_.GetItem(number);
  // An object stream cannot itself live in an object stream.
  if (!e || e->Kind != xrkUnCompressed) return nullptr;
  // Decoding can come back here, because an indirect /length is read through GetBodyView and may
  // lie in an object stream. The busy set stops a stream from needing itself, and the depth limit
  // bounds a chain of different ones.
  if (objStmBusy_.count(number) || depth_ >= 16) return nullptr;
  objStmBusy_.insert(number);
  DepthGuard guard(depth_);
  struct Release {
    std::unordered_set<int32_t>& s;
    int32_t n;
    ~Release() { s.erase(n); }
  } release{objStmBusy_, number};

  std::string_view body = UncompressedBody(number);
  auto stm = std::make_unique<ObjStm>();
  int32_t length1 = 0, length = 0;
  std::string filter;
  GetFilterContent(body, length1, length, filter);
  stm->content = GetStreamContent(filter, body, number, length1, length);
  const std::string dict = LowerCase(DictPart(body));
  const int64_t n = KeyNumber(dict, "/n", 0);
  const int64_t first = KeyNumber(dict, "/first", 0);
  // The header of number and offset pairs ends at /first. The value is clamped to the content, so
  // the substr below cannot go out of range.
  stm->first = size_t(std::clamp<int64_t>(first, 0, int64_t(stm->content.size())));
  std::string_view head = std::string_view(stm->content).substr(0, stm->first);
  size_t i = 0;
  auto next = [&](int64_t& v) {
    while (i < head.size() && IsPDFWhite(head[i])) ++i;
    size_t b = i;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9') ++i;
    v = PDFStrToInt(head.substr(b, i - b), -1);
    return v >= 0;
  };
  // /n is an upper limit. Reading stops at the first incomplete pair, which also keeps an
  // exaggerated count from running on.
  for (int64_t k = 0; k < n; ++k) {
    int64_t num, off;
    if (!next(num) || !next(off)) break;
    if (num > INT32_MAX) break;
    stm->index.emplace_back(int32_t(num), size_t(off));
    // emplace keeps the first slot when a number occurs twice in the header.
    stm->byNumber.emplace(int32_t(num), stm->index.size() - 1);
  }
  // Each object ends where the next one (by offset) begins.
  std::vector<size_t> starts;
  // The pairs may be listed in any order, so the offsets are sorted separately. With /first 20 and
  // offsets 0, 15 and 40, the spans are 20 to 35, 35 to 60, and 60 to the end of the content.
  for (auto& x : stm->index) starts.push_back(x.second);
  std::sort(starts.begin(), starts.end());
  for (auto& x : stm->index) {
    auto nx = std::upper_bound(starts.begin(), starts.end(), x.second);
    const size_t b = stm->first + std::min(x.second, stm->content.size());
    const size_t end = nx == starts.end() ? stm->content.size() : stm->first + *nx;
    stm->spans.emplace_back(b, end);
  }
  return objStms_.emplace(number, std::move(stm)).first->second.get();
}

std::string TKxPDFFile::GetDoubleBracketValue(std::string_view Key, std::string_view Data) {
  size_t p = Data.find(Key);
  if (p == npos || Data.empty()) return std::string();
  // The last byte of Data is left out, and a key that reaches into it has an empty value.
  std::string_view v = Data.substr(0, Data.size() - 1);
  v = p + Key.size() <= v.size() ? v.substr(p + Key.size()) : std::string_view();
  bool isReference = true;
  // Removes the double brackets and joins what stood inside them: "<< /A 1 >> << /B 2 >>" becomes
  // "/A 1 /B 2". It also clears isReference at the first "<<", which tells the caller that the
  // value was a dictionary itself.
  auto flatten = [&isReference](std::string_view t) {
    // Pieces between ">>": kept (trimmed) or passed over when they declare a /type.
    std::vector<std::pair<std::string_view, bool>> pieces;
    std::string_view last;
    for (;;) {
      size_t o = t.find("<<");
      if (o != npos) {
        t = t.substr(o + 2);
        isReference = false;
      }
      size_t q = t.find(">>");
      if (q == npos) {
        last = t;
        break;
      }
      std::string_view h = t.substr(0, q);
      pieces.emplace_back(h, FindNoCase(h, "/type") == npos);
      t = t.substr(q + 2);
    }
    // Join from the end: a tail that is CR "endobj" counts as empty.
    std::vector<std::string_view> parts{last};  // reversed
    bool onlyLast = true;
    // The pieces are added last to first, so parts is in reverse and the final loop reads it
    // backwards.
    for (size_t k = pieces.size(); k-- > 0;) {
      if (!pieces[k].second) continue;
      std::string_view h = TrimView(pieces[k].first);
      const bool tailEmpty = (onlyLast && (last.empty() || last == "\rendobj")) ||
                             (!onlyLast && parts.size() == 1 && parts[0].empty());
      if (tailEmpty) {
        parts.assign(1, h);
      } else {
        parts.push_back(" ");
        parts.push_back(h);
      }
      onlyLast = false;
    }
    std::string r;
    for (size_t k = parts.size(); k-- > 0;) r += parts[k];
    return r;
  };
  std::string flat = flatten(v);
  if (!isReference) return flat;
  // No "<<" was found, so the text is taken as an indirect reference. The target's body, decoded
  // if it has a filter, goes through the same flattening.
  std::string ref = flat;
  const int64_t n = PDFStrToInt(ExtractReference(ref), 0);
  std::string_view b = GetBodyView(int32_t(std::clamp<int64_t>(n, 0, INT32_MAX)));
  std::string decoded;
  int32_t length1 = 0, length = 0;
  std::string filter;
  GetFilterContent(b, length1, length, filter);
  if (!filter.empty()) {
    decoded = GetStreamContent(filter, b, 0, length1, length);
    b = decoded;
  }
  return flatten(b);
}

std::string TKxPDFFile::DecryptString(int32_t ObjNo, int32_t GenNo, const std::string& Bytes) {
  // Objects in an object stream were decrypted along with that stream, so a second pass would
  // destroy their strings.
  if (!encryption_ || !encryption_->Enabled() || IsCompressedObject(ObjNo)) return Bytes;
  return encryption_->Decrypt(cuString, std::string_view(), ObjNo, GenNo, firstDocID_, password_, Bytes);
}

// ---- TKxPDFFile: streams -----------------------------------------------------------------

int32_t TKxPDFFile::LengthValue(std::string_view L, std::string_view key) {
  size_t from = 0, after;
  for (;;) {
    size_t p = L.find(key, from);
    if (p == npos) return 0;
    after = p + key.size();
    if (after >= L.size()) return 0;
    // The key must be followed by a separator, so in "/length1 20 /length 30" a search for
    // "/length" passes over the first key and finds 30.
    const char c = L[after];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '<' || c == '>') break;
    from = after + 1;
  }
  std::string r(L.substr(after + 1));
  size_t end = std::min({r.find(' '), r.find('\n'), r.find('\r'), r.find('/'), r.find(">>")});
  if (end == npos) return 0;
  std::string rest = r;
  std::string ref = ExtractReference(rest);
  int64_t n = ref.empty() ? -1 : PDFStrToInt(ref, -1);
  std::string_view value;
  std::string lowered;
  // The length is an indirect reference: for "7 0 r" the first token after "obj" in object 7 is
  // the value.
  if (n >= 0 && n <= INT32_MAX) {
    std::string_view b = GetBodyView(int32_t(n));
    value = FirstToken(RefBodyView(b, "obj", false, true));
  } else {
    value = std::string_view(r).substr(0, end);
  }
  const int64_t v = PDFStrToInt(value, 0);
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void TKxPDFFile::GetFilterContent(std::string_view Data, int32_t& Length1, int32_t& Length,
                                  std::string& Filter) {
  const std::string L = LowerCase(DictPart(Data));
  Filter = Trim(GetArrayValue("/filter", L));
  // The list form is tried first, then a single name. The names come out in lower case, the form
  // DecodeContentByFilter gets them in.
  if (Filter.empty()) Filter = GetTagValue("/filter", L);
  Length = LengthValue(L, "/length");
  Length1 = LengthValue(L, "/length1");
}

const TKxPDFValue& TKxPDFFile::FilterParms(const TKxPDFValue& Parms) {
  if (!Parms.IsArray()) return Parms;
  // An array has one element per filter, some of them possibly null. The first dictionary found
  // supplies the parameters for the whole chain.
  for (size_t k = 0; k < Parms.Size(); ++k) {
    const TKxPDFValue& e = Resolve(Parms.At(k));
    if (e.IsDict()) return e;
  }
  return TKxPDFValue::Null();
}

TKxPDFPredictor TKxPDFFile::PredictorOf(const TKxPDFValue& Parms) {
  TKxPDFPredictor pred;
  if (!Parms.IsDict()) return pred;
  // Missing keys take the default, and wild values are pulled into range before a decoder sees
  // them: /Colors 0 becomes 1 and /Predictor 500 becomes 100.
  auto num = [&](std::string_view key, int64_t def, int64_t lo, int64_t hi) {
    return int32_t(std::clamp<int64_t>(Get(Parms, key).Int(def), lo, hi));
  };
  pred.Predictor = num("Predictor", 0, 0, 100);
  pred.Columns = num("Columns", 1, 0, 1 << 24);
  pred.Colors = num("Colors", 1, 1, 32);
  pred.BitsPerComponent = num("BitsPerComponent", 8, 1, 16);
  return pred;
}

std::string TKxPDFFile::ObjectStreamContent(int32_t ObjNo) {
  const TKxPDFValue& d = Object(ObjNo);
  if (!d.IsStream() || d.StreamBytes().empty()) return std::string();
  std::string_view cur = d.StreamBytes();
  const int32_t length = int32_t(std::clamp<int64_t>(Get(d, "Length").Int(0), 0, INT32_MAX));
  int32_t decoded = int32_t(std::clamp<int64_t>(Get(d, "Length1").Int(0), 0, INT32_MAX));
  // Filter names in lower case, as the stream text reading takes them.
  std::vector<std::string> filters;
  const TKxPDFValue& f = Get(d, "Filter");
  // A single filter name is handled as a list of one, and more than eight filters are not run.
  for (size_t k = 0; k < (f.IsArray() ? f.Size() : 1) && filters.size() < 8; ++k) {
    const TKxPDFValue& n = f.IsArray() ? Resolve(f.At(k)) : f;
    if (n.IsName()) filters.push_back("/" + LowerCase(n.Text()));
  }
  const TKxPDFValue& parms = FilterParms(Get(d, "DecodeParms"));
  const TKxPDFPredictor pred = PredictorOf(parms);
  std::string bytes;
  // Cross-reference streams are never encrypted.
  const TKxPDFValue& type = d.Get("Type");
  if (encryption_ && encryption_->Enabled() && !type.IsName("XRef")) {
    int32_t num = ObjNo, gen = 0;
    if (!ObjectHeader(ObjNo, num, gen)) num = ObjNo, gen = 0;
    const TKxPDFCryptUse use = type.IsName("Metadata")       ? cuMetadata
                               : type.IsName("EmbeddedFile") ? cuEmbeddedFile
                                                             : cuStream;
    std::string cryptFilter;
    if (!filters.empty() && filters[0] == "/crypt") {
      const TKxPDFValue& name = Get(parms, "Name");
      cryptFilter = name.IsName() ? "/" + LowerCase(name.Text()) : "/identity";
    }
    // Decryption comes before the filters, since the data was encrypted after it was compressed.
    // cur is then pointed at the new buffer.
    bytes = encryption_->Decrypt(use, cryptFilter, num, gen, firstDocID_, password_, cur);
    cur = bytes;
  }
  return RunFilters(filters, length, decoded, pred, bytes, cur);
}

std::string TKxPDFFile::RunFilters(const std::vector<std::string>& Filters, int32_t Length,
                                   int32_t& DecodedLen, const TKxPDFPredictor& Predictor, std::string& Bytes,
                                   std::string_view Cur) {
  for (const std::string& name : Filters) {
    // The budget is what remains of the total for all streams, not a limit per stream. The
    // comparison keeps the unsigned subtraction from wrapping when the total is used up.
    const uint64_t budget = maxDecompressed_ > decompressed_ ? maxDecompressed_ - decompressed_ : 0;
    bool hit = false;
    // Cur may be a view into Bytes, so the result goes to a separate string and is swapped in
    // afterwards.
    std::string out = DecodeContentByFilter(name, Cur, Length, DecodedLen, Predictor, budget, &hit);
    Bytes.swap(out);
    Cur = Bytes;
    decompressed_ += Bytes.size();
    if (hit) limitReached_ = true;
  }
  // With neither a filter nor decryption, Cur still points into the caller's text and is copied
  // here for the first time.
  if (Cur.data() != Bytes.data() || Cur.size() != Bytes.size()) Bytes.assign(Cur.data(), Cur.size());
  return std::move(Bytes);
}

std::string TKxPDFFile::GetStreamContent(std::string Filter, std::string_view Data, int32_t ObjNo,
                                         int32_t& DecodedLen, int32_t Length) {
  const size_t s = FindNoCase(Data, "stream");
  const size_t e0 = FindNoCase(Data, "endstream");
  if (s == npos || e0 == npos) return std::string();
  const std::string L = LowerCase(Data.substr(0, s));
  TKxPDFPredictor pred;
  if (L.find("/decodeparms") != npos) {
    pred.Predictor = int32_t(std::clamp<int64_t>(KeyNumber(L, "/predictor", 0), 0, 100));
    pred.Columns = int32_t(std::clamp<int64_t>(KeyNumber(L, "/columns", 1), 0, 1 << 24));
    pred.Colors = int32_t(std::clamp<int64_t>(KeyNumber(L, "/colors", 1), 1, 32));
    pred.BitsPerComponent = int32_t(std::clamp<int64_t>(KeyNumber(L, "/bitspercomponent", 8), 1, 16));
  }
  size_t start = s + 6;
  if (start < Data.size() && Data[start] == '\r') ++start;
  if (start < Data.size() && Data[start] == '\n') ++start;
  size_t e = e0;
  // Also catches text whose first "stream" is the one inside "endstream", which puts start behind
  // the end.
  if (e <= start) return std::string();
  // A line end before "endstream" is dropped just while the data is longer than /length. With
  // /length 50 and 52 bytes ending in CR LF both go; with /length 52 they are kept as data.
  if (int64_t(e - start) > Length && Data[e - 1] == '\n') --e;
  if (e > start && int64_t(e - start) > Length && Data[e - 1] == '\r') --e;
  // The raw bytes are used in place; a copy is made only by decryption or a filter.
  std::string bytes;
  std::string_view cur = Data.substr(start, e - start);
  if (cur.empty()) return bytes;
  // Cross-reference streams are never encrypted.
  const std::string type = encryption_ && encryption_->Enabled() ? GetTagValue("/type", L) : "";
  if (encryption_ && encryption_->Enabled() && type != "/xref") {
    int32_t num = ObjNo, gen = 0;
    // The number in the object's own header takes precedence, because it is part of the key and
    // callers may pass 0 as ObjNo.
    if (!ParseObjHeader(Data, num, gen)) {
      num = ObjNo;
      gen = 0;
    }
    // The crypt filter: a stream's own /Crypt filter (first in its list) names it in
    // /DecodeParms /Name (/Identity when absent); else it follows from what the stream is.
    const TKxPDFCryptUse use = type == "/metadata"       ? cuMetadata
                               : type == "/embeddedfile" ? cuEmbeddedFile
                                                         : cuStream;
    std::string cryptFilter;
    const std::string_view f = TrimView(Filter);
    // "/crypt" must be the whole name, so a longer name that begins with it is not taken for the
    // crypt filter.
    if (f.substr(0, 6) == "/crypt" && (f.size() == 6 || !IsPDFRegular(f[6]))) {
      const size_t dp = L.find("/decodeparms");
      const size_t b = dp == npos ? npos : L.find("<<", dp);
      if (b != npos) cryptFilter = std::string(TopLevelToken(std::string_view(L).substr(b), "/name"));
      if (cryptFilter.empty()) cryptFilter = "/identity";
    }
    bytes = encryption_->Decrypt(use, cryptFilter, num, gen, firstDocID_, password_, cur);
    cur = bytes;
  }
  std::vector<std::string> names;
  while (!Filter.empty()) {
    std::string name = NextNameToken(Filter);
    // When no further name can be cut off, the rest is taken as the last entry and Filter is
    // emptied, which ends the loop.
    if (name.empty()) {
      name.swap(Filter);
      Filter.clear();
    }
    names.push_back(Trim(name));
  }
  return RunFilters(names, Length, DecodedLen, pred, bytes, cur);
}

}  // namespace vextrel
