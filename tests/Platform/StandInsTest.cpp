// The stand-ins that have behaviour of their own.
#include <Platform/Buf.h>
#include <Platform/U1.h>

#include <gmock/gmock.h>

namespace {

// Checks a buffer whose resizing drops what no longer fits, so three sevens cut to two and grown
// to four read 7, 7, 0, 0, and a one-bit number.
TEST(Buf, ResizingKeepsWhatFitsAndZeroesTheRest) {
  auto const buf = Kiv::make<Hal::Buf>(3);
  std::fill_n(buf->data(), 3, 7);
  buf->sizeIs(2);
  buf->sizeIs(4);
  EXPECT_THAT(std::vector(buf->data(), buf->data() + buf->size()), testing::ElementsAre(7, 7, 0, 0));
}

TEST(U1, IsOneBitInOneByte) {
  static_assert(sizeof(U1) == 1);
  EXPECT_EQ(Kiv::valueToStrep(U1(1)), "1");
  // Cut to one bit, 2 would become 0; it is refused instead.
  EXPECT_THROW(U1(2), Kiv::RangeException);
}

} // namespace
