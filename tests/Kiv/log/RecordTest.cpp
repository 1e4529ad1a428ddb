// The bytes of the record that a change of a number sends, as the other end reads them: its length, the fixed header,
// the number in network byte order and as wide as its type, and the commit token.
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Kiv;
using namespace Support;

/// Appends `number` in network byte order, as wide as its type.
template <std::unsigned_integral T>
void append(std::string& bytes, T number) {
  number = ByteConnection::networkOrder(number);
  bytes.append(reinterpret_cast<char const*>(&number), sizeof number);
}

/// A record as the wire format describes it, field by field, about `entity` and its attribute `attr`.
std::string record(EntityId entity, AttributeId attr, U32 fixedSize, std::string const& payload) {
  std::string body;
  append(body, entity);
  append(body, static_cast<U32>(attr));
  body += static_cast<char>(fixedSize == 0);
  append(body, fixedSize);
  append<U32>(body, 0); // sub-code
  body += '\0';         // last
  body += '\x1';        // begin
  body += payload;
  body += '\x3'; // commit
  std::string framed;
  append<U32>(framed, body.size());
  return framed + body;
}

std::string bytesOf(std::initializer_list<U8> bytes) { return {bytes.begin(), bytes.end()}; }

struct NumberChange {
  char const* attr;
  std::function<void(Zoo::Lion&)> change;
  /// What the attribute's record carries: a size for a fixed one, 0 where it varies.
  U32 fixedSize;
  std::string payload;
};

TEST(Record, AChangedNumberGoesAsWideAsItsTypeInNetworkByteOrder) {
  NumberChange const changes[] = {
      {"age", [](Zoo::Lion& lion) { lion.ageIs(0x01020304); }, 4, bytesOf({1, 2, 3, 4})},
      {"roars", [](Zoo::Lion& lion) { lion.roarsIs(0x0102); }, 2, bytesOf({1, 2})},
      // An enumeration goes in four bytes, and a double as its eight IEEE bytes; neither has a fixed size.
      {"mood", [](Zoo::Lion& lion) { lion.moodIs(Zoo::anything); }, 0, bytesOf({0, 0, 0, 5})},
      {"weight", [](Zoo::Lion& lion) { lion.weightIs(-2.0); }, 0, bytesOf({0xc0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (auto const& [attr, change, fixedSize, payload] : changes) {
    SCOPED_TRACE(attr);
    MirroredPair pair;
    auto const lion = make<Zoo::Lion>("leo", 0);
    auto const copy = pair.mirror(lion);
    pair.settle();
    auto const out = pair.source->alOut();
    std::string const before(out->pending());
    change(*lion);
    std::string const written = std::string(out->pending()).substr(before.size());
    AttributeId const id = lion->fwkType()->attr(attr)->id();
    EXPECT_EQ(written, record(out->demuxer()->adapterOf(*lion)->entityId(), id, fixedSize, payload));
    pair.settle();
    EXPECT_EQ(describe({copy}), describe({lion}));
  }
}

TEST(Record, AChangedBooleanGoesInOneByte) {
  MirroredPair pair;
  auto const keeper = Zoo::keeperFactory("kim");
  auto const copy = pair.mirror(keeper);
  pair.settle();
  auto const out = pair.source->alOut();
  std::string const before(out->pending());
  keeper->onDutyIs(true);
  AttributeId const id = Zoo::Keeper::KivAttrs::onDuty.id();
  EXPECT_EQ(std::string(out->pending()).substr(before.size()),
            record(out->demuxer()->adapterOf(*keeper)->entityId(), id, 1, bytesOf({1})));
  pair.settle();
  EXPECT_TRUE(copy->onDuty());
}

} // namespace
