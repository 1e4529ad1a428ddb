// The inventory and its dependents between processes.
#include <Kiv/Kiv.h>
#include <tests/Fru/inventory/Board.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>

using namespace Inventory;
using namespace Kiv;
using namespace Support;
using Hardware::Board;

namespace {

/// The source of three trees below /top, which refer to each other.
struct Chassis {
  Chassis() {
    top->entityPtrIs(dependent);
    hardware->entityPtrIs(board);
  }
  // A copy would take `top` out of the global directory when destroyed, while the original still
  // uses it.
  Chassis(Chassis const&) = delete;
  ~Chassis() { globalDir()->entryDel("top"); }

  // Enters the set twice: under a fresh key, by which other sets can record it, and in the map
  // from its provider, by which it is found when only the entity is known.
  DependentSet::Ptr track(Entity::Ptr const& provider) const {
    DependentSet::Ptr set = dependent->dependentSetIs(dependent->nextKey());
    set->providerIs(provider);
    dependent->dependentSetMapIs(provider, set);
    return set;
  }

  /// Makes something of every kind on behalf of a card, and of a chip on it.
  void insertCard(U8 slot) const {
    // The slash and the apostrophe make the name one that cannot pass through a path or a quoted
    // representation unchanged.
    Name const name = format("card/%u's", slot);
    auto const card = make<FruBase>(name);
    inventory->entityPtrIs(card);
    auto const set = track(card);
    auto const chipSet = track(card->componentIs("component", nullptr)->subdirIs("chip"));
    // Records the chip's set as a dependent of the card's, so that deleting the card's set reaches
    // what was made for the chip.
    set->doAddDependentCollectionItem(dependent, "dependentSet", valueToStrep(chipSet->key()));

    // Here and below, each thing is recorded before it is made.
    set->doAddDependentCollectionItemAutoRepr(hardware, "entityPtr", name);
    hardware->subdirIs(name);
    hardware->entryIs(name, "Hardware::Board");
    for (U32 pin = 0; pin < 200; ++pin) {
      Name const pinName = name + valueToStrep(pin);
      chipSet->doAddDependentCollectionItemAutoRepr(board, "pin", pinName);
      board->pinIs(pinName);
    }
    set->doAddDependentCollectionItemAutoRepr(board, "bus", valueToStrep(slot));
    board->busIs(slot, board->pin(name + "0"));
    // Pin 7 was already recorded in the loop. The second record adds no entry: the test still
    // expects 200 for the chip of card 1.
    chipSet->doAddDependentCollectionItemAutoRepr(board, "pin", name + "7");
    if (slot != 2) return;

    set->doAddDependentSingleton(board, "spare");
    board->spareIs("spare");
    set->doAddDependentSingleton(board, "clock");
    board->clockIs(card);
    set->doAddDependentCollection(board, "pin", "peer");
    // This reaches the pins of card 1 as well, so deleting card 2's set must clear a field on
    // things that themselves stay.
    for (auto const& pin : board->pinIterator()) pin.second->peerIs(board->spare());
  }

  // Members are initialised in the order of declaration, so `top` must come before the directories
  // made in it.
  Dir::Ptr const top = globalDir()->subdirIs("top");
  Dir::Ptr const inventory = top->subdirIs("inventory");
  Dir::Ptr const hardware = top->subdirIs("hardware");
  Board::Ptr const board = make<Board>("board");
  DependentDir::Ptr const dependent = dependentDirFactory("dependent");
};

constexpr char const* trees[] = {"dependent", "hardware", "inventory"};

std::string describeTrees() {
  std::vector<Entity::Ptr> tops;
  for (char const* tree : trees) tops.push_back(globalDir()->subdir("top")->entityPtr(tree));
  return describe(tops);
}

void expectTreesToBecome(std::string const& expected) {
  eventually([&] {
    // Runs until no event comes for 2 ms, so that a description is made once per batch of changes
    // and not after each one.
    while (EventLoop::runOnce(0.002)) {
    } // Describing takes long.
    return describeTrees() == expected;
  });
  // Compared once more so that a timeout shows both texts.
  EXPECT_EQ(describeTrees(), expected);
}

/// Pulls the card in slot 2 as an agent does that knows only names, and reports what it then has.
void pullCard(PeerProcess& test) {
  for (char const* tree : trees) mounted(test.connection(), tree, Access::writable, globalDir()->subdirIs("top"));
  test.signal();
  expectTreesToBecome(test.await());

  auto const dependent = box(entity("/top/dependent"));
  auto const card = globalDir()->entity<Dir>("top/inventory")->entityPtr("card/2's");
  // The entity has to be set first, since `dependentSetFind` takes no argument and answers for the
  // entity set here.
  dependent->set("inventoryEntity", card);
  dependent->get("dependentSetFind")->call("doDelete");
  test.signal(describeTrees());
}

class SharedDependents : public testing::TestWithParam<U32> {};

TEST_P(SharedDependents, DeletingInAnotherProcessRemovesWhatWasRecordedAndNothingElseInBoth) {
  PeerProcess peer(pullCard, GetParam());
  Chassis const chassis;
  chassis.insertCard(1);
  for (char const* tree : trees) peer.connection().offerIs(tree, chassis.top->entityPtr(tree), Access::writable);
  peer.await();

  // Taken with only card 1 in place, this is the state that deleting card 2's dependents must
  // restore.
  std::string const hardwareBefore = describe({chassis.hardware});
  chassis.insertCard(2);
  std::string const inventoryBefore = describe({chassis.inventory});
  // Without a visible change by card 2, the later comparison would prove nothing.
  ASSERT_NE(describe({chassis.hardware}), hardwareBefore);
  peer.signal(describeTrees());

  expectTreesToBecome(peer.await());
  EXPECT_EQ(describe({chassis.hardware}), hardwareBefore);
  // The card itself stays in the inventory; only what was recorded on its behalf goes.
  EXPECT_EQ(describe({chassis.inventory}), inventoryBefore);
  EXPECT_EQ(chassis.dependent->dependentSetMapCount(), 2U);
  // Left are the sets of card 1, key 0, and of its chip, key 1.
  ASSERT_EQ(chassis.dependent->dependentSetCount(), 2U);
  EXPECT_EQ(chassis.dependent->dependentSet(1)->dependentCount(), 200U);
  EXPECT_TRUE(peer.finish());
}

// The second run repeats everything with a buffer of only 512 bytes, far less than the description
// of 200 pins.
INSTANTIATE_TEST_SUITE_P(Buffers, SharedDependents, testing::Values(Connection::defaultBufferSize, 512));

TEST(SharedInventory, EvenAReadOnlyMirrorMayTakeKeys) {
  MirroredPair pair;
  auto const source = dependentDirFactory("dependent");
  auto const mirror = pair.mirror(source);
  // The mirror answers at once with its own count; the source's counter follows when the two have
  // settled.
  EXPECT_EQ(mirror->nextKey(), 0U);
  pair.settle();
  EXPECT_EQ(source->nextKey(), 1U);
}

// The slot id is both the key and the constructor value of a description. A removal brings in no slot id of the
// mirror's, so it may name one that the source holds.
TEST(SharedInventory, AMirrorShowsAndRemovesTheSlotIdsOfItsSourceButASlotIdOutOfRangeThatItWritesEndsTheConnection) {
  // The two ids lie just outside the range on either side, and `1025 - id` gives the other: the
  // mirror writes 1025 where the source holds 0, and the reverse.
  for (U32 const id : {0U, 1025U}) {
    MirroredPair pair;
    auto const source = make<SystemSlotBogon>("slots");
    source->slotDescHackIs(SlotId(1024));
    auto const mirror = pair.mirror(source, Access::writable);
    source->slotDescHackIs(SlotId(id));
    pair.settle();
    ASSERT_TRUE(mirror->slotDescHackHas(SlotId(id))) << id;

    pair.reconnect();
    pair.settle();
    mirror->slotDescHackIs(SlotId(1025 - id));
    EXPECT_RAISES(pair.settle(), Exception, "SlotId::value < SlotId::min or > SlotId::max not allowed");
    // The source still has 1024 and its own out-of-range id, without the one that the mirror
    // wrote.
    EXPECT_EQ(source->slotDescHackCount(), 2U) << id;
    EXPECT_TRUE(source->slotDescHackHas(SlotId(id))) << id;

    // The refused write ended the connection, so the removal needs a new one.
    pair.reconnect();
    pair.settle();
    mirror->slotDescHackDel(SlotId(id));
    EXPECT_NO_THROW(pair.settle()) << id;
    EXPECT_EQ(source->slotDescHackCount(), 1U) << id;
    EXPECT_FALSE(source->slotDescHackHas(SlotId(id))) << id;
    // Also shows that the refused id has not survived in the mirror.
    EXPECT_EQ(describe({mirror}), describe({source})) << id;
  }
}

} // namespace
