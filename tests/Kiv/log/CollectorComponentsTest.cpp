// The copies' collector keeps each group one strongly connected component of what its members' storage holds, right
// after every write as after every turn: writes that join kept trees through a queue or a map's record, and a large
// group whose links are cut across its middle and set again. Whatever the writes, all goes once nothing holds it.
#include <Fru/Fru.h>
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/tree/Dir.h>
#include <tests/Kiv/log/Racks.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Inventory::DependentDir;

class CollectorComponents : public KeptCopiesFixture {};

/// The side of the larger grid: the sanitized build keeps copies many times slower, and a grid of a quarter as many
/// cells still has halves too large to move.
#ifdef __SANITIZE_ADDRESS__
constexpr U32 largeSide = 50;
#else
constexpr U32 largeSide = 100;
#endif

/// The cells of the ring whose bytes a write to each is weighed by: enough that what the collector takes for each
/// stands out of what it takes once. The sanitized build's allocator tells nothing of them, and its checks take many
/// times longer, so there a fifth as many still walk every path.
#ifdef __SANITIZE_ADDRESS__
constexpr U32 largeRing = 2'000;
#else
constexpr U32 largeRing = 10'000;
#endif

void checkNow() { EXPECT_NO_THROW(NboAttrLog::checkCopies()); }

/// Checks after a write, and again after the turns that it makes.
void checkTurn() {
  checkNow();
  EventLoop::runUntilIdle();
  checkNow();
}

/// A directory of `sets` sets, each of whose providers is the directory, and each of which queues `queued` members
/// with their stack positions.
DependentDir::Ptr queuingSets(U32 sets, U32 queued) {
  auto const dir = make<DependentDir>("dependents");
  for (U32 key = 1; key <= sets; ++key) {
    auto const set = dir->dependentSetIs(key);
    set->providerIs(dir);
    for (U32 at = 0; at < queued; ++at) set->doAddDependentSingleton(dir, format("attr%u", at));
  }
  return dir;
}

/// A rack whose only shelf names it.
Racks::Rack::Ptr rackOf() {
  auto const rack = make<Racks::Rack>("rack");
  rack->onlyIs("only")->rackIs(rack);
  return rack;
}

/// Two kept trees that come to name each other, each write followed by a check before and after a turn.
struct Join {
  char const* name;
  std::vector<std::function<void(DependentDir& dir, Racks::Rack& rack)>> writes;
};

TEST_P(CollectorComponents, WritesThatJoinTwoKeptTreesKeepEachGroupOneComponent) {
  auto const providedByRack = [](DependentDir& dir, Racks::Rack& rack) {
    dir.dependentSet(1)->providerIs(Racks::Rack::Ptr(&rack));
  };
  Join const joins[] = {
      {"a set names the rack, whose shelf then queues the directory",
       {providedByRack, [](DependentDir& dir, Racks::Rack& rack) { rack.only()->lineEnq(DependentDir::Ptr(&dir)); }}},
      {"a set names the rack and the shelf queues the directory in one turn",
       {[&](DependentDir& dir, Racks::Rack& rack) {
         providedByRack(dir, rack);
         checkNow();
         rack.only()->lineEnq(DependentDir::Ptr(&dir));
       }}},
      {"the shelf queues the directory, and a set then names the rack",
       {[](DependentDir& dir, Racks::Rack& rack) { rack.only()->lineEnq(DependentDir::Ptr(&dir)); }, providedByRack}},
  };
  auto const dir = queuingSets(2, 3);
  auto const rack = rackOf();
  keep(dir, access());
  keep(rack, access());
  EventLoop::runOnce();
  for (Join const& join : joins) {
    SCOPED_TRACE(join.name);
    U32 const before = VFPtrInterface::liveObjects();
    {
      auto const keptDir = keep(dir, access());
      auto const keptRack = keep(rack, access());
      for (auto const& write : join.writes) {
        write(*keptDir, *keptRack);
        checkNow();
        EventLoop::runOnce();
        checkNow();
      }
    }
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  part(dir);
  rack->only()->rackIs(nullptr);
}

/// A ring of `size` cells, each of which names the next and the top.
Racks::Grid::Ptr ringOf(U32 size) {
  auto const ring = make<Racks::Grid>("ring");
  for (U32 id = 0; id < size; ++id) ring->cellIs(id)->otherIs(ring);
  for (U32 id = 0; id < size; ++id) ring->cell(id)->rightIs(ring->cell((id + 1) % size));
  return ring;
}

/// Has each of the `size` cells of a ring name nothing, so that it goes once nothing else holds it.
void unlinkRing(Racks::Grid& ring, U32 size) {
  for (U32 id = 0; id < size; ++id) {
    ring.cell(id)->otherIs(nullptr);
    ring.cell(id)->rightIs(nullptr);
  }
}

/// Keeps each of the rings, as `keep` does, in their order.
std::vector<Racks::Grid::Ptr> keepAll(std::span<Racks::Grid::Ptr const> sources, Access access) {
  std::vector<Racks::Grid::Ptr> kept;
  for (auto const& source : sources) kept.push_back(keep(source, access));
  return kept;
}

/// Keeps the rings once and lets go of them, which makes what the process keeps for good, such as the anchors of weak
/// pointers to the sources: gives how many objects live then.
U32 liveOnceKept(std::span<Racks::Grid::Ptr const> sources, Access access) {
  keepAll(sources, access);
  EventLoop::runUntilIdle();
  return VFPtrInterface::liveObjects();
}

/// A note that a cell of one kept ring writes of what lies in the next.
struct Note {
  char const* name;
  std::function<void(Racks::Cell& cell, Racks::Grid& next)> write;
};

// Large kept rings that name each other in a cycle are bundled. A cell of one of them comes to hold a record of a map
// that names only what lies in the next ring, which reaches back to the cell only through the other rings: the record
// is a group of its own, or joins one that it names, and each group stays one component.
TEST_P(CollectorComponents, ARecordThatNamesOnlyAnotherRingOfABundleKeepsEachGroupOneComponent) {
  Note const notes[] = {
      {"its key and its value are cells of the next ring",
       [](Racks::Cell& cell, Racks::Grid& next) { cell.noteIs(next.cell(3), next.cell(4)); }},
      {"its key is the next ring's top and its value is empty",
       [](Racks::Cell& cell, Racks::Grid& next) { cell.noteIs(Racks::Grid::Ptr(&next), nullptr); }},
      {"its key is the cell's own top and its value a cell of the next ring",
       [](Racks::Cell& cell, Racks::Grid& next) { cell.noteIs(cell.other(), next.cell(7)); }},
  };
  U32 const members = 70, rings = 4;
  std::vector<Racks::Grid::Ptr> sources;
  for (U32 at = 0; at < rings; ++at) sources.push_back(ringOf(members));
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  for (Note const& note : notes) {
    SCOPED_TRACE(note.name);
    U32 const before = VFPtrInterface::liveObjects();
    {
      std::vector<Racks::Grid::Ptr> kept;
      for (auto const& source : sources) kept.push_back(keep(source, access()));
      for (U32 at = 0; at < rings; ++at) kept[at]->cell(0)->otherIs(kept[(at + 1) % rings]);
      EventLoop::runOnce();
      checkNow();
      note.write(*kept[0]->cell(5), *kept[1]);
      checkNow();
      EventLoop::runOnce();
      checkNow();
      // Held by one ring alone, the bundle stays whole.
      Racks::Grid::Ptr const held = kept[2];
      kept.clear();
      EventLoop::runOnce();
      checkNow();
      EXPECT_EQ(held->cell(0)->other()->name(), "ring");
    }
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  for (auto const& source : sources) unlinkRing(*source, members);
}

// Two large kept rings that name each other are bundled; one then names the other no more, which still names it. Each
// is its own component from then on: they are bundled no more, whichever of them is the first of the pair, and the one
// that the other names no more goes once it is let go of, while the other stays.
TEST_P(CollectorComponents, ABundleOfTwoRingsOfWhichOneNamesTheOtherNoMoreIsTwoComponents) {
  U32 const members = 70;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  for (U32 const parting : {0U, 1U}) {
    SCOPED_TRACE(parting == 0 ? "the first ring names the second no more" : "the second names the first no more");
    U32 const before = VFPtrInterface::liveObjects();
    {
      Racks::Grid::Ptr kept[] = {keep(sources[0], access()), keep(sources[1], access())};
      kept[0]->cell(0)->otherIs(kept[1]);
      kept[1]->cell(0)->otherIs(kept[0]);
      EventLoop::runOnce();
      checkNow();
      kept[parting]->cell(0)->otherIs(kept[parting]);
      EventLoop::runOnce();
      checkNow();
      // The ring that still names the other is held by nothing else once let go of.
      WeakPtr<Racks::Grid> const gone = kept[1 - parting];
      kept[1 - parting] = nullptr;
      EventLoop::runOnce();
      checkNow();
      EXPECT_FALSE(gone.lock());
      EXPECT_EQ(kept[parting]->cell(0)->other(), kept[parting]);
    }
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  for (auto const& source : sources) unlinkRing(*source, members);
}

// Two large kept rings that name each other are bundled, and this end's code lets go of their tops and holds one cell
// of the first alone, which the bundle's check then finds holding it from outside. The cell ends: the first ring lets
// go of it, and so does the code. Nothing holds the rings then, and the check that follows, which can no longer count
// on that cell, finds so: all of it goes by the next turn.
TEST_P(CollectorComponents, ABundleWhoseMemberThatHeldItFromOutsideEndsGoes) {
  constexpr U32 members = 70, held = 5;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runUntilIdle();
  U32 const before = VFPtrInterface::liveObjects();
  Racks::Cell::Ptr cell;
  Racks::Grid* first = nullptr;
  {
    auto const keptFirst = keep(sources[0], access()), keptSecond = keep(sources[1], access());
    keptFirst->cell(0)->downIs(keptSecond->cell(0));
    keptSecond->cell(0)->upIs(keptFirst->cell(0));
    checkTurn();
    cell = keptFirst->cell(held);
    first = keptFirst.ptr();
  }
  checkTurn();
  // Through the address alone, which takes no reference to the top that outlives the write.
  first->cell(held - 1)->rightIs(nullptr);
  (void)first->cellDel(held);
  cell = nullptr;
  checkTurn();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& source : sources) unlinkRing(*source, members);
}

// Three large kept rings are one bundle: the first and the second name each other, and so do the first and the third.
// Many more cells of the first come to name the second, and in one turn they let go of them, more ways between two of
// the bundle's rings than its check lists to search, after which the third names the first no more. The first still
// reaches the second, the way that each listed search finds at its first step, but the third has parted: the check
// counts the whole bundle, as it lists no more, and the third is bundled no more. Rings of a thousand cells, so that
// the first can name all that it holds beyond it.
TEST_P(CollectorComponents, ABundleWhoseWritesPartMoreWaysThanItsCheckListsIsCountedWhole) {
  constexpr U32 members = 1'000, ways = 300;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members), ringOf(members)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runUntilIdle();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto const first = keep(sources[0], access()), second = keep(sources[1], access());
    auto const third = keep(sources[2], access());
    first->cell(0)->downIs(second->cell(0));
    second->cell(0)->upIs(first->cell(0));
    first->cell(1)->leftIs(third->cell(0));
    third->cell(0)->upIs(first->cell(0));
    checkTurn();
    for (U32 at = 2; at < ways; ++at) first->cell(at)->downIs(second->cell(at));
    checkTurn();
    for (U32 at = 2; at < ways; ++at) first->cell(at)->downIs(nullptr);
    third->cell(0)->upIs(nullptr);
    checkTurn();
  }
  EventLoop::runUntilIdle();
  checkNow();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& source : sources) unlinkRing(*source, members);
}

// Two large kept rings that name each other are bundled; then many cells of the first name a third ring, more than the
// first can name of what it holds beyond it, and another cell names the second, which is left unnamed. Once the cell
// that the bundle was joined by names its own ring, what the first names tells nothing of the way to the second: the
// bundle's check cannot tell its components by names, and the rings, which still reach each other, are walked and
// stay one component.
TEST_P(CollectorComponents, ABundleWhoseGroupNamesTooFewOfWhatItHoldsBeyondItIsWalkedAndStaysOneComponent) {
  U32 const members = 70, beyond = 20;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members), ringOf(3)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    Racks::Grid::Ptr const kept[] = {keep(sources[0], access()), keep(sources[1], access()),
                                     keep(sources[2], access())};
    kept[1]->cell(0)->otherIs(kept[0]);
    kept[0]->cell(0)->otherIs(kept[1]);
    EventLoop::runOnce();
    checkNow();
    for (U32 id = 1; id <= beyond; ++id) kept[0]->cell(id)->otherIs(kept[2]);
    kept[0]->cell(beyond + 1)->otherIs(kept[1]);
    EventLoop::runOnce();
    checkNow();
    kept[0]->cell(0)->otherIs(kept[0]);
    EventLoop::runOnce();
    checkNow();
  }
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& source : sources) unlinkRing(*source, source->cellCount());
}

// Two large kept rings that name each other are bundled, and hold nothing beyond them. Many cells of a third ring name
// the first, more than the third can name of what it holds beyond it, and one names a fourth, which comes to name the
// third back: the join cannot be made by names, and the next turn walks the third ring and the fourth, but not the
// bundle that the third names, which is in no cycle with them.
TEST_P(CollectorComponents, AWalkThatComesToABundleThatHoldsNothingBeyondItLeavesItUnwalked) {
  U32 const members = 70, naming = 20;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members), ringOf(naming + 4), ringOf(3)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    std::vector<Racks::Grid::Ptr> kept;
    for (auto const& source : sources) kept.push_back(keep(source, access()));
    kept[1]->cell(0)->otherIs(kept[0]);
    kept[0]->cell(0)->otherIs(kept[1]);
    for (U32 id = 0; id < naming; ++id) kept[2]->cell(id)->otherIs(kept[0]);
    kept[2]->cell(naming)->otherIs(kept[3]);
    EventLoop::runOnce();
    checkNow();
    CollectorWork const work;
    kept[3]->cell(0)->otherIs(kept[2]);
    EventLoop::runOnce();
    checkNow();
    // The cells and the tops of the third ring and of the fourth.
    EXPECT_GT(work.walked(), 0U);
    EXPECT_LE(work.walked(), (naming + 4 + 1) + (3 + 1));
  }
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& source : sources) unlinkRing(*source, source->cellCount());
}

// A cell of a kept ring comes to hold a record of a map that names a copy of another ring whose mount ended in the same
// turn, and so is not grouped yet: its group counts the record beyond it, and the next look groups the record with
// what it names. Once this end lets go of the other ring, the ring's cell holds it.
TEST_P(CollectorComponents, ARecordThatNamesACopyNotGroupedYetIsGroupedByTheNextLook) {
  Note const notes[] = {
      {"its key and its value are the other ring's",
       [](Racks::Cell& cell, Racks::Grid& other) { cell.noteIs(other.cell(0), Racks::Grid::Ptr(&other)); }},
      {"its key is the cell's own top and its value a cell of the other ring",
       [](Racks::Cell& cell, Racks::Grid& other) { cell.noteIs(cell.other(), other.cell(1)); }},
  };
  Racks::Grid::Ptr const sources[] = {ringOf(5), ringOf(3)};
  for (auto const& source : sources) keep(source, access());
  EventLoop::runOnce();
  for (Note const& note : notes) {
    SCOPED_TRACE(note.name);
    U32 const before = VFPtrInterface::liveObjects();
    {
      auto const kept = keep(sources[0], access());
      Racks::Grid::Ptr other;
      {
        MirroredPair pair;
        other = pair.mirror(sources[1], access());
      }
      note.write(*kept->cell(2), *other);
      checkNow();
      EventLoop::runOnce();
      checkNow();
      WeakPtr<Racks::Grid> const held = other;
      other = nullptr;
      EventLoop::runOnce();
      checkNow();
      EXPECT_TRUE(held.lock());
    }
    EventLoop::runOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  for (auto const& source : sources) unlinkRing(*source, source->cellCount());
}

// A cell of a short ring among the cells of a kept top, which every cell names, lets go of the next in the ring, which
// it still reaches through another cell and the top: the search back from the next passes the top, which more cells
// name than its node lists, and so cannot tell what else holds the top. Nothing parts.
TEST_P(CollectorComponents, ACutWhoseSearchBackMeetsAMemberWithTooManyHoldersToListPartsNothingThatStillReachesIt) {
  U32 const cells = 70, ring = 10;
  auto const source = make<Racks::Grid>("top");
  for (U32 id = 0; id < cells; ++id) source->cellIs(id)->otherIs(source);
  for (U32 id = 0; id < ring; ++id) source->cell(id)->rightIs(source->cell((id + 1) % ring));
  keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto top = keep(source, access());
    top->cell(4)->otherIs(nullptr);
    top->cell(4)->downIs(top->cell(20));
    EventLoop::runOnce();
    checkNow();
    top->cell(4)->rightIs(nullptr);
    // The next comes to be held by the cell before the one that let go of it, after the top in its list of holders.
    top->cell(3)->upIs(top->cell(5));
    checkNow();
    EventLoop::runOnce();
    checkNow();
    for (U32 id = 0; id < cells; ++id) EXPECT_EQ(top->cell(id)->other(), id == 4 ? nullptr : top) << id;
    EXPECT_EQ(top->cell(3)->up()->id(), 5U);
    // Held by the cell that let go, the rest of the tree stays whole.
    Racks::Cell::Ptr const held = top->cell(4);
    WeakPtr<Racks::Grid> const kept = top;
    top = nullptr;
    EventLoop::runOnce();
    checkNow();
    ASSERT_TRUE(kept.lock());
    EXPECT_EQ(kept.lock()->cellCount(), cells);
  }
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (U32 id = 0; id < cells; ++id) {
    source->cell(id)->otherIs(nullptr);
    source->cell(id)->rightIs(nullptr);
  }
}

// A cell of a kept top lets go of the only cell through which it, and the cell that it names and that names it back,
// reached the top: the two leave, one of them named by more cells of the rest than its node lists. The search from the
// holder's side cannot list what holds them, so the walk from the holder parts them off, and the rest, which names them
// from outside now, is walked anew: the counts stay exact, and all stays until the top goes.
TEST_P(CollectorComponents, APartThatMoreMembersNameThanANodeListsLeavesAndTheRestIsWalkedAnew) {
  U32 const cells = 80, naming = 70;
  auto const source = make<Racks::Grid>("top");
  for (U32 id = 0; id < cells; ++id) source->cellIs(id)->otherIs(id < 2 ? nullptr : Racks::Grid::Ptr(source));
  source->cell(0)->rightIs(source->cell(1));
  source->cell(1)->rightIs(source->cell(0));
  source->cell(0)->downIs(source->cell(2));
  for (U32 id = cells - naming; id < cells; ++id) source->cell(id)->upIs(source->cell(1));
  keep(source, access());
  EventLoop::runOnce();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto top = keep(source, access());
    U64 const walked = NboAttrLog::collectorWork().walked;
    top->cell(0)->downIs(nullptr);
    EventLoop::runOnce();
    checkNow();
    EXPECT_GT(NboAttrLog::collectorWork().walked, walked);
    // What names the pair from outside it now lets go of it, and then the top too.
    for (U32 id = cells - naming; id < cells; ++id) top->cell(id)->upIs(nullptr);
    EventLoop::runOnce();
    checkNow();
    EXPECT_EQ(top->cellCount(), cells);
    EXPECT_EQ(top->cell(0)->right(), top->cell(1));
    WeakPtr<Racks::Cell> const pair = top->cell(0);
    top = nullptr;
    EventLoop::runOnce();
    EXPECT_FALSE(pair.lock());
  }
  EventLoop::runOnce();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (U32 id = 0; id < cells; ++id) {
    source->cell(id)->otherIs(nullptr);
    source->cell(id)->rightIs(nullptr);
    source->cell(id)->upIs(nullptr);
    source->cell(id)->downIs(nullptr);
  }
}

// A member held by more members than its node lists loses its holders one turn at a time, down to one that holds it
// by references that its node only counts, and then lets go of all that it holds: it holds nothing that stays, and
// one member holds it, but its node names none, so it is not handed on as one that leaves alone. The rest stays whole,
// and all goes with the top.
TEST_P(CollectorComponents, AMemberWhoseOneHolderItsNodeOnlyCountsLetsGoOfAllThatItHolds) {
  // More than a node lists; the last holds it more times than a holder's word counts, so that it is never listed.
  constexpr U32 holders = 66, mostTimes = 5;
  auto const source = make<Dir>("top");
  auto const target = make<Zoo::Aviary>("target");
  source->entityPtrIs(target);
  target->perchIs(0, Entity::Ptr(source));
  for (U32 id = 0; id < holders; ++id) {
    auto const holder = make<Zoo::Aviary>(std::to_string(id));
    source->entityPtrIs(holder);
    bool const last = id + 1 == holders;
    for (U8 perch = 0; perch < (last ? mostTimes : 1U); ++perch) holder->perchIs(perch, target);
    // The others reach the top without it, so that each write leaves the group whole.
    if (!last) holder->perchIs(1, Entity::Ptr(source));
  }
  keep(source, access());
  EventLoop::runUntilIdle();
  U32 const before = VFPtrInterface::liveObjects();
  {
    auto const top = keep(source, access());
    auto const turn = [] {
      checkNow();
      EventLoop::runUntilIdle();
      checkNow();
    };
    auto const kept = dynamicCast<Zoo::Aviary>(top->entityPtr("target"));
    top->entityPtrDel("target");
    turn();
    for (U32 id = 0; id + 1 < holders; ++id) {
      aviaryIn(*top, id)->perchDel(0);
      turn();
    }
    auto const last = aviaryIn(*top, holders - 1);
    for (U8 perch = 1; perch < mostTimes; ++perch) {
      last->perchDel(perch);
      turn();
    }
    kept->perchDelAll();
    turn();
    EXPECT_EQ(last->perch(0), kept);
  }
  EventLoop::runUntilIdle();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  partChain(source);
  target->perchDelAll();
}

// Two large kept rings that name each other are bundled. In one turn the first lets go of the second, which queues the
// bundle; a small kept ring comes between them, the second naming it and it the first, none of which closes a cycle
// yet; and then the first names the second again, which closes one through the small ring that no search of the write
// follows, as the two are large and of a bundle queued to be checked: the check finds it, and the three are one
// component, which goes once nothing holds it. The closing write comes from a cell of the first ring, or from a record
// that left it in an earlier turn, alone and held by one of its cells alone, whose write is judged as one of that
// cell's.
TEST_P(CollectorComponents, AWriteWithinAQueuedBundleThatClosesACycleThroughAGroupBeyondItJoinsThatGroup) {
  struct Closing {
    char const* name;
    std::function<void(Racks::Grid& first, Racks::Grid& second)> write;
  };
  // Cell 3 of the first ring names, by a record of its own, an extra cell that names the ring's cell 0: once that cell
  // names nothing, the record and the cell leave the ring in the turn, each a group of one, and the record, which cell
  // 3 alone holds, remembers it.
  constexpr U32 members = 70, extra = members, holder = 3;
  Closing const closings[] = {
      {"a cell of the first ring",
       [](Racks::Grid& first, Racks::Grid& second) { first.cell(0)->downIs(second.cell(0)); }},
      {"a record that left the first ring",
       [](Racks::Grid& first, Racks::Grid& second) { first.cell(holder)->nearIs(0, second.cell(0)); }},
  };
  auto const first = ringOf(members), second = ringOf(members), between = ringOf(1);
  first->cellIs(extra)->rightIs(first->cell(0));
  first->cell(holder)->nearIs(0, first->cell(extra));
  keep(between, access());
  EventLoop::runUntilIdle();
  for (Closing const& closing : closings) {
    SCOPED_TRACE(closing.name);
    U32 const before = VFPtrInterface::liveObjects();
    {
      auto const keptFirst = keep(first, access()), keptSecond = keep(second, access());
      auto const keptBetween = keep(between, access());
      keptFirst->cell(0)->downIs(keptSecond->cell(0));
      EventLoop::runUntilIdle();
      keptSecond->cell(0)->downIs(keptFirst->cell(0));
      EventLoop::runUntilIdle();
      keptFirst->cell(extra)->rightIs(nullptr);
      EventLoop::runUntilIdle();
      checkNow();
      keptFirst->cell(0)->downIs(nullptr);
      checkNow();
      keptBetween->cell(0)->upIs(keptFirst->cell(1));
      checkNow();
      keptSecond->cell(5)->upIs(keptBetween->cell(0));
      checkNow();
      closing.write(*keptFirst, *keptSecond);
      checkTurn();
    }
    EventLoop::runUntilIdle();
    checkNow();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  first->cell(extra)->rightIs(nullptr);
  first->cell(holder)->nearDelAll();
  unlinkRing(*first, members);
  unlinkRing(*second, members);
  unlinkRing(*between, 1);
}

// Two large kept rings that name each other are bundled. In one turn the first lets go of the second, and a third
// large ring joins the first, which bundles the three anew: the new bundle, queued, is to be counted whole and lists no
// way as parted. A small kept ring then comes between the first two, the second naming it and it the first, and the
// first names the second again, which closes a cycle through the small ring that no search of the write follows, as
// the two are large groups of one bundle: the check finds it, and the four are one component, which goes once nothing
// holds it.
TEST_P(CollectorComponents, AWriteWithinABundleMadeAnewInTheTurnThatClosesACycleThroughAGroupBeyondItJoinsThatGroup) {
  constexpr U32 members = 70;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members), ringOf(members), ringOf(1)};
  U32 const before = liveOnceKept(sources, access());
  {
    auto const kept = keepAll(sources, access());
    Racks::Grid &first = *kept[0], &second = *kept[1], &third = *kept[2], &between = *kept[3];
    first.cell(0)->downIs(second.cell(0));
    second.cell(0)->downIs(first.cell(0));
    checkTurn();
    first.cell(0)->downIs(nullptr);
    third.cell(0)->downIs(first.cell(2));
    first.cell(2)->downIs(third.cell(0));
    checkNow();
    between.cell(0)->upIs(first.cell(1));
    checkNow();
    second.cell(5)->upIs(between.cell(0));
    checkNow();
    first.cell(0)->downIs(second.cell(0));
    checkTurn();
  }
  EventLoop::runUntilIdle();
  checkNow();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& source : sources) unlinkRing(*source, source->cellCount());
}

// Two large kept rings that name each other are bundled, and its check finds them one component. Then more cells of
// the first name cells of the second than the first can name of what it holds beyond it, and this end's code lets go
// of both: what the rings name of each other no longer tells what holds them from outside, so the check that follows
// walks them, and they go.
TEST_P(CollectorComponents, ABundleWhoseGroupComesToNameTooFewOfTheOthersGoesOnceNothingHoldsIt) {
  constexpr U32 members = 70, naming = 30;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members)};
  U32 const before = liveOnceKept(sources, access());
  {
    auto const kept = keepAll(sources, access());
    kept[0]->cell(0)->downIs(kept[1]->cell(0));
    kept[1]->cell(0)->downIs(kept[0]->cell(0));
    checkTurn();
    for (U32 at = 1; at <= naming; ++at) kept[0]->cell(at)->downIs(kept[1]->cell(at));
    checkTurn();
  }
  checkTurn();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  for (auto const& source : sources) unlinkRing(*source, members);
}

// Large kept rings come to be one bundle through the cell of a small kept tree whose mount has ended; its check finds
// them one component. A reconnect then mounts the tree again, and its cell leaves the group that it was in: a group of
// one of the bundle, which leaves the first ring and the second two components, or a member of the first ring's
// group, which alone named the second, while the second and a third name each other. The rest of the bundle is
// grouped by its components, and all goes once nothing holds it.
TEST_P(CollectorComponents, ABundleWhoseGroupsCopiesAMountTakesIsGroupedByWhatIsLeft) {
  struct Shape {
    char const* name;
    std::function<void(Racks::Grid& first, Racks::Grid& second, Racks::Grid& third, Racks::Cell& cell)> writes;
  };
  Shape const shapes[] = {
      {"the cell is a group of its own between the first ring and the second",
       [](Racks::Grid& first, Racks::Grid& second, Racks::Grid&, Racks::Cell& cell) {
         first.cell(3)->downIs(Racks::Cell::Ptr(&cell));
         cell.downIs(second.cell(0));
         second.cell(5)->downIs(first.cell(0));
       }},
      {"the cell is a member of the first ring's group, and alone names the second",
       [](Racks::Grid& first, Racks::Grid& second, Racks::Grid& third, Racks::Cell& cell) {
         first.cell(3)->downIs(Racks::Cell::Ptr(&cell));
         cell.downIs(first.cell(0));
         cell.upIs(second.cell(0));
         second.cell(5)->downIs(first.cell(1));
         third.cell(0)->downIs(second.cell(1));
         second.cell(2)->downIs(third.cell(0));
       }},
  };
  constexpr U32 members = 70;
  Racks::Grid::Ptr const sources[] = {ringOf(members), ringOf(members), ringOf(members)};
  auto const treeSource = make<Racks::Grid>("tree");
  treeSource->cellIs(0);
  keepAll(sources, access());
  // The writes of a shape and the checks after each, from the mount of the tree on.
  auto const round = [&](Shape const& shape) {
    auto const kept = keepAll(sources, access());
    Racks::Grid::Ptr tree;
    {
      MirroredPair pair;
      tree = pair.mirror(treeSource, access());
      pair.cut();
      EventLoop::runUntilIdle();
      shape.writes(*kept[0], *kept[1], *kept[2], *tree->cell(0));
      checkTurn();
      pair.reconnect();
      pair.settle();
      checkTurn();
    }
    checkTurn();
  };
  // The first round of a writable setting leaves an object that the next rounds use again.
  round(shapes[0]);
  EventLoop::runUntilIdle();
  for (Shape const& shape : shapes) {
    SCOPED_TRACE(shape.name);
    U32 const before = VFPtrInterface::liveObjects();
    round(shape);
    EventLoop::runUntilIdle();
    checkNow();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  for (auto const& source : sources) unlinkRing(*source, members);
}

// A cell of a kept ring that only the ring's top holds comes to name nothing: it leaves the ring, a group of one that
// remembers the top, whose references to it lead nowhere. Then it comes to hold a note, which makes it a group of two
// or gives its group a first exit, and so the top's references to it count as exits of the ring; and last it names the
// ring again, which closes a cycle through both. The counts are exact after each write and each turn, and all goes
// once nothing holds it.
TEST_P(CollectorComponents, AGroupOfOneThatRemembersItsHolderCountsItsHoldersReferencesOnceItHoldsMore) {
  struct Gain {
    char const* name;
    std::function<void(Racks::Cell& cell, Racks::Grid& ring)> write;
  };
  constexpr U32 members = 8, extra = members;
  Gain const gains[] = {
      {"a note keyed by itself, which joins its group",
       [](Racks::Cell& cell, Racks::Grid&) { cell.noteIs(Racks::Cell::Ptr(&cell), Racks::Cell::Ptr(&cell)); }},
      {"a note keyed by the ring's first cell, a group of its own",
       [](Racks::Cell& cell, Racks::Grid& ring) { cell.noteIs(ring.cell(0), ring.cell(0)); }},
  };
  auto const ring = ringOf(members);
  ring->cellIs(extra)->rightIs(ring->cell(0));
  keep(ring, access());
  EventLoop::runUntilIdle();
  for (Gain const& gain : gains) {
    SCOPED_TRACE(gain.name);
    U32 const before = VFPtrInterface::liveObjects();
    {
      auto const kept = keep(ring, access());
      Racks::Cell::Ptr const cell = kept->cell(extra);
      cell->rightIs(nullptr);
      EventLoop::runUntilIdle();
      checkNow();
      gain.write(*cell, *kept);
      checkTurn();
      cell->rightIs(kept->cell(0));
      checkTurn();
    }
    EventLoop::runUntilIdle();
    checkNow();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
  }
  ring->cell(extra)->rightIs(nullptr);
  unlinkRing(*ring, members);
}

/// The address of an object, to tell whether a new one lies where one that has ended lay.
std::uintptr_t addressOf(PtrInterface const* object) { return reinterpret_cast<std::uintptr_t>(object); }

/// What a case keeps: a ring of four cells, a grid whose one cell, the lone cell, names nothing, a ring of one beyond
/// both, and a ring of sixteen kept last, whose copies may lie where those that ended lay.
struct Lone {
  Racks::Grid::Ptr ring, lone, beyond, fresh;
  Racks::Cell::Ptr cell() const { return lone->cell(0); }
};

/// A member of the ring that alone holds the lone cell in the ring's group, and a new object of its kind.
struct Holder {
  char const* name;
  /// Has the member name the lone cell.
  std::function<void(Lone& kept)> hold;
  /// The member, while it lives.
  std::function<PtrInterface const*(Lone& kept)> member;
  /// Ends the member.
  std::function<void(Lone& kept)> end;
  /// Makes objects of the member's kind, one of which may lie at `at`, and has that one name the lone cell where
  /// `names` tells: gives the one at `at`, or another, and the cell of its group that the lone cell is to name.
  std::function<std::pair<PtrInterface const*, Racks::Cell::Ptr>(Lone& kept, std::uintptr_t at, bool names)> make;
  /// Whether the new object lies at the member's address for sure: the allocator gives the room of what was freed
  /// last to the next object of its size, a record made by the next write; copies come from a mount, which takes much
  /// room before it makes them, and so lie there only at times.
  bool samePlace;
};

// The lone cell of a kept grid comes to name a cell of a kept ring that a member of the ring alone holds it from, and
// then names it no more: it leaves the ring's group, a group of one that remembers that member. The member ends, a
// record let go of by its cell or a cell by its count or with its ring, while this end's code keeps the lone cell, and
// a new object of its kind comes to lie at its address, in the same turn or a later one, holding the lone cell or
// not: it is judged by what it holds, as the member was, so the lone cell joins its group where they close a cycle,
// and only then. Then the lone cell names a group beyond and lets go of it, the new object lets go of the lone cell,
// and the counts stay exact after each write and each turn, and all goes once nothing holds it.
TEST_P(CollectorComponents, ANewObjectWhereAnEndedMemberThatAGroupOfOneRemembersLayIsJudgedByWhatItHolds) {
  auto const ringSource = ringOf(4), beyondSource = ringOf(1), freshSource = ringOf(16);
  auto const loneSource = make<Racks::Grid>("lone");
  loneSource->cellIs(0);
  auto const inFresh = [&freshSource](Lone& kept, std::uintptr_t at, bool names) {
    kept.fresh = keep(freshSource, access());
    Racks::Cell::Ptr found = kept.fresh->cell(0);
    for (U32 id = 0; id < kept.fresh->cellCount(); ++id) {
      if (addressOf(kept.fresh->cell(id).get()) == at) found = kept.fresh->cell(id);
    }
    if (names) found->downIs(kept.cell());
    return std::pair<PtrInterface const*, Racks::Cell::Ptr>{found.get(), found};
  };
  auto const recordOf = [](Racks::Cell& cell) -> PtrInterface const* { return cell.kivNear(0).get(); };
  auto const newRecord = [recordOf](Lone& kept, std::uintptr_t, bool names) {
    Racks::Cell::Ptr const cell = kept.ring->cell(2);
    cell->nearIs(0, names ? kept.cell() : kept.ring->cell(3));
    return std::pair{recordOf(*cell), cell};
  };
  auto const cellNamesLone = [](Lone& kept) { kept.ring->cell(1)->downIs(kept.cell()); };
  Holder const holders[] = {
      {"a record, in the turn that its cell lets go of it",
       [](Lone& kept) { kept.ring->cell(1)->nearIs(0, kept.cell()); },
       [recordOf](Lone& kept) { return recordOf(*kept.ring->cell(1)); },
       [](Lone& kept) { kept.ring->cell(1)->nearDel(0); }, newRecord, true},
      {"a record, in a turn after the one that its cell let go of it",
       [](Lone& kept) { kept.ring->cell(1)->nearIs(0, kept.cell()); },
       [recordOf](Lone& kept) { return recordOf(*kept.ring->cell(1)); },
       [](Lone& kept) {
         kept.ring->cell(1)->nearDel(0);
         EventLoop::runOnce();
       },
       newRecord, true},
      {"a cell that ends by its count", cellNamesLone,
       [](Lone& kept) -> PtrInterface const* { return kept.ring->cell(1).get(); },
       [](Lone& kept) {
         kept.ring->cell(0)->rightIs(kept.ring->cell(2));
         kept.ring->cellDel(1);
       },
       inFresh, false},
      {"a cell that ends with its ring", cellNamesLone,
       [](Lone& kept) -> PtrInterface const* { return kept.ring->cell(1).get(); },
       [](Lone& kept) {
         kept.ring = nullptr;
         EventLoop::runOnce();
       },
       inFresh, false},
  };
  for (auto const& source : {ringSource, beyondSource, freshSource, loneSource}) keep(source, access());
  EventLoop::runUntilIdle();
  for (Holder const& holder : holders) {
    for (bool const names : {false, true}) {
      for (bool const beyond : {false, true}) {
        SCOPED_TRACE(format("%s; the new object %s the lone cell; the lone cell %s as the member ends", holder.name,
                            names ? "names" : "does not name", beyond ? "names a group beyond" : "names nothing"));
        U32 const before = VFPtrInterface::liveObjects();
        {
          Lone kept{keep(ringSource, access()), keep(loneSource, access()), keep(beyondSource, access()), nullptr};
          auto const turn = [] {
            checkNow();
            EventLoop::runUntilIdle();
            checkNow();
          };
          holder.hold(kept);
          kept.cell()->rightIs(kept.ring->cell(1));
          turn();
          kept.cell()->rightIs(nullptr);
          turn();
          if (beyond) kept.cell()->otherIs(kept.beyond);
          std::uintptr_t const at = addressOf(holder.member(kept));
          holder.end(kept);
          checkNow();
          auto const [made, cell] = holder.make(kept, at, names);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
          // The sanitizers' allocators keep what was freed a while, so that no address comes back so soon.
          if (holder.samePlace) {
            EXPECT_EQ(addressOf(made), at) << "the new object lies elsewhere";
          }
#endif
          checkNow();
          if (beyond) kept.cell()->otherIs(nullptr);
          checkNow();
          // A cycle only where the new object names the lone cell.
          kept.cell()->rightIs(cell);
          turn();
          kept.cell()->otherIs(kept.beyond);
          checkNow();
          kept.cell()->rightIs(nullptr);
          turn();
          kept.cell()->otherIs(nullptr);
          turn();
          if (names) kept.cell()->rightIs(cell);
          turn();
          cell->downIs(nullptr);
          cell->nearDelAll();
          turn();
        }
        EventLoop::runUntilIdle();
        checkNow();
        EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      }
    }
  }
  for (auto const& source : {ringSource, beyondSource, freshSource}) unlinkRing(*source, source->cellCount());
}

/// The bytes that the allocator has handed out and not taken back.
std::size_t bytesInUse() {
  auto const info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

/// A write to every cell of a large kept ring, with another kept ring beside it.
struct RingWrite {
  char const* name;
  std::function<void(Racks::Grid& ring, Racks::Grid& beyond, U32 id)> write;
};

// What the collector takes for writes to every cell of a large kept ring is about a byte a cell: where each cell comes
// to name a cell of another kept ring, the ring's group counts each of those references beyond it and names a few of
// them for each of its members; where each comes to name the next once more, the next's node keeps the count of its
// one holder in place. (Where a sanitizer's allocator counts nothing here, this holds trivially.)
TEST_P(CollectorComponents, WritesToEveryMemberOfALargeGroupTakeAboutAByteAMember) {
  RingWrite const writes[] = {
      {"each cell names a cell of another ring",
       [](Racks::Grid& ring, Racks::Grid& beyond, U32 id) {
         ring.cell(id)->upIs(beyond.cell(id % beyond.cellCount()));
       }},
      {"each cell names the next twice",
       [](Racks::Grid& ring, Racks::Grid&, U32 id) { ring.cell(id)->upIs(ring.cell(id)->right()); }},
  };
  U32 const cells = largeRing;
  auto const source = ringOf(cells), other = ringOf(16);
  keep(source, access());
  keep(other, access());
  EventLoop::runOnce();
  for (RingWrite const& write : writes) {
    SCOPED_TRACE(write.name);
    auto const ring = keep(source, access());
    auto const beyond = keep(other, access());
    std::size_t const before = bytesInUse();
    for (U32 id = 0; id < cells; ++id) write.write(*ring, *beyond, id);
    std::size_t const taken = bytesInUse() - before;
    checkNow();
    EXPECT_LE(taken, 2 * std::size_t(cells)) << taken << " bytes";
    for (U32 id = 0; id < cells; ++id) ring->cell(id)->upIs(nullptr);
  }
  EventLoop::runOnce();
  for (auto const& each : {source, other}) {
    for (U32 id = 0; id < each->cellCount(); ++id) {
      each->cell(id)->otherIs(nullptr);
      each->cell(id)->rightIs(nullptr);
    }
  }
}

// A large kept ring whose every cell names a cell of another kept ring names exits for an eighth of its cells; once it
// goes while the other stays, what the collector kept for it is given back, its group's list of exits too, which
// waits, empty, for the next group made. (Where a sanitizer's allocator counts nothing here, this holds trivially.)
TEST_P(CollectorComponents, ALargeGroupThatGoesGivesBackTheRoomOfItsListOfExits) {
  U32 const cells = largeRing;
  auto const source = ringOf(cells), other = ringOf(16);
  auto const beyond = keep(other, access());
  // A ring kept and let go of first makes what the process keeps for good, such as the anchors of weak pointers to
  // the sources.
  keep(source, access());
  EventLoop::runUntilIdle();
  std::size_t const before = bytesInUse();
  {
    auto const ring = keep(source, access());
    for (U32 id = 0; id < cells; ++id) ring->cell(id)->upIs(beyond->cell(id % beyond->cellCount()));
    checkNow();
  }
  EventLoop::runUntilIdle();
  // Its list of exits alone would keep 2 bytes a cell.
  auto const left = std::int64_t(bytesInUse()) - std::int64_t(before);
  EXPECT_LE(left, std::int64_t(cells / 2)) << left << " bytes left";
  for (auto const& each : {source, other}) {
    for (U32 id = 0; id < each->cellCount(); ++id) {
      each->cell(id)->otherIs(nullptr);
      each->cell(id)->rightIs(nullptr);
    }
  }
}

// Each cell of a kept grid names a cell of the large ring of a bundle, which names it back, closing a cycle: each join
// moves the cell into the ring's group and bundles the two rings anew, which queues the new bundle, so that a turn that
// takes all the joins queues as many bundles as there are cells. Once they have gone, while another ring stays kept,
// the room that the turn took for its queue of bundles is given back, as its other lists' is. (Where a sanitizer's
// allocator counts nothing here, this holds trivially.)
TEST_P(CollectorComponents, WhatATurnThatQueuesManyBundlesTookIsGivenBackOnceTheyHaveGone) {
  U32 const cells = largeRing;
  auto const first = ringOf(cells), second = ringOf(100), other = ringOf(16);
  auto const grid = make<Racks::Grid>("grid");
  for (U32 id = 0; id < cells; ++id) grid->cellIs(id);
  auto const beyond = keep(other, access());
  // The bundle of two rings, and each cell of the grid joining the first by a cycle, `perTurn` of them in a turn.
  auto const round = [&](U32 perTurn) {
    auto const keptFirst = keep(first, access()), keptSecond = keep(second, access());
    keptFirst->cell(0)->downIs(keptSecond->cell(0));
    keptSecond->cell(0)->downIs(keptFirst->cell(0));
    auto const keptGrid = keep(grid, access());
    for (U32 id = 0; id < cells; ++id) {
      keptGrid->cell(id)->downIs(keptFirst->cell(id));
      keptFirst->cell(id)->upIs(keptGrid->cell(id));
      if ((id + 1) % perTurn == 0) EventLoop::runOnce();
    }
    EventLoop::runOnce();
    checkNow();
  };
  // What the process keeps for good, and what the collector keeps of the groups that went, are taken first by the same
  // joins, in turns that each queue a few bundles.
  round(16);
  EventLoop::runUntilIdle();
  std::size_t const before = bytesInUse();
  round(cells);
  EventLoop::runUntilIdle();
  checkNow();
  // The queue alone would keep 4 bytes a cell.
  auto const left = std::int64_t(bytesInUse()) - std::int64_t(before);
  EXPECT_LE(left, std::int64_t(cells)) << left << " bytes left";
  for (auto const& each : {first, second, other}) unlinkRing(*each, each->cellCount());
}

// A writable mirror makes a set of its own and, in it, a member whose name is longer than one piece of what the mirror
// sends: the counts stay exact while the mount lives and once it has ended.
TEST_P(CollectorComponents, AMemberWithALongNameInASetThatAMirrorMadeKeepsTheCountsExact) {
  for (std::size_t const length : {4'000U, 5'000U, 70'000U}) {
    SCOPED_TRACE(format("a name of %zu bytes", length));
    auto const source = dependents(3);
    {
      MirroredPair pair;
      auto const mirror = pair.mirror(source, access());
      if (access() == Access::writable) {
        mirror->dependentSetIs(0)->collAttrDependentIs(Name(std::string(length, 'x')), "p", "b", "c");
      } else {
        source->dependentSetIs(0)->collAttrDependentIs(Name(std::string(length, 'x')), "p", "b", "c");
      }
      pair.settle();
      checkNow();
    }
    EventLoop::runUntilIdle();
    checkNow();
    part(source);
  }
}

// A writable mirror makes a directory, and then one in it: the counts stay exact while the mount lives and once it has
// ended.
TEST_P(CollectorComponents, ADirectoryThatAMirrorMakesInOneThatItMadeKeepsTheCountsExact) {
  auto const source = make<Dir>("plain");
  {
    MirroredPair pair;
    auto const mirror = pair.mirror(source, access());
    auto const top = access() == Access::writable ? mirror : source;
    top->subdirIs("a");
    pair.settle();
    checkNow();
    top->subdir("a")->subdirIs("b");
    pair.settle();
    checkNow();
  }
  EventLoop::runUntilIdle();
  checkNow();
}

/// The directions in which a cell of a grid names another.
enum Direction : U8 { right, left, down, up };

/// Names `to` from `cell` in the direction, or nothing there: by a reference of its own to each, or by a record of a
/// map keyed by the direction.
void nameNear(Racks::Cell& cell, Direction direction, Racks::Cell::Ptr const& to, bool keyed) {
  if (keyed && to) return void(cell.nearIs(direction, to));
  if (keyed) return void(cell.nearDel(direction));
  switch (direction) {
    case right: return cell.rightIs(to);
    case left: return cell.leftIs(to);
    case down: return cell.downIs(to);
    case up: return cell.upIs(to);
  }
}

/// A grid of `side` by `side` cells, each of which names its neighbours right, left, down and up.
Racks::Grid::Ptr gridOf(U32 side, bool keyed) {
  auto const grid = make<Racks::Grid>("grid");
  for (U32 id = 0; id < side * side; ++id) grid->cellIs(id);
  for (U32 id = 0; id < side * side; ++id) {
    Racks::Cell& cell = *grid->cell(id);
    U32 const column = id % side, row = id / side;
    if (column + 1 < side) nameNear(cell, right, grid->cell(id + 1), keyed);
    if (column > 0) nameNear(cell, left, grid->cell(id - 1), keyed);
    if (row + 1 < side) nameNear(cell, down, grid->cell(id + side), keyed);
    if (row > 0) nameNear(cell, up, grid->cell(id - side), keyed);
  }
  return grid;
}

/// Sets or clears the links across the middle of the grid, both ways.
void linkMiddle(Racks::Grid& grid, U32 side, bool link, bool keyed) {
  for (U32 column = 0; column < side; ++column) {
    U32 const above = (side / 2 - 1) * side + column, below = above + side;
    nameNear(*grid.cell(above), down, link ? grid.cell(below) : nullptr, keyed);
    nameNear(*grid.cell(below), up, link ? grid.cell(above) : nullptr, keyed);
  }
}

// The cells of a kept grid are one group, which a turn parts where the links across its middle are cleared, into
// halves too large to move; the next turn's writes join the halves again. Each step leaves every group one component.
TEST_P(CollectorComponents, AKeptGridPartedAcrossItsMiddleAndMendedStaysOneComponentAtEachStep) {
  for (bool const keyed : {false, true}) {
    for (U32 const side : {32U, largeSide}) {
      SCOPED_TRACE(format("%u by %u, %s", side, side, keyed ? "each link a record" : "by references"));
      auto const source = gridOf(side, keyed);
      keep(source, access());
      EventLoop::runOnce();
      U32 const before = VFPtrInterface::liveObjects();
      {
        auto const grid = keep(source, access());
        for (bool const link : {false, true, false, true}) {
          linkMiddle(*grid, side, link, keyed);
          checkNow();
          EventLoop::runOnce();
          checkNow();
        }
        EXPECT_EQ(grid->cellCount(), side * side);
      }
      EventLoop::runOnce();
      EXPECT_EQ(VFPtrInterface::liveObjects(), before);
      for (U32 id = 0; id < side * side; ++id) {
        Racks::Cell& cell = *source->cell(id);
        for (Direction const direction : {right, left, down, up}) nameNear(cell, direction, nullptr, keyed);
      }
    }
  }
}

/// Cells that each name two others at random, and the first the top: a tangle in which most cells are held by several.
Racks::Grid::Ptr tangleOf(U32 cells) {
  std::mt19937 random(cells);
  auto const grid = make<Racks::Grid>("g");
  for (U32 id = 0; id < cells; ++id) grid->cellIs(id);
  for (U32 id = 0; id < cells; ++id) {
    grid->cell(id)->rightIs(grid->cell(random() % cells));
    grid->cell(id)->downIs(grid->cell(random() % cells));
  }
  grid->cell(0)->otherIs(grid);
  return grid;
}

void untangle(Racks::Grid& grid) {
  for (auto const& [id, cell] : grid.cellIterator()) {
    cell->rightIs(nullptr);
    cell->leftIs(nullptr);
    cell->upIs(nullptr);
    cell->downIs(nullptr);
    cell->otherIs(nullptr);
    cell->noteDelAll();
  }
}

// Where a kept tangle is parted and let go of before a turn, each cell that ends hands its cuts on to every holder
// that cut it, and those that end after it hand them on again: without a bound the list of cuts grew past all memory
// at a few hundred cells, and the collector's end of a cell raised where it may not. Past its budget the group is
// walked instead, and what stays of it, a few cells that this end's code holds, is grouped anew.
TEST_P(CollectorComponents, AKeptRandomGraphPartedAndLetGoOfBeforeATurnEndsWithinTheRoomOfAWalk) {
  {
    // The first copies that a process keeps and lets go of leave what the collector keeps for good.
    auto const first = tangleOf(3);
    auto const kept = keep(first, access());
    untangle(*first);
    EventLoop::runUntilIdle();
    untangle(*kept);
  }
  EventLoop::runUntilIdle();
  for (U32 const cells : {300U, 1'000U}) {
    SCOPED_TRACE(format("%u cells", cells));
    auto const source = tangleOf(cells);
    auto kept = keep(source, access());
    untangle(*source);
    EventLoop::runUntilIdle();
    checkNow();
    WeakPtr<Racks::Cell> const cell = kept->cell(1);
    // A few cells that this end's code holds stay, each a component of its own once the rest has gone.
    std::vector<Racks::Cell::Ptr> held;
    for (U32 id = 2; id < 12; ++id) held.push_back(kept->cell(id));
    untangle(*kept);
    kept = nullptr;
    EventLoop::runUntilIdle();
    checkNow();
    EXPECT_FALSE(cell.lock());
    held.clear();
    EventLoop::runUntilIdle();
    checkNow();
  }
}

/// Keeps a copy of the chain of aviaries `top`, whose source then parts its links: a first mount makes what the process
/// keeps for good, such as the records of the types, so that what lives beside the copy is counted before it.
std::pair<U32, Dir::Ptr> keptAlone(Dir::Ptr const& top, Access access) {
  keep(top, access);
  EventLoop::runUntilIdle();
  U32 const before = VFPtrInterface::liveObjects();
  auto kept = keep(top, access);
  partChain(top);
  EventLoop::runUntilIdle();
  return {before, std::move(kept)};
}

// A holder lets go of a member whose ring reaches the rest only through a member that every member of the ring names,
// more than its node lists: what the holder reaches is a long way back to it, which the searches cannot tell of, and
// its walk parts off the ring with that member, while the rest, which still reaches what the holder let go of, stays.
// What the ring held of the rest it holds from outside now, counted by the walk of the rest; and once the rest names
// the ring again, the two join, and go once let go of.
TEST_P(CollectorComponents, ARestThatAPartHeldByMoreThanItsNodeListsLeavesIsWalkedForItsExits) {
  constexpr U32 way = 300, ring = 200;
  U32 const holder = 0, listing = way + 1, letGo = way + 2, first = way + 3;
  auto const [top, members] = aviaries(first + ring);
  members[holder]->perchIs(0, members[letGo]);
  members[holder]->perchIs(1, members[1]);
  for (U32 at = 1; at <= way; ++at) members[at]->perchIs(0, members[at + 1]);
  members[listing]->perchIs(0, members[holder]);
  members[letGo]->perchIs(0, members[first]);
  for (U32 at = 0; at < ring; ++at) {
    members[first + at]->perchIs(0, at + 1 < ring ? members[first + at + 1] : members[letGo]);
    members[first + at]->perchIs(1, members[listing]);
  }
  auto [before, kept] = keptAlone(top, access());
  aviaryIn(*kept, holder)->perchDel(0);
  EventLoop::runUntilIdle();
  checkNow();
  aviaryIn(*kept, listing)->perchIs(1, aviaryIn(*kept, letGo));
  EventLoop::runUntilIdle();
  checkNow();
  kept = nullptr;
  EventLoop::runUntilIdle();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
}

// A member of one ring holds an ear of two, which alone leads to a second ring that names the member back; each member
// of the first names many others of it. Once the ear is let go of, the second ring reaches the first but is reached no
// more, and leaves: the walk from the ear's holder, seeking what the ear named, goes through all that the first ring's
// storage holds, more than it is given, and cannot tell, so the turn walks what is left of the group.
TEST_P(CollectorComponents, ARingThatOnlyAnEarLedToLeavesWhereTheWalkFromItsHolderCannotTell) {
  constexpr U32 ring = 600, named = 8, parted = 300;
  U32 const holder = 0, ear = ring, earEnd = ring + 1, first = ring + 2;
  auto const [top, members] = aviaries(first + parted);
  for (U32 at = 0; at < ring; ++at) {
    for (U32 perch = 0; perch < named; ++perch) members[at]->perchIs(U8(perch), members[(at + 1 + perch) % ring]);
  }
  members[holder]->perchIs(named, members[ear]);
  members[ear]->perchIs(0, members[earEnd]);
  members[earEnd]->perchIs(0, members[first]);
  for (U32 at = 0; at < parted; ++at) members[first + at]->perchIs(0, members[first + (at + 1) % parted]);
  members[first + parted - 1]->perchIs(1, members[holder]);
  auto [before, kept] = keptAlone(top, access());
  checkNow();
  aviaryIn(*kept, ear)->perchDel(0);
  checkTurn();
  kept = nullptr;
  EventLoop::runUntilIdle();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Mirror, CollectorComponents,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                         Setting{Access::readOnly, true}, Setting{Access::writable, true}),
                         settingName);
