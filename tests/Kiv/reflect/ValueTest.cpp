// Holders of values and enumerations.
#include <Fru/PciTypes.h>
#include <tests/Kiv/reflect/Fixture.h>

using namespace Zoo;
using Inventory::PciBusNumber;

namespace {

using Holder = NoLeaks;

// The operation is addressed to the value itself and not to one of its attributes.
bool holds(GenericIf::Ptr const& value, U32 code, GenericIf::Ptr const& operand = nullptr) {
  return unbox<bool>(value->attributeOp({Op::itself, code}, operand, nullptr));
}

} // namespace

TEST_F(Holder, ChangesOnlyItsOwnCopy) {
  Byte const original(1);
  auto const byte = Byte::GenericIf_::GenericIf_Is(original, false);
  auto const copy = byte->clone();
  // Bit 2 turns 1 into 5, and deleting bit 0 leaves 4. The original and the earlier copy stay at
  // 1.
  byte->set("bit", U8{2}, true);
  byte->attributeDel(byte->attributeId("bit"), box(U8{0}));
  EXPECT_EQ(unbox<Byte>(byte), Byte(4));
  EXPECT_EQ(original, Byte(1));
  EXPECT_EQ(unbox<Byte>(copy), Byte(1));
  EXPECT_RAISES(box(original, true)->set("value", U8{2}), Kiv::ConstException, "const instance");
}

TEST_F(Holder, AWriteIsHeldToTheLimitsButValIsIsNot) {
  auto const meal = box(Meal());
  meal->set("warmth", S16{-40});
  EXPECT_RAISES(meal->set("warmth", S16{-41}), Kiv::RangeException, "Meal::warmth");
  // The refused write left the last accepted value in place.
  EXPECT_EQ(meal->get<S16>("warmth"), -40);

  auto const bus = Kiv::dynamicCast<PciBusNumber::GenericIf_>(box(PciBusNumber()));
  // Neither the constructor nor valIs checks the limit of 256, so the holder can start out beyond
  // it.
  bus->valIs(PciBusNumber(300));
  // 300 is over the limit but is already the value held, and this write passes; 301 would change
  // it and is refused.
  bus->set("value", U16{300});
  EXPECT_RAISES(bus->set("value", U16{301}), Kiv::RangeException, "> 256 not allowed");
  EXPECT_EQ(bus->get<U16>("hash"), 300);
  EXPECT_EQ(bus->get<U16>("undefined"), 256);
}

TEST_F(Holder, ComparesAsFarAsItsTypeDoes) {
  auto const two = box(CageNumber(2));
  std::string outcomes;
  for (U8 other : {1, 2, 3}) {
    for (U32 code = 256; code <= 261; ++code) outcomes += holds(two, code, box(CageNumber(other))) ? 'y' : '-';
    outcomes += ' ';
  }
  // Each group compares 2 with 1, 2 and 3 in turn. By the outcomes, the six codes are equal,
  // unequal, greater, less, greater or equal, and less or equal.
  EXPECT_EQ(outcomes, "-yy-y- y---yy -y-y-y ");

  EXPECT_RAISES(holds(two, Op::equal), Kiv::TypeException, "kivOpArg");
  EXPECT_RAISES(holds(box(Byte(1)), Op::less, box(Byte(2))), Kiv::OpNotSupportedException, "Byte");
  EXPECT_RAISES(holds(box(PciBusNumber()), Op::equal, box(PciBusNumber())), Kiv::OpNotSupportedException, "256");
}

TEST_F(Holder, TheDefaultIsTheDeclaredOne) {
  // The cast selects the overload that takes an object's address; a null address gives a holder of
  // the default value.
  auto const meal = Meal::_fwkType()->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_TRUE(holds(meal, Op::isDefault));
  // Writing zero ends the default state, so the declared default warmth is not zero.
  meal->set("warmth", S16{0});
  EXPECT_FALSE(holds(meal, Op::isDefault));
}

TEST_F(Holder, IsMadeFromAllArgumentsOrNone) {
  auto const address = Inventory::PciAddress::GenericIf_::genericIfListConstructor;
  EXPECT_EQ(text(address(argumentList(U16{1}, PciBusNumber(2), U8{3}, U8{4}))->call("stringValue")), "'0001:02:03.4'");
  EXPECT_TRUE(holds(address(argumentList()), Op::isDefault));
  // A list that is begun must be complete: the first argument left out is named. An empty list
  // gives the default, and a null list is no list at all.
  EXPECT_RAISES(address(argumentList(U16{1})), Kiv::TypeException, "bus is missing");
  EXPECT_RAISES(address(nullptr), Kiv::TypeException, "Kiv::GenericIf::List_");

  auto const bus = PciBusNumber::GenericIf_::genericIfListConstructor;
  EXPECT_RAISES(bus(argumentList(U16{257})), Kiv::RangeException, "> 256 not allowed");
  // The surplus argument is reported although 257 is also out of range, so the number of arguments
  // is checked before the value.
  EXPECT_RAISES(bus(argumentList(U16{257}, U16{0})), Kiv::UnknownArgException, "PciBusNumber");
  EXPECT_RAISES(Meal::GenericIf_::genericIfListConstructor(argumentList(meat)), Kiv::UnknownArgException, "Meal");
}

TEST_F(Holder, IsMadeFromAWholeText) {
  auto const name = Kiv::typeOf<Kiv::Name>()->genericIf("'eth1'", true);
  EXPECT_EQ(unbox<Kiv::String8>(name), "eth1");
  EXPECT_TRUE(name->isConst());
  // The 3 is read, but the text must be used up to its end; columns count from zero, so the x is
  // at 1.
  EXPECT_RAISES(CageNumber::_fwkType()->genericIf("3x", false), Kiv::RangeException, "junk at column 1");
}

TEST_F(Holder, AnEnumerationAnswersEveryOperationWithAWritableCopy) {
  auto const season = Park::Season_GenericIf_::Season_GenericIf_Is(Park::summer_, true);
  // The holder was made read-only, but valIs does not heed that, just as it does not heed limits.
  season->valIs(Park::winter_);
  // The written value is not taken over: the copy that comes back says winter, and so does the
  // holder.
  auto const copy = season->set("value", Park::summer_);
  EXPECT_TRUE(Kiv::dynamicCast<Park::Season_GenericIf_>(copy));
  EXPECT_FALSE(copy->isConst());
  EXPECT_EQ(text(copy) + text(season), "'winter''winter'");
  EXPECT_RAISES(season->attribute(0), Kiv::UnknownAttrException, "Season");
  EXPECT_RAISES(season->attributeId("winter"), Kiv::UnknownAttrException, "Season");
}

TEST_F(Holder, AListShowsAndClonesItsElements) {
  // A null element keeps its place: it is shown as None and counts towards the size of three.
  auto const list = argumentList(U8{1}, nullptr, argumentList("a"))->clone();
  EXPECT_EQ(text(list), "[1, None, ['a']]");
  EXPECT_EQ(unbox<GenericIf::List>(list).size(), 3U);
}
