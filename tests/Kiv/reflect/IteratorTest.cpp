// Walking collections while they change.
#include <tests/Kiv/reflect/Fixture.h>

namespace {

class ReflectiveIterator : public Reflection {
protected:
  // The gates are made in the order 1, 2, 3, 4 but walked as 4, 2, 1, 3, as the first test shows;
  // the other tests rely on that walking order.
  ReflectiveIterator() {
    for (U32 id : {1, 2, 3, 4}) park->gateIs(id);
  }
  Kiv::AttributeId const gate = parkIf->attributeId("gate");
};

std::string keysFrom(GenericIf::AttributeIteratorConst const& start) {
  std::string keys;
  // The keys are joined without a separator, which stays readable because the tests use keys of
  // one digit.
  for (auto const& [key, member] : start) keys += text(key);
  return keys;
}

} // namespace

TEST_F(ReflectiveIterator, StartsAtTheFirstKeyOrExactlyAtTheOneGiven) {
  EXPECT_EQ(keysFrom(parkIf->attributeIteratorConst(gate)), "4213");
  EXPECT_EQ(keysFrom(parkIf->attributeIteratorKeyConst(gate, box(U32{1}))), "13");
  // A key that is absent gives an empty walk and does not move on to a neighbouring key.
  EXPECT_EQ(keysFrom(parkIf->attributeIteratorKeyConst(gate, box(U32{8}))), "");

  park->rankIs(nullptr, 1);
  auto const rank = parkIf->attributeId("rank");
  // "None" is the null key and finds the rank stored under it; a path that leads nowhere matches
  // no key, not even null.
  for (auto const& [key, keys] : {std::pair("None", "null"), std::pair("Entity('/nowhere')", "")}) {
    EXPECT_EQ(keysFrom(parkIf->attributeIteratorKeyConst(rank, Zoo::Animal::_fwkType()->genericIf(key, false))), keys);
  }
  // Nothing was written to visits, and still its six keys are walked.
  EXPECT_EQ(keysFrom(parkIf->attributeIterator(parkIf->attributeId("visits"))), "012345");
}

TEST_F(ReflectiveIterator, OutlivesItsMemberAndStaysAtTheEnd) {
  auto const iterator = parkIf->attributeIteratorKey(gate, box(U32{2}));
  auto const copy = parkIf->attributeIterator_iterClone(iterator);
  // Gate 1 comes right after gate 2 in the walk, so the iterator loses both its own member and the
  // next one.
  park->gateDel(2);
  park->gateDel(1);
  // The iterator still gives access to the gate that the park has dropped.
  EXPECT_EQ(parkIf->attributeIterator_iterObj(iterator)->get<U32>("id"), 2U);

  // From 2 the step passes over the removed 1 and lands on 3.
  parkIf->attributeIterator_iterInc(iterator);
  EXPECT_EQ(text(parkIf->attributeIterator_iterKey(iterator)), "3");
  parkIf->attributeIterator_iterInc(iterator);
  // The step before reached the end; one more must stay there.
  parkIf->attributeIterator_iterInc(iterator);
  EXPECT_FALSE(parkIf->attributeIterator_nonNull(iterator));
  EXPECT_FALSE(iterator.key() || iterator.value());

  EXPECT_EQ(text(copy.key()), "2");
  // The copy did not move with the original and still stands at 2. Deleting through it removes no
  // further gate, so 4 and 3 remain.
  parkIf->attributeIterator_iterDel(copy);
  EXPECT_FALSE(copy);
  EXPECT_EQ(park->gateCount(), 2U);
}

TEST_F(ReflectiveIterator, GivesThePresentValue) {
  park->priceIs("tea", 1);
  auto const iterator = parkIf->attributeIterator(parkIf->attributeId("price"));
  park->priceIs("tea", 2);
  // The value is fetched when it is asked for, so the later price of 2 is seen and not the 1 at
  // which the iterator was made.
  EXPECT_EQ(text(iterator.value()), "2");
}

TEST_F(ReflectiveIterator, KeysAreReadOnlyAndMembersAreAsTheInterfaceIs) {
  EXPECT_TRUE(parkIf->attributeIterator(gate).key()->isConst());
  EXPECT_FALSE(parkIf->attributeIterator(gate).value()->isConst());
  EXPECT_TRUE(box(park, true)->attributeIterator(gate).value()->isConst());
}

TEST_F(ReflectiveIterator, NeedsAnObjectACollectionAndItsKey) {
  // The record of Park is given a cat, which leaves an interface without an object to walk.
  EXPECT_RAISES(parkIf->type()->genericIf_(cat.ptr(), false)->attributeIterator(gate), Kiv::TypeException, "Park");
  EXPECT_RAISES(parkIf->attributeIterator(parkIf->attributeId("till")), Kiv::OpNotSupportedException, "till");
  EXPECT_RAISES(parkIf->attributeIteratorKey(gate, nullptr), Kiv::TypeException, "id is missing");

  auto const iterator = parkIf->attributeIterator(gate);
  // An iterator made earlier depends on the interface's object too: once that is taken away,
  // stepping throws.
  parkIf->notifierIs(nullptr);
  EXPECT_RAISES(++iterator, Kiv::TypeException, "Park");
}
