// Keyed attributes and children, through their generated operations.
#include <tests/Kiv/object/Spy.h>
#include <tests/support/Raises.h>

#include <random>
#include <set>

namespace {

// Drives a park's keyed attributes and children through their generated operations, and checks the
// entries a collection holds, the notices the spy heard and the collection's version. GoogleTest
// builds the fixture anew for each test, so entries, versions and notices do not carry over.
// Reading spy->heard() also empties it, which is why tests call it between their set-up and the
// changes they check. The last two tests work on Kiv::Map and Kiv::Queue directly, without a park.
class Collection : public testing::Test {
protected:
  Zoo::Park::Ptr const park = Zoo::parkFactory("park");
  Kiv::Ptr<Spy> const spy = Kiv::make<Spy>(park);

  // Reads the version through the table in the attribute's spec, not through a method of the park,
  // so one helper serves collections of different kinds by name. The table takes the owner as a
  // PtrInterface.
  U32 versionOf(char const* attr) const {
    return park->fwkType()->attr(attr)->spec().collection->version(static_cast<Kiv::PtrInterface*>(park.ptr()));
  }
};

TEST_F(Collection, AChildIsMadeOnceAndDetachedWhenItIsRemoved) {
  Zoo::Gate::Ptr const gate = park->gateIs(5);
  EXPECT_EQ(park->gateIs(5), gate);
  EXPECT_EQ(gate->parent(), park);
  EXPECT_EQ(gate->parentAttr()->name(), "gate");
  // A gate takes no name: it has none of its own, and its full name reaches it by its key.
  EXPECT_EQ(gate->name(), "");
  EXPECT_EQ(gate->fullName(), "park/gate[5]");
  auto const unannounced = park->newGate(6);
  EXPECT_EQ(park->gate(6), unannounced);

  EXPECT_FALSE(park->gateDel(7));
  EXPECT_EQ(park->gateDel(5), gate);
  EXPECT_FALSE(gate->parent());
  // One notice is for the making and one for the removal. The repeated gateIs(5), the newGate(6)
  // and the gateDel(7) that finds nothing add none.
  EXPECT_EQ(spy->heard(), (Heard{"gate[5]", "gate[5]"}));
}

// Contrasts with gateIs, which returns the child already there: the new... operations throw, and
// must leave the entries, their parents, the version and the notices as they were.
TEST_F(Collection, ACreatorRefusesAKeyThatIsHeldAndChangesNothing) {
  auto const kim = Zoo::keeperFactory("kim");
  auto const okapi = park->animalIs("okapi", Zoo::plants, nullptr);
  auto const gate = park->gateIs(7);
  park->priceIs("adult", 9);
  park->menuIs(3, Zoo::Meal());
  park->staffIs(kim);
  park->lineEnq(okapi);
  // Drops the notices of the set-up, so that the empty list expected at the end speaks for the
  // refused creators alone.
  spy->heard();

  struct Case {
    char const* attr;
    std::function<void()> create;
    char const* text;
  } const cases[] = {
      {"animal", [&] { park->newAnimal("okapi", Zoo::meat, nullptr); },
       "Creating another entity with name 'okapi' in Zoo::Park::animal not allowed"},
      {"gate", [&] { park->newGate(7); }, "Creating another entity with name 7 in Zoo::Park::gate not allowed"},
      {"price", [&] { park->newPrice("adult", 1); },
       "Creating another entry with key 'adult' in Zoo::Park::price not allowed"},
      {"menu", [&] { park->newMenu(3, Zoo::Meal()); },
       "Creating another entry with key 3 in Zoo::Park::menu not allowed"},
      {"staff", [&] { park->newStaff(Zoo::keeperFactory("kim")); },
       "Creating another entry with key 'kim' in Zoo::Park::staff not allowed"},
      {"line", [&] { park->newLine(0, newAnimal("leo")); },
       "Creating another entry with key 0 in Zoo::Park::line not allowed"},
  };
  for (auto const& [attr, create, text] : cases) {
    // Taken anew for each attribute, since the set-up has already raised the versions; what counts
    // is that the failed creation does not move it.
    U32 const version = versionOf(attr);
    EXPECT_RAISES(create(), Kiv::NameInUseException, text);
    EXPECT_EQ(versionOf(attr), version) << attr;
  }
  EXPECT_EQ(park->animal("okapi"), okapi);
  EXPECT_EQ(okapi->parent(), park);
  EXPECT_EQ(okapi->diet(), Zoo::plants);
  EXPECT_EQ(park->gate(7), gate);
  EXPECT_EQ(gate->parent(), park);
  EXPECT_EQ(park->price("adult"), 9U);
  EXPECT_EQ(park->staff("kim"), kim);
  EXPECT_EQ(park->line(0), okapi);
  // One entry from the set-up in each of the six collections; a refused creator that left
  // something behind would raise the sum.
  EXPECT_EQ(park->animalCount() + park->gateCount() + park->priceCount() + park->menuCount() + park->staffCount() +
                park->lineCount(),
            6U);
  EXPECT_EQ(spy->heard(), Heard());
}

// Elsewhere a null reference stands for an absent entry, so a creator that entered one would make a key that is there
// and is not.
TEST_F(Collection, ACreatorRefusesANullReference) {
  EXPECT_RAISES(park->newShift(2, nullptr), Kiv::RangeException,
                "Zoo::Park::newShift(2, null) refused: an entry of Zoo::Park::shift names an entity, and null stands "
                "for no entry; shiftIs(2, null) removes one");
  EXPECT_RAISES(park->newLine(5, nullptr), Kiv::RangeException,
                "Zoo::Park::newLine(5, null) refused: an entry of Zoo::Park::line names an entity, and null stands for "
                "no entry; lineIs(5, null) removes one");
  EXPECT_FALSE(park->shiftHas(2));
  EXPECT_FALSE(park->lineHas(5));
  // Neither collection has been changed in this new park, so a version above zero would mean that
  // a refused creator had touched the table before it threw.
  EXPECT_EQ(versionOf("shift") + versionOf("line"), 0U);
}

TEST_F(Collection, OtherConstructorValuesForATakenKeyAreRefusedUnlessTheyOnlyPassThrough) {
  park->animalIs("okapi", Zoo::plants, nullptr);
  EXPECT_RAISES(park->animalIs("okapi", Zoo::meat, newAnimal()), Kiv::NameInUseException,
                "Reinstantiating the entity with name 'okapi' where constructor parameter attribute _diet has a "
                "different value of 'meat' than the current value of 'plants' not allowed");

  // The shop hands these values on to its mascot. The second call therefore returns the same shop
  // although they differ, and the mascot stays the 'ted' that the first call made.
  Zoo::Shop::Ptr const shop = park->shopIs("shop", "ted", Zoo::plants, nullptr);
  EXPECT_EQ(park->shopIs("shop", "other", Zoo::meat, nullptr), shop);
  EXPECT_EQ(shop->mascot()->name(), "ted");
  EXPECT_EQ(shop->mascot()->parent(), shop);
}

TEST_F(Collection, ASingleChildIsReplacedByOtherValuesUnlessItIsResized) {
  Zoo::Animal::Ptr const first = park->starIs("okapi", Zoo::plants, nullptr);
  EXPECT_EQ(park->starIs("okapi", Zoo::plants, nullptr), first);
  Zoo::Animal::Ptr const second = park->starIs("okapi", Zoo::meat, nullptr);
  EXPECT_FALSE(first->parent());
  EXPECT_EQ(park->starDel(), second);
  EXPECT_FALSE(park->starDel());
  // Heard when the first star is made, when the second replaces it and when that one is removed.
  // Repeating the same values, or deleting when there is no star, is silent.
  EXPECT_EQ(spy->heard(), (Heard{"star", "star", "star"}));

  // Unlike the star's diet, a different size does not replace the child: the same bucket is kept
  // and its size changes from 1 to 2.
  Zoo::Bucket::Ptr const bucket = park->bucketIs(1);
  EXPECT_EQ(park->bucketIs(2), bucket);
  EXPECT_EQ(bucket->size(), 2U);
}

TEST_F(Collection, TheVersionRisesWhenKeysComeAndGoButNotWhenAValueIsReplaced) {
  park->priceIs("adult", 0);
  park->priceIs("adult", 0);
  park->priceIs("adult", 9);
  // The first write enters the key, even with the value 0, and raises the version to 1. The second
  // changes nothing, and the third replaces 0 by 9 under a key that is already there.
  EXPECT_EQ(versionOf("price"), 1U);
  EXPECT_EQ(park->priceDel("adult"), 9U);
  EXPECT_EQ(park->priceDel("adult"), 0U);
  EXPECT_EQ(versionOf("price"), 2U);
  // Entering, replacing and removing are each heard once, so a notice does not imply a new
  // version: three notices stand against two versions here.
  EXPECT_EQ(spy->heard(), Heard(3, "price['adult']"));
}

// Each collection is given an entry and loses it again, which leaves its version above zero.
// Setting the version back to 0 through the table must work for each and must not be heard.
TEST_F(Collection, EachKindOfStorageTakesAVersionBackThroughItsTable) {
  auto const kim = Zoo::keeperFactory("kim");
  park->animalIs("okapi", Zoo::plants, nullptr);
  park->animalDel("okapi");
  park->cageIs(2, 10);
  park->cageDel(2);
  park->priceIs("adult", 9);
  park->priceDel("adult");
  park->staffIs(kim);
  park->staffDel("kim");
  park->lineEnq(newAnimal("leo"));
  park->lineDeq();
  park->postIs(1, kim);
  park->postDel(1);
  spy->heard();

  for (char const* attr : {"animal", "cage", "price", "staff", "line", "post"}) {
    SCOPED_TRACE(attr);
    EXPECT_GT(versionOf(attr), 0U);
    park->fwkType()->attr(attr)->spec().collection->versionIs(static_cast<Kiv::PtrInterface*>(park.ptr()), 0);
    EXPECT_EQ(versionOf(attr), 0U);
  }
  EXPECT_EQ(spy->heard(), Heard());
}

TEST_F(Collection, NullRemovesAReferenceButCannotEnterASet) {
  auto const kim = Zoo::keeperFactory("kim");
  park->shiftIs(1, kim);
  park->shiftIs(1, nullptr);
  park->shiftIs(2, nullptr);
  EXPECT_EQ(park->shiftCount(), 0U);

  park->staffIs(kim);
  // Another keeper of the same name takes the first one's place, because the set goes by name. The
  // set merely refers to its members, so the keeper gets no parent.
  park->staffIs(Zoo::keeperFactory("kim"));
  EXPECT_NE(park->staff("kim"), kim);
  EXPECT_FALSE(park->staff("kim")->parent());
  EXPECT_RAISES(park->staffIs(nullptr), Kiv::RangeException,
                "null _staff parameter to mutator for Zoo::Park::staff not allowed\": the set Zoo::Park::staff enters "
                "an entity under its name, and so takes no null; staffDel(name) removes one");
  // Removing shift 2, which was never there, and the refused null are not heard.
  EXPECT_EQ(spy->heard(), (Heard{"shift[1]", "shift[1]", "staff['kim']", "staff['kim']"}));
}

TEST_F(Collection, EntitiesAreKeysByIdentityAndNullIsOneToo) {
  auto const one = newAnimal();
  park->rankIs(one, 1);
  park->rankIs(nullptr, 2);
  EXPECT_EQ(park->rank(one), 1);
  EXPECT_EQ(park->rank(nullptr), 2);
  // This animal comes from the same call as the one that is ranked, yet it is not found: the key
  // is the entity itself.
  EXPECT_FALSE(park->rankHas(newAnimal()));
}

TEST_F(Collection, ArraysSkipEmptySlotsOfReferencesButNotOfValues) {
  park->cageIs(4, 10);
  park->cageIs(2, 10);
  std::string names;
  for (auto const& [number, cage] : park->cageIterator()) names += cage->name();
  EXPECT_EQ(names, "24");
  // The count does not tell how many cages a walk visits: it is 6 here, while the iterator above
  // met two.
  EXPECT_EQ(park->cageCount(), 6U);

  park->postIs(200, Zoo::keeperFactory("kim"));
  // The walk starts at 200, past the lower slots that hold no keeper.
  EXPECT_EQ(park->postIterator().key(), 200);
  spy->heard();

  park->visitsIs(3, 7);
  park->visitsDelAll();
  // A slot of plain values cannot be absent, so deleting sets it back to 0 and the key remains.
  // The two notices are for the write of 7 and for this reset; slots that were 0 already are not
  // heard.
  EXPECT_TRUE(park->visitsHas(3));
  EXPECT_EQ(park->visits(3), 0U);
  EXPECT_EQ(spy->heard(), Heard(2, "visits[3]"));
}

TEST_F(Collection, KeysGoInTheOrderOfTheirReversedBits) {
  for (U32 const id : {1, 2, 3, 4}) park->gateIs(id);
  spy->heard();
  park->gateDelAll();
  // Reversed in 32 bits, 4 becomes 0x20000000, 2 becomes 0x40000000, 1 becomes 0x80000000 and 3
  // becomes 0xc0000000, which gives the order 4, 2, 1, 3.
  EXPECT_EQ(spy->heard(), (Heard{"gate[4]", "gate[2]", "gate[1]", "gate[3]"}));
}

TEST_F(Collection, StringsWithOneHashStayApartAndGoByKey) {
  ASSERT_EQ(Kiv::String8("liquid").hash(), Kiv::String8("costarring").hash());
  // Entered in the opposite order to the one expected below, so the walk cannot pass by following
  // insertion.
  park->priceIs("liquid", 1);
  park->priceIs("costarring", 2);
  auto price = park->priceIterator();
  EXPECT_EQ(price.value(), 2U);
  EXPECT_EQ((++price).value(), 1U);
  // The inner step leaves the last entry and the outer one steps on from the end, where the
  // iterator must stay.
  EXPECT_FALSE(++(++price));
}

// Checks the iterator against a std::set of bit-reversed keys, whose ascending order is the order
// of the walk. Even rounds insert gates and odd rounds remove the one the iterator stands on, with
// one step of the iterator after each change.
TEST_F(Collection, AnIteratorKeepsItsPlaceWhileTheTableGrowsAndShrinks) {
  spy->notifierIs(nullptr);
  std::mt19937 random(1);
  std::set<U32> model; // Of reversed keys.
  for (int round = 0; round < 6; ++round) {
    auto gate = park->gateIterator();
    for (int step = 0; step < 3000; ++step) {
      // Gives 0 to 599, or such a number times 256, so that keys differ in their low bits or in
      // higher ones; repeats are frequent and must change neither side.
      U32 const id = random() % 600 << (random() % 2 * 8);
      if (round % 2 == 0) {
        park->gateIs(id);
        model.insert(Kiv::bitReverse(id));
      } else if (gate) {
        // The iterator outlives the removal of its own entry: its key is still read below, both to
        // update the model and to find the successor.
        EXPECT_EQ(park->gateDel(gate), gate.value());
        model.erase(Kiv::bitReverse(gate.key()));
      }
      // Worked out before the iterator moves, as the first model key beyond the current one. That
      // holds whether the current key was just removed or new keys have come in around it. An
      // iterator at its end starts again from the beginning.
      auto const expected = gate ? model.upper_bound(Kiv::bitReverse(gate.key())) : model.begin();
      gate = gate ? ++gate : park->gateIterator();
      ASSERT_EQ(bool(gate), expected != model.end());
      ASSERT_TRUE(!gate || gate.key() == Kiv::bitReverse(*expected));
      ASSERT_EQ(park->gateCount(), model.size());
    }
  }
}

TEST_F(Collection, AQueueKeepsItsOrderWhenItsIndexesWrap) {
  // The four entries get the indexes 0xfffffffe, 0xffffffff, 0 and 1, so 'c' is at 0 and the
  // deletion below takes out 'b'.
  park->lineMetadataIs({0xfffffffe, 0xfffffffe});
  for (char const* name : {"a", "b", "c", "d"}) park->lineEnq(newAnimal(name));
  EXPECT_EQ(park->line(0)->name(), "c");
  park->lineDel(0xffffffff);

  std::string names;
  for (auto const& [index, animal] : park->lineIterator()) names += animal->name();
  while (auto const animal = park->lineDeq()) names += animal->name();
  // The walk and the dequeuing each give "acd", passing the hole that 'b' left. Afterwards both
  // indexes stand at 2, one past the entry at 1.
  EXPECT_EQ(names, "acdacd");
  EXPECT_EQ(park->lineMetadata(), Zoo::Park::LineMetadata(2, 2));
}

// Only the change that a peer's mark names passes the index space, and the first change of a queue spends the mark.
TEST_F(Collection, AQueueTakesAPeersEntryWhereItsOwnAppendFindsTheIndexSpaceFull) {
  park->lineEnq(newAnimal("a"));
  // With these indexes the append at 1 finds the index space full, although the queue holds a
  // single entry.
  park->lineMetadataIs({2, 1});
  spy->heard();
  auto const refused = [&] {
    EXPECT_RAISES(park->lineIs(1, newAnimal("b")), Kiv::RangeException, "linkqueue index space full");
    EXPECT_EQ(park->lineCount(), 1u);
  };
  refused();
  {
    // This mark names index 2, so it does not help the entry at 1.
    Kiv::LinkQueue::PeersEntry const another(2);
    refused();
  }
  {
    Kiv::LinkQueue::PeersEntry const spent(1);
    // Index 5 holds nothing, yet this deletion counts as the queue's first change and spends the
    // mark, so the entry that the mark names is refused.
    park->lineDel(5);
    refused();
  }
  {
    Kiv::LinkQueue::PeersEntry const peers(1);
    park->lineIs(1, newAnimal("b"));
  }
  EXPECT_EQ(park->line(1)->name(), "b");
  EXPECT_EQ(spy->heard(), (Heard{"line[1]"}));
}

// A queue that an entry put in by index has scattered walks until it learns an order whose indexes rise from its head:
// a mirror's, at the end of a pass, whether that order moves its entries or not, and once more after the sweep that
// follows, which may take out what scattered it.
/// A key that counts the copies made of it, as a counted reference would count a take.
struct CopiedKey {
  static inline U32 copies = 0;
  U32 id;
  explicit CopiedKey(U32 id) : id(id) {}
  // Declaring this constructor leaves the type without an implicit move constructor, so
  // constructing from a temporary key is counted as a copy too.
  CopiedKey(CopiedKey const& other) : id(other.id) { ++copies; }
  CopiedKey& operator=(CopiedKey const& other) = default;
  U32 kivKey() const { return id; }
  bool operator==(CopiedKey const& other) const { return id == other.id; }
};

// A look-up compares the keys of the records that it passes where they stand: a map keyed by references that copied
// them would take a reference to each, as the collector of copies counts what a record holds under its own lock.
TEST(AMap, LooksUpAndCountsItsRecordsWithoutCopyingAKey) {
  Kiv::Map<CopiedKey, U32> map;
  for (U32 id = 0; id < 64; ++id) map.put(CopiedKey(id), id);
  // Filling the map may copy keys; from here on the count covers look-ups alone, including the one
  // for the absent key 64.
  CopiedKey::copies = 0;
  for (U32 id = 0; id < 64; ++id) {
    auto const* const record = map.record(CopiedKey(id));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->value(), id);
    EXPECT_EQ(map.kivCount(*record), 1U);
  }
  EXPECT_EQ(map.record(CopiedKey(64)), nullptr);
  EXPECT_EQ(CopiedKey::copies, 0U);
}

TEST(AQueue, IsFoundByHalvingAgainOnceItsOrderRisesFromTheHead) {
  using Run = Kiv::LinkQueue::Run;
  struct {
    std::vector<U32> order;
    Run run;
  } const cases[] = {
      {{0xfffffffd, 0xffffffff, 0, 2}, Run::wrapped},
      {{0xffffffff, 0, 2, 0xfffffffd}, Run::wrapped},
      {{0, 0xfffffffd, 0xffffffff, 2}, Run::scattered},
      {{}, Run::wrapped},
  };
  for (auto const& c : cases) {
    // An empty order has no front to read, so that case is traced as 1.
    SCOPED_TRACE(c.order.size() ? c.order.front() : 1);
    Kiv::Queue<U32> queue;
    queue.indexesAre(0xfffffffd, 0xfffffffd);
    // The values get the indexes 0xfffffffd to 2 across the wrap. Taking out 0xfffffffe and 1
    // leaves 0xfffffffd, 0xffffffff, 0 and 2, the indexes that the cases arrange.
    for (U32 value = 0; value < 6; ++value) queue.put(queue.appendIndex(), value);
    queue.take(0xfffffffe);
    queue.take(1);
    // Before the head, below the indexes past the wrap.
    queue.put(1, 9);
    // Taking the entry out again does not restore the mark, though the remaining indexes rise: the
    // queue stays scattered until it is given an order.
    queue.take(1);
    ASSERT_EQ(queue.mark().run, Run::scattered);

    queue.orderIs(c.order);
    EXPECT_EQ(queue.mark().run, c.run);
    std::vector<U32> order;
    for (auto index = queue.first(); index; index = queue.after(*index)) order.push_back(*index);
    EXPECT_EQ(order, (c.order.empty() ? std::vector<U32>{0xfffffffd, 0xffffffff, 0, 2} : c.order));
    // Look-up must find each index in a wrapped queue and in a scattered one, and must not find
    // the 1 that was taken out.
    for (U32 const index : order) EXPECT_TRUE(queue.has(index)) << index;
    EXPECT_FALSE(queue.has(1));
  }
}

} // namespace
