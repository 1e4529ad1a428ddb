// A figure is one row of the benchmark: the time of our code beside that of a reference, both from the same run.
//
//   Bench::Figure const notify("notify", changeObservedScalar, emitSignal);

#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>
#include <vector>

namespace Bench {

/// A Google Benchmark function. Its time is per item if it calls `SetItemsProcessed`, and else per iteration.
using Function = std::function<void(benchmark::State&)>;

enum class Timing {
  wallClock,
  /// Both functions report each iteration's time through `SetIterationTime`.
  manual,
};

/// Defining one at namespace scope adds its row.
struct Figure {
  Figure(char const* name, Function ours, Function reference, Timing timing = Timing::wallClock)
      : name(name), ours(std::move(ours)), reference(std::move(reference)), timing(timing) {
    all().push_back(this);
  }
  Figure(Figure const&) = delete;

  static std::vector<Figure const*>& all() {
    static std::vector<Figure const*> figures;
    return figures;
  }

  char const* name;
  Function ours;
  Function reference;
  Timing timing;
};

} // namespace Bench
