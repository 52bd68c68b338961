/*
 * Turns the encoded bytes of a PDF stream back into plain data, one filter per call of
 * DecodeContentByFilter, which picks the decoder by name. Both LZW bit orders share one template
 * that writes to a sink, and the sink's Put returns false to stop decoding at the size limit.
 * Flate and LZW output can then go through ApplyPredictor, which undoes the row differences inside
 * the same string. Inflation that meets damage keeps the bytes made so far rather than failing.
 */
#include "pdf/PDFFilters.h"

#include <zlib.h>
#if VEXTREL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstring>
#include <vector>

#include "framework/Exceptions.h"
#include "pdf/PDFText.h"

namespace vextrel {

namespace {

// ---- LZW -------------------------------------------------------------------------------

struct BufferOut {
  // Sink over a caller's fixed buffer: n never passes cap, and it is also the result of DecodeTIFF
  // and DecodeGIF.
  uint8_t* dest;
  size_t cap;
  size_t n = 0;
  bool Put(uint8_t b) {
    if (n >= cap) return false;
    dest[n++] = b;
    return true;
  }
};

struct StringOut {
  std::string& s;
  uint64_t cap;
  // Set only when a byte was refused, so it stays false for output that ends exactly at cap.
  bool full = false;
  bool Put(uint8_t b) {
    if (s.size() >= cap) {
      full = true;
      return false;
    }
    s += char(b);
    return true;
  }
};

// Decodes codes of 9 to 12 bits into out. A table entry is a prefix code plus one suffix byte, so
// a string is found by walking prefixes from its last byte to its first and is turned round
// through stack. Gif chooses the bit order and the moment the width grows. Decoding ends at code
// 257, at the end of the input or when Put refuses a byte.
template <bool Gif, class Out>
void LZWDecode(const uint8_t* src, size_t n, Out& out) {
  uint16_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t stack[4100];
  for (int i = 0; i < 256; ++i) {
    prefix[i] = 0;
    suffix[i] = uint8_t(i);
  }
  // Codes 256 (clear) and 257 (end) are reserved, so the first free entry is 258. A prev of -1
  // means there is no previous string, as at the start and after a clear.
  int width = 9, next = 258, prev = -1;
  uint32_t bitBuf = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    if (Gif) {
      bitBuf |= uint32_t(src[i]) << bits;
    } else {
      bitBuf = (bitBuf << 8) | src[i];
    }
    bits += 8;
    while (bits >= width) {
      int code;
      if (Gif) {
        code = int(bitBuf & ((1u << width) - 1));
        bitBuf >>= width;
        bits -= width;
      } else {
        // The oldest bits are on top here. With bytes 0x80 0x0B and width 9 the first code is 256
        // and the 7 bits left hold 11; the mask drops the used bits before the next shift by 8.
        bits -= width;
        code = int((bitBuf >> bits) & ((1u << width) - 1));
        bitBuf &= (1u << bits) - 1;
      }
      if (code == 257) return;
      if (code == 256) {
        width = 9;
        next = 258;
        prev = -1;
        continue;
      }
      if (code > next || (prev < 0 && code > 255)) break;  // skipped until the next byte
      if (prev < 0) {
        if (!out.Put(uint8_t(code))) return;
        prev = code;
        continue;
      }
      int len = 0;
      // A code equal to next names the entry about to be made: the previous string plus its own
      // first byte. After code 65, code 258 writes "A" from prev and then first, so the two codes
      // yield "AAA".
      int c = code == next ? prev : code;
      // The length test keeps the walk inside stack, which also needs room for the one byte added
      // after the loop.
      while (c > 257 && len < 4096) {
        stack[len++] = suffix[c];
        c = prefix[c];
      }
      stack[len++] = uint8_t(c);
      const uint8_t first = stack[len - 1];
      for (int k = len - 1; k >= 0; --k)
        if (!out.Put(stack[k])) return;
      if (code == next && !out.Put(first)) return;
      if (Gif) {
        if (next < 4095) {
          prefix[next] = uint16_t(prev);
          suffix[next] = first;
          // GIF widens once entry 511 has been filled, so the code after it has 10 bits.
          if (next == (1 << width) - 1 && width < 12) ++width;
          ++next;
        }
      } else {
        if (next < 4096) {
          prefix[next] = uint16_t(prev);
          suffix[next] = first;
          ++next;
        }
        // The TIFF and PDF order widens one entry sooner: filling 510 makes next 511, and the
        // following code already has 10 bits.
        if (next == (1 << width) - 1 && width < 12) ++width;
      }
      prev = code;
    }
  }
}

// ---- predictors ------------------------------------------------------------------------

inline int Paeth(int a, int b, int c) {
  // Picks the neighbour closest to a + b - c, ties going to a, then b. For a = 10, b = 20, c = 15
  // the estimate is 15, so c wins.
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row of the PNG filters: the filter type's loop whole (the decoders' hot path is the
// row of a page-sized picture), the first bpp bytes without a left neighbour.
template <int Type>
void PNGRow(uint8_t* out, const uint8_t* in, const uint8_t* up, size_t len, size_t bpp) {
  // With left and upper left taken as 0, Paeth gives the byte above, so types 2 and 4 do the same
  // in this part.
  const size_t head = std::min(bpp, len);
  for (size_t j = 0; j < head; ++j) {
    const int above = up ? up[j] : 0;
    int v = in[j];
    if (Type == 2 || Type == 4) v += above;
    if (Type == 3) v += above / 2;
    out[j] = uint8_t(v);
  }
  for (size_t j = head; j < len; ++j) {
    const int left = out[j - bpp];
    int v = in[j];
    if (Type == 1) v += left;
    if (Type == 2) v += up ? up[j] : 0;
    if (Type == 3) v += (left + (up ? up[j] : 0)) / 2;
    if (Type == 4) v += up ? Paeth(left, up[j], up[j - bpp]) : left;
    out[j] = uint8_t(v);
  }
}

// Undoes the PNG filters in place. Each row loses its tag byte, so the write position stays behind
// the read position and no unread byte is overwritten: two rows of 1 + 3 bytes shrink from 8 to 6.
// The row above is read in its decoded form, just before out.
size_t PNGRows(std::string& buf, size_t rowBytes, size_t bpp) {
  uint8_t* d = reinterpret_cast<uint8_t*>(&buf[0]);
  const size_t size = buf.size();
  size_t r = 0, w = 0;
  bool firstRow = true;
  while (r < size) {
    const uint8_t type = d[r++];
    const size_t len = std::min(rowBytes, size - r);
    uint8_t* out = d + w;
    const uint8_t* in = d + r;
    const uint8_t* up = firstRow ? nullptr : out - rowBytes;
    switch (type) {
      case 1: PNGRow<1>(out, in, up, len, bpp); break;
      case 2: PNGRow<2>(out, in, up, len, bpp); break;
      case 3: PNGRow<3>(out, in, up, len, bpp); break;
      case 4: PNGRow<4>(out, in, up, len, bpp); break;
      // Type 0 and unknown types copy the row; source and target overlap, hence memmove.
      default: std::memmove(out, in, len); break;
    }
    r += len;
    w += len;
    // A short last row is no full row above for anything (there is nothing after it).
    firstRow = false;
  }
  buf.resize(w);
  return w;
}

// Adds to each sample the one of the same colour in the pixel to its left. The order from left to
// right matters, as each sum builds on the finished one before it. A partial row at the end stays
// as it is.
void TIFFRows(std::string& buf, size_t columns, size_t colors, int bpc) {
  const size_t rowBytes = (columns * colors * size_t(bpc) + 7) / 8;
  if (rowBytes == 0) return;
  uint8_t* d = reinterpret_cast<uint8_t*>(&buf[0]);
  const size_t rows = buf.size() / rowBytes;
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = d + r * rowBytes;
    if (bpc == 8) {
      for (size_t i = colors; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - colors]);
    } else if (bpc == 16) {
      // Samples are big-endian and the sum wraps at 16 bits: 0x00FF + 0x0001 is stored as 0x01
      // 0x00.
      for (size_t i = 2 * colors; i + 1 < rowBytes; i += 2) {
        unsigned v = ((row[i] << 8) | row[i + 1]) + ((row[i - 2 * colors] << 8) | row[i - 2 * colors + 1]);
        row[i] = uint8_t(v >> 8);
        row[i + 1] = uint8_t(v);
      }
    } else if (bpc == 1 || bpc == 2 || bpc == 4) {
      const unsigned mask = (1u << bpc) - 1;
      const size_t samples = columns * colors;
      auto get = [&](size_t k) {
        size_t bit = k * size_t(bpc);
        return (row[bit / 8] >> (8 - bpc - bit % 8)) & mask;
      };
      auto put = [&](size_t k, unsigned v) {
        size_t bit = k * size_t(bpc);
        int shift = int(8 - bpc - bit % 8);
        row[bit / 8] = uint8_t((row[bit / 8] & ~(mask << shift)) | ((v & mask) << shift));
      };
      // Packed samples start at the high bits. With 4 bits and one colour, byte 0x12 holds 1 and
      // 2; the second becomes 2 + 1, giving 0x13.
      for (size_t k = colors; k < samples; ++k) put(k, get(k) + get(k - colors));
    }
  }
}

}  // namespace

int TKxWLZWDecoder::DecodeTIFF(const uint8_t* Source, uint8_t* Dest, int SourceCount, int DestCount) {
  if (!Source || !Dest || SourceCount <= 0 || DestCount <= 0) return 0;
  BufferOut out{Dest, size_t(DestCount)};
  LZWDecode<false>(Source, size_t(SourceCount), out);
  return int(out.n);
}

int TKxWLZWDecoder::DecodeGIF(const uint8_t* Source, uint8_t* Dest, int SourceCount, int DestCount) {
  if (!Source || !Dest || SourceCount <= 0 || DestCount <= 0) return 0;
  BufferOut out{Dest, size_t(DestCount)};
  LZWDecode<true>(Source, size_t(SourceCount), out);
  return int(out.n);
}

std::string TKxWLZWDecoder::DecodeTIFFString(std::string_view Source, uint64_t Limit) {
  std::string s;
  s.reserve(std::min<uint64_t>(Limit, Source.size() * 3 + 64));
  StringOut out{s, Limit};
  LZWDecode<false>(reinterpret_cast<const uint8_t*>(Source.data()), Source.size(), out);
  return s;
}

size_t ApplyPredictor(std::string& Buffer, const TKxPDFPredictor& P) {
  if (Buffer.empty()) return 0;
  const size_t columns = P.Columns > 0 ? size_t(P.Columns) : 1;
  const size_t colors = P.Colors > 0 && P.Colors <= 32 ? size_t(P.Colors) : 1;
  const int bpc = (P.BitsPerComponent == 1 || P.BitsPerComponent == 2 || P.BitsPerComponent == 4 ||
                   P.BitsPerComponent == 16)
                      ? P.BitsPerComponent
                      : 8;
  // Bounds the row size product below to 2^24 * 32 * 16 bits; wider rows leave the data unchanged.
  if (columns > (size_t(1) << 24)) return Buffer.size();
  if (P.Predictor == 2) {
    TIFFRows(Buffer, columns, colors, bpc);
  } else if (P.Predictor >= 10) {
    // Rows are padded to whole bytes: 10 columns of 3 colours at 1 bit are 30 bits, so 4 bytes.
    const size_t rowBytes = (columns * colors * size_t(bpc) + 7) / 8;
    const size_t bpp = std::max<size_t>(1, (colors * size_t(bpc)) / 8);
    PNGRows(Buffer, rowBytes, bpp);
  }
  return Buffer.size();
}

size_t PNGUnpredict(std::string& Buffer, int32_t Columns) {
  if (Buffer.empty() || Columns <= 0) return Buffer.size();
  return PNGRows(Buffer, size_t(Columns), 1);
}

bool FlateDecodeWhole(std::string_view Bytes, size_t Size, std::string& Out) {
#if VEXTREL_HAVE_LIBDEFLATE
  if (Bytes.empty() || Size == 0) return false;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return false;
  // Inflated into a local string, so that a failure halfway cannot touch Out.
  std::string out(Size, '\0');
  size_t made = 0;
  const libdeflate_result r = libdeflate_zlib_decompress(d, Bytes.data(), Bytes.size(), &out[0], Size, &made);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS) return false;
  out.resize(made);
  Out = std::move(out);
  return true;
#else
  (void)Bytes;
  (void)Size;
  (void)Out;
  return false;
#endif
}

std::string FlateDecode(std::string_view Bytes, uint64_t Limit, bool* Damaged, bool* LimitHit) {
  if (Damaged) *Damaged = false;
  if (LimitHit) *LimitHit = false;
  std::string out;
  if (Bytes.empty() || Limit == 0) return out;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) throw EDecompressionError("zlib: inflateInit failed", TErrorKind::Limit);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
  size_t inLeft = Bytes.size();
  // The output grows in pieces (each twice the one before, at most 64 MB), joined at the
  // end: growing one buffer would hold the old and the new one at once.
  constexpr size_t kMaxPiece = size_t(64) << 20;
  std::vector<std::string> pieces;
  size_t total = 0;
  size_t pieceSize = std::min<uint64_t>(Limit, std::max<size_t>(Bytes.size() * 4, 4096));
  std::string cur(pieceSize, '\0');
  size_t have = 0;
  for (;;) {
    if (z.avail_in == 0 && inLeft > 0) {
      // zlib counts in uInt, so input and output are handed over in steps of at most 1 GB. next_in
      // is not set again, since zlib moves it forward itself.
      uInt chunk = uInt(std::min<size_t>(inLeft, 1u << 30));
      z.avail_in = chunk;
      inLeft -= chunk;
    }
    if (have == cur.size()) {
      // Going on past this test means that Limit - total stays above 0, so the next piece has room
      // for at least one byte.
      if (total + have >= Limit) {
        if (LimitHit) *LimitHit = true;
        break;
      }
      total += have;
      pieces.push_back(std::move(cur));
      pieceSize =
          std::min<size_t>(std::min<uint64_t>(Limit - total, kMaxPiece), std::max<size_t>(total, 4096));
      cur = std::string(pieceSize, '\0');
      have = 0;
    }
    size_t room = std::min<size_t>(cur.size() - have, 1u << 30);
    z.next_out = reinterpret_cast<Bytef*>(&cur[have]);
    z.avail_out = uInt(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    have += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Being stuck for lack of output room is no damage; the loop goes on with a new piece.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
    // Data error, or input exhausted before the end of the stream.
    if (Damaged) *Damaged = true;
    break;
  }
  inflateEnd(&z);
  cur.resize(have);
  if (pieces.empty()) return cur;
  out.reserve(total + have);
  for (std::string& p : pieces) {
    out += p;
    std::string().swap(p);
  }
  out += cur;
  return out;
}

std::string ASCIIHexDecode(std::string_view Bytes) {
  std::string out;
  out.reserve(Bytes.size() / 2);
  DecodeHexDigits(Bytes, out, true);
  return out;
}

std::string ASCII85Decode(std::string_view Bytes) {
  std::string out;
  out.reserve(Bytes.size() / 5 * 4 + 4);
  uint32_t group[5];
  int k = 0;
  // Missing characters count as 84, the highest digit, so that the kept top bytes come out right:
  // "5l" is 20, 75, 84, 84, 84, whose top byte is 0x41.
  auto flush = [&](int count) {
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = v * 85 + (i < count ? group[i] : 84);
    const uint32_t w = uint32_t(v);
    for (int i = 0; i < count - 1; ++i) out += char(w >> (24 - 8 * i));
  };
  for (size_t i = 0; i < Bytes.size(); ++i) {
    const char c = Bytes[i];
    if (c == '~') break;
    // Inside a group "z" lies above "u" and is skipped as a stray byte.
    if (c == 'z' && k == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') continue;  // whitespace and stray bytes
    group[k++] = uint32_t(c - '!');
    if (k == 5) {
      flush(5);
      k = 0;
    }
  }
  // A single leftover character carries no whole byte and is dropped.
  if (k > 1) flush(k);
  return out;
}

std::string DecodeContentByFilter(std::string_view FilterName, std::string_view Bytes, int32_t Length,
                                  int32_t& DecodedLen, const TKxPDFPredictor& Predictor, uint64_t Limit,
                                  bool* LimitHit) {
  if (LimitHit) *LimitHit = false;
  auto clampLimit = [&](std::string& s) {
    if (s.size() > Limit) {
      s.resize(size_t(Limit));
      if (LimitHit) *LimitHit = true;
    }
  };
  if (FilterName == "/flatedecode") {
    std::string out = FlateDecode(Bytes, Limit, nullptr, LimitHit);
    if (Predictor.Predictor == 2 || Predictor.Predictor >= 10) ApplyPredictor(out, Predictor);
    DecodedLen = int32_t(std::min<size_t>(out.size(), INT32_MAX));
    return out;
  }
  if (FilterName == "/asciihexdecode") {
    std::string out = ASCIIHexDecode(Bytes);
    if (DecodedLen > 0 && out.size() > size_t(DecodedLen)) out.resize(size_t(DecodedLen));
    clampLimit(out);
    DecodedLen = int32_t(std::min<size_t>(out.size(), INT32_MAX));
    return out;
  }
  if (FilterName == "/ascii85decode") {
    std::string out = ASCII85Decode(Bytes);
    clampLimit(out);
    return out;
  }
  if (FilterName == "/lzwdecode") {
    uint64_t cap = Limit;
    if (DecodedLen > 0) cap = std::min<uint64_t>(cap, uint64_t(DecodedLen));
    std::string out = TKxWLZWDecoder::DecodeTIFFString(Bytes, cap);
    // Tested before the predictor, whose PNG form drops a byte per row and would hide that the
    // limit was reached. A stop at a smaller DecodedLen does not count.
    if (out.size() >= Limit && LimitHit) *LimitHit = true;
    if (Predictor.Predictor == 2 || Predictor.Predictor >= 10) ApplyPredictor(out, Predictor);
    DecodedLen = int32_t(std::min<size_t>(out.size(), INT32_MAX));
    return out;
  }
  return std::string(Bytes);
}

// Cuts the next name, slash included, from the front of S, so repeated calls walk the list: "[/A
// /B ]" gives "/A" and leaves "/B ]". A name must be followed by a space, LF or CR; without one
// the result is empty and the name stays in S.
std::string NextNameToken(std::string& S) {
  size_t slash = S.find('/');
  if (slash == std::string::npos) {
    S.clear();
    return std::string();
  }
  S.erase(0, slash);
  size_t end = S.find_first_of(" \n\r");
  if (end == std::string::npos) return std::string();
  std::string name = S.substr(0, end);
  S.erase(0, end + 1);
  size_t b = 0;
  while (b + 1 < name.size() && (name[b] == ' ' || name[b] == '\t' || name[b] == '\n' || name[b] == '\r'))
    ++b;
  return name.substr(b);
}

}  // namespace vextrel
