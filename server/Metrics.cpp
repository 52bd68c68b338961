/*
 * Counts finished requests under one mutex and prints the totals as Prometheus text. Record adds a
 * request to all its counters under one lock, and Text holds the same lock while it prints, so a
 * scrape does not see a request half counted. The gauge of requests in flight and the worker count
 * are not stored here; the caller passes them to Text.
 */
#include "server/Metrics.h"

#include <cstdio>

namespace vextrel::server {

void Metrics::Record(const std::string& route, int status, uint64_t bytesIn, uint64_t bytesOut,
                     double seconds, const std::string& failure) {
  std::lock_guard<std::mutex> lock(mu_);
  // A route and status seen for the first time start from zero, as the map creates the entry. A
  // pair that has not occurred has no line in Text.
  ++requests_[{route, status}];
  if (!failure.empty()) ++failures_[failure];
  bytesIn_ += bytesIn;
  bytesOut_ += bytesOut;
  // Buckets are cumulative, as the format wants: 0.03 s adds one to the bucket for 0.05 and to
  // each larger one. A request of 200 s fits none and shows in count_ alone.
  for (size_t i = 0; i < kBucketCount; ++i)
    if (seconds <= kBuckets[i]) ++buckets_[i];
  ++count_;
  sum_ += seconds;
}

namespace {

// A metric family's help and type lines.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// One sample: name{labels} value.
void Sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += ' ';
  out += value;
  out += '\n';
}

// The value goes in unescaped, so it must hold no quote, backslash or line break.
std::string Label(const char* key, const std::string& value) {
  return std::string(key) + "=\"" + value + "\"";
}

// %g drops trailing zeros, so the bounds print as 0.0025, 1 or 120.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::string Metrics::Text(uint64_t inFlight, uint64_t workersStarted) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  Family(out, "vextrel_requests_total", "counter", "Requests answered, by route and status.");
  for (const auto& [key, n] : requests_)
    Sample(out, "vextrel_requests_total",
           Label("route", key.first) + "," + Label("status", std::to_string(key.second)), std::to_string(n));
  Family(out, "vextrel_failures_total", "counter", "Documents that could not be read, by kind.");
  for (const auto& [kind, n] : failures_)
    Sample(out, "vextrel_failures_total", Label("kind", kind), std::to_string(n));
  Family(out, "vextrel_received_bytes_total", "counter", "Bytes of request bodies.");
  Sample(out, "vextrel_received_bytes_total", "", std::to_string(bytesIn_));
  Family(out, "vextrel_sent_bytes_total", "counter", "Bytes of response bodies.");
  Sample(out, "vextrel_sent_bytes_total", "", std::to_string(bytesOut_));
  Family(out, "vextrel_request_duration_seconds", "histogram",
         "Time from a request's headers to its last byte.");
  for (size_t i = 0; i < kBucketCount; ++i)
    Sample(out, "vextrel_request_duration_seconds_bucket", Label("le", Number(kBuckets[i])),
           std::to_string(buckets_[i]));
  // The +Inf bucket has to equal the histogram's count, so both print count_.
  Sample(out, "vextrel_request_duration_seconds_bucket", Label("le", "+Inf"), std::to_string(count_));
  char sum[32];
  std::snprintf(sum, sizeof sum, "%.6f", sum_);
  Sample(out, "vextrel_request_duration_seconds_sum", "", sum);
  Sample(out, "vextrel_request_duration_seconds_count", "", std::to_string(count_));
  Family(out, "vextrel_requests_in_flight", "gauge", "Requests received and not yet answered.");
  Sample(out, "vextrel_requests_in_flight", "", std::to_string(inFlight));
  Family(out, "vextrel_workers_started_total", "counter",
         "Worker processes started (replacements included).");
  Sample(out, "vextrel_workers_started_total", "", std::to_string(workersStarted));
  return out;
}

}  // namespace vextrel::server
