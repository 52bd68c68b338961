#include "KindText.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

namespace vextrel::python {

namespace {

// A text whose storage reaches this many bytes moves into its Python string. Its pages are
// ordinary ones, asked for no huge pages: the block moves to another address each time it
// grows, which splits huge pages that are not aligned alike there, and a huge page of
// memory the process never had costs several times the small pages that hold it.
constexpr size_t kMoveAt = size_t(4) << 20;

// How far ahead of the writing the pages of a text are touched (prefault), and how many
// bytes a time: the writer, when it must move the storage, waits for at most one piece.
constexpr size_t kAhead = size_t(4) << 20;
constexpr size_t kPiece = size_t(512) << 10;

// Holds the GIL for its scope, from any thread (also one that holds it already).
class Gil {
 public:
  Gil() : state_(PyGILState_Ensure()) {}
  ~Gil() { PyGILState_Release(state_); }
  Gil(const Gil&) = delete;
  Gil& operator=(const Gil&) = delete;

 private:
  PyGILState_STATE state_;
};

// Copies n characters from one width to another at least as wide.
template <typename From, typename To>
void CopyWidened(const void* from, void* to, size_t n) {
  const From* f = static_cast<const From*>(from);
  To* t = static_cast<To*>(to);
  if constexpr (sizeof(From) == sizeof(To)) {
    if (n) std::memcpy(t, f, n * sizeof(To));
  } else {
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<To>(f[i]);
  }
}

void CopyAt(KindText::Level from, KindText::Level to, const void* src, void* dst, size_t n) {
  using L = KindText;
  const size_t a = L::BytesOf(from), b = L::BytesOf(to);
  if (a == b) return CopyWidened<uint8_t, uint8_t>(src, dst, n * a);
  if (a == 1 && b == 2) return CopyWidened<Py_UCS1, Py_UCS2>(src, dst, n);
  if (a == 1) return CopyWidened<Py_UCS1, Py_UCS4>(src, dst, n);
  CopyWidened<Py_UCS2, Py_UCS4>(src, dst, n);
}

// Writes a run of UTF-16 (no CR LF to drop in it) as characters of T; surrogates tells that
// it holds some (pairs only when T holds them, else each is U+FFFD). Returns the count.
template <typename T>
size_t PutRun(T* d, std::u16string_view s, bool surrogates) {
  const size_t n = s.size();
  if (!surrogates) {
    if constexpr (sizeof(T) == sizeof(char16_t)) {
      if (n) std::memcpy(d, s.data(), n * sizeof(T));
    } else {
      for (size_t i = 0; i < n; ++i) d[i] = static_cast<T>(s[i]);
    }
    return n;
  }
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if ((c & 0xF800) == 0xD800) {
      if (sizeof(T) == 4 && c < 0xDC00 && i + 1 < n && (s[i + 1] & 0xFC00) == 0xDC00) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    d[out++] = static_cast<T>(c);
  }
  return out;
}

// s at d, the CR of each CR LF left out when dropCR.
template <typename T>
size_t Put(T* d, std::u16string_view s, bool dropCR, bool surrogates) {
  if (!dropCR) return PutRun(d, s, surrogates);
  size_t out = 0, start = 0;
  for (size_t i = s.find(u'\r'); i != std::u16string_view::npos; i = s.find(u'\r', i + 1)) {
    if (i + 1 < s.size() && s[i + 1] == u'\n') {
      out += PutRun(d + out, s.substr(start, i - start), surrogates);
      start = i + 1;
    }
  }
  return out + PutRun(d + out, s.substr(start), surrogates);
}

}  // namespace

// The thread that touches a text's pages ahead of its writing. The writer asks for bytes up
// to some offset (Ask); the storage moves (it grows, or widens into a new string) only while
// the writer holds the lock the touching is done under (Hold), and is then told where it is
// (Moved): the offsets stay the storage's own, so what was touched moves along.
class KindText::Toucher {
 public:
  Toucher() : thread_([this] { Run(); }) {}
  ~Toucher() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  Toucher(const Toucher&) = delete;
  Toucher& operator=(const Toucher&) = delete;

  std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(m_); }
  // With Hold's lock: the storage is at base, bytes long, its first touched bytes touched
  // (a new string); Grown: the same storage, longer, what was touched moved along.
  void Moved(void* base, size_t bytes, size_t touched) {
    base_ = static_cast<char*>(base);
    bytes_ = bytes;
    done_ = std::min(touched, bytes);
    cv_.notify_one();  // room ahead again
  }
  void Grown(void* base, size_t bytes) { Moved(base, bytes, done_); }
  void Ask(size_t to) {
    want_.store(to);
    // A thread about to sleep has said so first (both in sequential order: it sees the new
    // offset, or this sees it sleeping and wakes it once it waits).
    if (sleeping_.load()) {
      std::lock_guard<std::mutex> lock(m_);
      cv_.notify_one();
    }
  }

 private:
  void Run() {
    static const uintptr_t kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::unique_lock<std::mutex> lock(m_);
    const auto work = [this] { return !failed_ && done_ < std::min(want_.load(), bytes_); };
    while (!stop_) {
      if (!work()) {
        sleeping_.store(true);
        cv_.wait(lock, [&] { return stop_ || work(); });
        sleeping_.store(false);
        continue;
      }
      size_t to = std::min({want_.load(), bytes_, done_ + kPiece});
      // Whole pages only: the writer touches the page the storage ends in itself.
      const uintptr_t b = (reinterpret_cast<uintptr_t>(base_) + done_ + kPage - 1) & ~(kPage - 1);
      const uintptr_t e = (reinterpret_cast<uintptr_t>(base_) + to) & ~(kPage - 1);
#if defined(MADV_POPULATE_WRITE)
      // Touching never changes what is there; a system without it is left to fault.
      if (e > b && ::madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE) != 0 && errno != EINTR)
        failed_ = true;
#else
      (void)b;
      (void)e;
      failed_ = true;
#endif
      done_ = to;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<size_t> want_{0};
  std::atomic<bool> sleeping_{false};
  char* base_ = nullptr;  // the storage (under m_)
  size_t bytes_ = 0, done_ = 0;
  bool stop_ = false, failed_ = false;
  std::thread thread_;  // last: starts with the rest in place
};

Py_UCS4 KindText::MaxOf(Level level) {
  switch (level) {
    case kAscii: return 0x7F;
    case kLatin1: return 0xFF;
    case kUcs2: return 0xFFFF;
    case kUcs4: break;
  }
  return 0x10FFFF;
}

KindText::KindText(bool plain, bool movePython, bool prefault)
    : plain_(plain), movePython_(movePython), prefault_(prefault) {}

KindText::~KindText() { Release(); }

void KindText::Release() {
  toucher_.reset();
  asked_ = 0;
  if (str_) {
    Gil gil;
    Py_DECREF(str_);
  } else {
    std::free(data_);
  }
  str_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = 0;
  level_ = kAscii;
}

void KindText::Replace(Level level, size_t capacity) {
  const size_t bytes = capacity * BytesOf(level);
  if (str_ || (movePython_ && bytes >= kMoveAt)) {
    Gil gil;
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(capacity), MaxOf(level));
    if (!o) {
      PyErr_Clear();
      throw std::bad_alloc();
    }
    void* d = PyUnicode_DATA(o);
    CopyAt(level_, level, data_, d, size_);
    std::unique_lock<std::mutex> hold;
    if (prefault_ && !toucher_) {
      try {
        toucher_ = std::make_unique<Toucher>();
      } catch (const std::system_error&) {
        prefault_ = false;  // no thread to be had: the writer faults the pages itself
      }
    }
    if (toucher_) {
      hold = toucher_->Hold();
      toucher_->Moved(d, bytes, size_ * BytesOf(level));
      asked_ = size_ * BytesOf(level);
    }
    if (str_) Py_DECREF(str_);
    else std::free(data_);
    str_ = o;
    data_ = d;
  } else if (level == level_) {
    void* d = std::realloc(data_, bytes);
    if (!d) throw std::bad_alloc();
    data_ = d;
  } else {
    void* d = std::malloc(bytes);
    if (!d) throw std::bad_alloc();
    CopyAt(level_, level, data_, d, size_);
    std::free(data_);
    data_ = d;
  }
  level_ = level;
  capacity_ = capacity;
}

void KindText::Reserve(size_t need) {
  if (need <= capacity_) return;
  const size_t capacity = std::max({need, capacity_ * 2, size_t(1024)});
  if (!str_) {
    Replace(level_, capacity);
    return;
  }
  // In its string: grown in place.
  Gil gil;
  std::unique_lock<std::mutex> hold;
  if (toucher_) hold = toucher_->Hold();
  if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(capacity)) != 0) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  data_ = PyUnicode_DATA(str_);
  capacity_ = capacity;
  if (toucher_) toucher_->Grown(data_, capacity * BytesOf(level_));
}

void KindText::Ahead() {
  const size_t at = size_ * BytesOf(level_);
  if (at + kAhead / 2 <= asked_) return;
  asked_ = at + kAhead;
  toucher_->Ask(asked_);
}

void KindText::Widen(Level level) { Replace(level, std::max(capacity_, size_t(1024))); }

void KindText::Append(std::u16string_view s) {
  if (s.empty()) return;
  // What the run needs: its widest unit, whether it has surrogates and carriage returns
  // (loops the compiler vectorises).
  char16_t all = 0;
  bool cr = false;
  for (char16_t c : s) {
    all |= c;
    cr |= c == u'\r';
  }
  Level need = all < 0x80 ? kAscii : all < 0x100 ? kLatin1 : kUcs2;
  bool surrogates = false;
  if (all >= 0xD800) {
    for (char16_t c : s) surrogates |= (c & 0xF800) == 0xD800;
    for (size_t i = 0; surrogates && i + 1 < s.size(); ++i) {
      if ((s[i] & 0xFC00) == 0xD800 && (s[i + 1] & 0xFC00) == 0xDC00) {
        need = kUcs4;
        break;
      }
    }
  }
  if (need > level_) Widen(need);
  Reserve(size_ + s.size());
  const bool dropCR = plain_ && cr;
  switch (BytesOf(level_)) {
    case 1: size_ += Put(static_cast<Py_UCS1*>(data_) + size_, s, dropCR, false); break;
    case 2: size_ += Put(static_cast<Py_UCS2*>(data_) + size_, s, dropCR, surrogates); break;
    default: size_ += Put(static_cast<Py_UCS4*>(data_) + size_, s, dropCR, surrogates); break;
  }
  if (toucher_) Ahead();
}

void KindText::LineEnd() { Append(plain_ ? std::u16string_view(u"\n") : std::u16string_view(u"\r\n")); }

PyObject* KindText::Finish() {
  toucher_.reset();
  PyObject* out;
  if (str_) {
    out = str_;
    str_ = nullptr;
    if (static_cast<size_t>(PyUnicode_GET_LENGTH(out)) != size_ &&
        PyUnicode_Resize(&out, static_cast<Py_ssize_t>(size_)) != 0) {
      Py_DECREF(out);
      out = nullptr;
    }
    data_ = nullptr;
  } else {
    out = StrOfWidth(level_, static_cast<const char*>(data_), size_);
  }
  Release();
  return out;
}

PyObject* StrOfWidth(KindText::Level level, const char* data, size_t characters) {
  PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(characters), KindText::MaxOf(level));
  if (o && characters) std::memcpy(PyUnicode_DATA(o), data, characters * KindText::BytesOf(level));
  return o;
}

}  // namespace vextrel::python
