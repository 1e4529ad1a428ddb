// What the copies' collector takes of memory from one turn to the next, counted in calls of the allocator: a turn that
// does what the one before did takes no room for its searches again, as their lists and tables keep it for the next.
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <tuple>
#include <vector>

namespace {

/// The calls of `operator new` in this program so far, of all threads. The sanitizers' allocators replace it
/// themselves, and check that what it gave is given back by its own `operator delete`, so there it counts nothing.
std::atomic<U64> allocations{0};
/// The bytes that those calls asked for.
std::atomic<U64> bytesAsked{0};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool counting = false;
#else
constexpr bool counting = true;

void* allocate(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  bytesAsked.fetch_add(size, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
#endif

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) {
  if (void* const taken = allocate(size)) return taken;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return allocate(size); }
void operator delete(void* given) noexcept { std::free(given); }
void operator delete(void* given, std::size_t) noexcept { std::free(given); }
void operator delete(void* given, std::nothrow_t const&) noexcept { std::free(given); }
#endif

namespace {

using namespace Kiv;
using namespace Support;

class CollectorRoom : public KeptCopiesFixture {};

struct Round {
  char const* name;
  std::function<Entity::Ptr()> make;
  /// What each round does to the kept copy, which the loop then looks at; `round` counts from 0.
  std::function<void(Entity& kept, U32 round)> write;
  /// What the source's own code lets go of once the copy has gone.
  std::function<void(Entity::Ptr const& source)> part;
};

Fru::Bogon& bogon(Entity& kept) { return static_cast<Fru::Bogon&>(kept); }

constexpr U32 members = 1000, warmRounds = 20, rounds = 200;
/// What a turn takes from the allocator for the lists of its own, which it gives back as it ends: 2 to 3 now.
constexpr U64 allocationsPerTurn = 4;

// Each round writes within a kept ring and lets the loop look, twice, as the last round did, at a member further on:
// once the first rounds have given the searches' lists and tables the room that such a round takes, the turns after
// take again only the few lists of their own, as these keep theirs (`roomKept`), whatever the ring holds.
TEST_P(CollectorRoom, ATurnThatDoesWhatTheLastDidTakesTheRoomOfItsSearchesOnce) {
#ifdef KIV_CHECK_INVARIANTS
  GTEST_SKIP() << "the checks of the sanitized build take room of their own in each turn";
#endif
  if (!counting) GTEST_SKIP() << "the sanitizer's allocator gives no count of its calls";
  Round const each[] = {
      {"a member let go of alone, and named again", [] { return bogonOf(members, true); },
       [](Entity& kept, U32 round) {
         U32 const id = round % members;
         auto const next = bogon(kept).connectionHack((id + 1) % members);
         auto const member = bogon(kept).connectionHack(id);
         member->otherEndpointIs(nullptr);
         EventLoop::runOnce();
         member->otherEndpointIs(next);
         EventLoop::runOnce();
       },
       [](Entity::Ptr const& source) { partBogon(dynamicCast<Fru::Bogon>(source)); }},
      {"a write that no search can tell about, undone", [] { return bogonOf(members, true); },
       [](Entity& kept, U32 round) {
         auto const member = bogon(kept).connectionHack(round % members);
         member->associatedEntityIs(nullptr);
         EventLoop::runOnce();
         member->associatedEntityIs(Entity::Ptr(&kept));
         EventLoop::runOnce();
       },
       [](Entity::Ptr const& source) { partBogon(dynamicCast<Fru::Bogon>(source)); }},
  };
  for (Round const& round : each) {
    SCOPED_TRACE(round.name);
    auto const source = round.make();
    auto const kept = keep(source, access());
    for (U32 at = 0; at < warmRounds; ++at) round.write(*kept, at);
    U64 const before = allocations.load();
    for (U32 at = warmRounds; at < warmRounds + rounds; ++at) round.write(*kept, at);
    EXPECT_LE(allocations.load() - before, 2 * rounds * allocationsPerTurn);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    round.part(source);
  }
}

// Large kept rings, each of whose first and middle members name those of the next ring, are a bundle; a turn in which
// one of the two ways from a ring to the next goes and comes back has the bundle's check search whether the other way
// still leads there. That search marks the groups that it finds, and takes room for what it finds alone: the same
// where the process holds a thousand more groups beside the bundle as where it holds fifty thousand.
TEST_P(CollectorRoom, ABundlesSearchTakesNoRoomForTheGroupsBesideIt) {
#ifdef KIV_CHECK_INVARIANTS
  GTEST_SKIP() << "the checks of the sanitized build take room of their own in each turn";
#endif
  if (!counting) GTEST_SKIP() << "the sanitizer's allocator gives no count of its calls";
  constexpr U32 rings = 4, ring = 100, second = ring / 2;
  std::vector<double> bytesPerRound;
  for (U32 const beside : {1'000U, 50'000U}) {
    // The members past the rings name nothing: each is a group of its own.
    auto const [source, members] = aviaries(rings * ring + beside);
    for (U32 id = 0; id < rings * ring; ++id) members[id]->perchIs(0, members[id / ring * ring + (id + 1) % ring]);
    auto const kept = keep(source, access());
    auto const member = [&](U32 ringAt, U32 at) { return aviaryIn(*kept, ringAt * ring + at); };
    for (U32 const at : {0U, second}) {
      for (U32 ringAt = 0; ringAt < rings; ++ringAt) member(ringAt, at)->perchIs(1, member((ringAt + 1) % rings, at));
    }
    EventLoop::runUntilIdle();
    auto const round = [&](U32 at) {
      auto const holder = member(at % rings, 0);
      holder->perchDel(1);
      EventLoop::runUntilIdle();
      holder->perchIs(1, member((at + 1) % rings, 0));
      EventLoop::runUntilIdle();
    };
    for (U32 at = 0; at < warmRounds; ++at) round(at);
    U64 const before = bytesAsked.load();
    for (U32 at = warmRounds; at < warmRounds + rounds; ++at) round(at);
    bytesPerRound.push_back(double(bytesAsked.load() - before) / rounds);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    partChain(source);
  }
  EXPECT_LE(bytesPerRound[1], bytesPerRound[0] + 64) << "bytes a round beside 1,000 and 50,000 groups";
}

// A large kept ring names a third's top more times than a group names of what it holds beyond it, and each of many
// of its members names a small kept ring of its own, each of which names that top too; then a third ring and the large
// one come to name each other, a join that only a walk tells. The walk comes to each small ring, a group after another,
// and takes it in: its lists grow by a factor each time that they must grow, so that the bytes that the turn asks for
// are the same for each copy that it walks, beside a hundred small rings as beside a thousand.
TEST_P(CollectorRoom, AWalkThatComesToManySmallGroupsTakesTheSameRoomForEachCopy) {
#ifdef KIV_CHECK_INVARIANTS
  GTEST_SKIP() << "the checks of the sanitized build take room of their own in each turn";
#endif
  if (!counting) GTEST_SKIP() << "the sanitizer's allocator gives no count of its calls";
  constexpr U32 ring = 100, smallRing = 4, manyNames = 20, joins = 50;
  std::vector<double> bytesPerCopy;
  for (U32 const rings : {100U, 1'000U}) {
    std::vector<Fru::Bogon::Ptr> const sources{bogonOf(ring, true), bogonOf(ring + rings, true), bogonOf(ring, true)};
    std::vector<Fru::Bogon::Ptr> smallSources;
    for (U32 at = 0; at < rings; ++at) smallSources.push_back(bogonOf(smallRing, true));
    std::vector<Fru::Bogon::Ptr> kept, small;
    for (auto const& source : sources) kept.push_back(keep(source, access()));
    for (auto const& source : smallSources) small.push_back(keep(source, access()));
    EventLoop::runUntilIdle();
    auto const& [top, large, third] = std::tie(kept[0], kept[1], kept[2]);
    for (U32 id = 0; id < manyNames; ++id) large->connectionHack(id)->associatedEntityIs(top);
    for (U32 at = 0; at < rings; ++at) {
      large->connectionHack(ring + at)->associatedEntityIs(small[at]);
      small[at]->connectionHack(0)->associatedEntityIs(top);
    }
    EventLoop::runUntilIdle();
    U64 const before = bytesAsked.load(), walked = NboAttrLog::collectorWork().walked;
    third->connectionHack(joins)->associatedEntityIs(large);
    EventLoop::runOnce();
    large->connectionHack(joins)->associatedEntityIs(third);
    EventLoop::runOnce();
    U64 const copies = NboAttrLog::collectorWork().walked - walked;
    EXPECT_GE(copies, rings * smallRing) << rings << " small rings";
    bytesPerCopy.push_back(double(bytesAsked.load() - before) / double(copies));
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    kept.clear();
    small.clear();
    EventLoop::runUntilIdle();
    for (auto const& source : sources) partBogon(source);
    for (auto const& source : smallSources) partBogon(source);
  }
  EXPECT_LE(bytesPerCopy[1], 1.5 * bytesPerCopy[0]) << "bytes for each copy walked beside 100 and 1,000 small rings";
}

INSTANTIATE_TEST_SUITE_P(Mirror, CollectorRoom,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false}),
                         settingName);

} // namespace
