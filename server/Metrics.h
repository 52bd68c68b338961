// The server's counters in the Prometheus text format: requests by route and status,
// failures by kind, bytes in and out, and a histogram of the time requests took.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace vextrel::server {

class Metrics {
 public:
  // One finished request; failure is the kind of its document's failure ("" for none).
  void Record(const std::string& route, int status, uint64_t bytesIn, uint64_t bytesOut, double seconds,
              const std::string& failure);
  // The exposition text, with the gauges the caller samples.
  std::string Text(uint64_t inFlight, uint64_t workersStarted) const;

  static constexpr double kBuckets[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                        0.5,   1,      2.5,   5,    10,    30,   120};
  static constexpr size_t kBucketCount = sizeof(kBuckets) / sizeof(kBuckets[0]);

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::map<std::string, uint64_t> failures_;
  uint64_t bytesIn_ = 0, bytesOut_ = 0;
  uint64_t buckets_[kBucketCount] = {};  // requests at most as long as the bucket's bound
  uint64_t count_ = 0;
  double sum_ = 0;
};

}  // namespace vextrel::server
