// The text form: what is written, what reads back, and what is refused.
#include <Fru/Fru.h>
#include <Fru/PciTypes.h>
#include <Kiv/tree/Dir.h>
#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

#include <sstream>

namespace {

// Checks the text form of values in both directions, and the errors for text that is refused.
// expectText compares the text written for a value and then reads that text back, so one line
// covers both ways. The tables of cases pair a text with its expected error. The test of
// references also places a keeper in the global directory, so that a path can lead to an entity of
// the wrong type.
template <class T>
void expectText(T const& value, std::string_view text) {
  EXPECT_EQ(Kiv::valueToStrep(value), text);
  EXPECT_TRUE(Kiv::same(Kiv::strepToValue<T>(text), value)) << text;
}

TEST(Text, EveryValueReadsBackFromItsText) {
  expectText(true, "True");
  expectText(U8{255}, "255");
  expectText(~U64{0}, "18446744073709551615");
  // The digits alone, 9223372036854775808, are one more than the largest S64, so the sign has to
  // be taken into account before the range is checked.
  expectText(std::numeric_limits<S64>::min(), "-9223372036854775808");
  expectText(S16{-32768}, "-32768");
  // The ".0" keeps a whole floating-point number distinct from an integer.
  expectText(2.0, "2.0");
  expectText(0.1, "0.1");
  // This is the smallest positive double, which a reader that rounds tiny values to zero would
  // lose.
  expectText(5e-324, "5e-324");
  expectText(Units::Meters(), "-inf");
  // The length is given because the text contains a null byte. That byte and the one that is not
  // ASCII are written as hex escapes.
  expectText(Kiv::String8("it's \\ \0\xff", 9), R"('it\'s \\ \x00\xff')");
  expectText(Zoo::anything, "'anything'");
  expectText(Zoo::Park::winter_, "'winter'");
  expectText(Zoo::Keeper::Ptr(), "None");
  expectText(Inventory::PciAddress(1, 256, 3, 4),
             "Value('Inventory::PciAddress', ** {'domain': 1, 'bus': 256, 'slot': 3, 'function': 4})");
}

TEST(Text, FieldsComeInAnyOrderTheLastCountsAndAMissingOneKeepsItsDefault) {
  Zoo::Meal expected;
  expected.gramsIs(16);
  expected.noteIs("a\nb");
  // The text also varies spacing, quotes and number base: 0x10 is 16. The first warmth, 150, is
  // above the limit of 100, but 20 follows and counts, so the limit applies to the value that
  // remains.
  EXPECT_EQ(Kiv::strepToValue<Zoo::Meal>(
                " Value ( 'Zoo::Meal' ,**{ 'warmth':150,'note' : \"a\\nb\" , 'grams': 0x10, 'warmth': 20 } ) "),
            expected);
}

TEST(Text, WhatIsRefusedIsSaid) {
  struct Case {
    char const* type;
    char const* text;
    char const* error;
  };
  // Numbers are refused rather than cut to size: 261 would become 5 in eight bits, and 4294967296
  // is one more than a U32 holds. The error with twenty nines differs because that number does not
  // fit in 64 bits either. Columns count from zero, so the x in "12x" is at 2. Enumerators are
  // matched by case, so 'Meat' is not meat.
  for (Case const& c : {
           Case{"Inventory::PciBusNumber", "257", "PciBusNumber::value < 0 or > 256 not allowed"},
           Case{"Inventory::PciBusNumber", "12x", "junk at column 2 deserializing 12x"},
           Case{"Zoo::CageNumber", "261", "CageNumber::value < CageNumber::min or > CageNumber::max not allowed"},
           Case{"Zoo::CageNumber", "-1", "CageNumber::value < CageNumber::min or > CageNumber::max not allowed"},
           Case{"Fru::GenerationId", "4294967296", "does not fit in U32 (attribute 'value')"},
           Case{"Fru::GenerationId", "99999999999999999999", "out of range"},
           Case{"Fru::GenerationId", "", "expected integer"},
           Case{"Inventory::PciAddress", "Value('Inventory::PciAddress', ** {'bus': 257})",
                "not allowed (attribute 'bus')"},
           Case{"Inventory::PciAddress", "Value('Inventory::PciId', ** {})", "'Inventory::PciAddress'"},
           Case{"Inventory::PciAddress", "Value('Inventory::PciAddress', ** {'stringValue': 1})",
                "has no such attribute"},
           Case{"Inventory::PciId", "Value('Inventory::PciId', ** {'domain': 1})",
                "PciId has no such attribute: domain"},
           Case{"Inventory::PciId", "Value('Inventory::PciId', ** {'vendor': 1 ", "premature end of value type PciId"},
           Case{"Zoo::Meal", "Value('Zoo::Meal', ** {'warmth': 101})", "Meal::warmth < -40 or > 100 not allowed"},
           Case{"Zoo::Meal", "Value('Zoo::Meal', ** {'note': 'a\\x4", "escape sequence"},
           Case{"Zoo::Diet", "'Meat'", "Diet"},
       }) {
    // The type is looked up by its name at run time, so one loop can cover types that have nothing
    // in common.
    EXPECT_RAISES(Kiv::strepToValue(*Kiv::KivType::typeNode(c.type), c.text), Kiv::RangeException, c.error) << c.text;
  }
}

TEST(Text, AReferenceToWhereNothingStandsIsNullAndOnlyAMalformedOneIsRefused) {
  auto const dir = Kiv::globalDir()->subdirIs("text");
  // Ann gives the paths something to pass through: "/text/ann/deeper" fails below an existing
  // entity, "/text/bob" beside it.
  dir->entityPtrIs(Zoo::keeperFactory("ann"));
  struct Case {
    char const* text;
    char const* error; ///< Null if the text reads as a null reference.
  };
  // A missing target is a normal state and reads as null. An error is kept for text that does not
  // have the form of a reference, even where the path in it is the same.
  for (Case const& c : {
           Case{"Entity('/nowhere')", nullptr},
           Case{" Entity ( \"/text/bob\" )", nullptr},
           Case{"Entity('/text/ann/deeper')", nullptr},
           Case{"Entity('ann')", nullptr},
           Case{"Entity('')", nullptr},
           Case{"Entity('/nowhere'", "expected \" )\" at the end"},
           Case{"Entity(/nowhere)", "expected a quoted string"},
           Case{"Entity('/nowhere') x", "junk at column 18 deserializing Entity('/nowhere') x"},
           Case{"Nowhere", "expected \"Entity (\""},
       }) {
    if (c.error) {
      EXPECT_RAISES(Kiv::strepToValue<Zoo::Animal::Ptr>(c.text), Kiv::RangeException, c.error) << c.text;
    } else {
      EXPECT_FALSE(Kiv::strepToValue<Zoo::Animal::Ptr>(c.text)) << c.text;
    }
  }
  // Here the entity exists but is a keeper and not an animal. That is a type error, as null would
  // hide the mistake.
  EXPECT_RAISES(Kiv::strepToValue<Zoo::Animal::Ptr>("Entity('/text/ann')"), Kiv::TypeException,
                "cannot convert Entity('/text/ann') to Zoo::Animal");
  EXPECT_EQ(Kiv::strepToValue<Zoo::Keeper::Ptr>("Entity('/text/ann')"), dir->entityPtr("ann"));
  // The global directory outlives the test, so what was put there is taken out again.
  Kiv::globalDir()->entryDel("text");
}

TEST(Text, ATruncatingTypeKeepsTheLowBits) {
  // 258 less 256 is 2, and -1 has its low eight bits set, which is 255. Other types in these tests
  // refuse such numbers.
  EXPECT_EQ(Kiv::strepToValue<Zoo::Byte>("258").value(), 2);
  EXPECT_EQ(Kiv::strepToValue<Zoo::Byte>("-1").value(), 255);
}

TEST(Text, ANumberWithoutAnEnumeratorIsShownButNotAccepted) {
  std::ostringstream stream;
  // Braces build an enumeration value without a check, so a number that has no enumerator can
  // exist and must still be printable. The season's 32 set bits are shown as the signed number -1.
  stream << Zoo::meat << " " << Zoo::Diet{2} << " " << Zoo::Park::Season{0xffffffff};
  EXPECT_EQ(stream.str(), "meat Diet(2) Park::Season(-1)");
  EXPECT_EQ(Zoo::DietInstance(5), Zoo::anything);
  // DietInstance does check: 5 belongs to an enumerator, 2 to none.
  EXPECT_RAISES(Zoo::DietInstance(2), Kiv::RangeException, "Diet");
}

} // namespace
