// Recording dependents, and deleting them.
#include <Kiv/Kiv.h>
#include <tests/Fru/inventory/Board.h>
#include <tests/support/Capture.h>
#include <tests/support/Raises.h>

using namespace Inventory;
using namespace Kiv;
using Hardware::Board;
using testing::Contains;
using testing::ElementsAre;

namespace {

/// Runs a function for each pin that has gone.
struct PinWatcher : Board::NotifieeConst {
  void onPin(Name name) override {
    if (!notifier()->pinHas(name)) onGone(name);
  }
  std::function<void(Name const&)> onGone;
};

class Dependents : public testing::Test {
protected:
  void SetUp() override {
    top->entityPtrIs(board);
    top->entityPtrIs(dir);
    watcher->onGone = [this](Name const& name) { gone += name.view(); };
    watcher->notifierIs(board);
  }
  void TearDown() override { globalDir()->entryDel("top"); }

  DependentSet::Ptr newSet() {
    DependentSet::Ptr made = dir->dependentSetIs(dir->nextKey());
    made->providerIs(top->subdirIs(format("card%u", made->key())));
    dir->dependentSetMapIs(made->provider(), made);
    return made;
  }

  /// One pin for each letter.
  void addPins(DependentSet::Ptr const& owner, std::string_view letters) {
    for (char const& letter : letters) {
      Name const name = std::string_view(&letter, 1);
      owner->doAddDependentCollectionItemAutoRepr(board, "pin", name);
      board->pinIs(name);
    }
  }

  void nest(DependentSet::Ptr const& outer, DependentSet::Ptr const& inner) {
    outer->doAddDependentCollectionItem(dir, "dependentSet", valueToStrep(inner->key()));
  }

  Dir::Ptr top = globalDir()->subdirIs("top");
  Board::Ptr board = make<Board>("board");
  DependentDir::Ptr dir = dependentDirFactory("dependent");
  DependentSet::Ptr set = newSet();
  Ptr<PinWatcher> watcher = make<PinWatcher>();
  std::string gone;
};

TEST_F(Dependents, EachKindIsRecordedAndDeletedByNameAndLeavesTheRest) {
  Hardware::Pin::Ptr const kept = board->pinIs("kept");
  kept->peerIs(board->pinIs("a"));
  board->pinIs("other")->peerIs(kept);
  board->spareIs("spare");
  board->clockIs(kept);
  board->busIs(3, kept);

  TraceCapture trace("Fru.Dep");
  auto const byName = box(set);
  byName->call("doAddDependentSingleton", board, "spare");
  byName->call("doAddDependentCollection", board, "pin", "peer");
  byName->call("doAddDependentCollectionItem", board, "pin", "'a'");
  EXPECT_THAT(trace.take(),
              ElementsAre("creating dependent singleton /top/board attr spare", "INS dep 0 into dependentSet 0",
                          "creating dependent collection /top/board.pin for attr peer", "INS dep 1 into dependentSet 0",
                          "creating dependent collection /top/board attr pin key 'a'",
                          "INS dep 2 into dependentSet 0"));
  EXPECT_EQ(set->dependent(0), set->singletonDependent("/top/board/spare"));
  EXPECT_EQ(set->dependent(1), set->collAttrDependent("/top/board/pin.peer"));
  EXPECT_EQ(set->dependent(2), set->collDependent("/top/board/pin/'a'"));

  byName->call("doDeleteDependents");
  EXPECT_THAT(
      trace.take(),
      ElementsAre("deleting dependents and nested dependents of dependent set 0 with inventory entity /top/card0",
                  "DEL dep 2 from dependentSet 0",
                  "deleting key 'a' from collection pin in entity Entity('/top/board')",
                  "DEL dep 1 from dependentSet 0",
                  "deleting attribute peer from all members of collection pin in entity Entity('/top/board')",
                  "DEL dep 0 from dependentSet 0", "deleting singleton member spare from Entity('/top/board')"));
  EXPECT_EQ(gone, "a");
  EXPECT_FALSE(board->spare() || kept->peer() || board->pin("other")->peer());
  EXPECT_TRUE(board->clock() && board->bus(3));
  EXPECT_EQ(dir->dependentSet(0), set);

  byName->call("doDeleteSingletonAttr", box(board), "clock");
  EXPECT_FALSE(board->clock());
  EXPECT_EQ(kept->parent(), board);
}

TEST_F(Dependents, GoNewestFirstAndRecordingAgainRenews) {
  addPins(set, "abcdabb");
  EXPECT_EQ(set->dependentCount(), 4U);
  set->doDeleteDependents();
  EXPECT_EQ(gone, "badc");
}

TEST_F(Dependents, AnOutdatedPositionDisplacesNobody) {
  addPins(set, "ab");
  set->doDeleteDependents();
  addPins(set, "c");
  ASSERT_EQ(set->dependent(1), set->collDependent("/top/board/pin/'c'"));
  ASSERT_EQ(set->stackPosition(set->collDependent("/top/board/pin/'b'")).value(), 1);
  addPins(set, "b");
  set->doDeleteDependents();
  EXPECT_EQ(gone, "babc");
}

TEST_F(Dependents, TheNewestIsTheTailWhateverTheNextIndex) {
  addPins(set, "ab");
  set->dependentMetadataIs({0, 4294967295});
  set->doDeleteDependents();
  set->dependentMetadataIs({4294967294, 4294967294});
  addPins(set, "cdefd");
  set->doDeleteDependents();
  EXPECT_EQ(gone, "badfec");
}

TEST_F(Dependents, AKeyOfAnyTypeIsUnderstoodBareOrInItsTextForm) {
  Hardware::Pin::Ptr const pin = board->pinIs("pin");
  struct {
    char const* collection;
    GenericIf::Ptr key, neighbour, value;
    char const* bare;
  } const cases[] = {
      {"bus", box(U8{3}), box(U8{4}), box(pin), "3"},
      {"slot", box(SlotId(7)), box(SlotId(8)), box(1U), "7"},
      {"edge", box(Hardware::right), box(Hardware::left), box(1U), "right"},
      {"owner", box(pin), box(board->spareIs("spare")), box(1U), "Entity('/top/board/pin[pin]')"},
      {"label", box(Hardware::Label("it's")), box(Hardware::Label("it")), box(1U), "it's"},
      {"label", box(Hardware::Label("'a'")), box(Hardware::Label("a")), box(1U), "'a'"},
      {"label", box(Hardware::Label("")), box(Hardware::Label("''")), box(1U), ""},
  };
  auto const items = box(board);
  for (auto const& [collection, key, neighbour, value, bare] : cases) {
    GenericIf::AttributeOp const has(items->attributeId(collection), GenericIf::AttributeOp::has);
    for (bool const asText : {false, true}) {
      items->set(collection, key, value);
      items->set(collection, neighbour, value);
      asText ? set->doAddDependentCollectionItem(board, collection, key->strRep())
             : set->doAddDependentCollectionItemAutoRepr(board, collection, bare);
      set->doDeleteDependents();
      EXPECT_FALSE(unbox<bool>(items->attributeOp(has, key, nullptr))) << bare << asText;
      EXPECT_TRUE(unbox<bool>(items->attributeOp(has, neighbour, nullptr))) << bare << asText;
    }
  }
  EXPECT_TRUE(set->collDependentHas("/top/board/bus/'3'"));
  EXPECT_TRUE(set->collDependentHas("/top/board/label/'it's'"));
}

TEST_F(Dependents, ADirectorysEntryGoesWithAllThatHasItsName) {
  Dir::Ptr const cells = top->subdirIs("cell");
  cells->subdirIs("kept");
  for (char const* collection : {"entry", "entityPtr"}) {
    for (char const* type : {"Kiv::Dir", "Hardware::Board"}) {
      set->doAddDependentCollectionItemAutoRepr(cells, collection, "1");
      cells->subdirIs("1");
      cells->entryIs("1", type);
      cells->subdirIs("1");
      set->doDeleteDependents();
      EXPECT_FALSE(cells->subdirHas("1") || cells->entryStateHas("1") || entity("/top/cell/1")) << collection << type;
    }
  }
  EXPECT_TRUE(entity("/top/cell/kept"));
}

TEST_F(Dependents, WhatCannotBeFoundIsDroppedAndTheRestStillGoes) {
  addPins(set, "a");
  set->doAddDependentSingleton(top->subdirIs("removed"), "globalDir");
  top->subdirDel("removed");
  set->doAddDependentSingleton(board, "spare");
  set->doAddDependentCollectionItem(board, "pin", "'none'");
  set->doAddDependentSingleton(board, "unknown");
  set->doAddDependentCollection(board, "unknown", "peer");
  set->doAddDependentCollectionItem(board, "speed", "1");
  set->dependentEnq(make<DependentBase>("plain", "/top/board", "clock"));
  set->dependentEnq(nullptr);
  board->clockIs(top->subdirIs("clock"));

  TraceCapture trace("Fru.Dep/0");
  set->doDeleteDependents();
  EXPECT_THAT(trace.take(), ElementsAre("    no record??", "    unknown kind of record?? plain", "    bad attribute??",
                                        "    bad attribute??", "    bad attribute??", "    already deleted??",
                                        "    already deleted??"));
  EXPECT_EQ(gone, "a");
  EXPECT_TRUE(board->clock());
  EXPECT_EQ(set->dependentCount(), 0U);
}

TEST_F(Dependents, AnItemKeyedByAnEntityThatHasGoneIsAlreadyDeletedAndTheNullKeyStays) {
  auto const unit = board->pinIs("unit");
  board->ownerIs(nullptr, 1);
  board->ownerIs(unit, 2);
  set->doAddDependentCollectionItem(board, "owner", valueToStrep(unit));
  set->doAddDependentCollectionItemAutoRepr(board, "owner", valueToStrep(unit));
  board->pinDel("unit");

  TraceCapture trace("Fru.Dep/0");
  set->doDeleteDependents();
  EXPECT_THAT(trace.take(), ElementsAre("    already deleted??", "    already deleted??"));
  EXPECT_EQ(set->dependentCount(), 0U);
  EXPECT_EQ(board->owner(nullptr), 1U);
  EXPECT_EQ(board->owner(unit), 2U);

  // Nor does reflection find a stack position under such a key: it reads as under a record that has none.
  auto const nobody = DependentBase::_fwkType()->genericIf("Entity('/nothing')", false);
  auto const spare = box(set->singletonDependentIs("spare", "/board", "spare"));
  for (auto const& key : {nobody, spare}) {
    EXPECT_EQ(box(set)->get<DependentStackPosition>("stackPosition", key).value(), DependentStackPosition::invalid());
  }
}

TEST_F(Dependents, ANestedSetIsEmptiedInItsTurnButOneThatIsOnlyReferredToIsNot) {
  auto const item = newSet();
  auto const referredTo = newSet();
  addPins(set, "a");
  nest(set, item);
  addPins(item, "bc");
  set->doAddDependentSingleton(board, "set");
  addPins(board->setIs(9), "d");
  set->doAddDependentSingleton(board, "clock");
  board->clockIs(referredTo);
  addPins(referredTo, "x");

  TraceCapture trace("Fru.Dep");
  set->doDelete();
  EXPECT_THAT(trace.take(), Contains("    deleting dependentSet").Times(2));
  EXPECT_EQ(gone, "dcba");
  EXPECT_FALSE(board->set() || board->clock());
  EXPECT_EQ(dir->dependentSetCount(), 1U);
  EXPECT_EQ(dir->dependentSetMapCount(), 1U);
  EXPECT_EQ(dir->dependentSetMap(referredTo->provider()), referredTo);
}

TEST_F(Dependents, SetsThatContainEachOtherGoOnceAndLeaveNothing) {
  auto const round = [&] {
    DependentSet* const first = newSet().ptr(); // Only the directory keeps them.
    DependentSet* const second = newSet().ptr();
    addPins(first, "a");
    nest(first, second);
    addPins(second, "b");
    nest(second, first);
    nest(second, second);
    first->doDelete();
    top->subdirDel(format("card%u", dir->nextKeyStore() - 1));
    top->subdirDel(format("card%u", dir->nextKeyStore() - 2));
  };
  round();
  EXPECT_EQ(gone, "ba");
  EXPECT_EQ(dir->dependentSetCount(), 1U);
  EXPECT_EQ(dir->dependentSetMapCount(), 1U);

  U32 const before = VFPtrInterface::liveObjects();
  round();
  EXPECT_EQ(VFPtrInterface::liveObjects(), before);
}

TEST_F(Dependents, AnErrorInANestedSetReachesTheCallerAndTheNextCallResumes) {
  auto const inner = newSet();
  addPins(set, "a");
  nest(set, inner);
  addPins(set, "d");
  addPins(inner, "b");
  inner->doAddDependentSingleton(board, "speed");
  addPins(inner, "c");

  EXPECT_RAISES(set->doDelete(), TypeException, "speed");
  EXPECT_EQ(gone, "dc");
  EXPECT_EQ(set->dependentCount(), 2U);
  EXPECT_EQ(dir->dependentSetCount(), 2U);

  EXPECT_EQ(inner->dependentDel(1)->attrName(), "speed");
  set->doDelete();
  EXPECT_EQ(gone, "dcba");
  EXPECT_EQ(dir->dependentSetCount(), 0U);
}

TEST_F(Dependents, WhatIsRecordedDuringTheDeletionGoesToo) {
  addPins(set, "ab");
  watcher->onGone = [this](Name const& name) {
    gone += name.view();
    if (name != "b") return;
    set->dependentDel(1);
    addPins(set, "c");
  };
  set->doDeleteDependents();
  EXPECT_EQ(gone, "bca");
}

TEST_F(Dependents, WhatIsRefusedRecordsNothing) {
  for (char const* key : {"a\"b", "a\\b"}) {
    EXPECT_THROW(set->doAddDependentCollectionItemAutoRepr(board, "pin", key), RangeException);
  }
  EXPECT_RAISES(set->doAddDependentSingleton(nullptr, "spare"), Exception, "parentEntity");
  EXPECT_RAISES(set->doAddDependentCollection(nullptr, "pin", "peer"), Exception, "parentEntity");
  EXPECT_RAISES(set->doAddDependentCollectionItemAutoRepr(nullptr, "pin", "a"), Exception, "parentEntity");
  EXPECT_RAISES(set->doDeleteSingletonAttr(nullptr, "spare"), Exception, "parentGif");
  for (auto const operation : {&DependentSet::doDeleteCollectionItem, &DependentSet::doDeleteCollectionAttr}) {
    EXPECT_RAISES(((*set).*operation)(nullptr, board, "pin", "'a'"), Exception, "parentGif is");
    EXPECT_RAISES(((*set).*operation)(box(board), nullptr, "pin", "'a'"), Exception, "parent is");
  }
  EXPECT_EQ(set->dependentCount(), 0U);

  set->doAddDependentCollectionItem(top, "board", "y/z");
  EXPECT_THROW(set->doAddDependentCollectionItem(board, "y", "z"), NameInUseException);
  EXPECT_EQ(set->dependentCount(), 1U);
}

} // namespace
