// What entities cost in memory. This is a program of its own because it replaces the allocator.
#include <Kiv/log/Adapter.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>

namespace {
std::size_t allocations = 0;
/// The bytes that `new` has given and `delete` not yet taken back.
std::size_t live = 0;
} // namespace

// Replaces the global operator for the whole program; the standard array forms come through here
// too. It counts the usable size of the block, not the size asked for, because that is what
// `delete` can find out again, so that both sides of `live` balance.
void* operator new(std::size_t size) {
  ++allocations;
  void* const memory = std::malloc(size);
  live += ::malloc_usable_size(memory);
  return memory;
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return operator new(size); }
void operator delete(void* memory) noexcept {
  // The size has to be read while the block still belongs to the program, so before it is freed.
  live -= ::malloc_usable_size(memory);
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace {

TEST(Cost, ASetterAllocatesNothingForEightObservers) {
  auto const animal = Zoo::animalFactory("okapi", Zoo::plants, nullptr);
  auto const keeper = Zoo::keeperFactory("kim");
  // Made ahead of the count, as are the keeper and the observers, so that only the setters are
  // measured.
  Kiv::String8 const story = "long ago";
  Zoo::Animal::NotifieeConst observers[8];
  for (auto& observer : observers) observer.notifierIs(animal);

  std::size_t const before = allocations;
  animal->ageIs(3);
  animal->storyIs(story);
  animal->keeperIs(keeper);
  EXPECT_EQ(allocations, before);
  // Shows that the replaced operator is in use; otherwise equal counts of 0 would pass.
  EXPECT_GT(before, 0U);
}

TEST(Cost, ASetterThatChangesNothingAllocatesNothingHoweverManyObserveIt) {
  auto const animal = Zoo::animalFactory("okapi", Zoo::plants, nullptr);
  auto const keeper = Zoo::keeperFactory("kim");
  animal->keeperIs(keeper);
  Zoo::Animal::NotifieeConst observers[20];
  for (auto& observer : observers) observer.notifierIs(animal);

  // The keeper was set before this point, so all three setters below write what is already there.
  std::size_t const before = allocations;
  animal->ageIs(animal->age());
  animal->storyIs(animal->story());
  animal->keeperIs(keeper);
  EXPECT_EQ(allocations, before);
}

// What a mirror keeps of a queue's arrivals stays within the queue's size, also after a pass that the peer gave up.
TEST(Cost, AMirrorsQueueTakesNoMoreForEachAppendAndDequeue) {
  using namespace Kiv;
  auto const growth = [](bool givenUp) {
    Support::MirroredPair pair;
    auto const park = Zoo::parkFactory("park");
    park->lineEnq(Zoo::animalFactory("first", Zoo::meat, nullptr));
    auto const mirror = pair.mirror(park);
    if (givenUp) {
      auto const adapter = park->kivNboAttrLogSa(pair.source->alOut());
      // Begins a pass over the queue and gives it up with nothing sent in between.
      adapter->sendTransactionMarker(Zoo::Park::KivAttrs::line.id(), StreamAdapter::beginTransaction, 0);
      adapter->sendTransactionMarker(Zoo::Park::KivAttrs::line.id(), StreamAdapter::abortTransaction, 0);
    }
    auto const animal = Zoo::animalFactory("next", Zoo::meat, nullptr);
    auto const slide = [&](U32 times) {
      for (U32 i = 0; i < times; ++i) {
        park->lineEnq(animal);
        park->lineDeq();
        // Settling every 100 rounds lets the mirror take part in the sliding instead of only
        // seeing its end.
        if (i % 100 == 0) pair.settle();
      }
      pair.settle();
    };
    // The first 10,000 rounds bring buffers and tables to their lasting size; only growth during
    // the second 10,000 is measured.
    slide(10'000);
    std::size_t const before = live;
    slide(10'000);
    // Signed, because the second slide may also end with less memory than it began with.
    return static_cast<std::ptrdiff_t>(live - before);
  };
  EXPECT_LE(growth(true), growth(false) + 1024);
}

// The `bool` stands for the keeper's own field, so padding after it counts towards the 96 bytes.
TEST(Cost, AnEntityTakesAtMost96BytesBeyondItsFields) { EXPECT_LE(sizeof(Zoo::Keeper) - sizeof(bool), 96U); }

} // namespace
