// Weak pointers that threads lock while another lets go of the last strong reference: each lock gives null or an object
// that lives, whole, until it is let go of, and each object ends once.
#include <tests/Kiv/object/Spy.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr U32 lockers = 6;
/// How often a thread locks in a round at most: far more than it takes the release to come, but a bound, so that the
/// object ends once the threads are done even if locks kept it alive until then.
constexpr U32 mostLocks = 20'000;

/// How many rounds a test runs: FRU_LOAD_ROUNDS, for a longer run by hand, or `rounds`.
U32 loadRounds(U32 rounds) {
  char const* const given = std::getenv("FRU_LOAD_ROUNDS");
  return given ? static_cast<U32>(std::strtoul(given, nullptr, 10)) : rounds;
}

/// An animal that counts how often it begins to end and how often it is destroyed.
class Probe : public Zoo::Animal {
public:
  struct Counts {
    std::atomic<U32> heard = 0;
    std::atomic<U32> destroyed = 0;
  };

  Probe(U32 round, Counts& counts) : Animal(Kiv::format("a%u", round), Zoo::meat, nullptr), counts_(counts) {
    age_ = round;
    story_ = Kiv::format("story %u", round);
  }
  ~Probe() override { ++counts_.destroyed; }

  void zeroReferencesIs(bool last) override {
    ++counts_.heard;
    Animal::zeroReferencesIs(last);
  }

  /// What a locked pointer must read: anything else is an object that has ended, or is ending.
  bool readsRight(U32 round) const {
    return age() == round && name() == Kiv::format("a%u", round) && story() == Kiv::format("story %u", round);
  }

private:
  Counts& counts_;
};

/// A weak notifiee that counts the ends that it hears of, on whatever thread.
class EndCount : public Zoo::Animal::NotifieeConst {
public:
  EndCount() { isWeakReferenceIs(true); }
  void onZeroReferences() override { ++heard; }
  std::atomic<U32> heard = 0;
};

class SharedWeakPointers : public testing::Test {
protected:
  void SetUp() override {
    Zoo::Animal::_fwkType();
    Kiv::typeOf<Kiv::Name>();
    // Before any other thread sees an object, and on until they have all gone.
    Kiv::VFPtrInterface::enableThreadSafePointers = true;
    before_ = Kiv::VFPtrInterface::liveObjects();
  }
  void TearDown() override {
    EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), before_);
    Kiv::VFPtrInterface::enableThreadSafePointers = false;
  }

private:
  U32 before_ = 0;
};

// Each round, threads lock weak pointers to a fresh object as fast as they can while another thread lets go of the one
// strong reference, at a point that moves from round to round. A lock gives a live object, whose fields read as they
// were made, until the first gives null, and null from then on; the object hears of its end once, is destroyed once,
// and leaves nothing.
TEST_F(SharedWeakPointers, ALockGivesNullOrALiveObjectAndTheObjectEndsOnce) {
  struct Case {
    char const* name;
    /// A weak notifiee hears of the end, besides the object itself.
    bool observed;
  };
  // A case that fails stops there, and the next one runs all the same.
  auto const race = [&](Case const& c) {
    SCOPED_TRACE(c.name);
    U32 const rounds = loadRounds(500);
    for (U32 round = 1; round <= rounds; ++round) {
      U32 const before = Kiv::VFPtrInterface::liveObjects();
      Probe::Counts counts;
      auto const count = c.observed ? Kiv::make<EndCount>() : nullptr;
      Kiv::Ptr<Probe> object = Kiv::make<Probe>(round, counts);
      if (count) count->notifierIs(object);
      Kiv::WeakPtr<Probe> weak = object;
      std::atomic<U32> wrong = 0, liveAfterNull = 0, nulls = 0;
      std::barrier start(lockers + 1);
      {
        std::vector<std::jthread> threads;
        for (U32 locker = 0; locker < lockers; ++locker) {
          threads.emplace_back([&, weak] {
            start.arrive_and_wait();
            for (U32 lock = 0; lock < mostLocks; ++lock) {
              Kiv::Ptr<Probe> const locked = weak.lock();
              if (!locked) {
                ++nulls;
                liveAfterNull += bool(weak.lock());
                return;
              }
              wrong += !locked->readsRight(round);
            }
          });
        }
        threads.emplace_back([&, object = std::move(object)]() mutable {
          start.arrive_and_wait();
          for (U32 lock = 0; lock < round % 32; ++lock) wrong += !weak.lock()->readsRight(round);
          object = nullptr;
        });
      }
      ASSERT_EQ(wrong, 0U) << "round " << round;
      ASSERT_EQ(liveAfterNull, 0U) << "round " << round;
      ASSERT_FALSE(weak.lock()) << "round " << round;
      ASSERT_EQ(counts.heard, 1U) << "round " << round << ", " << nulls << " threads saw it gone";
      ASSERT_EQ(counts.destroyed, 1U) << "round " << round;
      if (count) {
        ASSERT_EQ(count->heard, 1U) << "round " << round;
      }
      weak = {}; // With the anchor that it shares.
      ASSERT_EQ(Kiv::VFPtrInterface::liveObjects(), before + bool(count)) << "round " << round;
    }
  };
  for (Case const& c : {Case{"without a notifiee", false}, Case{"with a weak notifiee", true}}) race(c);
}

} // namespace
