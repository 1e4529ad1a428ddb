// Every logged type, changed at random in one process, arrives whole in another: through a tiny socket, a reader that
// stalls, connections that are cut and made again, and a source that is killed and comes back anew.
//
// It reaches all attributes through the type tables alone, so it covers each type as soon as it is declared. It calls
// no procedure and reads no attribute that is not logged, for some of those reach for hardware.
#include <Kiv/Kiv.h>
#include <tests/support/Mirror.h>
#include <tests/support/RandomChanges.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace Kiv;
using namespace Support;

constexpr U32 bufferSize = 4096;
constexpr U32 rounds = 16;
constexpr U32 changesPerRound = 400;

/// Logged types that an agent makes. Reactors act on the machine, and are left out.
std::vector<KivType const*> loggedTypes() {
  kivInitZoo();
  auto types = KivType::typeNodes();
  std::erase_if(
      types, [](KivType const* type) { return !type->isEntity() || !type->spec().logged || !type->spec().construct; });
  return types;
}

class RandomRun {
public:
  explicit RandomRun(U32 seed) : changes_(seed, 3 * bufferSize) {}

  /// One entity of each logged type, and a directory that adopts at random.
  std::vector<Entity::Ptr> build() {
    std::vector<Entity::Ptr> tops{make<Dir>("top")};
    for (KivType const* type : loggedTypes()) {
      std::string const name = format("top%zu", tops.size()).stdString();
      std::size_t const before = tops.size();
      // Some constructors refuse what chance gives them.
      for (U32 attempt = 0; attempt < 16 && tops.size() == before; ++attempt) {
        try {
          std::vector<Any> values = changes_.arguments(type->parameters(), {}, name);
          tops.push_back(type->spec().construct(nullptr, values.data()).as<Entity::Ptr>());
        } catch (Exception const&) { // NOLINT(bugprone-empty-catch)
        }
      }
    }
    tops_ = tops;
    return tops;
  }

  /// For changes other than those that another run of the seed makes.
  void reseed(U32 seed) { changes_.reseed(seed); }

  void change() {
    auto const pool = membersOf(tops_);
    try {
      changes_.change(*pool[changes_.below(pool.size())], pool);
    } catch (Exception const&) { // NOLINT(bugprone-empty-catch): a setter may refuse what chance gives it.
    }
  }

private:
  RandomChanges changes_;
  std::vector<Entity::Ptr> tops_;
};

U32 chosenSeed() {
  char const* given = std::getenv("MIRROR_SEED");
  return given ? std::strtoul(given, nullptr, 0) : static_cast<U32>(std::time(nullptr)) ^ ::getpid();
}

/// Builds the trees of the seed and offers them; signals how many there are.
std::vector<Entity::Ptr> offerAll(PeerProcess& test, RandomRun& run, Access access) {
  auto const tops = run.build();
  for (U32 i = 0; i < tops.size(); ++i) test.connection().offerIs(format("tree%u", i), tops[i], access);
  test.signal(std::to_string(tops.size()));
  return tops;
}

/// Mounts as many trees as the other process has signalled.
std::vector<Ptr<Mount>> mountAll(PeerProcess& peer, Access access) {
  U32 const trees = std::stoul(peer.await());
  EXPECT_EQ(trees, 1 + loggedTypes().size()) << "a logged type could not be made";
  std::vector<Ptr<Mount>> mounts;
  for (U32 i = 0; i < trees; ++i) mounts.push_back(peer.connection().mountIs(format("tree%u", i), access));
  return mounts;
}

bool synchronized(std::vector<Ptr<Mount>> const& mounts) {
  return std::ranges::all_of(mounts, [](auto const& mount) { return mount->synchronized(); });
}

std::string describeMirrors(std::vector<Ptr<Mount>> const& mounts) {
  std::vector<Entity::Ptr> tops;
  for (auto const& mount : mounts) tops.push_back(mount->entity());
  return describe(tops);
}

/// What a random run leaves behind is kept alive as it should be: entities that name each other or themselves, and
/// entities that it has made nondestructing. So what these tests allocate is not searched for leaks; the others are.
class Mirror : public testing::TestWithParam<Access> {
#ifdef __SANITIZE_ADDRESS__
  __lsan::ScopedDisabler const keptAliveOnPurpose_;
#endif
};

TEST_P(Mirror, EveryLoggedTypeArrivesAsItIsAfterARandomRun) {
  Access const access = GetParam();
  U32 const seed = chosenSeed();
  SCOPED_TRACE(format("seed %u; run again with MIRROR_SEED=%u", seed, seed).stdString());
  std::vector<std::array<OwnedFd, 2>> spares;
  for (U32 round = 0; round < rounds; ++round) spares.push_back(socketPair(true));

  PeerProcess peer(
      [&](PeerProcess& test) {
        for (auto& spare : spares) spare[0] = {};
        RandomRun run(seed);
        auto const tops = offerAll(test, run, access);
        std::mt19937 cuts(seed);
        for (U32 round = 0; test.await() == "go on"; ++round) {
          for (U32 i = 0; i < changesPerRound; ++i) {
            run.change();
            if (cuts() % 16 == 0) EventLoop::runOnce();
          }
          bool const cut = round == rounds / 2 || cuts() % 4 == 0;
          if (cut) test.connection().socketIs(std::move(spares[round][1]));
          test.signal(cut ? "cut" : "");
        }
        EXPECT_TRUE(eventually([&] { return test.connection().idle(); }));
        test.signal(describe(tops));
      },
      bufferSize);
  for (auto& spare : spares) spare[1] = {};
  auto const mounts = mountAll(peer, access);
  ASSERT_TRUE(eventually([&] { return synchronized(mounts); }));

  std::mt19937 stalls(seed + 1);
  for (U32 round = 0; round < rounds; ++round) {
    peer.signal("go on");
    // Meanwhile the writer goes on alone.
    if (stalls() % 2 == 0) ::usleep(20000);
    if (peer.await() == "cut") peer.connection().socketIs(std::move(spares[round][0]));
  }
  peer.signal("end");
  std::string const source = peer.await();
  eventually([&] { return describeMirrors(mounts) == source; });
  EXPECT_EQ(describeMirrors(mounts), source);
  EXPECT_EQ(peer.connection().error(), "");
  EXPECT_TRUE(peer.finish());
}

// The source dies in the middle of its changes, with whatever it was sending cut off anywhere. Another process builds
// the same trees anew and changes them otherwise; the mounts that outlived the first go on over a socket to it, and
// become what it holds.
TEST_P(Mirror, EveryLoggedTypeArrivesAsItIsFromASourceThatIsKilledAndMadeAgain) {
  Access const access = GetParam();
  U32 const seed = chosenSeed();
  SCOPED_TRACE(format("seed %u; run again with MIRROR_SEED=%u", seed, seed).stdString());
  std::mt19937 plan(seed + 2);
  U32 const killedAfter = plan() % (rounds * changesPerRound / 2);
  U32 const changesOfTheNext = plan() % (rounds * changesPerRound / 2);

  PeerProcess first(
      [&](PeerProcess& test) {
        RandomRun run(seed);
        offerAll(test, run, access);
        test.await();
        std::mt19937 pauses(seed);
        for (U32 i = 0; i < killedAfter; ++i) {
          run.change();
          if (pauses() % 16 == 0) EventLoop::runOnce();
        }
        ::raise(SIGKILL);
      },
      bufferSize);
  auto const mounts = mountAll(first, access);
  ASSERT_TRUE(eventually([&] { return synchronized(mounts); }));
  first.signal();
  // Until it has died: meanwhile this end takes in what it sent.
  EXPECT_FALSE(first.finish());

  PeerProcess next(
      [&](PeerProcess& test) {
        // This process began as a copy of the surviving end, whose connection must be left alone here.
        first.connection().socketIs({});
        RandomRun run(seed);
        auto const tops = offerAll(test, run, access);
        run.reseed(seed + 3);
        std::mt19937 pauses(seed + 3);
        for (U32 i = 0; i < changesOfTheNext; ++i) {
          run.change();
          if (pauses() % 16 == 0) EventLoop::runOnce();
        }
        EXPECT_TRUE(eventually([&] { return test.connection().idle(); }));
        test.signal(describe(tops));
      },
      bufferSize);
  EXPECT_EQ(std::stoul(next.await()), mounts.size());
  first.connection().socketIs(next.takeSocket());
  std::string const source = next.await();
  // Until the new source's whole state has arrived, what the first left may still show.
  eventually([&] { return synchronized(mounts) && describeMirrors(mounts) == source; });
  EXPECT_TRUE(synchronized(mounts));
  EXPECT_EQ(describeMirrors(mounts), source);
  EXPECT_EQ(first.connection().error(), "");
  EXPECT_TRUE(next.finish());
}

INSTANTIATE_TEST_SUITE_P(Mounted, Mirror, testing::Values(Access::readOnly, Access::writable),
                         [](auto const& info) { return info.param == Access::readOnly ? "ReadOnly" : "Writable"; });

} // namespace
