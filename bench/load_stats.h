// Latency samples of the load client and their summary figures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrelo_load {

// Durations in nanoseconds. Not thread safe: each worker fills its own and the main thread
// merges them once the workers have ended.
class LatencySamples {
 public:
  void Add(int64_t nanoseconds) {
    samples_.push_back(nanoseconds);
    sorted_ = false;
  }

  void Merge(const LatencySamples& other) {
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
    sorted_ = false;
  }

  size_t Count() const { return samples_.size(); }

  // Nearest-rank percentile (`percent` from 0 to 100): the smallest sample that at least
  // that share of the samples does not exceed. 0 when there are no samples.
  int64_t Percentile(double percent) {
    if (samples_.empty()) return 0;
    Sort();
    double rank = std::ceil(percent / 100.0 * static_cast<double>(samples_.size()));
    size_t index = rank < 1.0 ? 0 : static_cast<size_t>(rank) - 1;
    return samples_[std::min(index, samples_.size() - 1)];
  }

  int64_t Max() {
    if (samples_.empty()) return 0;
    Sort();
    return samples_.back();
  }

  double Mean() const {
    if (samples_.empty()) return 0.0;
    long double sum = 0;
    for (int64_t s : samples_) sum += s;
    return static_cast<double>(sum / static_cast<long double>(samples_.size()));
  }

 private:
  void Sort() {
    if (!sorted_) std::sort(samples_.begin(), samples_.end());
    sorted_ = true;
  }

  std::vector<int64_t> samples_;
  bool sorted_ = true;
};

}  // namespace tavrelo_load
