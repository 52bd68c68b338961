/*
 * Serves document extraction over HTTP with libmicrohttpd, or only reports that the server is not
 * built in when compiled without it. The library's threads run OnAccess, which checks a request in
 * Begin, collects its body in Receive, queues it in Submit and suspends the connection. The
 * dispatcher thread alone owns the worker pool: it takes queued requests, gathers their output and
 * resumes the connection, whose thread then sends the reply through Answer and, for long texts,
 * OnRead. The two sides share requests under Server::mu_ and wake the dispatcher through an
 * eventfd. The thread that called Run waits for a stop signal, then drains, cancels what is left
 * and stops the other threads in that order.
 */
#include "server/Server.h"

#include <cstdio>

#if defined(VEXTREL_HAVE_MICROHTTPD)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "batch/OrderedOutput.h"
#include "batch/Output.h"
#include "batch/WorkerPool.h"
#include "formats/Registry.h"
#include "server/Extract.h"
#include "server/HttpLibrary.h"
#include "server/Metrics.h"

#ifndef VEXTREL_VERSION
// Joined to neighbouring string literals in Begin, so a definition from the build must be a quoted
// literal too.
#define VEXTREL_VERSION "0"
#endif

namespace vextrel::server {

namespace {

using batch::Outcome;
using Clock = std::chrono::steady_clock;

// Text answers are held until the document is read, so that a failure still gets its status;
// past this much output they are sent as they come (a later failure then cuts the answer).
constexpr size_t kStreamAfter = size_t(1) << 20;
constexpr size_t kReadBlock = size_t(64) << 10;
// A streamed answer holding this much that the client has not taken holds its worker (it
// blocks on its pipe) until the client has taken half.
constexpr size_t kHoldAbove = size_t(4) << 20;
// Statuses whose names differ between versions of the library.
constexpr int kUnprocessable = 422;
constexpr int kTooLarge = 413;

// The requests that carry a document: path, name in the metrics, answer, text format.
struct DocumentRoute {
  const char* path;
  const char* name;
  Answer answer;
  TMSTextFormating format;
};
// Paths are compared whole, so a form with a trailing slash needs a row of its own. Answer and
// format are starting values: DocumentOptions may change them by the Accept header or the query.
constexpr DocumentRoute kDocumentRoutes[] = {
    {"/tika", "tika", Answer::kText, tfPlainText},
    {"/tika/", "tika", Answer::kText, tfPlainText},
    {"/tika/text", "tika", Answer::kText, tfPlainText},
    {"/tika/html", "tika", Answer::kText, tfHTML},
    {"/tika/xml", "tika", Answer::kText, tfHTML},
    {"/tika/json", "tika", Answer::kTextJson, tfPlainText},
    {"/meta", "meta", Answer::kMetaCsv, tfPlainText},
    {"/meta/", "meta", Answer::kMetaCsv, tfPlainText},
    {"/rmeta", "rmeta", Answer::kRecursive, tfHTML},
    {"/rmeta/", "rmeta", Answer::kRecursive, tfHTML},
    {"/rmeta/html", "rmeta", Answer::kRecursive, tfHTML},
    {"/rmeta/xml", "rmeta", Answer::kRecursive, tfHTML},
    {"/rmeta/text", "rmeta", Answer::kRecursive, tfPlainText},
    {"/rmeta/ignore", "rmeta", Answer::kRecursiveNoText, tfPlainText},
    {"/detect/stream", "detect", Answer::kDetect, tfPlainText},
    {"/v1/extract", "extract", Answer::kRecord, tfPlainText},
};

// One request, shared through Holder by the library's state pointer, the dispatcher's lists and a
// streamed answer's reader. The last of them to let go closes the body, so the descriptor stays
// open for a task in the pool even after the client has left.
struct Request {
  ~Request() {
    if (bodyFd >= 0) ::close(bodyFd);
  }
  MHD_Connection* conn = nullptr;
  Clock::time_point start;
  std::string method, path, client;
  // Stays "other" for unknown paths and refused tokens, so made-up paths do not each add an entry
  // to the metrics.
  std::string routeName = "other";
  bool document = false;  // a request that carries a document
  // Set by the connection's thread.
  Answer answer = Answer::kText;
  // Decides between 401 (send a password) and 403 (the one sent did not open it).
  bool passwordGiven = false;
  bool admitted = false;  // counted against the queue and the body budget
  // -1 until Begin has admitted the request; Receive drops the body while it is.
  int bodyFd = -1;
  uint64_t bodyBytes = 0;
  bool submitted = false;
  int status = 0;
  // For a whole answer, the body's size when it is queued; for a streamed one, the bytes OnRead
  // has handed over so far.
  uint64_t sent = 0;
  std::string logType;  // the detected type, for the access line
  std::string failure;  // the failure's kind, for the metrics
  batch::Task task;
  // Shared with the dispatcher, under Server::mu_.
  std::string out;  // output of the worker not yet sent
  // Bytes of out before this are sent but not yet erased, so what waits is out.size() - outPos.
  size_t outPos = 0;
  // 0 until Dispatch hands out an id; ids start at 1.
  uint64_t taskId = 0;
  // Atomic because OnCompleted sets it without taking mu_.
  std::atomic<bool> closed{false};  // the connection is done with it: further output goes nowhere
  bool held = false;                // its worker's output is not read for now
  bool ready = false;               // the answer can be queued (done, or enough output to stream)
  // The result is final. Whoever sets this first, onDone or the shutdown, decides the answer.
  bool done = false;
  // True from suspend_connection until Resume, so each suspension is resumed once.
  bool suspended = false;
  batch::Result result;
};

using Holder = std::shared_ptr<Request>;

// UTC with milliseconds. Seconds and fraction come from one clock reading so that they belong
// together, and gmtime_r is used because several threads log at once.
std::string Now() {
  const auto t = std::chrono::system_clock::now();
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
  std::tm tm;
  gmtime_r(&s, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

// The same bytes, in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
  const size_t n = std::max(a.size(), b.size());
  // Different lengths must count by themselves: the shorter side is padded with zeros below, so
  // "a" and "a" followed by a zero byte would otherwise compare equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered with OR and the loop runs to its end, with no early exit at the
    // first wrong byte.
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// Changes ASCII letters only, so the length and each position stay the same. FileNameOf depends on
// this when it uses an offset found in the lowered copy on the header itself.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The file name of a Content-Disposition header (filename*=UTF-8''... or filename=...),
// without any folder.
std::string FileNameOf(std::string_view header) {
  std::string value;
  const std::string lower = Lower(std::string(header));
  // The extended form is looked for first and wins where a header has both.
  size_t p = lower.find("filename*=");
  if (p != std::string::npos) {
    std::string_view v = header.substr(p + 10);
    v = v.substr(0, v.find(';'));
    // The charset before the two quotes is skipped, not applied: the decoded bytes are kept as
    // they are. UTF-8''a%20b.pdf gives "a b.pdf".
    const size_t quote = v.find("''");
    if (quote != std::string_view::npos) v.remove_prefix(quote + 2);
    for (size_t i = 0; i < v.size(); ++i) {
      // A percent sign without two hex digits after it is kept as an ordinary character, which
      // also keeps stoi from being called on text it would throw on.
      if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
        value += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        value += v[i];
      }
    }
  } else if ((p = lower.find("filename=")) != std::string::npos) {
    std::string_view v = header.substr(p + 9);
    // A quoted name ends at the next quote and may contain a semicolon; an unquoted one ends at
    // the semicolon.
    if (!v.empty() && v[0] == '"') {
      v.remove_prefix(1);
      v = v.substr(0, v.find('"'));
    } else {
      v = v.substr(0, v.find(';'));
    }
    value = std::string(v);
  }
  // Done after decoding, so that a slash written as %2F cuts the folder off too. Both kinds of
  // slash count, whatever system the client runs on.
  const size_t slash = value.find_last_of("/\\");
  if (slash != std::string::npos) value.erase(0, slash + 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (value.size() > 255) value.resize(255);
  // A decoded %0A becomes "_" here, so the name cannot break a line where it is printed.
  for (char& c : value)
    if (static_cast<unsigned char>(c) < 0x20) c = '_';
  return value;
}

// A flag without a value counts as true, so "?hidden" alone turns it on. The caller must therefore
// check that the flag is there at all. On an unknown word out is left as it was.
bool ParseFlag(const char* v, bool& out) {
  const std::string s = v ? Lower(v) : "";
  if (s.empty() || s == "1" || s == "true" || s == "yes" || s == "on") out = true;
  else if (s == "0" || s == "false" || s == "no" || s == "off") out = false;
  else return false;
  return true;
}

bool IsJsonAnswer(Answer a) { return a != Answer::kText && a != Answer::kDetect; }

// The format matters for kText alone; the default covers the JSON answers.
const char* ContentTypeOf(Answer a, TMSTextFormating format) {
  switch (a) {
    case Answer::kText:
      return format == tfHTML  ? "text/html; charset=UTF-8"
             : format == tfRTF ? "application/rtf"
                               : "text/plain; charset=UTF-8";
    case Answer::kMetaCsv: return "text/csv; charset=UTF-8";
    case Answer::kDetect: return "text/plain; charset=UTF-8";
    default: return "application/json";
  }
}

// The status of a document's answer: the client's fault or the document's, never 500.
int StatusOf(const batch::Result& r, bool passwordGiven) {
  // Crashes, memory exhaustion and plain failures leave the switch and are judged by the error
  // kind below.
  switch (r.outcome) {
    case Outcome::kRead: return MHD_HTTP_OK;
    case Outcome::kTimedOut: return MHD_HTTP_GATEWAY_TIMEOUT;
    case Outcome::kSkipped: return MHD_HTTP_SERVICE_UNAVAILABLE;
    default: break;
  }
  if (r.kind == TErrorKind::Password) return passwordGiven ? MHD_HTTP_FORBIDDEN : MHD_HTTP_UNAUTHORIZED;
  // The shutdown in Run gives this kind to requests it cuts off; Respond adds Retry-After to the
  // 503.
  if (r.kind == TErrorKind::Cancelled) return MHD_HTTP_SERVICE_UNAVAILABLE;
  return kUnprocessable;
}

// Empty for a document that was read, which Metrics::Record takes as no failure. Crash, timeout
// and memory exhaustion are named by outcome, as the error kind does not tell them apart.
std::string FailureOf(const batch::Result& r) {
  switch (r.outcome) {
    case Outcome::kRead: return "";
    case Outcome::kCrashed: return "crashed";
    case Outcome::kTimedOut: return "timeout";
    case Outcome::kOutOfMemory: return "out-of-memory";
    default: return ErrorKindName(r.kind);
  }
}

// ADDR:PORT, [ADDR]:PORT or PORT (the loopback address).
bool ParseListen(const std::string& s, sockaddr_storage& addr, socklen_t& len, std::string& error) {
  std::string host = "127.0.0.1", port = s;
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      error = "--listen needs [ADDR]:PORT";
      return false;
    }
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else if (const size_t colon = s.rfind(':'); colon != std::string::npos) {
    // The last colon separates the port, so whatever stands before it is the host.
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.empty()) host = "127.0.0.1";
  }
  // The digits are checked before stol runs, so it meets no sign or letter. Port 0 is allowed: the
  // system then picks a free port, which Run reads back with getsockname.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || std::stol(port) > 65535) {
    error = "--listen needs ADDR:PORT with a port from 0 to 65535";
    return false;
  }
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 || !res) {
    error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  // Where a name resolves to several addresses, the first one is used.
  std::memcpy(&addr, res->ai_addr, res->ai_addrlen);
  len = res->ai_addrlen;
  ::freeaddrinfo(res);
  return true;
}

// IPv6 addresses get brackets, so the port is what follows the last colon in both families.
// ClientOf relies on this.
std::string AddressText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

std::string ClientOf(MHD_Connection* conn) {
  const MHD_ConnectionInfo* info = Http().get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "-";
  std::string s = AddressText(info->client_addr);
  const size_t colon = s.rfind(':');
  return colon == std::string::npos ? s : s.substr(0, colon);
}

// Null when the client did not send the header. The text belongs to the connection, so copy what
// must outlive it.
const char* Header(MHD_Connection* conn, const char* name) {
  return Http().lookup_connection_value(conn, MHD_HEADER_KIND, name);
}

// mu_ guards the lists, the two stop flags and the part of each Request marked as shared; the
// counters are atomic so that they can be read without it. Since the pool belongs to the
// dispatcher, the other threads ask for work through pending_ and release_ and then write to
// wakeFd_.
class Server {
 public:
  explicit Server(const Settings& s) : settings_(s) {
    // sysconf can return -1, so at least one worker is kept.
    jobs_ = s.jobs > 0 ? s.jobs : std::max(1, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
    // 100 MB gives 104857600 bytes and leaves the body budget at 1 GiB; 1000 MB raises the budget
    // to 2000 MiB.
    maxBody_ = static_cast<uint64_t>(s.maxBodyMB) << 20;
    // Bodies held at once: enough for every worker and its queue of small documents, never
    // less than two of the largest.
    bodyBudget_ = std::max<uint64_t>(uint64_t(1) << 30, 2 * maxBody_);
  }

  int Run();

 private:
  static MHD_Result OnAccess(void* cls, MHD_Connection* conn, const char* url, const char* method,
                             const char* version, const char* upload, size_t* uploadSize, void** state);
  static void OnCompleted(void* cls, MHD_Connection* conn, void** state, MHD_RequestTerminationCode code);
  // A streamed answer's reader.
  struct Reading {
    Server* server;
    // Keeps the request alive until the library frees the response, which does not depend on when
    // OnCompleted drops its own share.
    Holder request;
  };
  static ssize_t OnRead(void* cls, uint64_t pos, char* buf, size_t max);
  static void OnFreeReader(void* cls);

  MHD_Result Begin(Request& r);
  MHD_Result Receive(Request& r, const char* data, size_t* size);
  MHD_Result Submit(const Holder& h);
  MHD_Result Answer(const Holder& h);
  MHD_Result Respond(Request& r, int status, const std::string& body, const char* contentType,
                     bool authenticate = false);
  bool DocumentOptions(Request& r, std::string& error);
  std::string FormatsJson() const;
  void Resume(Request& r);  // under mu_
  void Dispatch();
  void Log(const Request& r);

  Settings settings_;
  int jobs_ = 1;
  uint64_t maxBody_ = 0;
  uint64_t bodyBudget_ = 0;
  // Empty means that requests need no token.
  std::string token_;
  MHD_Daemon* daemon_ = nullptr;
  Metrics metrics_;

  std::atomic<uint64_t> active_{0};    // requests begun and not completed
  std::atomic<uint64_t> admitted_{0};  // document requests holding a place in the queue
  // Body bytes held by all admitted requests together, checked against bodyBudget_.
  std::atomic<uint64_t> bodyBytes_{0};
  // The dispatcher's copy of the pool's count, so that /metrics need not touch the pool.
  std::atomic<uint64_t> workersStarted_{0};
  // Set at the start of the shutdown: new documents are refused while those already accepted go
  // on. stopping_ comes later and ends them.
  std::atomic<bool> draining_{false};

  std::mutex mu_;
  std::vector<Holder> pending_;                  // submitted, not yet given to the pool
  std::unordered_map<uint64_t, Holder> inPool_;  // given to the pool, by task id
  std::vector<uint64_t> release_;                // tasks whose output may be read again
  bool stopping_ = false;                        // answers no more documents
  // Set without stopping_ when the HTTP server could not start and there is nothing to cancel.
  bool stopDispatch_ = false;
  int wakeFd_ = -1;
  // Keeps log lines from different threads whole.
  std::mutex logMu_;
};

MHD_Result Server::OnAccess(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
                            const char* upload, size_t* uploadSize, void** state) {
  Server& s = *static_cast<Server*>(cls);
  // The library calls this several times for a request: first with an empty state, then for each
  // piece of the body, then with size 0. After a resume it comes again with size 0, and submitted
  // sends it on to Answer.
  if (!*state) {
    auto h = std::make_shared<Request>();
    h->conn = conn;
    h->start = Clock::now();
    h->method = method ? method : "";
    h->path = url ? url : "";
    h->client = ClientOf(conn);
    *state = new Holder(h);
    // Counted once the state is set, so that OnCompleted, which returns early on an empty state,
    // takes it down exactly once.
    ++s.active_;
    return s.Begin(*h);
  }
  const Holder& h = *static_cast<Holder*>(*state);
  if (*uploadSize) return s.Receive(*h, upload, uploadSize);
  if (!h->submitted) return s.Submit(h);
  return s.Answer(h);
}

void Server::OnCompleted(void* cls, MHD_Connection*, void** state, MHD_RequestTerminationCode code) {
  Server& s = *static_cast<Server*>(cls);
  auto* holder = static_cast<Holder*>(*state);
  if (!holder) return;
  *state = nullptr;
  Request& r = **holder;
  // A status set earlier stays: Receive notes 413 or 503 before it ends a connection, and that is
  // what the log should show.
  if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK && r.status == 0) r.status = 499;  // the client went away
  // From here onOutput drops this request's output, and the dispatcher lets a held worker run on.
  r.closed = true;
  s.Log(r);
  // Gives back just what Begin and Receive took; a request refused before admission took nothing.
  if (r.admitted) {
    --s.admitted_;
    s.bodyBytes_ -= r.bodyBytes;
  }
  // Drops this side's share only. If the worker still runs, inPool_ keeps the request and its body
  // until onDone.
  delete holder;
  // Last, because Run takes a count of 0 to mean that no request needs the server any more.
  --s.active_;
}

void Server::Log(const Request& r) {
  const double seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
  metrics_.Record(r.routeName, r.status, r.bodyBytes, r.sent, seconds, r.failure);
  // Method, path (never the query), status, bytes sent, milliseconds, detected type: never
  // the document's text, a password or a token.
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", seconds * 1000);
  std::string path = r.path.substr(0, 200);
  // Spaces go as well as control characters, so the fields of a line stay separated by single
  // spaces: "/a b" is logged as "/a_b".
  for (char& c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) c = '_';
  std::string line = Now() + " " + r.client + " " + (r.method.empty() ? "-" : r.method.substr(0, 16)) + " " +
                     path + " " + std::to_string(r.status) + " " + std::to_string(r.sent) + " " + ms + "ms " +
                     (r.logType.empty() ? "-" : r.logType) + "\n";
  std::lock_guard<std::mutex> lock(logMu_);
  batch::OutFile(2).Write(line);
}

MHD_Result Server::Respond(Request& r, int status, const std::string& body, const char* contentType,
                           bool authenticate) {
  // The library copies the body, so callers may pass a temporary string.
  MHD_Response* resp =
      Http().create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!resp) return MHD_NO;
  Http().add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  Http().add_response_header(resp, "X-Content-Type-Options", "nosniff");
  if (authenticate) Http().add_response_header(resp, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE)
    Http().add_response_header(resp, MHD_HTTP_HEADER_RETRY_AFTER, "1");
  if (!r.logType.empty()) Http().add_response_header(resp, "X-Vextrel-Type", r.logType.c_str());
  r.status = status;
  r.sent = body.size();
  const MHD_Result rc = Http().queue_response(r.conn, static_cast<unsigned>(status), resp);
  // Drops this function's reference; a queued response is kept alive by the library until it is
  // sent.
  Http().destroy_response(resp);
  return rc;
}

std::string Server::FormatsJson() const {
  std::string out = "[";
  bool first = true;
  for (const ReaderEntry& e : Readers()) {
    if (!first) out += ", ";
    first = false;
    out += "{\"type\": ";
    batch::AppendJsonString(out, e.type);
    out += ", \"description\": ";
    batch::AppendJsonString(out, e.description);
    out += ", \"mime\": ";
    batch::AppendJsonString(out, MimeType(e.type));
    out += ", \"extensions\": [";
    for (size_t i = 0; i < e.extensions.size(); ++i) {
      if (i) out += ", ";
      batch::AppendJsonString(out, e.extensions[i]);
    }
    // An entry with no create function is still listed, with false here.
    out += "], \"builtIn\": ";
    out += e.create ? "true" : "false";
    out += "}";
  }
  return out + "]\n";
}

// The document request's answer and open options, from its path, headers and query.
bool Server::DocumentOptions(Request& r, std::string& error) {
  MHD_Connection* c = r.conn;
  OpenOptions& o = r.task.options;
  const std::string accept =
      Lower(Header(c, MHD_HTTP_HEADER_ACCEPT) ? Header(c, MHD_HTTP_HEADER_ACCEPT) : "");
  const std::string& p = r.path;
  const DocumentRoute* route = nullptr;
  for (const DocumentRoute& pr : kDocumentRoutes)
    if (p == pr.path) route = &pr;
  // error stays empty, which Begin answers with 404; a false return with error set becomes 400.
  if (!route) return false;
  r.routeName = route->name;
  r.answer = route->answer;
  o.format = route->format;
  // The plain forms answer as the client accepts.
  if (p == "/tika" || p == "/tika/") {
    // A plain search of the header, without q-values: for "application/json, text/html" HTML wins
    // because it is tested first. The longer paths such as /tika/text skip this.
    if (accept.find("text/html") != std::string::npos) o.format = tfHTML;
    else if (accept.find("application/json") != std::string::npos) r.answer = Answer::kTextJson;
  } else if (r.answer == Answer::kMetaCsv && accept.find("json") != std::string::npos) {
    r.answer = Answer::kMetaJson;
  }
  // Query options are read for /v1/extract alone; the other routes ignore them.
  if (r.answer == Answer::kRecord) {
    auto arg = [&](const char* name) {
      return Http().lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
    };
    if (const char* f = arg("format")) {
      // An unknown word sets error and returns false in one statement, by the comma operator; the
      // checks below do the same.
      const std::string v = f;
      if (v == "text" || v == "txt" || v == "plain") o.format = tfPlainText;
      else if (v == "html") o.format = tfHTML;
      else if (v == "rtf") o.format = tfRTF;
      else return error = "unknown format '" + v + "' (text, rtf or html)", false;
    }
    if (const char* t = arg("type")) {
      o.type = t;
      // "auto" names no reader, so it has to pass before the lookup.
      if (o.type != "auto" && !FindReader(o.type)) return error = "unknown type '" + o.type + "'", false;
    }
    if (const char* m = arg("max_length")) {
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(m, &end, 10);
      // Rejects an empty value, trailing text such as "10k", overflow, negative numbers and
      // anything above the largest int, so the cast below cannot change the value.
      if (!*m || *end || errno || v < 0 || v > 2147483647LL)
        return error = "max_length needs a number of characters", false;
      o.maxLength = static_cast<int>(v);
    }
    // Asks only whether the name is present: arg gives null both for a missing flag and for
    // "?hidden" without a value, and ParseFlag would turn the missing one on.
    if (Http().lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, "hidden", 6, nullptr, nullptr) ==
            MHD_YES &&
        !ParseFlag(arg("hidden"), o.hidden))
      return error = "hidden needs true or false", false;
    if (Http().lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, "macros", 6, nullptr, nullptr) ==
            MHD_YES &&
        !ParseFlag(arg("macros"), o.macros))
      return error = "macros needs true or false", false;
  }
  if (const char* pw = Header(c, "Password")) {
    // The password sent replaces the whole list; an empty header adds none.
    if (*pw) o.passwords.assign(1, pw);
    r.passwordGiven = !o.passwords.empty();
  }
  std::string name;
  if (const char* cd = Header(c, MHD_HTTP_HEADER_CONTENT_DISPOSITION)) name = FileNameOf(cd);
  if (const char* ct = Header(c, MHD_HTTP_HEADER_CONTENT_TYPE)) {
    // The client's type counts where the name gives none: as the name's extension, after
    // the content.
    const ReaderEntry* hinted = FindReaderByHint(ct);
    // A known extension in the name wins over the Content-Type. Otherwise the hinted reader's
    // first extension is appended, to "document" if there is no name.
    if (hinted && !hinted->extensions.empty() && !FindReaderByExtension(name))
      name = (name.empty() ? "document" : name) + hinted->extensions.front();
  }
  r.task.path = name;
  // Extract receives just the task and a writer, so the kind of answer travels in the tag: its
  // first byte is the Answer value, followed by the test hooks when they are on.
  r.task.tag = std::string(1, static_cast<char>(r.answer));
  if (settings_.testHooks) r.task.tag += kTestHooks;
  return true;
}

MHD_Result Server::Begin(Request& r) {
  const bool get = r.method == MHD_HTTP_METHOD_GET, head = r.method == MHD_HTTP_METHOD_HEAD;
  const bool put = r.method == MHD_HTTP_METHOD_PUT || r.method == MHD_HTTP_METHOD_POST;
  const std::string& p = r.path;
  // Tested before the token, so a health probe needs none. It turns to 503 as soon as the shutdown
  // begins, while running requests still finish.
  if (p == "/health") {
    r.routeName = "health";
    if (!get && !head) return Respond(r, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", "text/plain");
    return Respond(r, draining_ ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_OK,
                   draining_ ? "stopping\n" : "ok\n", "text/plain");
  }
  if (!token_.empty()) {
    const char* auth = Header(r.conn, MHD_HTTP_HEADER_AUTHORIZATION);
    std::string_view a = auth ? auth : "";
    // "bearer " is 7 characters, so at least one character of token must follow. The scheme's case
    // does not matter, the token's does.
    const bool bearer = a.size() > 7 && Lower(std::string(a.substr(0, 7))) == "bearer ";
    if (!bearer || !SameSecret(a.substr(7), token_))
      return Respond(r, MHD_HTTP_UNAUTHORIZED, "a bearer token is needed\n", "text/plain", true);
  }
  if (p == "/version") {
    r.routeName = "version";
    if (!get && !head) return Respond(r, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", "text/plain");
    return Respond(r, MHD_HTTP_OK, "vextrel " VEXTREL_VERSION "\n", "text/plain");
  }
  if (p == "/metrics") {
    r.routeName = "metrics";
    if (!get && !head) return Respond(r, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", "text/plain");
    // active_ includes this very request, so the gauge is at least 1 here.
    return Respond(r, MHD_HTTP_OK, metrics_.Text(active_.load(), workersStarted_.load()),
                   "text/plain; version=0.0.4");
  }
  if (p == "/v1/formats") {
    r.routeName = "formats";
    if (!get && !head) return Respond(r, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only\n", "text/plain");
    return Respond(r, MHD_HTTP_OK, FormatsJson(), "application/json");
  }
  // A PUT or POST to these paths goes on to the document handling below.
  if ((p == "/tika" || p == "/tika/") && (get || head)) {
    r.routeName = "tika";
    return Respond(r, MHD_HTTP_OK, "This is vextrel " VEXTREL_VERSION ". Please PUT a document.\n",
                   "text/plain");
  }
  std::string error;
  if (!DocumentOptions(r, error)) {
    if (!error.empty()) return Respond(r, MHD_HTTP_BAD_REQUEST, error + "\n", "text/plain");
    return Respond(r, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain");
  }
  r.document = true;
  if (!put) return Respond(r, MHD_HTTP_METHOD_NOT_ALLOWED, "PUT or POST the document\n", "text/plain");
  if (draining_) return Respond(r, MHD_HTTP_SERVICE_UNAVAILABLE, "the server is stopping\n", "text/plain");
  // An oversized body is refused here before it is sent; a length equal to the limit passes.
  // Bodies without this header are measured in Receive.
  if (const char* len = Header(r.conn, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(len, &end, 10);
    if (errno == ERANGE || n > maxBody_)
      return Respond(r, kTooLarge, "the document is larger than --max-body\n", "text/plain");
  }
  // With 8 jobs and a queue of 16, a document that finds 24 others admitted gets 503. A negative
  // queue counts as 0.
  if (admitted_.load() >= static_cast<uint64_t>(jobs_ + std::max(0, settings_.queue)))
    return Respond(r, MHD_HTTP_SERVICE_UNAVAILABLE, "the queue is full\n", "text/plain");
  // An anonymous file in memory: a worker process can be given the descriptor, and nothing is left
  // behind once it is closed.
  r.bodyFd = ::memfd_create("vextrel-body", MFD_CLOEXEC);
  if (r.bodyFd < 0)
    return Respond(r, MHD_HTTP_SERVICE_UNAVAILABLE,
                   std::string("cannot hold the body: ") + std::strerror(errno) + "\n", "text/plain");
  // Counted after the file exists, so the failure above has nothing to give back. No response is
  // queued, which tells the library to go on and read the body.
  ++admitted_;
  r.admitted = true;
  return MHD_YES;
}

MHD_Result Server::Receive(Request& r, const char* data, size_t* size) {
  if (!r.document || r.bodyFd < 0) {
    *size = 0;  // a body nobody asked for (the answer is queued already)
    return MHD_YES;
  }
  const size_t n = *size;
  if (r.bodyBytes + n > maxBody_) {
    // Past the limit without a Content-Length that said so: the connection ends.
    r.status = kTooLarge;
    // MHD_NO closes the connection without a response, so the status set before it reaches only
    // the log and the metrics.
    return MHD_NO;
  }
  // Added first and tested on the sum, so two threads cannot both take the last free bytes; the
  // loser takes its share back.
  if (bodyBytes_.fetch_add(n) + n > bodyBudget_) {
    bodyBytes_ -= n;
    r.status = MHD_HTTP_SERVICE_UNAVAILABLE;
    return MHD_NO;
  }
  // Raised before the write, so that OnCompleted returns all n bytes to the budget even if the
  // write fails.
  r.bodyBytes += n;
  // write may take only a part or be interrupted by a signal, so it is repeated until the piece is
  // in.
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(r.bodyFd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      r.status = MHD_HTTP_SERVICE_UNAVAILABLE;
      return MHD_NO;
    }
    done += static_cast<size_t>(w);
  }
  *size = 0;
  return MHD_YES;
}

MHD_Result Server::Submit(const Holder& h) {
  Request& r = *h;
  // A request that was not admitted has no body to hand over, and its connection is closed.
  if (!r.document || r.bodyFd < 0) return MHD_NO;
  r.submitted = true;
  // Borrowed from the request, which still closes it. After Receive the file offset stands at the
  // body's end.
  r.task.fd = r.bodyFd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Tested under the lock that guards the push: once the shutdown has cancelled the lists, no
    // request can slip in and stay suspended.
    if (stopping_) return Respond(r, MHD_HTTP_SERVICE_UNAVAILABLE, "the server is stopping\n", "text/plain");
    pending_.push_back(h);
    // Marked and suspended before mu_ is released, so the dispatcher cannot finish the task and
    // try to resume a connection that is not suspended yet.
    r.suspended = true;
    Http().suspend_connection(r.conn);
  }
  const uint64_t one = 1;
  // Written after the request is in the list, so the woken dispatcher finds it. The result may be
  // ignored, as Dispatch looks again within about 100 ms anyway.
  [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  return MHD_YES;
}

void Server::Resume(Request& r) {
  // Output arriving while the connection is busy sending needs no resume. After one, the library
  // calls OnAccess again or, for a streamed answer, OnRead.
  if (!r.suspended) return;
  r.suspended = false;
  Http().resume_connection(r.conn);
}

MHD_Result Server::Answer(const Holder& h) {
  Request& r = *h;
  std::unique_lock<std::mutex> lock(mu_);
  if (!r.ready) {  // woken early: wait on
    r.suspended = true;
    Http().suspend_connection(r.conn);
    return MHD_YES;
  }
  // Known once the document is done. For a streamed answer OnRead sets it at the end, for the log
  // line, when the headers have long gone.
  r.logType = r.result.type;
  const TMSTextFormating format = r.task.options.format;
  if (r.done) {
    const int status = StatusOf(r.result, r.passwordGiven);
    r.failure = FailureOf(r.result);
    std::string body;
    // For a failed JSON answer the worker's own output is preferred if there is any. A failed text
    // answer drops its partial text and sends the error body.
    if (status == MHD_HTTP_OK || (IsJsonAnswer(r.answer) && !r.out.empty())) body = std::move(r.out);
    else body = ErrorBody(r.answer, r.task.path, r.result.error, r.result.kind);
    r.out.clear();
    // Nothing else changes the request once done is set, as onOutput and onDone leave it alone, so
    // the response is built without holding up other connections.
    lock.unlock();
    // A failed text answer is sent as plain text even if HTML was asked for.
    const char* type = status == MHD_HTTP_OK || IsJsonAnswer(r.answer) ? ContentTypeOf(r.answer, format)
                                                                       : "text/plain; charset=UTF-8";
    return Respond(r, status, body, type);
  }
  // Enough output to send it as it comes.
  lock.unlock();
  // The length is not known yet, so the library calls OnRead until it reports the end. Reading
  // takes its own Holder for that time.
  MHD_Response* resp = Http().create_response_from_callback(MHD_SIZE_UNKNOWN, kReadBlock, &OnRead,
                                                            new Reading{this, h}, &OnFreeReader);
  if (!resp) return MHD_NO;
  Http().add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, ContentTypeOf(r.answer, format));
  Http().add_response_header(resp, "X-Content-Type-Options", "nosniff");
  if (!r.logType.empty()) Http().add_response_header(resp, "X-Vextrel-Type", r.logType.c_str());
  // The status is fixed from here on; a later failure can only cut the body short.
  r.status = MHD_HTTP_OK;
  const MHD_Result rc = Http().queue_response(r.conn, MHD_HTTP_OK, resp);
  Http().destroy_response(resp);
  return rc;
}

ssize_t Server::OnRead(void* cls, uint64_t, char* buf, size_t max) {
  Reading& reading = *static_cast<Reading*>(cls);
  Server& s = *reading.server;
  Request& r = *reading.request;
  std::lock_guard<std::mutex> lock(s.mu_);
  // Waiting output goes first, before done is looked at, so the last bytes are not lost when the
  // worker has already finished.
  if (r.outPos < r.out.size()) {
    const size_t n = std::min(max, r.out.size() - r.outPos);
    std::memcpy(buf, r.out.data() + r.outPos, n);
    r.outPos += n;
    if (r.outPos == r.out.size()) {
      r.out.clear();
      r.outPos = 0;
    } else if (r.outPos >= (size_t(1) << 20)) {
      // Erasing moves the rest of the string, so it waits for 1 MiB of sent bytes: 16 reads of 64
      // KiB, not each one.
      r.out.erase(0, r.outPos);  // what was sent goes
      r.outPos = 0;
    }
    r.sent += n;
    // Holding starts above 4 MiB and ends below 2 MiB; the gap keeps the worker from being stopped
    // and started at each block.
    if (r.held && r.out.size() - r.outPos < kHoldAbove / 2) {
      r.held = false;
      // The pool belongs to the dispatcher's thread, so the release is left in a list for it.
      s.release_.push_back(r.taskId);
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(s.wakeFd_, &one, sizeof one);
    }
    return static_cast<ssize_t>(n);
  }
  if (r.done) {
    r.logType = r.result.type;
    r.failure = FailureOf(r.result);
    if (r.result.outcome == Outcome::kRead) return MHD_CONTENT_READER_END_OF_STREAM;
    // The status went out with the first bytes: a cut answer is all the client can be told.
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  // No more output will come, so a suspension here would have nothing to end it.
  if (s.stopping_) return MHD_CONTENT_READER_END_WITH_ERROR;
  // Nothing to send yet. Suspending keeps the library from asking again at once; onOutput, onDone
  // or the shutdown resumes the connection.
  r.suspended = true;
  Http().suspend_connection(r.conn);
  return 0;
}

// This may be the last share of the request and so close its body.
void Server::OnFreeReader(void* cls) { delete static_cast<Reading*>(cls); }

// Runs on its own thread until stopDispatch_. Each round moves new requests into the pool, passes
// on releases, then waits for workers or a wake-up. The two callbacks run inside Poll on this
// thread and take mu_ themselves, so Poll must be called without it.
void Server::Dispatch() {
  batch::WorkerPool::Settings ps;
  ps.workers = jobs_;
  ps.timeout = settings_.timeout;
  ps.maxMemoryMB = settings_.maxMemoryMB;
  ps.queueDepth = 2;
  ps.closeInherited = true;
  batch::WorkerPool pool(ps, [](const batch::Task& t, const batch::Writer& w) { return Extract(t, w); });
  uint64_t nextId = 1;
  auto onOutput = [&](uint64_t id, std::string_view data) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = inPool_.find(id);
    // The shutdown empties inPool_, so late output for a cancelled task ends here.
    if (it == inPool_.end()) return;
    Request& r = *it->second;
    if (r.done || r.closed) return;
    r.out.append(data);
    // Applies once an answer is being sent as it comes; before that no client is reading and a
    // hold would stall the document for good.
    if (r.ready && !r.held && r.out.size() - r.outPos > kHoldAbove) {
      r.held = true;  // the client takes less than the worker gives
      pool.Hold(id, true);
    }
    if (r.ready) Resume(r);  // an answer sent as it comes is waiting for it
    else if (r.answer == Answer::kText && r.out.size() - r.outPos >= kStreamAfter) {
      // Other kinds of answer are kept whole however large they grow, so their status can still
      // tell of a failure.
      r.ready = true;
      Resume(r);
    }
  };
  auto onDone = [&](uint64_t id, batch::Result&& result) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = inPool_.find(id);
    if (it == inPool_.end()) return;
    Request& r = *it->second;
    // A result set by the shutdown is not overwritten.
    if (!r.done) {
      r.done = true;
      r.result = batch::Result(result.outcome, std::move(result.error), result.kind);
      r.result.type = std::move(result.type);
      r.ready = true;
      Resume(r);
    }
    // Comes after the last use of r: if the client has gone, this frees the request.
    inPool_.erase(it);
  };
  std::vector<Holder> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Looked at before pending_ is taken, so nothing is given to the pool after the shutdown has
      // cancelled it.
      if (stopDispatch_) break;
      batch.swap(pending_);
      for (Holder& h : batch) {
        h->taskId = nextId++;
        // Entered before the task is submitted, so that the callbacks find the request. It happens
        // under the same lock as the swap, so the shutdown finds each request in one list or the
        // other.
        inPool_.emplace(h->taskId, h);
      }
      for (uint64_t id : release_) pool.Hold(id, false);
      release_.clear();
      // A client that went away while its worker was held: the rest is read and dropped.
      for (auto& [id, h] : inPool_)
        if (h->held && h->closed) {
          // Cleared so that the worker is let go once, not in each round.
          h->held = false;
          pool.Hold(id, false);
        }
    }
    // nextId has already moved on: if it was 5 and three requests came, they hold 5, 6 and 7,
    // nextId is 8, and 8 - 3 gives the first one again.
    uint64_t id = nextId - batch.size();
    for (Holder& h : batch) {
      batch::Task t = h->task;  // small: the body is the descriptor
      t.id = id++;
      pool.Submit(std::move(t));
    }
    batch.clear();
    // With no task in the pool, only a wake-up matters. Both waits end after 100 ms at the latest,
    // so the stop flag is seen even without one.
    if (pool.Outstanding() > 0) {
      pool.Poll(100, onOutput, onDone, wakeFd_);
    } else {
      pollfd p = {wakeFd_, POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    workersStarted_ = pool.Started();
    uint64_t v;
    // The first read resets the counter and the next fails, as the descriptor does not block. Left
    // unread it would end each wait at once. Requests are listed before the write, so the next
    // round finds what this wake-up stood for.
    while (::read(wakeFd_, &v, sizeof v) > 0) {
    }
  }
  pool.Stop();
}

// Blocks until SIGTERM or SIGINT; returns 0 after an orderly stop and 1 if the server could not
// start.
int Server::Run() {
  if (!settings_.tokenFile.empty()) {
    std::ifstream in(settings_.tokenFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "vextrel: serve: cannot read the token file %s\n", settings_.tokenFile.c_str());
      return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    token_ = ss.str();
    while (!token_.empty() && std::isspace(static_cast<unsigned char>(token_.back()))) token_.pop_back();
    while (!token_.empty() && std::isspace(static_cast<unsigned char>(token_.front()))) token_.erase(0, 1);
    // An empty token_ would turn the check in Begin off, so a blank file stops the start instead.
    if (token_.empty()) {
      std::fprintf(stderr, "vextrel: serve: the token file %s is empty\n", settings_.tokenFile.c_str());
      return 1;
    }
  }
  sockaddr_storage addr = {};
  socklen_t len = 0;
  std::string error;
  if (!ParseListen(settings_.listen, addr, len, error)) {
    std::fprintf(stderr, "vextrel: serve: %s\n", error.c_str());
    return 1;
  }
  // Room for many connections.
  rlimit rl;
  // Raises the soft limit to the hard one, as a document request needs a socket and a body
  // descriptor. A failure is ignored and the old limit stays.
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  // The chain stops at the first call that fails, so errno below belongs to that call.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 1024) != 0) {
    std::fprintf(stderr, "vextrel: serve: cannot listen on %s: %s\n", settings_.listen.c_str(),
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 1;
  }
  sockaddr_storage bound = {};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);

  // SIGTERM and SIGINT are taken by this thread alone (sigwait below); the others never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Done before any thread is started, because a new thread inherits the mask; sigwait also needs
  // the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Must exist before the dispatcher starts, which waits on it.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::thread dispatcher([this] { Dispatch(); });
  // Between 2 and 4 threads: 4 jobs give 2, 12 give 3 and 64 give 4. They do not read documents,
  // so few are enough.
  const unsigned threads = static_cast<unsigned>(std::min(4, std::max(2, jobs_ / 4)));
  // Options are passed as variadic arguments, so each cast must give exactly the type the library
  // reads. Suspending needs its own flag here. The idle timeout is at least 1 second, because 0
  // would mean no limit.
  daemon_ = Http().start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0,
      nullptr, nullptr, &OnAccess, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(settings_.connections),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max(1.0, settings_.idleTimeout)),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(64 * 1024), MHD_OPTION_NOTIFY_COMPLETED,
      &OnCompleted, this, MHD_OPTION_END);
  if (!daemon_) {
    std::fprintf(stderr, "vextrel: serve: cannot start the HTTP server on %s\n", settings_.listen.c_str());
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The dispatcher runs already and has to be ended and joined: destroying a joinable
      // std::thread terminates the program.
      stopDispatch_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
    dispatcher.join();
    ::close(fd);
    return 1;
  }
  {
    // Uses the address read back from the socket, so with port 0 the line shows the real port.
    const std::string line = "vextrel: listening on http://" +
                             AddressText(reinterpret_cast<sockaddr*>(&bound)) + " (" + std::to_string(jobs_) +
                             " workers)\n";
    std::lock_guard<std::mutex> lock(logMu_);
    batch::OutFile(2).Write(line);
  }

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  // Stop accepting; requests running get the grace time to finish.
  draining_ = true;
  {
    std::lock_guard<std::mutex> lock(logMu_);
    batch::OutFile(2).Write("vextrel: stopping (" + std::to_string(active_.load()) + " requests running)\n");
  }
  // Gives the listening socket back and accepts no more connections; the open ones go on.
  const int listenFd = Http().quiesce_daemon(daemon_);
  if (listenFd >= 0) ::close(listenFd);
  const auto deadline = Clock::now() + std::chrono::duration<double>(std::max(0.0, settings_.grace));
  // Waits for requests of every kind, not just documents. A negative grace time counts as 0.
  while (active_.load() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // What is left is cancelled: every suspended connection is resumed with its answer.
  {
    // Flags and lists change under one lock, the one Submit and Dispatch test them under, so no
    // request is added or handed out after this block.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    stopDispatch_ = true;
    auto cancel = [&](Request& r) {
      if (!r.done) {
        // A request already done keeps its real result.
        r.done = true;
        r.result = batch::Result(Outcome::kFailed, "The server is stopping", TErrorKind::Cancelled);
      }
      r.ready = true;
      Resume(r);
    };
    for (Holder& h : pending_) cancel(*h);
    for (auto& [id, h] : inPool_) cancel(*h);
    pending_.clear();
    inPool_.clear();
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  // After the join no callback can touch a request, and the pool is stopped.
  dispatcher.join();
  // The resumed connections still have to send their answers; they get at most 2 seconds.
  const auto flush = Clock::now() + std::chrono::seconds(2);
  while (active_.load() > 0 && Clock::now() < flush)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The library wants no suspended connection when it stops, which the cancelling above has seen
  // to. wakeFd_ is closed after it, as OnRead may write to it until then.
  Http().stop_daemon(daemon_);
  ::close(wakeFd_);
  return 0;
}

}  // namespace

// Tells that the support is compiled in, not that the library can be loaded; Serve finds that out.
bool BuiltIn() { return true; }

int Serve(const Settings& settings) {
  std::string why;
  // Has to come first: the rest of the server calls the library through Http().
  if (!LoadHttpLibrary(why)) {
    std::fprintf(stderr, "vextrel: serve: the HTTP server is not built in (%s)\n", why.c_str());
    return 1;
  }
  Server server(settings);
  return server.Run();
}

}  // namespace vextrel::server

#else  // !VEXTREL_HAVE_MICROHTTPD

namespace vextrel::server {

bool BuiltIn() { return false; }

// Stands in for the real one with the same signature, so callers need no condition of their own;
// the return of 1 reports the failure.
int Serve(const Settings&) {
  std::fputs(
      "vextrel: serve: the HTTP server is not built in (libmicrohttpd was not found when vextrel was built)\n",
      stderr);
  return 1;
}

}  // namespace vextrel::server

#endif
