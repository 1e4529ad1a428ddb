// The wire form, and which limits hold on it.
#include <Fru/PciTypes.h>
#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

namespace {

using namespace std::string_literals;

// Checks the bytes that values take on the wire and which limits a reader applies to them. wireOf
// writes a value into an Out and returns its bytes; fromWire builds a value from an In over given
// bytes. Its second argument sets limitsHeld on the reader before the value is read, which the
// last test turns off.
template <class T>
std::string wireOf(T const& value) {
  Kiv::ByteConnection::Out out;
  return (out << value).bytes();
}

template <class T>
T fromWire(std::string const& bytes, bool limitsHeld = true) {
  Kiv::ByteConnection::In in(bytes);
  in.limitsHeldIs(limitsHeld);
  return T(&in, Kiv::StreamBogon{});
}

TEST(Wire, FieldsFollowEachOtherInNetworkByteOrder) {
  // The bus takes two bytes, high byte first, so 256 is written as 1 and 0.
  EXPECT_EQ(wireOf(Inventory::PciAddress(0x1234, 256, 5, 6)), "\x12\x34\1\0\5\6"s);

  Zoo::Meal meal;
  meal.gramsIs(0x0102030405060708);
  meal.warmthIs(-2);
  meal.priceIs(1.0);
  meal.noteIs("hi");
  // In order: four bytes of diet, eight of grams, two of warmth with -2 as fffe, eight of price,
  // the note's length and text, and one byte of cage number. The suffix applies to the whole
  // joined literal and keeps its null bytes.
  std::string const bytes = "\0\0\0\1"
                            "\1\2\3\4\5\6\7\10"
                            "\xff\xfe"
                            "\x3f\xf0\0\0\0\0\0\0"
                            "\0\0\0\2hi"
                            "\0"s;
  EXPECT_EQ(wireOf(meal), bytes);
  EXPECT_EQ(fromWire<Zoo::Meal>(bytes), meal);
  // Each shorter prefix must be refused, down to the empty one, so no field may be filled in by
  // default when the bytes run out.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_THROW(fromWire<Zoo::Meal>(bytes.substr(0, size)), Kiv::RangeException);
  }
}

TEST(Wire, AValuesOwnLimitsHoldOnlyIfItIsCheckedOrLiesInsideAnother) {
  // The limit is 256, yet 257 passes when the bus number is read alone. As a field of an address
  // it is refused, while a cage number is checked even alone.
  EXPECT_EQ(fromWire<Inventory::PciBusNumber>("\1\1").value(), 257);
  EXPECT_RAISES(fromWire<Inventory::PciAddress>("\0\0\1\1\0\0"s), Kiv::RangeException, "PciBusNumber::value");
  EXPECT_RAISES(fromWire<Zoo::CageNumber>("\6"), Kiv::RangeException, "CageNumber::value");

  Zoo::Meal meal;
  // The warmth of 150 breaks the meal's own limit, and the meal is the outermost value, so it
  // reads back. An unknown diet is refused all the same.
  meal.warmthIs(150);
  EXPECT_EQ(fromWire<Zoo::Meal>(wireOf(meal)), meal);
  meal.dietIs(Zoo::Diet{2});
  EXPECT_RAISES(fromWire<Zoo::Meal>(wireOf(meal)), Kiv::RangeException, "Diet");
}

// As a mirror reads what its source holds.
TEST(Wire, AReaderThatLetsGoOfLimitsStillHoldsCheckedTypesAndEnumerators) {
  EXPECT_EQ(fromWire<Inventory::PciAddress>("\0\0\1\1\0\0"s, false).bus().value(), 257);
  EXPECT_RAISES(fromWire<Zoo::CageNumber>("\6", false), Kiv::RangeException, "CageNumber::value");

  std::string const meal = wireOf(Zoo::Meal());
  // The last byte is the cage number; 6 is too large for it.
  EXPECT_RAISES(fromWire<Zoo::Meal>(meal.substr(0, meal.size() - 1) + "\6", false), Kiv::RangeException,
                "CageNumber::value");
  // The first four bytes are the diet, replaced here by a number without an enumerator.
  EXPECT_RAISES(fromWire<Zoo::Meal>("\0\0\0\2"s + meal.substr(4), false), Kiv::RangeException, "Diet");
}

} // namespace
