#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// Times the program's path against a floor in alternating blocks inside one
// benchmark, so that both see the same machine: each iteration runs a block
// of kBlock floor events and a block of kBlock path events (the order
// swapped every iteration), timed with the steady clock. At the end it sets
// the counters "path_ns" and "floor_ns" (median wall time per event over the
// blocks) and "ratio" (median of the per-iteration ratios path / floor).
//
// Owns the recorded block times. Used by the benchmark's thread only.
class PairedBlocks {
 public:
  static constexpr int kBlock = 16;

  template <class Floor, class Path>
  static void run(benchmark::State& state, Floor&& floor, Path&& path) {
    std::vector<double> floorNs, pathNs, ratios;
    const auto reserve = static_cast<std::size_t>(state.max_iterations);
    floorNs.reserve(reserve);
    pathNs.reserve(reserve);
    ratios.reserve(reserve);
    bool floorFirst = true;
    for (auto _ : state) {
      double floorTime, pathTime;
      if (floorFirst) {
        floorTime = block(floor);
        pathTime = block(path);
      } else {
        pathTime = block(path);
        floorTime = block(floor);
      }
      floorFirst = !floorFirst;
      floorNs.push_back(floorTime);
      pathNs.push_back(pathTime);
      ratios.push_back(pathTime / floorTime);
    }
    state.SetItemsProcessed(state.iterations() * kBlock * 2);
    state.counters["path_ns"] = median(pathNs);
    state.counters["floor_ns"] = median(floorNs);
    state.counters["ratio"] = median(ratios);
  }

 private:
  template <class Event>
  static double block(Event& event) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlock; ++i) event();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / kBlock;
  }

  static double median(std::vector<double>& values) {
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }
};
