// Each check of the copies' collector's invariants fires where its rule is broken: a fault put in on purpose breaks one
// rule, which the check names, and once it is mended, the collector goes on as before.
#include <Fru/Fru.h>
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/log/copies/Faults.h>
#include <tests/support/Capture.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Kiv;
using namespace Support;
using NboAttrLog::CopiesFault;

class CollectorChecks : public KeptCopiesFixture {};

/// A fault, and the words of the check that it makes fire.
struct Broken {
  CopiesFault fault;
  char const* check;
  /// Whether nothing holds the other tree any more, which is due.
  bool otherLetGo = false;
  /// Whether the tree of `member` names the other twice, so that its group names two references beyond it.
  bool namesOther = false;
  /// Whether the tree of `member` keys a record by the source's directory, which holds nothing that is kept: a group of
  /// one that remembers the member that holds it, whose reference to it leads nowhere.
  bool remembered = false;
};

TEST_P(CollectorChecks, EachCheckFiresWhereItsRuleIsBroken) {
  Broken const faults[] = {
      {CopiesFault::notedUnmarked, "a noted object is unmarked"},
      {CopiesFault::memberMisplaced, "a member is not where its group lists it"},
      {CopiesFault::memberUnmarked, "a member is not marked grouped"},
      {CopiesFault::groupedInNoGroup, "a grouped object is in no group"},
      {CopiesFault::recordInNoGroup, "a record of a member is in no group"},
      {CopiesFault::notedNotListed, "a noted object is not among those noted"},
      {CopiesFault::memberMayHoldUnflagged, "an object in no group that a member holds is not flagged so"},
      {CopiesFault::heldCountWrong, "a group's count of members held from outside is not theirs"},
      {CopiesFault::notOneComponent, "a group is not one component of what its members' storage holds"},
      {CopiesFault::exitCountWrong, "a group's count of its exits is not what its members hold"},
      {CopiesFault::exitNotHeld, "a reference that a group names beyond it is not one that it holds"},
      {CopiesFault::exitLeadsNowhere, "a reference that a group names beyond it leads nowhere", false, false, true},
      {CopiesFault::exitNamedTwice, "a group names a reference beyond it more often than it holds it", false, true},
      {CopiesFault::unheldNotDue, "a group that nothing holds is not due"},
      {CopiesFault::remembersWithOthers, "a group that remembers the member that holds it has other members"},
      {CopiesFault::bundleDoesNotNameGroup, "a bundled group is not one that its bundle names"},
      {CopiesFault::innerWrong, "a member's count from its group is not what its group holds of it"},
      {CopiesFault::holderWrong, "a member that its node lists as a holder does not hold it so"},
      {CopiesFault::holderUnlisted,
       "a member's node that lists all of its holders lists other than all of its references"},
      {CopiesFault::heldMarkWrong, "a member's mark of being held is not its count's"},
      {CopiesFault::nodeMisplaced, "a node is not where its group lists it"},
      {CopiesFault::freeGroupInUse, "a free group is in use"},
      {CopiesFault::freeBundleInUse, "a free bundle is in use"},
      {CopiesFault::bundleNotQueued, "a bundle that the next turn checks is not queued"},
      {CopiesFault::bundleOfOne, "a bundle that is not checked has fewer than two groups"},
      {CopiesFault::bundleUnheld, "nothing holds a bundled group", true},
      {CopiesFault::bundleHeldFromElsewhere, "the member that holds a bundle is not in it"},
      {CopiesFault::bundleHeldFromMiscounted,
       "a bundle's count of what its groups hold of the member that holds it is not what they hold"},
      {CopiesFault::bundleNotOneComponent, "a bundle is not one component"},
      {CopiesFault::dueNotListed, "a due group is not listed"},
      {CopiesFault::dirtyNotListed, "a dirty group is not listed"},
      {CopiesFault::cutHolderElsewhere, "the holder of a cut of the turn is not in its target's group"},
  };
  auto const dir = dependents(3);
  auto const ring = bogonOf(4, true);
  keep(dir, access());
  keep(ring, access());
  EventLoop::runOnce();
  for (Broken const& broken : faults) {
    SCOPED_TRACE(broken.check);
    U32 const before = VFPtrInterface::liveObjects();
    {
      auto const keptDir = keep(dir, access());
      auto keptRing = keep(ring, access());
      PtrInterface const& other = *keptRing;
      if (broken.namesOther) {
        keptDir->inventoryEntityIs(keptRing);
        keptDir->dependentSetMapIs(keptRing->connectionHack(0), keptDir->dependentSet(1));
      }
      if (broken.remembered) keptDir->dependentSetMapIs(dir, dir->dependentSet(1));
      if (broken.otherLetGo) keptRing = nullptr;
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      EXPECT_EQ(NboAttrLog::checkCopiesWith(broken.fault, *keptDir, other, *dir),
                std::string("the copies' collector: ") + broken.check);
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
      EventLoop::runOnce();
      EXPECT_NO_THROW(NboAttrLog::checkCopies());
    }
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  part(dir);
  partBogon(ring);
}

// Two kept trees come to name each other by writes that the collector does not hear of: their groups, each one
// component, are parts of one, which the check of the groups' wholeness sees before any count that the writes left
// wrong. Undone, the writes leave the collector as it was.
TEST_P(CollectorChecks, TheCheckThatEachGroupIsAWholeComponentFiresWhereTwoGroupsHoldEachOther) {
  auto const dir = dependents(3);
  auto const ring = bogonOf(4, true);
  keep(dir, access());
  keep(ring, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto const keptDir = keep(dir, access());
    auto const keptRing = keep(ring, access());
    auto const link = [&](bool both) {
      NboAttrLog::CopiesUnheard const unheard;
      keptRing->connectionHack(0)->associatedEntityIs(both ? Entity::Ptr(keptDir) : Entity::Ptr(keptRing));
      keptDir->inventoryEntityIs(both ? Entity::Ptr(keptRing) : nullptr);
    };
    link(true);
    try {
      NboAttrLog::checkCopies();
      ADD_FAILURE() << "the check passed";
    } catch (InternalException const& raised) {
      EXPECT_STREQ(raised.what(), "the copies' collector: a group is not a whole component: members of another reach "
                                  "it and are reached back");
    }
    link(false);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    EventLoop::runOnce();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  part(dir);
  partBogon(ring);
}

// This end's code holds a member of a kept ring by a reference that the collector does not hear of, and lets go of the
// top: the turn finds that the ring's counts do not add up, tells so, and has the next look walk the ring, which stays
// whole while the member is held and goes once the code lets go of it.
TEST_P(CollectorChecks, ARingWhoseCountsDoNotAddUpIsToldOfAndWalkedAndGoesOnceLetGoOf) {
  auto const ring = bogonOf(4, true);
  keep(ring, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto top = keep(ring, access());
    WeakPtr<Fru::Bogon> const kept = top;
    Fru::ConnectionEndpoint::Ptr member;
    {
      NboAttrLog::CopiesUnheard const unheard;
      member = top->connectionHack(1);
    }
    LogCapture told;
    top = nullptr;
    EventLoop::runOnce();
    ASSERT_EQ(told.messages.size(), 1U);
    EXPECT_NE(told.messages.front().find("KIV_COPIES_MISCOUNTED"), std::string::npos) << told.messages.front();
    EXPECT_NE(told.messages.front().find("1 of them"), std::string::npos) << told.messages.front();
    ASSERT_TRUE(kept.lock());
    EXPECT_EQ(kept.lock()->connectionHackCount(), 4U);
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
    member = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(kept.lock());
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partBogon(ring);
}

// The faults break counts that the check reads only where threads do not share them.
INSTANTIATE_TEST_SUITE_P(Mirror, CollectorChecks,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false}),
                         settingName);

} // namespace
