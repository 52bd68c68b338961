// The text-extraction server (`vextrel serve`): HTTP/1.1 on libmicrohttpd, documents read by
// the batch layer's worker pool, so that a document that crashes, hangs or exhausts memory
// fails its own request alone.
//
// It answers the peer interface that search engines speak (PUT /tika, /meta, /rmeta,
// /detect/stream, GET /version) and its own (POST /v1/extract, GET /v1/formats, /health,
// /metrics); README.md lists the subset and the differences.
#pragma once

#include <string>

namespace vextrel::server {

struct Settings {
  std::string listen = "127.0.0.1:9998";  // ADDR:PORT ([ADDR]:PORT for IPv6); port 0 picks one
  int jobs = 0;                           // workers; 0: the number of cores
  double timeout = 120;                   // seconds a document may take
  long long maxMemoryMB = 4096;           // address space of a worker
  long long maxBodyMB = 100;              // largest request body
  int queue = 64;                         // requests waiting for a worker beyond the running ones
  std::string tokenFile;                  // bearer token required when set
  double grace = 30;                      // seconds running requests get after SIGTERM
  long long connections = 20000;          // open connections at most
  double idleTimeout = 30;                // seconds a connection may stay silent
  // Tests only: a document named crash.test crashes its worker, hang.test hangs it, slow.test
  // takes a second.
  bool testHooks = false;
};

// The server is built in (libmicrohttpd was found).
bool BuiltIn();

// Listens and serves until SIGTERM or SIGINT; writes "vextrel: listening on http://ADDR:PORT"
// and then an access line per request on standard error. Returns the exit status (0 after a
// graceful stop; 1 when it cannot start, the server not built in among the reasons).
int Serve(const Settings& settings);

}  // namespace vextrel::server
