// What entities cost in memory. This is a program of its own because it replaces the allocator.
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
std::size_t allocations = 0;
}

void* operator new(std::size_t size) {
  ++allocations;
  return std::malloc(size);
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

TEST(Cost, ASetterAllocatesNothingForEightObservers) {
  auto const animal = Zoo::animalFactory("okapi", Zoo::plants, nullptr);
  auto const keeper = Zoo::keeperFactory("kim");
  Kiv::String8 const story = "long ago";
  Zoo::Animal::NotifieeConst observers[8];
  for (auto& observer : observers) observer.notifierIs(animal);

  std::size_t const before = allocations;
  animal->ageIs(3);
  animal->storyIs(story);
  animal->keeperIs(keeper);
  EXPECT_EQ(allocations, before);
  EXPECT_GT(before, 0U);
}

TEST(Cost, ASetterThatChangesNothingAllocatesNothingHoweverManyObserveIt) {
  auto const animal = Zoo::animalFactory("okapi", Zoo::plants, nullptr);
  auto const keeper = Zoo::keeperFactory("kim");
  animal->keeperIs(keeper);
  Zoo::Animal::NotifieeConst observers[20];
  for (auto& observer : observers) observer.notifierIs(animal);

  std::size_t const before = allocations;
  animal->ageIs(animal->age());
  animal->storyIs(animal->story());
  animal->keeperIs(keeper);
  EXPECT_EQ(allocations, before);
}

TEST(Cost, AnEntityTakesAtMost96BytesBeyondItsFields) { EXPECT_LE(sizeof(Zoo::Keeper) - sizeof(bool), 96U); }

} // namespace
