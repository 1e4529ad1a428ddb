// Weak pointers to the copies of an ended mount, locked on threads while another lets go of the last references from
// this end's code and the event loop lets go of what only the copies hold: a lock gives null or a copy that stays whole
// until it is let go of, and each copy ends once.
#include <Fru/Fru.h>
#include <Kiv/Kiv.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Fru::ConnectionEndpoint;

constexpr U32 lockers = 6;
/// How many passes over the weak pointers each thread makes in a round at most, one more share for each: copies that
/// name each other end only once a look finds none held, so locks may keep them until the threads are done, and then
/// the last of them still locks as the look ends them.
constexpr U32 passesPerLocker = 40;

/// The endpoints of a source, numbered from 1, and what each names: 0 for nothing.
struct Shape {
  char const* name;
  U32 endpoints;
  U32 (*names)(U32 id);
  /// How many rounds it takes: a large shape takes fewer, each of which costs as much as several of a small one.
  U32 rounds;
};

/// 1, 2 and 3 name each other in a ring, 4 names itself, 5 names nothing: a look walks few copies.
Shape const kin{"a ring, a loop and a loner", 5, [](U32 id) { return id <= 3 ? id % 3 + 1 : id == 4 ? 4U : 0U; }, 250};
/// So many in one ring that a look walks many, and groups them as one component, whose takes and releases the threads
/// tell.
Shape const ring{"a long ring", 40, [](U32 id) { return id % 40 + 1; }, 100};

/// The sanitized builds run each round many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr U32 buildSlowness = 10;
#else
constexpr U32 buildSlowness = 1;
#endif

/// How many rounds a test under load runs: FRU_LOAD_ROUNDS, for a longer run by hand, or `rounds`, fewer in a sanitized
/// build.
U32 loadRounds(U32 rounds) {
  char const* const given = std::getenv("FRU_LOAD_ROUNDS");
  return given ? static_cast<U32>(std::strtoul(given, nullptr, 10)) : (rounds + buildSlowness - 1) / buildSlowness;
}

/// A weak notifiee that counts the ends that it hears of, on whatever thread.
class EndCount : public ConnectionEndpoint::NotifieeConst {
public:
  EndCount() { isWeakReferenceIs(true); }
  void onZeroReferences() override { ++heard; }
  std::atomic<U32> heard = 0;
};

/// Whether a locked copy reads as its source was made: anything else has ended, or is being emptied.
bool readsRight(Shape const& shape, ConnectionEndpoint const& copy, U32 id) {
  if (copy.id() != id) return false;
  ConnectionEndpoint::PtrConst const other = copy.otherEndpoint();
  return shape.names(id) == 0 ? !other : other && other->id() == shape.names(id);
}

/// Gives the source the shape, or takes it apart again.
void shapeIs(Fru::Bogon& bogon, Shape const& shape, bool linked) {
  for (U32 id = 1; id <= shape.endpoints; ++id) bogon.connectionHackIs(id);
  for (U32 id = 1; id <= shape.endpoints; ++id) {
    if (shape.names(id))
      bogon.connectionHack(id)->otherEndpointIs(linked ? bogon.connectionHack(shape.names(id)) : nullptr);
  }
}

class SharedCopies : public testing::TestWithParam<Access> {
protected:
  void TearDown() override {
    VFPtrInterface::enableThreadSafePointers = false;
    expectNoMiscountedCopies(log_);
  }

private:
  LogCapture log_;
};

// Each round mirrors the endpoints, keeps a strong and a weak pointer to each copy, with a weak notifiee, and ends the
// mount. Then threads lock the weak pointers over and over while another lets go of the strong ones, in an order of its
// own, and the event loop turns. Until a lock of a copy gives null it gives the copy whole, naming what its source
// names, and after that null; each copy hears of its end, again only where a lock saved it meanwhile, and all go.
TEST_P(SharedCopies, ALockGivesNullOrAWholeCopyAndEachCopyEndsOnce) {
  std::mt19937 random(11);
  struct Case {
    Shape const& shape;
    /// Whether threads share counts already while the mount is made, or only once it has ended.
    bool sharedBefore;
    /// Whether a notifiee hears of each copy's end, which has the log look at what the hooks may have kept.
    bool heard;
  };
  // A case that fails stops there, and the next one runs all the same.
  auto const race = [&](Case const& c) {
    SCOPED_TRACE(format("%s, threads share counts %s the mount, %s", c.shape.name, c.sharedBefore ? "before" : "after",
                        c.heard ? "heard" : "unheard"));
    auto const bogon = make<Fru::Bogon>("bogon");
    shapeIs(*bogon, c.shape, true);
    U32 const endpoints = c.shape.endpoints;
    U32 const rounds = loadRounds(c.shape.rounds);
    // The first round makes what the process keeps for good, such as the records of the types, and is not counted.
    for (U32 round = 0; round <= rounds; ++round) {
      U32 const before = VFPtrInterface::liveObjects();
      VFPtrInterface::enableThreadSafePointers = c.sharedBefore;
      std::vector<ConnectionEndpoint::Ptr> copies;
      std::vector<WeakPtr<ConnectionEndpoint>> weak;
      std::vector<Kiv::Ptr<EndCount>> counts;
      {
        MirroredPair pair;
        auto const mirror = pair.mirror(bogon, GetParam());
        for (U32 id = 1; id <= endpoints; ++id) {
          copies.push_back(mirror->connectionHack(id));
          weak.emplace_back(copies.back());
          if (!c.heard) continue;
          counts.push_back(make<EndCount>());
          counts.back()->notifierIs(copies.back());
        }
      }
      VFPtrInterface::enableThreadSafePointers = true;
      std::ranges::shuffle(copies, random);
      std::atomic<U32> wrong = 0, liveAfterNull = 0, done = 0;
      std::barrier start(lockers + 2);
      {
        std::vector<std::jthread> threads;
        for (U32 locker = 0; locker < lockers; ++locker) {
          threads.emplace_back([&, weak, passes = passesPerLocker * (locker + 1)] {
            start.arrive_and_wait();
            std::vector<bool> gone(endpoints);
            for (U32 pass = 0; pass < passes && std::ranges::count(gone, false) > 0; ++pass) {
              for (U32 at = 0; at < endpoints; ++at) {
                ConnectionEndpoint::PtrConst const locked = weak[at].lock();
                if (!locked) {
                  gone[at] = true;
                } else if (gone[at]) {
                  ++liveAfterNull;
                } else {
                  wrong += !readsRight(c.shape, *locked, at + 1);
                }
              }
            }
            ++done;
          });
        }
        threads.emplace_back([&, copies = std::move(copies)]() mutable {
          start.arrive_and_wait();
          for (auto& copy : copies) copy = nullptr;
          ++done;
        });
        start.arrive_and_wait();
        while (done < lockers + 1) EventLoop::runOnce(0.001);
      }
      ASSERT_EQ(wrong, 0U) << "round " << round;
      ASSERT_EQ(liveAfterNull, 0U) << "round " << round;
      if (round == 0) {
        EventLoop::runUntilIdle();
      } else {
        ASSERT_TRUE(eventually([&] {
          return std::ranges::none_of(weak, [](auto const& copy) { return bool(copy.lock()); });
        })) << "round "
            << round;
      }
      // A lock that holds a copy while its end decides saves it, and it hears again when it really ends.
      for (auto const& count : counts) ASSERT_GE(count->heard, 1U) << "round " << round;
      counts.clear();
      weak.clear(); // With the anchors that they share.
      if (round > 0) {
        ASSERT_TRUE(eventually([&] { return VFPtrInterface::liveObjects() == before; }))
            << "round " << round << ": " << VFPtrInterface::liveObjects() << " objects, " << before << " before";
      }
      VFPtrInterface::enableThreadSafePointers = false;
    }
    shapeIs(*bogon, c.shape, false);
  };
  for (Case const& c : {Case{kin, true, true}, Case{kin, false, true}, Case{kin, true, false}, Case{ring, true, true}})
    race(c);
}

INSTANTIATE_TEST_SUITE_P(Mirror, SharedCopies, testing::Values(Access::readOnly, Access::writable),
                         [](auto const& info) { return info.param == Access::readOnly ? "ReadOnly" : "Writable"; });

} // namespace
