// What register values and asynchronous requests cost.
#include <Fru/Aham.h>
#include <Fru/Hal.h>
#include <bench/Figure.h>

namespace {

using namespace Hardware;
using benchmark::DoNotOptimize;
using benchmark::State;

/// Copies one field of each of a bank of registers to another. The compiler knows neither value.
template <class Reg>
void copyFields(State& state, auto read, auto write) {
  std::vector<Reg> bank(256, Reg(0x12345678));
  for (auto _ : state) {
    for (Reg& reg : bank) {
      U32 field = read(reg);
      DoNotOptimize(field);
      write(reg, field);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::ssize(bank));
}

// Both ways read bits 4 to 11 and write bits 16 to 23: 0x12345678 yields 0x67 and becomes
// 0x12675678. The two ranges don't overlap, so later passes read and write the same values again.
void byRange(State& state) {
  copyFields<Hal::Reg32>(
      state,
      [](Hal::Reg32 reg) {
        return reg.bits({4, 11});
      },
      [](Hal::Reg32& reg, U32 field) {
        reg.bitsIs({16, 23}, field);
      });
}

void byHand(State& state) {
  copyFields<U32>(
      state, [](U32 reg) { return reg >> 4 & 0xff; },
      [](U32& reg, U32 field) {
        // The mask in the read keeps `field` within 0xff, so this never throws, but DoNotOptimize
        // hides that from the compiler and the test stays in the timed loop.
        if (field & ~0xffU) throw std::out_of_range("field");
        reg = (reg & ~0xff0000U) | field << 16;
      });
}

/// Completes each operation at once.
class Engine : public Aham {
public:
  Engine() : Aham("engine") {}

  // `run` looks at the status straight after submitting, with no turn of the event loop between,
  // so every operation has to be completed before this returns.
  void handleState(AhamRequest::Ptr request) override {
    doPrepareRequest(request);
    for (auto const& [index, op] : request->opqIterator()) {
      handleOpCompletion(AhamOpStatus(true), op->buf(), request, op, request->generation());
    }
  }
};

void run(State& state, auto fill) {
  auto const request = Kiv::make<Engine>()->newRequest();
  for (auto _ : state) {
    fill(*request);
    request->stateIs(AhamRequest::submitted_);
    if (request->status() != AhamRequest::succeeded_) state.SkipWithError("the request did not succeed");
    request->stateIs(AhamRequest::opened_);
  }
}

constexpr U32 bulkWords = (1 << 20) / sizeof(U32);

void bulkWrite(State& state) {
  std::vector<U32> const words(bulkWords, 0x11223344);
  run(state, [&](AhamRequest& request) { request.doMakeOp(AhamOp::write_, 0, words.data(), bulkWords, 4, 4, 4); });
}

void swappingCopy(State& state) {
  std::vector<U32> const words(bulkWords, 0x11223344);
  std::vector<U32> swapped(bulkWords);
  for (auto _ : state) {
    // Turns 0x11223344 into 0x44332211, for 262,144 words or 1 MiB. Neither side of the row sets a
    // number of items, so it compares the time for the whole buffer.
    for (U32 i = 0; i < bulkWords; ++i) swapped[i] = __builtin_bswap32(words[i]);
    DoNotOptimize(swapped.data());
    benchmark::ClobberMemory();
  }
}

/// Reads and writes in turn, of one word each.
template <U32 count>
void manyOps(State& state) {
  std::vector<U32> words(count);
  run(state, [&](AhamRequest& request) {
    for (U32 i = 0; i < count; ++i) request.doMakeOp(i % 2 ? AhamOp::write_ : AhamOp::read_, i, &words[i], 1, 4, 4, 4);
  });
  state.SetItemsProcessed(state.iterations() * count);
}

Bench::Figure const bits("bits", byRange, byHand);
Bench::Figure const bulk("aham-bulk", bulkWrite, swappingCopy);
// Both sides run the same code and count each operation as an item, so the row shows whether one
// costs more among 100,000 than among 1,000.
Bench::Figure const many("aham-100k", manyOps<100'000>, manyOps<1'000>);

} // namespace
