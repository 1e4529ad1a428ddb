// Measures the figures whose names contain the argument, and prints one row for each: name, our time and the
// reference's in nanoseconds, and their ratio.

#include <bench/Figure.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Bench {
namespace {

constexpr int rounds = 7;
constexpr double secondsPerRound = 0.05;

/// Keeps the result of a run in place of printing it.
struct LastRun : benchmark::BenchmarkReporter {
  bool ReportContext(Context const&) override { return true; }
  void ReportRuns(std::vector<Run> const& runs) override { run = runs.back(); }

  Run run;
};

double nanoseconds(Function const& function, Timing timing) {
  benchmark::ClearRegisteredBenchmarks();
  auto* registered = benchmark::RegisterBenchmark("figure", function)->MinTime(secondsPerRound);
  timing == Timing::manual ? registered->UseManualTime() : registered->UseRealTime();

  LastRun last;
  benchmark::RunSpecifiedBenchmarks(&last);
  if (last.run.error_occurred) throw std::runtime_error(last.run.error_message);
  auto const rate = last.run.counters.find("items_per_second");
  return rate == last.run.counters.end() ? last.run.GetAdjustedRealTime() : 1e9 / rate->second;
}

/// Other work on the machine only ever adds time, so the best round counts; and the two sides take turns, so that a
/// busy spell falls on both.
void printRow(Figure const& figure) {
  double ours = INFINITY;
  double reference = INFINITY;
  for (int round = 0; round < rounds; ++round) {
    ours = std::min(ours, nanoseconds(figure.ours, figure.timing));
    reference = std::min(reference, nanoseconds(figure.reference, figure.timing));
  }
  std::printf("%-18s %14.2f %14.2f %8.2f\n", figure.name, ours, reference, ours / reference);
  std::fflush(stdout);
}

} // namespace
} // namespace Bench

int main(int argc, char** argv) {
  char const* const filter = argc > 1 ? argv[1] : "";
  auto figures = Bench::Figure::all();
  std::erase_if(figures, [&](auto* figure) { return !std::strstr(figure->name, filter); });
  if (figures.empty()) {
    std::fprintf(stderr, "no figure's name contains \"%s\"\n", filter);
    return 2;
  }

  std::fprintf(stderr, "%-18s %14s %14s %8s\n", "name", "ours/ns", "reference/ns", "ratio");
  int status = 0;
  for (auto const* figure : figures) {
    try {
      Bench::printRow(*figure);
    } catch (std::exception const& error) {
      std::fprintf(stderr, "%s failed: %s\n", figure->name, error.what());
      status = 1;
    }
  }
  return status;
}
