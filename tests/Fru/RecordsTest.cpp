// Records of the HAM directories, the PCI status records and the dependent sets as they stand on the wire, field by
// field.
#include <Fru/Ham.h>
#include <Fru/HwPci.h>
#include <Fru/Inventory.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Mirror.h>
#include <tests/support/RawPeer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using namespace Kiv;
using namespace Support;

// Matches keep the order in which they arrived. An entry that is added is found under its
// attribute's id and one that is removed under the negated id, so 258 finds announcements and -258
// deletions. The result holds copies, so a caller may pass a temporary list.
std::vector<Record> about(std::vector<Record> const& records, U64 entityId, S32 attrId) {
  std::vector<Record> found;
  std::ranges::copy_if(records, std::back_inserter(found),
                       [&](Record const& record) { return record.entityId == entityId && record.attrId == attrId; });
  return found;
}

TEST(Records, AHamIsAnnouncedWithAllItsConstructorValuesAndDeletedByName) {
  auto const dir = Fru::hamDirFactory("hams");
  // The second HAM refers to this one, so its announcement has to carry the id that the peer has
  // learned for "base".
  auto const base = dir->hamIs("base", Fru::hamTypeMemory, nullptr, 16, 4096, "/dev/mem");
  dir->hamIs("window", Fru::hamTypeRecursive, base, 8, 64, "");
  RawPeer peer(dir);
  auto const records = peer.records();
  U64 const dirId = RawPeer::topId(records);

  auto const announcements = about(records, dirId, 258);
  ASSERT_EQ(announcements.size(), 2U);
  std::map<std::string, U64> ids;
  for (Record const& record : announcements) {
    // A size flag of 1 with a fixed size of 0 goes with a payload of varying length, as the texts
    // in it require. The counter in the next test shows the other form, 0 with the size in bytes.
    EXPECT_EQ(record.sizeFlag, 1);
    EXPECT_EQ(record.fixedSize, 0U);
    // Code 151 stands on records that announce an entry together with its values. Deletions and
    // plain attribute writes carry 0.
    EXPECT_EQ(record.subCode, 151U);
    EXPECT_EQ(record.last, 0);
    Fields fields(record.payload);
    std::string const name = fields.text();
    S32 const kind = S32(fields.next<U32>());
    // The base travels as an entity id. A HAM without a base sends 0.
    U64 const baseId = fields.next<U64>();
    U32 const offset = fields.next<U32>();
    U32 const size = fields.next<U32>();
    std::string const filename = fields.text();
    // The entity's own id follows its constructor values. Later records refer to the entity by it,
    // as does a HAM that is built on this one.
    ids[name] = fields.next<U64>();
    EXPECT_TRUE(fields.done());
    if (name == "base") {
      EXPECT_EQ(std::tuple(kind, baseId, offset, size, filename), std::tuple(2, 0ULL, 16U, 4096U, "/dev/mem"));
    } else {
      // The lookup throws if "base" has not been read yet, so this also checks that a base is
      // announced before the HAM that needs it.
      EXPECT_EQ(std::tuple(kind, baseId, offset, size, filename), std::tuple(0, ids.at("base"), 8U, 64U, ""));
    }
  }

  dir->hamDel("window");
  // A deletion carries just the key. The peer must find the entity by its name, since no id is
  // sent.
  auto const deletions = about(peer.records(), dirId, -258);
  ASSERT_EQ(deletions.size(), 1U);
  EXPECT_EQ(deletions[0].sizeFlag, 1);
  EXPECT_EQ(deletions[0].fixedSize, 0U);
  EXPECT_EQ(deletions[0].subCode, 0U);
  EXPECT_EQ(deletions[0].payload, text("window"));
}

TEST(Records, AStatusSendsItsCountersAsFixedScalarsAndItsBarsByIndex) {
  auto const dir = Hardware::pciDeviceStatusDirFactory("status");
  // The six parts of the address all differ, so two swapped fields would show. On the wire they
  // take 2, 2, 1, 1, 2 and 2 bytes, followed by one byte for the header type.
  auto const status = dir->pciDeviceStatusIs("dev", Hardware::PciDeviceAddr(1, 2, 3, 4, 5, 6), 1);
  RawPeer peer(dir);
  auto const records = peer.records();
  U64 const dirId = RawPeer::topId(records);

  auto const entries = about(records, dirId, 258);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].subCode, 151U);
  Fields entry(entries[0].payload);
  EXPECT_EQ(entry.text(), "dev");
  EXPECT_EQ(entry.next<U16>(), 1);
  EXPECT_EQ(entry.next<U16>(), 2);
  EXPECT_EQ(entry.next<U8>(), 3);
  EXPECT_EQ(entry.next<U8>(), 4);
  EXPECT_EQ(entry.next<U16>(), 5);
  EXPECT_EQ(entry.next<U16>(), 6);
  EXPECT_EQ(entry.next<U8>(), 1) << "the header type";
  U64 const statusId = entry.next<U64>();

  KivAttr const& badTlp = *status->fwkType()->attr("badTlp");
  // Four different bytes make the order visible: the highest comes first on the wire, so
  // 0x01020304 arrives as 01 02 03 04.
  status->badTlpIs(0x01020304);
  auto const counters = about(peer.records(), statusId, badTlp.id());
  ASSERT_EQ(counters.size(), 1U);
  // A scalar is sent with flag 0 and its size, 4 bytes, in the header.
  EXPECT_EQ(std::tuple(counters[0].sizeFlag, counters[0].fixedSize, counters[0].subCode), std::tuple(0, 4U, 0U));
  EXPECT_EQ(counters[0].payload, "\x01\x02\x03\x04");

  // The bar is set and removed before the peer reads again. Both steps must still arrive as
  // records of their own and not cancel each other out.
  status->barIs(Hardware::BarIndex(5), 0x1000);
  status->barDel(Hardware::BarIndex(5));
  auto const bars = peer.records();
  auto const announcements = about(bars, statusId, 260);
  ASSERT_EQ(announcements.size(), 1U);
  EXPECT_EQ(announcements[0].subCode, 151U);
  Fields bar(announcements[0].payload);
  EXPECT_EQ(bar.next<U8>(), 5) << "the index";
  EXPECT_EQ(bar.next<U64>(), 0x1000U) << "the start";
  // The value of the last field is not compared, but it has to be read: done() holds only when
  // nothing of the payload is left.
  bar.next<U64>();
  EXPECT_TRUE(bar.done());
  auto const removals = about(bars, statusId, -260);
  ASSERT_EQ(removals.size(), 1U);
  // The key of a bar is its index, so the removal is the single byte 5.
  EXPECT_EQ(removals[0].payload, "\x05");
}

// Each of these would delete the entries, or change the directory.
class AReadOnlyPeer : public testing::TestWithParam<std::vector<std::pair<S32, std::string>>> {};

TEST_P(AReadOnlyPeer, NeitherWritesNorDeletesAndLosesTheConnection) {
  auto const dir = Hardware::pciDeviceStatusDirFactory("status");
  // An entry and an untouched errorPoll of 0 give the test something to lose. Both are checked
  // after the writes have been refused.
  dir->pciDeviceStatusIs("dev", {}, 1);
  RawPeer peer(dir);
  U64 const dirId = RawPeer::topId(peer.records());
  // All the records of one parameter go over the same connection, so a later one may meet a
  // connection that an earlier one has ended. It must have no effect either.
  for (auto const& [attrId, payload] : GetParam()) peer.sendRefused(dirId, attrId, payload);
  EXPECT_THAT(peer.connection().error().stdString(), testing::HasSubstr("write-update from readonly proxy"));
  EXPECT_TRUE(dir->pciDeviceStatus("dev"));
  EXPECT_EQ(dir->errorPoll(), 0U);
}

// The deletion of "dev" uses the negated id and the name as key, the same form in which this end
// sends deletions itself. The last case tries to write 7 to errorPoll, whose id is looked up
// because it is not fixed in this test.
INSTANTIATE_TEST_SUITE_P(
    Records, AReadOnlyPeer,
    testing::Values(std::vector<std::pair<S32, std::string>>{{137, number(258) + number(0) + number(0)},
                                                             {137, number(258) + number(2) + number(0)}},
                    std::vector<std::pair<S32, std::string>>{{135, number(2)}, {135, number(1)}},
                    std::vector<std::pair<S32, std::string>>{{-258, text("dev")}},
                    std::vector<std::pair<S32, std::string>>{
                        {Hardware::PciDeviceStatusDir::_fwkType()->attr("errorPoll")->id(), number(7)}}));

// A whole header is taken at once and one that breaks off is read field by field, so each way meets each fault.
TEST(Records, ARecordWhoseFrameIsBrokenEndsTheConnectionAndSaysWhy) {
  auto const dir = Hardware::pciDeviceStatusDirFactory("status");
  S32 const errorPoll = Hardware::PciDeviceStatusDir::_fwkType()->attr("errorPoll")->id();
  struct Case {
    std::function<std::string(std::string)> broken; ///< Of a record's body, without its length.
    char const* error;
  };
  // The inner lambda copies the position and the byte because it is called long after withByte has
  // returned. It changes one byte and leaves the length as it was.
  auto const withByte = [](std::size_t at, char byte) {
    return [=](std::string body) { return body.replace(at, 1, 1, byte); };
  };
  auto const cut = [](std::size_t size) { return [=](std::string const& body) { return body.substr(0, size); }; };
  // The header is 23 bytes long, with the entity id in bytes 0 to 7. A cut at 22 therefore breaks
  // off inside the header, while a cut at 23 leaves it whole and takes away what must follow. Byte
  // 7 is the lowest byte of the id, and a cut at 12 after changing it leads the same bad id
  // through the reading field by field.
  Case const cases[] = {
      {cut(22), "the input ends in the middle of a value"},
      {cut(23), "a record lacks its transaction tokens"},
      {withByte(22, '\x02'), "a record lacks its transaction tokens"},
      {[](std::string const& body) { return body.substr(0, body.size() - 1); },
       "a record lacks its transaction tokens"},
      {withByte(7, '\x02'), "is no entity id"},
      {[&](std::string const& body) { return withByte(7, '\x02')(body).substr(0, 12); }, "is no entity id"},
      // Named as the peer sent it, not as this end keeps it.
      {[](std::string const& body) { return number64(0x4445) + body.substr(8); }, "no entity has the id 17477"},
  };
  for (Case const& each : cases) {
    // Each fault ends its connection, so each case needs a new peer. The directory is shared, and
    // its errorPoll still being 0 at the end shows that none of the broken records was applied.
    RawPeer peer(dir);
    U64 const dirId = RawPeer::topId(peer.records());
    // The two ends name the same entity by ids that differ in bit 1, hence the ^ 2. In the last
    // case the peer sends 0x4445, which is 17477; the error would say 17479 if it gave the flipped
    // id. substr(4) drops the length that frame() puts in front.
    std::string const body = each.broken(frame(dirId ^ 2, errorPoll, number(7)).substr(4));
    // The length is computed from the changed body, so it fits. The fault lies within the record
    // and not in where it ends.
    peer.sendBytesRefused(number(body.size()) + body);
    EXPECT_THAT(peer.connection().error().stdString(), testing::HasSubstr(each.error)) << testing::PrintToString(body);
  }
  EXPECT_EQ(dir->errorPoll(), 0U);
}

/// A HAM's constructor values, and the id that the peer has given it.
std::string ham(std::string const& name, U32 kind) {
  // The fields stand in the order in which an announcement is read above: name, kind, base,
  // offset, size, filename, id. The base 0 means none. The id takes the last 8 bytes, so a caller
  // that needs the constructor values alone cuts those off.
  return text(name) + number(kind) + number64(0) + number(4) + number(8) + text("") + number64(5);
}

TEST(Records, AnUnknownKindInAnAnnouncementIsKeptAndCounted) {
  auto const dir = Fru::hamDirFactory("hams");
  RawPeer peer(dir, Access::writable);
  U64 const dirId = RawPeer::topId(peer.records());
  // Kind 9 is none of the known ones, yet in an announcement it is stored as it came and not
  // replaced. The condition passed along tells when the record has taken effect.
  peer.sendAccepted(dirId, 258, ham("odd", 9), 151, [&] { return bool(dir->ham("odd")); });
  ASSERT_TRUE(dir->ham("odd"));
  EXPECT_EQ(dir->ham("odd")->kind(), Fru::HamType{9});
  EXPECT_EQ(peer.connection().demuxer()->unknownEnums(), 1U);
}

TEST(Records, AMarkerForAnAttributeThatIsNotLoggedChangesNothing) {
  auto const dir = Fru::hamDirFactory("hams");
  dir->hamIs("kept", Fru::HamType{1}, nullptr, 4, 8, "");
  RawPeer peer(dir, Access::writable);
  U64 const dirId = RawPeer::topId(peer.records());
  // These are the marker types that end the connection of a read-only peer above when they name
  // attribute 258. For 999 there is no effect to wait for, so the condition is simply true.
  for (U32 const type : {0U, 2U})
    peer.sendAccepted(dirId, 137, number(999) + number(type) + number(0), 0, [] { return true; });
  // A normal announcement over the same connection shows that it has survived the markers. That
  // "kept" is still there shows that they removed nothing.
  peer.sendAccepted(dirId, 258, ham("odd", 1), 151, [&] { return bool(dir->ham("odd")); });
  EXPECT_TRUE(dir->ham("odd"));
  EXPECT_TRUE(dir->ham("kept"));
}

TEST(Records, AnUnknownKindInAnOrphanIsRefused) {
  auto const dir = Fru::hamDirFactory("hams");
  RawPeer peer(dir, Access::writable);
  RawPeer::topId(peer.records());
  // A section is one byte for its kind, four for its length, and then its bytes.
  auto const section = [](char kind, std::string const& bytes) { return kind + number(bytes.size()) + bytes; };
  std::string const values = ham("lone", 9);
  // The orphan is sent in three sections: the type's name, the constructor values without the id,
  // and the id by itself. In contrast to an announcement in a directory, an unknown kind is
  // refused here.
  peer.sendRefused(
      1, 136, section(1, text("Fru::Ham")) + section(3, values.substr(0, values.size() - 8)) + section(4, number64(5)));
  EXPECT_EQ(peer.connection().error(),
            "the constructor value kind of a Fru::Ham that arrives alone is refused: HamType");
}

// As in an orphan, so in the values that a type reads to make an entity alone.
TEST(Records, AnUnknownKindInTheValuesThatMakeAHamAloneIsRefused) {
  RawPeer peer(Fru::hamDirFactory("hams"));
  // The reader is built on the demuxer of a live connection, but its input is set by hand, so the
  // values reach the type without any record being sent.
  auto const in = make<NboAttrLog::In>(*peer.connection().demuxer());
  auto const newHam = [&](U32 kind) {
    std::string const values = ham("lone", kind);
    in->restIs(std::string_view(values).substr(0, values.size() - 8));
    return Fru::Ham::_fwkType()->newEntity(in);
  };
  // Kind 1 succeeds with otherwise equal bytes, so the refusal of 9 is due to the kind and not to
  // the way the values are laid out.
  EXPECT_TRUE(newHam(1));
  EXPECT_THAT([&] { newHam(9); }, testing::ThrowsMessage<RangeException>(testing::HasSubstr("HamType")));
}

// The set's setter stores any position, and a mirror shows it as it is; but one that a peer writes into the offered set
// must lie within the type's limits.
TEST(Records, AStackPositionThatAPeerWritesMustLieWithinItsLimits) {
  struct Case {
    S64 position;
    bool accepted;
  };
  // The limits are -1, which stands for invalid, and 4294967295. The nearest values outside show
  // that the check is made on all 64 bits: cut to 32, -2 would become 4294967294 and 4294967296
  // would become 0, both within the limits.
  Case const cases[] = {{-2, false}, {4294967296, false}, {-5, false}, {-1, true}, {0, true}, {4294967295, true}};
  for (Case const& each : cases) {
    auto const set = make<Inventory::DependentSet>(1);
    auto const record = set->singletonDependentIs("spare", "/board", "spare");
    // 7 is valid and is not among the positions tried, so finding it at the end means that a
    // refused write changed nothing.
    set->stackPositionIs(record, 7);
    RawPeer peer(set, Access::writable);
    auto const records = peer.records();
    U64 const setId = RawPeer::topId(records);
    auto const announcements = about(records, setId, 263);
    ASSERT_FALSE(announcements.empty());
    Fields announcement(announcements[0].payload);
    // The three strings given to singletonDependentIs come first in the announcement and are
    // skipped to reach the id.
    for (U32 text = 0; text < 3; ++text) announcement.text();
    U64 const recordId = announcement.next<U64>();

    // The key is the record, named as the peer names this end's entities.
    std::string const payload = number64(recordId ^ 2) + number64(U64(each.position));
    if (each.accepted) {
      // A write to an existing attribute carries code 0, unlike an announcement. The position is
      // sent as 64 bits, so -1 travels as all ones and must be read back as -1.
      peer.sendAccepted(setId, 262, payload, 0, [&] { return set->stackPosition(record).value() == each.position; });
    } else {
      peer.sendRefused(setId, 262, payload);
      EXPECT_EQ(peer.connection().error().stdString(),
                "a record for attribute stackPosition of a nameless Inventory::DependentSet is refused: "
                "DependentStackPosition::value < DependentStackPosition::invalid or > DependentStackPosition::max not "
                "allowed");
    }
    EXPECT_EQ(set->stackPosition(record).value(), each.accepted ? each.position : 7) << each.position;
  }
}

} // namespace
