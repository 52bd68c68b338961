#include "server/Metrics.h"

#include <cstdio>

namespace vextrel::server {

void Metrics::Record(const std::string& route, int status, uint64_t bytesIn, uint64_t bytesOut,
                     double seconds, const std::string& failure) {
  std::lock_guard<std::mutex> lock(mu_);
  ++requests_[{route, status}];
  if (!failure.empty()) ++failures_[failure];
  bytesIn_ += bytesIn;
  bytesOut_ += bytesOut;
  for (size_t i = 0; i < kBucketCount; ++i)
    if (seconds <= kBuckets[i]) ++buckets_[i];
  ++count_;
  sum_ += seconds;
}

std::string Metrics::Text(uint64_t inFlight, uint64_t workersStarted) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  char buf[256];
  out += "# HELP vextrel_requests_total Requests answered, by route and status.\n";
  out += "# TYPE vextrel_requests_total counter\n";
  for (const auto& [key, n] : requests_) {
    std::snprintf(buf, sizeof buf, "vextrel_requests_total{route=\"%s\",status=\"%d\"} %llu\n",
                  key.first.c_str(), key.second, static_cast<unsigned long long>(n));
    out += buf;
  }
  out += "# HELP vextrel_failures_total Documents that could not be read, by kind.\n";
  out += "# TYPE vextrel_failures_total counter\n";
  for (const auto& [kind, n] : failures_) {
    std::snprintf(buf, sizeof buf, "vextrel_failures_total{kind=\"%s\"} %llu\n", kind.c_str(),
                  static_cast<unsigned long long>(n));
    out += buf;
  }
  out += "# HELP vextrel_received_bytes_total Bytes of request bodies.\n";
  out += "# TYPE vextrel_received_bytes_total counter\n";
  out += "vextrel_received_bytes_total " + std::to_string(bytesIn_) + "\n";
  out += "# HELP vextrel_sent_bytes_total Bytes of response bodies.\n";
  out += "# TYPE vextrel_sent_bytes_total counter\n";
  out += "vextrel_sent_bytes_total " + std::to_string(bytesOut_) + "\n";
  out += "# HELP vextrel_request_duration_seconds Time from a request's headers to its last byte.\n";
  out += "# TYPE vextrel_request_duration_seconds histogram\n";
  for (size_t i = 0; i < kBucketCount; ++i) {
    std::snprintf(buf, sizeof buf, "vextrel_request_duration_seconds_bucket{le=\"%g\"} %llu\n", kBuckets[i],
                  static_cast<unsigned long long>(buckets_[i]));
    out += buf;
  }
  std::snprintf(buf, sizeof buf,
                "vextrel_request_duration_seconds_bucket{le=\"+Inf\"} %llu\n"
                "vextrel_request_duration_seconds_sum %.6f\n"
                "vextrel_request_duration_seconds_count %llu\n",
                static_cast<unsigned long long>(count_), sum_, static_cast<unsigned long long>(count_));
  out += buf;
  out += "# HELP vextrel_requests_in_flight Requests received and not yet answered.\n";
  out += "# TYPE vextrel_requests_in_flight gauge\n";
  out += "vextrel_requests_in_flight " + std::to_string(inFlight) + "\n";
  out += "# HELP vextrel_workers_started_total Worker processes started (replacements included).\n";
  out += "# TYPE vextrel_workers_started_total counter\n";
  out += "vextrel_workers_started_total " + std::to_string(workersStarted) + "\n";
  return out;
}

}  // namespace vextrel::server
