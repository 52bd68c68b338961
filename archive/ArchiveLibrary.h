// libarchive, loaded when the first archive is read rather than when the program starts: it
// brings a dozen shared objects with it (libxml2 and ICU, the compressors, nettle, acl),
// which every other document would pay for in start-up time.
//
// The one place that knows how the library is found: the readers of archive/ call it through
// the table of functions below.
#pragma once

#if VEXTREL_HAVE_LIBARCHIVE

#include <archive.h>
#include <archive_entry.h>

namespace vextrel {

struct TArchiveLibrary {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_all) read_support_filter_all;
  decltype(&::archive_read_support_format_all) read_support_format_all;
  decltype(&::archive_read_support_format_raw) read_support_format_raw;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_set_read_callback) read_set_read_callback;
  decltype(&::archive_read_set_skip_callback) read_set_skip_callback;
  decltype(&::archive_read_set_seek_callback) read_set_seek_callback;
  decltype(&::archive_read_set_callback_data) read_set_callback_data;
  decltype(&::archive_read_open1) read_open1;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_format) format;
  decltype(&::archive_filter_count) filter_count;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_size_is_set) entry_size_is_set;
  decltype(&::archive_entry_size) entry_size;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_is_encrypted) entry_is_encrypted;
};

// The library, loaded by the first call (once, whichever threads ask at the same time);
// nullptr when it is not installed or lacks a function.
const TArchiveLibrary* LoadArchiveLibrary();

// The library, or the "not built in" error of a build without it.
const TArchiveLibrary& ArchiveLibrary();

}  // namespace vextrel

#endif
