#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

// Console reporter for benchmarks that compare the program with a floor.
//
// A paired benchmark reports, for each repetition, the counters "path_ns"
// and "floor_ns" (median time per event of the program's path and of the
// floor, measured in alternating blocks) and "ratio" (the median of the
// blocks' ratios). This reporter prints Google Benchmark's median and spread
// lines, then, per benchmark, the medians of those counters over the
// repetitions and whether the ratio meets the benchmark's goal. Benchmarks
// without the counters get the median real time per iteration.
//
// Owns the collected figures. Used only by the thread that runs the
// benchmarks.
class MedianRatioReporter : public benchmark::ConsoleReporter {
 public:
  // `goals`: the highest acceptable ratio, by benchmark function name.
  explicit MedianRatioReporter(std::map<std::string, double> goals);

  void ReportRuns(const std::vector<Run>& reports) override;
  void Finalize() override;

  // True when every benchmark with a goal was measured and met it.
  bool goalsMet() const { return goalsMet_; }

 private:
  struct Figures {
    std::vector<double> realNs, pathNs, floorNs, ratio;
  };
  std::map<std::string, double> goals_;
  std::vector<std::string> order_;
  std::map<std::string, Figures> figures_;
  bool goalsMet_ = false;
};
