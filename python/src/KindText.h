// Text held as the Python string it becomes: one, two or four bytes a character, the
// narrowest width that holds every character so far (CPython's compact string kinds). The
// text items of a document are appended as they come and converted once, from UTF-16 into
// that width; a wider character widens what is there once (at most three times a text:
// ASCII, Latin-1, two bytes, four bytes).
//
// The storage is a buffer of its own; a text allowed to (MovePython) moves, once it is
// large, into the Python string object itself, which then grows in place (the interpreter's
// allocator reallocates large blocks without copying), so the finished text is never
// copied. Only that move and each growth after it take the GIL, from whatever thread
// appends; the rest runs without it.
//
// Memory the process never had is costly to touch first (the system clears and maps each
// page as it is written: about as long as the reader takes to make the text of some
// formats). A text allowed to (prefault) has a thread of its own touch the pages ahead of
// the writing, from the move on, so that the thread that reads the document seldom waits
// for them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vextrel::python {

class KindText {
 public:
  // The widths, in order: the largest character each holds.
  enum Level : uint8_t { kAscii = 0, kLatin1 = 1, kUcs2 = 2, kUcs4 = 3 };

  // plain: the command line's plain text, where CR LF becomes LF.
  explicit KindText(bool plain, bool movePython = false, bool prefault = false);
  ~KindText();
  KindText(const KindText&) = delete;
  KindText& operator=(const KindText&) = delete;

  // Appends s (CR LF turned into LF in plain text); unpaired surrogates become U+FFFD.
  void Append(std::u16string_view s);
  // The line break that follows each item: LF in plain text, else CR LF.
  void LineEnd();
  // Characters so far.
  size_t Size() const { return size_; }
  Level Width() const { return level_; }
  static size_t BytesOf(Level level) { return level == kUcs4 ? 4 : level == kUcs2 ? 2 : 1; }
  // The largest character of the level (CPython's maximum of a new string).
  static Py_UCS4 MaxOf(Level level);

  // With the GIL held: the text as a str (a new reference), afterwards empty.
  PyObject* Finish();
  // The text as bytes of its width (not for a text that moved into Python), for records.
  std::string_view Bytes() const {
    return std::string_view(static_cast<const char*>(data_), size_ * BytesOf(level_));
  }

 private:
  void Reserve(size_t need);
  void Widen(Level level);
  // Storage of capacity characters at level, holding the size_ characters there are.
  void Replace(Level level, size_t capacity);
  void Release();
  // Has the pages ahead of the writing touched (a text in its string, with prefault).
  void Ahead();

  class Toucher;

  bool plain_;
  bool movePython_;
  bool prefault_;
  Level level_ = kAscii;
  void* data_ = nullptr;  // size_ characters of level_'s width, capacity_ in all
  size_t size_ = 0, capacity_ = 0;
  PyObject* str_ = nullptr;           // the string data_ lies in, once moved
  std::unique_ptr<Toucher> toucher_;  // the thread that touches pages ahead (prefault)
  size_t asked_ = 0;                  // bytes of data_ it was asked to touch
};

// A text of the given width (KindText::Bytes) as a str; nullptr with a Python error set.
PyObject* StrOfWidth(KindText::Level level, const char* data, size_t characters);

}  // namespace vextrel::python
