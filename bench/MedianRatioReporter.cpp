/*
 * Collects figures from each repetition as Google Benchmark delivers them to ReportRuns(), then
 * turns them into a summary and a verdict in Finalize(). Figures are grouped by function name in a
 * sorted map, so order_ separately keeps the order of first appearance for printing. goalsMet()
 * stays false until Finalize() has run.
 */
#include "MedianRatioReporter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Sorts its own copy, so the caller's order is kept. An even count averages the middle two: 1, 2,
// 4, 9 give 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

MedianRatioReporter::MedianRatioReporter(std::map<std::string, double> goals) : goals_(std::move(goals)) {}

void MedianRatioReporter::ReportRuns(const std::vector<Run>& reports) {
  std::vector<Run> aggregates;
  for (const Run& run : reports) {
    // Aggregates are already statistics over the repetitions, so they go to the table and never
    // into figures_.
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median" || run.aggregate_name == "cv") aggregates.push_back(run);
      continue;
    }
    // Skipping zero iterations also protects the division below.
    if (run.error_occurred || run.iterations == 0) continue;
    const std::string& name = run.run_name.function_name;
    if (figures_.find(name) == figures_.end()) order_.push_back(name);
    Figures& figures = figures_[name];
    // The accumulated time is in seconds over all iterations: 0.002 s for 1000 iterations is 2000
    // ns each.
    figures.realNs.push_back(run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations));
    const auto ratio = run.counters.find("ratio");
    if (ratio != run.counters.end()) {
      figures.ratio.push_back(ratio->second.value);
      // A run with "ratio" must carry both other counters, since at() throws when one is missing.
      figures.pathNs.push_back(run.counters.at("path_ns").value);
      figures.floorNs.push_back(run.counters.at("floor_ns").value);
    }
  }
  // Only the median and the spread of each benchmark go to the table.
  if (!aggregates.empty()) ConsoleReporter::ReportRuns(aggregates);
}

void MedianRatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  char line[256];
  out << "\nSummary: medians over the repetitions\n";
  goalsMet_ = true;
  for (const std::string& name : order_) {
    const Figures& figures = figures_[name];
    if (figures.ratio.empty()) {
      std::snprintf(line, sizeof line, "  %-22s %9.1f ns per iteration  (%zu repetitions)\n", name.c_str(),
                    median(figures.realNs), figures.realNs.size());
      out << line;
      continue;
    }
    const double ratio = median(figures.ratio);
    std::snprintf(line, sizeof line, "  %-22s %9.1f ns vs floor %9.1f ns: ratio %.3f", name.c_str(),
                  median(figures.pathNs), median(figures.floorNs), ratio);
    out << line;
    const auto goal = goals_.find(name);
    if (goal != goals_.end()) {
      const bool met = ratio <= goal->second;
      goalsMet_ = goalsMet_ && met;
      std::snprintf(line, sizeof line, "  goal <= %.2f: %s", goal->second, met ? "met" : "NOT MET");
      out << line;
    }
    std::snprintf(line, sizeof line, "  (%zu repetitions)\n", figures.ratio.size());
    out << line;
  }
  // The loop above sees only benchmarks that delivered runs; a goal whose benchmark is absent or
  // gave no ratio fails here.
  for (const auto& goal : goals_) {
    const auto figures = figures_.find(goal.first);
    if (figures == figures_.end() || figures->second.ratio.empty()) goalsMet_ = false;
  }
  out.flush();
}
