#include "server/HttpLibrary.h"

#if defined(VEXTREL_HAVE_MICROHTTPD)

#include <cstdlib>
#include <string>

#include "framework/SharedLibrary.h"

#ifndef VEXTREL_MICROHTTPD_SONAME
#define VEXTREL_MICROHTTPD_SONAME "libmicrohttpd.so.12"
#endif

namespace vextrel::server {

namespace {

const TLibraryTable<THttpLibrary>& Loaded() {
  // Loaded once, by the first caller; the others wait for it.
  static const TLibraryTable<THttpLibrary> loaded = LoadLibraryTable<THttpLibrary>(
      VEXTREL_MICROHTTPD_SONAME,
      [](TSharedLibrary& lib, THttpLibrary& f) {
        lib.Bind("MHD_start_daemon", f.start_daemon);
        lib.Bind("MHD_quiesce_daemon", f.quiesce_daemon);
        lib.Bind("MHD_stop_daemon", f.stop_daemon);
        lib.Bind("MHD_get_connection_info", f.get_connection_info);
        lib.Bind("MHD_lookup_connection_value", f.lookup_connection_value);
        lib.Bind("MHD_lookup_connection_value_n", f.lookup_connection_value_n);
        lib.Bind("MHD_suspend_connection", f.suspend_connection);
        lib.Bind("MHD_resume_connection", f.resume_connection);
        lib.Bind("MHD_create_response_from_buffer", f.create_response_from_buffer);
        lib.Bind("MHD_create_response_from_callback", f.create_response_from_callback);
        lib.Bind("MHD_add_response_header", f.add_response_header);
        lib.Bind("MHD_queue_response", f.queue_response);
        lib.Bind("MHD_destroy_response", f.destroy_response);
      },
      VEXTREL_MICROHTTPD_SONAME " is not installed",
      "the installed " VEXTREL_MICROHTTPD_SONAME " lacks functions it needs");
  return loaded;
}

}  // namespace

const THttpLibrary* LoadHttpLibrary(std::string& why) {
  const auto& l = Loaded();
  why = l.why;
  return l.Functions();
}

const THttpLibrary& Http() {
  const auto& l = Loaded();
  if (!l.why.empty()) std::abort();  // Serve loads it before anything else
  return l.functions;
}

}  // namespace vextrel::server

#endif
