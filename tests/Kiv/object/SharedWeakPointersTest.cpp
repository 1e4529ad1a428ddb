// Weak pointers that threads lock while another lets go of the last strong reference, or while the object hears of its
// end: each lock gives null or an object that lives, whole, until it is let go of; once null, null for good; and each
// object is destroyed once.
#include <tests/Kiv/object/Spy.h>
#include <tests/support/StoreWatcher.h>

#include <malloc.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's allocator, which stands in for the C library's, keeps its own count.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr U32 lockers = 6;
/// How often a thread locks in a round at most: far more than it takes the release to come, but a bound, so that the
/// object ends once the threads are done even if locks kept it alive until then.
constexpr U32 mostLocks = 20'000;

/// The sanitized builds run each round many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr U32 buildSlowness = 10;
#else
constexpr U32 buildSlowness = 1;
#endif

/// How many rounds a test runs: FRU_LOAD_ROUNDS, for a longer run by hand, or `rounds`, fewer in a sanitized build.
U32 loadRounds(U32 rounds) {
  char const* const given = std::getenv("FRU_LOAD_ROUNDS");
  return given ? static_cast<U32>(std::strtoul(given, nullptr, 10)) : (rounds + buildSlowness - 1) / buildSlowness;
}

/// An animal that counts how often it begins to end and how often it is destroyed.
class Probe : public Zoo::Animal {
public:
  struct Counts {
    std::atomic<U32> heard = 0;
    std::atomic<U32> destroyed = 0;
  };

  Probe(U32 round, Counts& counts, Zoo::Animal::Ptr const& mother = nullptr)
      : Animal(Kiv::format("a%u", round), Zoo::meat, mother), counts_(counts) {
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

/// What a thread's locks saw: a lock must give null or the object whole, and null for good once it has.
struct Sightings {
  std::atomic<U32> wrong = 0, liveAfterNull = 0, nulls = 0;

  /// Locks up to `most` times, until a lock gives null, and gives what it last held, if anything, for a moment.
  template <class T>
  void lockUntilNull(Kiv::WeakPtr<T> const& weak, U32 round, U32 most) {
    for (U32 lock = 0; lock < most; ++lock) {
      Kiv::Ptr<T> const locked = weak.lock();
      if (!locked) {
        ++nulls;
        liveAfterNull += bool(weak.lock());
        return;
      }
      wrong += !locked->readsRight(round);
    }
  }
};

// Each round, threads lock weak pointers to a fresh object as fast as they can while another thread lets go of the one
// strong reference, at a point that moves from round to round, and then locks too. A lock gives a live object, whose
// fields read as they were made, until the first gives null, and null from then on; the object is destroyed once, and
// leaves nothing. A lock that holds the object while its end decides saves it, and it hears again when it really ends:
// a notifiee hears as often as the object.
TEST_F(SharedWeakPointers, ALockGivesNullOrALiveObjectAndTheObjectEndsOnce) {
  struct Case {
    char const* name;
    /// A weak notifiee hears of the end, besides the object itself.
    bool observed;
  };
  // A case that fails stops there, and the next one runs all the same.
  auto const race = [&](Case const& c) {
    SCOPED_TRACE(c.name);
    // The lockers' own holds mostly keep the object until they are done, so that a round costs each of them up to
    // `mostLocks` locks: 200 rounds still let go at each of the 32 points six times.
    U32 const rounds = loadRounds(200);
    for (U32 round = 1; round <= rounds; ++round) {
      U32 const before = Kiv::VFPtrInterface::liveObjects();
      Probe::Counts counts;
      auto const count = c.observed ? Kiv::make<EndCount>() : nullptr;
      Kiv::Ptr<Probe> object = Kiv::make<Probe>(round, counts);
      if (count) count->notifierIs(object);
      Kiv::WeakPtr<Probe> weak = object;
      Sightings seen;
      std::barrier start(lockers + 1);
      {
        std::vector<std::jthread> threads;
        for (U32 locker = 0; locker < lockers; ++locker) {
          threads.emplace_back([&, weak] {
            start.arrive_and_wait();
            seen.lockUntilNull(weak, round, mostLocks);
          });
        }
        threads.emplace_back([&, object = std::move(object)]() mutable {
          start.arrive_and_wait();
          // A wait that moves the release from round to round.
          for (U32 lock = 0; lock < round % 32; ++lock) Kiv::Ptr<Probe> const forAMoment = weak;
          object = nullptr;
          seen.lockUntilNull(weak, round, mostLocks);
        });
      }
      ASSERT_EQ(seen.wrong, 0U) << "round " << round;
      ASSERT_EQ(seen.liveAfterNull, 0U) << "round " << round;
      ASSERT_FALSE(weak.lock()) << "round " << round;
      ASSERT_EQ(counts.destroyed, 1U) << "round " << round;
      ASSERT_GE(counts.heard, 1U) << "round " << round << ", " << seen.nulls << " threads saw it gone";
      if (count) {
        ASSERT_EQ(count->heard, counts.heard) << "round " << round;
      }
      weak = {}; // With the anchor that it shares.
      ASSERT_EQ(Kiv::VFPtrInterface::liveObjects(), before + bool(count)) << "round " << round;
    }
  };
  for (Case const& c : {Case{"without a notifiee", false}, Case{"with a weak notifiee", true}}) race(c);
}

/// A weak notifiee whose hook makes weak pointers to the object as it hears, hands them to other threads, and may lock
/// one and keep what it gives.
class WeakMaker : public Zoo::Animal::NotifieeConst {
public:
  explicit WeakMaker(bool keeps) : keeps_(keeps) { isWeakReferenceIs(true); }
  void onZeroReferences() override {
    // Only its first hearing makes one: the threads lock that one until it gives null.
    if (handed.load()) return;
    auto* const weak = new Kiv::WeakPtr<Probe>(Kiv::Ptr<Probe>::unchecked(notifier()));
    handed.store(weak);
    handed.notify_all();
    if (keeps_) kept = weak->lock();
  }
  std::atomic<Kiv::WeakPtr<Probe>*> handed = nullptr;
  Kiv::Ptr<Probe> kept;

private:
  bool const keeps_;
};

// A hook makes the first weak pointer to its object as the object hears of its end, and threads lock it at once; the
// hook may keep what it locks, and so save the object, which the test lets go of once the threads are done. Whatever
// the threads lock is whole until they let go of it, a lock that gives null gives null for good, and the object is
// destroyed once, whether its end is decided while a thread holds it or not.
TEST_F(SharedWeakPointers, AWeakPointerThatAHookMakesIsLockedSafelyOnOtherThreads) {
  struct Case {
    char const* name;
    bool keeps;
  };
  for (Case const& c : {Case{"the hook lets go", false}, Case{"the hook keeps what it locks", true}}) {
    SCOPED_TRACE(c.name);
    U32 const rounds = loadRounds(200);
    for (U32 round = 1; round <= rounds; ++round) {
      Probe::Counts counts;
      auto const maker = Kiv::make<WeakMaker>(c.keeps);
      Kiv::Ptr<Probe> object = Kiv::make<Probe>(round, counts);
      maker->notifierIs(object);
      Sightings seen;
      {
        std::vector<std::jthread> threads;
        for (U32 locker = 0; locker < lockers; ++locker) {
          threads.emplace_back([&] {
            maker->handed.wait(nullptr);
            seen.lockUntilNull(*maker->handed.load(), round, mostLocks / 10);
          });
        }
        object = nullptr;
      }
      maker->kept = nullptr;
      std::unique_ptr<Kiv::WeakPtr<Probe>> const weak(maker->handed.load());
      ASSERT_EQ(seen.wrong, 0U) << "round " << round;
      ASSERT_EQ(seen.liveAfterNull, 0U) << "round " << round;
      ASSERT_FALSE(weak->lock()) << "round " << round;
      ASSERT_EQ(counts.destroyed, 1U) << "round " << round;
      ASSERT_GE(counts.heard, 1U + c.keeps) << "round " << round;
    }
  }
}

/// A weak notifiee that keeps its notifier as it first hears of the end, and so saves it.
class Saver : public Zoo::Animal::NotifieeConst {
public:
  Saver() { isWeakReferenceIs(true); }
  void onZeroReferences() override {
    if (!std::exchange(saved_, true)) kept = Kiv::Ptr<Probe>::unchecked(notifier());
  }
  Kiv::Ptr<Probe> kept;

private:
  bool saved_ = false;
};

// Threads lock a weak pointer while another lets go of the last reference, and a hook saves the object. A lock that
// gave null gives null for good, although the object lives on; a weak pointer made from it then reaches it, and it is
// destroyed once the hook's hold goes.
TEST_F(SharedWeakPointers, ALockThatGaveNullGivesNullForGoodThoughAHookSavesTheObject) {
  U32 const rounds = loadRounds(300);
  for (U32 round = 1; round <= rounds; ++round) {
    Probe::Counts counts;
    auto const saver = Kiv::make<Saver>();
    Kiv::Ptr<Probe> object = Kiv::make<Probe>(round, counts);
    saver->notifierIs(object);
    Kiv::WeakPtr<Probe> const weak = object;
    Sightings seen;
    std::barrier start(lockers + 1);
    {
      std::vector<std::jthread> threads;
      for (U32 locker = 0; locker < lockers; ++locker) {
        threads.emplace_back([&] {
          start.arrive_and_wait();
          seen.lockUntilNull(weak, round, round % 2 ? 200 : 2'000);
        });
      }
      start.arrive_and_wait();
      for (U32 wait = 0; wait < round % 16; ++wait) Kiv::Ptr<Probe> const forAMoment = weak;
      object = nullptr;
    }
    ASSERT_TRUE(saver->kept) << "round " << round;
    ASSERT_EQ(seen.wrong, 0U) << "round " << round;
    ASSERT_EQ(seen.liveAfterNull, 0U) << "round " << round;
    if (seen.nulls > 0) {
      ASSERT_FALSE(weak.lock()) << "round " << round;
    }
    ASSERT_EQ(Kiv::WeakPtr<Probe>(saver->kept).lock(), saver->kept) << "round " << round;
    ASSERT_EQ(counts.destroyed, 0U) << "round " << round;
    saver->kept = nullptr;
    ASSERT_FALSE(weak.lock()) << "round " << round;
    ASSERT_EQ(counts.destroyed, 1U) << "round " << round;
  }
}

// A chain far longer than the ends that a thread keeps under way names each member's mother, and only its last member
// is held; threads lock weak pointers to every member while another lets go of it. Members whose ends are put off until
// those under way are over are locked meanwhile too. Each lock gives null or a whole member, null for good, and every
// member is destroyed once.
TEST_F(SharedWeakPointers, ThreadsLockTheMembersOfALongChainAsItEnds) {
  U32 const length = 300;
  U32 const rounds = loadRounds(40);
  for (U32 round = 1; round <= rounds; ++round) {
    Probe::Counts counts;
    std::vector<Kiv::WeakPtr<Probe>> members;
    Kiv::Ptr<Probe> last;
    for (U32 i = 0; i < length; ++i) {
      last = Kiv::make<Probe>(round, counts, last);
      members.emplace_back(last);
    }
    Sightings seen;
    std::barrier start(lockers + 1);
    {
      std::vector<std::jthread> threads;
      for (U32 locker = 0; locker < lockers; ++locker) {
        threads.emplace_back([&, locker] {
          start.arrive_and_wait();
          // Each thread goes down the chain from a place of its own, as the ends come down it.
          std::vector<bool> gone(length);
          for (U32 pass = 0; pass < 20; ++pass) {
            for (U32 at = 0; at < length; ++at) {
              U32 const i = (at + locker * length / lockers) % length;
              Kiv::Ptr<Probe> const locked = members[i].lock();
              if (!locked) {
                gone[i] = true;
              } else {
                seen.liveAfterNull += gone[i];
                seen.wrong += !locked->readsRight(round);
              }
            }
          }
        });
      }
      start.arrive_and_wait();
      last = nullptr;
    }
    ASSERT_EQ(seen.wrong, 0U) << "round " << round;
    ASSERT_EQ(seen.liveAfterNull, 0U) << "round " << round;
    for (U32 i = 0; i < length; ++i) ASSERT_FALSE(members[i].lock()) << "round " << round << ", member " << i;
    ASSERT_EQ(counts.destroyed, length) << "round " << round;
  }
}

// A lock takes a reference as any other does, and so the watcher hears of it for a watched object, whether threads
// share counts or not: what it counts of the object's references stays right.
TEST_F(SharedWeakPointers, ALockOfAWatchedObjectIsToldAsATake) {
  struct Counting : Support::StoreWatcher {
    void handleTake(Kiv::PtrInterface const&) noexcept override { ++takes; }
    void handleRelease(Kiv::PtrInterface const&) noexcept override { ++releases; }
    U32 letGo(Kiv::PtrInterface const& copy) noexcept override {
      ++releases;
      return copy.kivReleaseReference();
    }
    U32 takes = 0, releases = 0;
  };
  auto const object = Zoo::animalFactory("watched", Zoo::meat, nullptr);
  Kiv::WeakPtr<Zoo::Animal> const weak(object);
  for (bool const shared : {false, true}) {
    SCOPED_TRACE(shared ? "while threads share counts" : "on one thread");
    Kiv::VFPtrInterface::enableThreadSafePointers = shared;
    Counting watcher;
    watcher.watch(*object);
    {
      auto const locked = weak.lock();
      EXPECT_TRUE(locked == object);
      EXPECT_EQ(watcher.takes, 1U);
    }
    EXPECT_EQ(watcher.releases, 1U);
  }
  Kiv::VFPtrInterface::enableThreadSafePointers = true;
}

/// What the allocator has handed out and not taken back.
std::size_t bytesInUse() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  auto const info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Objects end while weak pointers to them remain, which a lock on another thread may read through at that moment: the
// word of each outlives it, and the memory under it stays until its last weak pointer goes. Then all of it is given
// back, though no count of objects tells that it stayed.
TEST_F(SharedWeakPointers, WhatAnObjectThatEndedUnderWeakPointersLeftIsGivenBackOnceTheyGo) {
  constexpr U32 objects = 2000;
  auto const round = [] {
    std::vector<Kiv::WeakPtr<Zoo::Animal>> weak;
    weak.reserve(objects);
    for (U32 made = 0; made < objects; ++made) weak.emplace_back(newAnimal());
    for (auto const& each : weak) ASSERT_FALSE(each.lock());
  };
  // The first round leaves what the process keeps for good.
  round();
  std::size_t const before = bytesInUse();
  round();
  EXPECT_LE(bytesInUse(), before + objects * 4);
}

} // namespace
