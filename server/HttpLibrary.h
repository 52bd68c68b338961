// libmicrohttpd, loaded by `vextrel serve` alone rather than when the program starts: it
// brings GnuTLS and a dozen shared objects with it (whose constructors run at load), which
// every other run of the command line would pay for in start-up time.
//
// The one place that knows how the library is found: the server calls it through the table
// of functions below.
#pragma once

#if defined(VEXTREL_HAVE_MICROHTTPD)

#include <microhttpd.h>

#include <string>

namespace vextrel::server {

struct THttpLibrary {
  decltype(&::MHD_start_daemon) start_daemon;
  decltype(&::MHD_quiesce_daemon) quiesce_daemon;
  decltype(&::MHD_stop_daemon) stop_daemon;
  decltype(&::MHD_get_connection_info) get_connection_info;
  decltype(&::MHD_lookup_connection_value) lookup_connection_value;
  decltype(&::MHD_lookup_connection_value_n) lookup_connection_value_n;
  decltype(&::MHD_suspend_connection) suspend_connection;
  decltype(&::MHD_resume_connection) resume_connection;
  decltype(&::MHD_create_response_from_buffer) create_response_from_buffer;
  decltype(&::MHD_create_response_from_callback) create_response_from_callback;
  decltype(&::MHD_add_response_header) add_response_header;
  decltype(&::MHD_queue_response) queue_response;
  decltype(&::MHD_destroy_response) destroy_response;
};

// The library, loaded by the first call (once, whichever threads ask at the same time);
// nullptr when it is not installed or lacks a function, with the reason in why.
const THttpLibrary* LoadHttpLibrary(std::string& why);

// The library once LoadHttpLibrary has succeeded.
const THttpLibrary& Http();

}  // namespace vextrel::server

#endif
