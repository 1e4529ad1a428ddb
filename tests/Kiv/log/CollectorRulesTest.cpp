// The rules by which the copies' collector follows what this end's code does to kept copies: a reference of a copy to
// itself, a record that names another kept tree, a slot of an array of references, an entity that a kept directory
// adopts, and a copy kept by its nondestructing flag, set by this end's code or by a hook as the copy ends. Whatever
// the code writes, the counts stay exact, right after the write and after the next turn; what the code lets go of goes
// by the next turn, and what a flag keeps stays whole until the flag is cleared.
#include <Fru/Fru.h>
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <tests/support/KeptLayouts.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Fru::ConnectionEndpoint;
using Inventory::DependentDir;

class CollectorRules : public KeptCopiesFixture {};

/// The counts are exact wherever a write leaves them to stand; the check passes over a group that the next look walks
/// anew.
void checkNow() { EXPECT_NO_THROW(NboAttrLog::checkCopies()); }

/// The kept tops that a case writes: two directories of dependent sets, an aviary with the birds "a" and "b", and a
/// directory whose subdirectory "x" holds the keeper "k", beside an empty "y".
struct Kept {
  DependentDir::Ptr one, other;
  Zoo::Aviary::Ptr aviary;
  Dir::Ptr dir;
  /// A PCI device map of one device, and a card whose bus is linked both ways with its one device.
  Hardware::PciDeviceConfigDir::Ptr pci;
  Dir::Ptr card;
};

/// Writes of this end's own to kept copies, each followed by a turn of the loop.
struct Case {
  char const* name;
  std::vector<std::function<void(Kept& kept)>> writes;
};

void cutSet(Kept& kept) { kept.one->dependentSet(1)->providerIs(nullptr); }
void setNamesItself(Kept& kept) { kept.one->dependentSet(1)->providerIs(kept.one->dependentSet(1)); }
void otherNamesOne(Kept& kept) { kept.other->dependentSet(1)->providerIs(kept.one); }
void perchNamesAviary(Kept& kept) { kept.aviary->perchIs(0, kept.aviary); }
void oneNamesAviary(Kept& kept) { kept.one->dependentSet(1)->providerIs(kept.aviary); }
void bridgeLetsGoOfDevice(Kept& kept) { kept.pci->pciDeviceConfig("bridge")->childBusDel(deviceName(0)); }
Hardware::PciDeviceConfig::Ptr device(Kept& kept) { return kept.pci->pciDeviceConfig(deviceName(0)); }

TEST_P(CollectorRules, WritesKeepTheCountsExactAndWhatTheCodeLetsGoOfGoesByTheNextTurn) {
  Case const cases[] = {
      // A set that names nothing of its tree is a group of its own, whose storage then holds the set itself.
      {"a set alone in its group names itself, and then nothing",
       {cutSet, setNamesItself, [](Kept& kept) { kept.one->dependentSet(1)->providerIs(nullptr); }}},
      {"a set alone in its group names itself, and then its top",
       {cutSet, setNamesItself, [](Kept& kept) { kept.one->dependentSet(1)->providerIs(kept.one); }}},
      {"a top alone in its group names itself through a slot, which is cleared",
       {perchNamesAviary, [](Kept& kept) { kept.aviary->perchDel(0); }}},
      // The other tree names the first, which comes to hold a record that names the other: one cycle of both.
      {"a new record's key and value lie in a kept tree that names the record's",
       {otherNamesOne, [](Kept& kept) { kept.one->dependentSetMapIs(kept.other, kept.other->dependentSet(2)); }}},
      {"a new record's key lies in its own kept tree and its value in one that names it",
       {otherNamesOne, [](Kept& kept) { kept.one->dependentSetMapIs(kept.one, kept.other->dependentSet(2)); }}},
      // Slots of an array of references.
      {"a slot names its top", {perchNamesAviary}},
      {"a slot far beyond the array's end names its top", {[](Kept& kept) { kept.aviary->perchIs(9, kept.aviary); }}},
      {"a slot names a kept tree that names the slot's top",
       {oneNamesAviary, [](Kept& kept) { kept.aviary->perchIs(1, kept.one); }}},
      {"a slot that names its top comes to name a kept tree that names the top",
       {perchNamesAviary, oneNamesAviary, [](Kept& kept) { kept.aviary->perchIs(0, kept.one); }}},
      {"a slot names a bird of its top, which names the top, and then nothing",
       {[](Kept& kept) {
          kept.aviary->bird("a")->visitorIs(kept.aviary);
          kept.aviary->perchIs(2, kept.aviary->bird("a"));
        },
        [](Kept& kept) { kept.aviary->perchIs(2, nullptr); }}},
      {"five slots name a bird of their top, which names the top, and then one of them nothing",
       {[](Kept& kept) {
          kept.aviary->bird("a")->visitorIs(kept.aviary);
          for (U8 slot = 0; slot < 5; ++slot) kept.aviary->perchIs(slot, kept.aviary->bird("a"));
        },
        [](Kept& kept) { kept.aviary->perchIs(3, nullptr); }}},
      {"all slots are cleared at once",
       {perchNamesAviary, oneNamesAviary,
        [](Kept& kept) {
          kept.aviary->perchIs(4, kept.one);
          kept.aviary->perchDelAll();
        }}},
      // What a kept directory adopts, from another of its directories or from this end.
      {"a kept entity moves to another kept directory",
       {[](Kept& kept) { kept.dir->subdir("y")->entityPtrIs(kept.dir->subdir("x")->entityPtr("k")); }}},
      {"a kept subdirectory moves into another",
       {[](Kept& kept) { kept.dir->subdir("y")->entityPtrIs(kept.dir->subdir("x")); }}},
      {"a kept directory adopts an entity of this end's",
       {[](Kept& kept) { kept.dir->subdir("y")->entityPtrIs(make<Zoo::Keeper>("new")); }}},
      // Several members part from a group at once, one of them held by another that leaves.
      {"a set names the top of a kept card", {[](Kept& kept) { kept.one->dependentSet(1)->providerIs(kept.card); }}},
      {"the bridge of a kept map lets go of its only device", {bridgeLetsGoOfDevice}},
      // A member of a group that a write has made dirty lets go of what held it last.
      {"a device that its bridge let go of names itself, and then two of its entries trade what they name",
       {[](Kept& kept) {
          bridgeLetsGoOfDevice(kept);
          device(kept)->upstreamBusIs(2, device(kept));
        },
        [](Kept& kept) {
          device(kept)->upstreamBusIs(0, device(kept));
          device(kept)->upstreamBusIs(2, kept.pci->pciDeviceConfig("bridge"));
        }}},
  };
  auto const one = dependents(3);
  auto const other = dependents(3);
  auto const aviary = make<Zoo::Aviary>("aviary");
  aviary->birdIs("a", Zoo::meat, nullptr);
  aviary->birdIs("b", Zoo::plants, nullptr);
  auto const dir = make<Dir>("top");
  dir->subdirIs("x")->entityPtrIs(make<Zoo::Keeper>("k"));
  dir->subdirIs("y");
  auto const pci = pciMapOf(1);
  auto const card = busOf(1);
  for (Case const& row : cases) {
    SCOPED_TRACE(row.name);
    // The first pass makes what the process keeps for good, such as the anchors of weak pointers to the sources.
    for (U32 pass = 0; pass < 2; ++pass) {
      U32 const before = VFPtrInterface::liveObjects();
      Kept kept{keep(one, access()), keep(other, access()), keep(aviary, access()),
                keep(dir, access()), keep(pci, access()),   keep(card, access())};
      for (auto const& write : row.writes) {
        write(kept);
        checkNow();
        EventLoop::runOnce();
        checkNow();
      }
      kept = {};
      EventLoop::runOnce();
      if (pass > 0) {
        EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      }
    }
  }
  part(one);
  part(other);
  partPciMap(*pci);
  partBus(*card);
}

/// How the look comes to walk a kept ring whose top this end's code lets go of, while the code keeps one member by its
/// flag.
struct Walk {
  char const* name;
  /// Gives the ring's top, with the member at `kept` flagged.
  std::function<Fru::Bogon::Ptr(Fru::Bogon::Ptr const& source, U32 kept)> keepRing;
};

// A look that walks a kept ring, because its copies are new or because a write has made its group be grouped anew,
// keeps a member that this end keeps by its flag, and with it all that it reaches; once the flag is cleared, all goes.
TEST_P(CollectorRules, AMemberKeptByItsFlagStaysThroughALookThatWalksItsTree) {
  Walk const walks[] = {
      {"the copies are new",
       [](Fru::Bogon::Ptr const& source, U32 kept) {
         MirroredPair pair;
         auto const top = pair.mirror(source, access());
         top->connectionHack(kept)->isNondestructingIs(true);
         return top;
       }},
      {"a write makes the group be grouped anew",
       [](Fru::Bogon::Ptr const& source, U32 kept) {
         auto const top = keep(source, access());
         top->connectionHack(kept)->isNondestructingIs(true);
         top->connectionHackDel(kept + 10);
         return top;
       }},
  };
  auto const source = bogonOf(50, true);
  keep(source, access());
  EventLoop::runOnce();
  for (Walk const& walk : walks) {
    SCOPED_TRACE(walk.name);
    U32 const before = VFPtrInterface::liveObjects();
    WeakPtr<ConnectionEndpoint> member = walk.keepRing(source, 7)->connectionHack(7);
    EventLoop::runUntilIdle();
    ASSERT_TRUE(member.lock());
    ASSERT_TRUE(member.lock()->otherEndpoint());
    EXPECT_EQ(member.lock()->otherEndpoint()->id(), 8U);
    EXPECT_TRUE(member.lock()->associatedEntity());
    checkNow();
    member.lock()->isNondestructingIs(false);
    EventLoop::runOnce();
    EXPECT_FALSE(member.lock());
    member = {}; // Its anchor is an object too.
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  partBogon(source);
}

// A hook that hears of the end of a kept copy sets the copy's nondestructing flag: the copy stays whole, with what it
// names, whether it ends with the ring that it lies in or by its count once the code cuts it out of a tree; once the
// flag is cleared, it goes.
TEST_P(CollectorRules, AHookThatSetsItsCopysFlagAsItEndsKeepsIt) {
  auto const source = bogonOf(50, true);
  keep(source, access());
  EventLoop::runOnce();
  for (bool const cut : {false, true}) {
    SCOPED_TRACE(cut ? "the code cuts the copy out of its tree, and it ends by its count" : "its ring ends");
    U32 const before = VFPtrInterface::liveObjects();
    auto top = keep(source, access());
    // So that the cut leaves the member to its count, its neighbour names it no longer.
    if (cut) top->connectionHack(6)->otherEndpointIs(nullptr);
    // The copy hears of its end again once the flag is cleared; then the hook lets it go.
    bool keeps = true;
    auto hook = make<EndHookOf<ConnectionEndpoint>>([&keeps](ConnectionEndpoint const& copy) {
      if (std::exchange(keeps, false)) const_cast<ConnectionEndpoint&>(copy).isNondestructingIs(true);
    });
    hook->notifierIs(top->connectionHack(7));
    WeakPtr<ConnectionEndpoint> member = top->connectionHack(7);
    if (cut) {
      top->connectionHackDel(7);
    } else {
      top = nullptr;
    }
    EventLoop::runOnce();
    EXPECT_EQ(hook->heard, 1U);
    ASSERT_TRUE(member.lock());
    ASSERT_TRUE(member.lock()->otherEndpoint());
    EXPECT_EQ(member.lock()->otherEndpoint()->id(), 8U);
    EXPECT_TRUE(member.lock()->associatedEntity());
    checkNow();
    member.lock()->isNondestructingIs(false);
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(member.lock());
    member = {};
    hook = nullptr;
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  partBogon(source);
}

// A hook that hears of the end of a copy that a turn ends runs the loop itself, after it has made its top let go of
// every member of a kept ring, which still name each other: the turn that its writes asked for cannot run within the
// one under way, which has the loop turn again once it is over, and then the ring's members go.
TEST_P(CollectorRules, WhatAHookThatRunsTheLoopAsItsCopyEndsWritesIsLookedAtByTheNextTurn) {
  auto const ringSource = bogonOf(4, true);
  auto const endingSource = bogonOf(4, true);
  keep(ringSource, access());
  keep(endingSource, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto const ring = keep(ringSource, access());
    auto ending = keep(endingSource, access());
    WeakPtr<ConnectionEndpoint> const member = ring->connectionHack(0);
    auto const hook = make<EndHookOf<ConnectionEndpoint>>([&ring](ConnectionEndpoint const&) {
      ring->connectionHackDelAll();
      EventLoop::runOnce();
    });
    hook->notifierIs(ending->connectionHack(1));
    ending = nullptr;
    EventLoop::runOnce();
    EXPECT_EQ(hook->heard, 1U);
    EXPECT_EQ(ring->connectionHackCount(), 0U);
    checkNow();
    EventLoop::runOnce();
    EXPECT_FALSE(member.lock());
    checkNow();
  }
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(ringSource);
  partBogon(endingSource);
}

INSTANTIATE_TEST_SUITE_P(Mirror, CollectorRules,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                         Setting{Access::readOnly, true}, Setting{Access::writable, true}),
                         settingName);

} // namespace
