// Reading and writing the fields of register values.
#include <Fru/Hal.h>
#include <Kiv/Kiv.h>
#include <tests/support/Raises.h>

namespace {

using namespace Hal;

template <class Reg>
struct Register : testing::Test {
  using Word = decltype(Reg().value());
  static constexpr U16 width = 8 * sizeof(Word);
  static constexpr auto pattern = static_cast<Word>(0xc3f0'965a'1e87'd2a5);
};
using Registers = testing::Types<Reg8, Reg16, Reg32, Reg64>;
TYPED_TEST_SUITE(Register, Registers);

TYPED_TEST(Register, EveryRangeReachesItsOwnBitsAndNoOthers) {
  U64 const pattern = this->pattern;
  for (U16 from = 0; from < this->width; ++from) {
    // Built up bit by bit, without a mask.
    U64 field = 0, inverse = 0, flipped = pattern;
    for (U16 to = from; to < this->width; ++to) {
      (pattern >> to & 1 ? field : inverse) |= U64{1} << (to - from);
      flipped ^= U64{1} << to;

      TypeParam reg(this->pattern);
      ASSERT_EQ(reg.bits({from, to}), field) << from << " to " << to;
      reg.bitsIs({from, to}, inverse);
      ASSERT_EQ(reg.value(), flipped) << from << " to " << to;
    }
  }
}

TYPED_TEST(Register, ARefusalLeavesItUnchanged) {
  U16 const width = this->width;
  TypeParam reg(this->pattern);
  for (BitRange const range : {BitRange(3, 2), {0, width}, {width, width}, {1, 0xffff}, {0xffff, 0}}) {
    EXPECT_RAISES(reg.bits(range), Kiv::RangeException, "no range") << range;
    EXPECT_RAISES(reg.bitsIs(range, 0), Kiv::RangeException, "no range") << range;
  }
  EXPECT_RAISES(reg.bitsIs({0, 3}, 16), Kiv::RangeException, "0x10 does not fit into bits 0 to 3");
  EXPECT_RAISES(reg.bitsIs(BitRange(width - 1, width - 1), 2), Kiv::RangeException, "does not fit");
  EXPECT_RAISES(reg.bitsDel({0, 3}), Kiv::NoImplementationException,
                "Unexpected Reg" + std::to_string(width) + "::bitsDel call");
  EXPECT_EQ(reg.value(), this->pattern);
}

TEST(RegisterValue, ReflectionReachesItsFields) {
  auto const reg = Kiv::box(Reg8(0xa5));
  EXPECT_EQ(reg->get<U8>("bits", BitRange(4, 7)), 10);
  reg->set("bits", BitRange(4, 7), U8{3});
  EXPECT_EQ(reg->get<U8>("value"), 0x35);
  EXPECT_RAISES(reg->get("bits"), Kiv::TypeException, "kiv_index");
  EXPECT_RAISES(reg->attributeDel(3, Kiv::box(BitRange(0, 0))), Kiv::NoImplementationException, "Reg8::bitsDel");
  EXPECT_RAISES(Kiv::box(BitRange(1, 2))->set("from", U16{0}), Kiv::Exception, "from");
}

TEST(RegisterValue, TextKeepsTheLowBits) {
  EXPECT_EQ(valueToStrep(Reg64(~0ULL)), "18446744073709551615");
  EXPECT_EQ(Kiv::strepToValue<Reg64>("18446744073709551615"), Reg64(~0ULL));
  EXPECT_EQ(Kiv::strepToValue<Reg8>("421"), Reg8(0xa5));
  EXPECT_EQ(Kiv::strepToValue<Reg16>("-1"), Reg16(0xffff));
  EXPECT_EQ(valueToStrep(Kiv::strepToValue<BitRange>("Value('Hal::BitRange', ** {'to': 65543, 'from': 4})")),
            "Value('Hal::BitRange', ** {'from': 4, 'to': 7})");
}

} // namespace
