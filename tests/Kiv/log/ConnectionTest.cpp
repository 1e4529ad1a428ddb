// Offering and mounting trees.
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

namespace {

using namespace Kiv;
using namespace Support;
using namespace Zoo;

TEST(Connection, ATreeArrivesInAnotherProcessUnderTheSameFullNames) {
  PeerProcess peer([](PeerProcess& test) {
    auto const zoo = globalDir()->subdirIs("system")->subdirIs("zoo");
    zoo->subdirIs("north")->entryIs("park", "Zoo::Park");
    auto const park = zoo->entity<Park>("north/park");
    park->animalIs("leo", meat, nullptr)->storyIs(std::string(200000, 'x'));
    test.connection().offerIs("zoo", zoo, Access::writable);
    EXPECT_TRUE(eventually([&] { return !park->animal("leo"); }));
    zoo->entityPtrDel("north");
  });

  auto const system = globalDir()->subdirIs("system");
  mounted(peer.connection(), "zoo", Access::writable, system);
  auto const park = dynamicCast<Park>(entity("/system/zoo/north/park"));
  ASSERT_TRUE(park);
  EXPECT_EQ(park->animal("leo")->story().size(), 200000U);
  EXPECT_EQ(system->entry("zoo")->state(), DirEntry::synchronized_);

  park->animalDel("leo");
  EXPECT_TRUE(eventually([] { return !entity("/system/zoo/north"); }));
  EXPECT_TRUE(peer.finish());
  globalDir()->subdirDel("system");
}

TEST(Connection, AMirrorThatMovesAnotherOfferedTopIntoItsTreeIsPutRight) {
  MirroredPair pair;
  auto const dir = make<Dir>("dir");
  auto const park = parkFactory("park");
  auto const dirMirror = pair.mirror(dir, Access::writable);
  auto const parkMirror = pair.mirror(park, Access::writable);

  dirMirror->entityRefIs(parkMirror);
  pair.settle();
  EXPECT_FALSE(dir->entityRef("park"));
  EXPECT_FALSE(dirMirror->entityRef("park"));
  EXPECT_EQ(describe({dirMirror, parkMirror}), describe({dir, park}));
}

// A creator that was given a held key once pushed the member out unheard: the mirror kept the old member, while the
// new one's changes went nowhere. Refused at either end, it leaves both alike, and the member goes on being mirrored.
TEST(Connection, ACreatorThatIsGivenAHeldKeyLeavesSourceAndMirrorAlike) {
  for (bool const atTheMirror : {false, true}) {
    SCOPED_TRACE(atTheMirror ? "at the mirror" : "at the source");
    MirroredPair pair;
    auto const park = parkFactory("park");
    auto const gate = park->gateIs(7);
    park->priceIs("adult", 9);
    auto const mirror = pair.mirror(park, Access::writable);
    auto const& creator = atTheMirror ? mirror : park;

    EXPECT_RAISES(creator->newGate(7), NameInUseException,
                  "Creating another entity with name 7 in Zoo::Park::gate not allowed");
    EXPECT_RAISES(creator->newPrice("adult", 1), NameInUseException,
                  "Creating another entry with key 'adult' in Zoo::Park::price not allowed");
    gate->lockedIs(true);
    park->priceIs("adult", 5);
    pair.settle();
    EXPECT_EQ(describe({mirror}), describe({park}));
    ASSERT_TRUE(mirror->gate(7));
    EXPECT_TRUE(mirror->gate(7)->locked());
  }
}

// A source may mark what it offers non-destructing. That is its own affair: a peer that mounts the tree again and
// again, as a monitor does, must not keep a copy from each time. The copy reads the source's flag while it is mounted,
// and is freed once nothing here holds it.
TEST(Connection, AMirrorLetsGoOfWhatTheSourceMarksNonDestructing) {
  for (char const* const marked : {"", "dir", "dir/device"}) {
    SCOPED_TRACE(*marked ? marked : "the top");
    auto const card = make<Dir>("card");
    card->subdirIs("dir")->entityRefIs(keeperFactory("device"));
    card->entity(marked)->isNondestructingIs(true);
    auto const mountOnce = [&] {
      MirroredPair pair;
      auto const mirror = pair.mirror(card);
      ASSERT_TRUE(mirror->entity("dir/device"));
      EXPECT_TRUE(mirror->entity(marked)->isNondestructing());
    };
    // The first connection makes what the process keeps for good.
    mountOnce();
    U32 const before = VFPtrInterface::liveObjects();
    for (U32 round = 0; round < 200 && !testing::Test::HasFailure(); ++round) mountOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    card->entity(marked)->isNondestructingIs(false);
  }
}

// What this end's code sets the copy's flag to is this end's word, whenever it sets it: also from a hook that hears the
// source's change as the log applies it. A copy that it marks so outlives the mount, and one that it never marks goes
// with it, whatever the source says.
TEST(Connection, ACopyThatThisEndMarksNonDestructingOutlivesTheMountWhereverItIsMarked) {
  class Hook : public PtrInterface::NotifieeConst {
  public:
    std::function<void()> heard;
    void onIsNondestructing() override { heard(); }
  };
  enum Marked { never, inTheHook, afterwards };
  for (Access const access : {Access::writable, Access::readOnly}) {
    for (bool const sourceMarks : {true, false}) {
      for (Marked const marked : {never, inTheHook, afterwards}) {
        SCOPED_TRACE(testing::Message() << (access == Access::writable ? "writable" : "read-only") << ", source "
                                        << (sourceMarks ? "sets" : "clears") << ", marked " << int(marked));
        auto const card = make<Dir>("card");
        auto const device = keeperFactory("device");
        card->entityRefIs(device);
        device->isNondestructingIs(!sourceMarks);
        WeakPtr<Entity> kept;
        testing::internal::CaptureStderr();
        {
          MirroredPair pair;
          auto const copy = pair.mirror(card, access)->entity("device");
          ASSERT_TRUE(copy);
          auto const hook = make<Hook>();
          hook->heard = [&] {
            if (marked == inTheHook) copy->isNondestructingIs(true);
          };
          hook->notifierIs(copy);
          device->isNondestructingIs(sourceMarks);
          pair.settle();
          if (marked == afterwards) copy->isNondestructingIs(true);
          pair.settle();
          EXPECT_EQ(copy->isNondestructing(), marked != never || sourceMarks);
          bool const writesBack = marked != never && access == Access::writable;
          EXPECT_EQ(device->isNondestructing(), writesBack || sourceMarks);
          kept = copy;
          hook->notifierIs(nullptr);
        }
        // Even a read-only mirror takes the flag as this end's word, without complaint.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(kept.ptr() != nullptr, marked != never);
        if (auto const copy = kept.lock()) copy->isNondestructingIs(false);
        EXPECT_FALSE(kept.ptr());
        device->isNondestructingIs(false);
      }
    }
  }
}

} // namespace
