/*
 * Binds libarchive's functions at run time into one table of function pointers and hands it out in
 * two ways. Both public functions go through Loaded(), whose static keeps the outcome of the load,
 * good or bad, for the rest of the process. LoadArchiveLibrary() answers with a pointer to test,
 * while ArchiveLibrary() turns a failed load into a NotBuiltIn exception.
 */
#include "archive/ArchiveLibrary.h"

#if VEXTREL_HAVE_LIBARCHIVE

#include <string>

#include "framework/Exceptions.h"
#include "framework/SharedLibrary.h"

#ifndef VEXTREL_LIBARCHIVE_SONAME
// A build may define its own soname, but it must be a string literal: the messages below join it
// to their text by literal concatenation.
#define VEXTREL_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

namespace vextrel {

namespace {

const TLibraryTable<TArchiveLibrary>& Loaded() {
  // Loaded once, by the first caller; the others wait for it.
  static const TLibraryTable<TArchiveLibrary> loaded = LoadLibraryTable<TArchiveLibrary>(
      VEXTREL_LIBARCHIVE_SONAME,
      [](TSharedLibrary& lib, TArchiveLibrary& f) {
        // The name is a plain string that the compiler cannot match against the field, so each
        // pair has to be kept right by hand. A new function needs a field in TArchiveLibrary and a
        // line here.
        lib.Bind("archive_read_new", f.read_new);
        lib.Bind("archive_read_free", f.read_free);
        lib.Bind("archive_read_support_filter_all", f.read_support_filter_all);
        lib.Bind("archive_read_support_format_all", f.read_support_format_all);
        lib.Bind("archive_read_support_format_raw", f.read_support_format_raw);
        lib.Bind("archive_read_open_memory", f.read_open_memory);
        lib.Bind("archive_read_set_read_callback", f.read_set_read_callback);
        lib.Bind("archive_read_set_skip_callback", f.read_set_skip_callback);
        lib.Bind("archive_read_set_seek_callback", f.read_set_seek_callback);
        lib.Bind("archive_read_set_callback_data", f.read_set_callback_data);
        lib.Bind("archive_read_open1", f.read_open1);
        lib.Bind("archive_read_next_header", f.read_next_header);
        lib.Bind("archive_read_data", f.read_data);
        lib.Bind("archive_format", f.format);
        lib.Bind("archive_filter_count", f.filter_count);
        lib.Bind("archive_error_string", f.error_string);
        lib.Bind("archive_entry_filetype", f.entry_filetype);
        lib.Bind("archive_entry_hardlink", f.entry_hardlink);
        lib.Bind("archive_entry_size_is_set", f.entry_size_is_set);
        lib.Bind("archive_entry_size", f.entry_size);
        lib.Bind("archive_entry_pathname_utf8", f.entry_pathname_utf8);
        lib.Bind("archive_entry_pathname", f.entry_pathname);
        lib.Bind("archive_entry_is_encrypted", f.entry_is_encrypted);
      },
      "Archives are recognised, but their reader is not built in (" VEXTREL_LIBARCHIVE_SONAME
      " is not installed)",
      "Archives are recognised, but their reader is not built in (the installed " VEXTREL_LIBARCHIVE_SONAME
      " lacks functions it needs)");
  return loaded;
}

}  // namespace

const TArchiveLibrary* LoadArchiveLibrary() { return Loaded().Functions(); }

const TArchiveLibrary& ArchiveLibrary() {
  const auto& l = Loaded();
  // A non-empty why means there is no usable table, and is itself the error text.
  if (!l.why.empty()) throw Exception(l.why, TErrorKind::NotBuiltIn);
  return l.functions;
}

}  // namespace vextrel

#endif
