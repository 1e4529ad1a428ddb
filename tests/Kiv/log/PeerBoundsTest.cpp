// What a peer that speaks raw bytes can make the other end hold, and how it ends its own connection past each bound,
// while other connections keep serving; and what a connection says where the stream ends within a record.
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Socket.h>
#include <tests/support/Raises.h>
#include <tests/support/RawPeer.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

namespace {

using namespace Kiv;
using namespace Support;
using NboAttrLog::maxRecordSize;

NboAttrLog::SocketOutSm const& input(Connection const& connection) {
  return static_cast<NboAttrLog::SocketOutSm const&>(*connection.demuxer()->outSm());
}

/// A mount request as it goes, for `name`.
std::string request(std::string const& name) { return frame(1, NboAttrLog::mountRequestRecord, text(name) + '\0'); }

/// A clean pair that mirrors a change while some peer misbehaves elsewhere.
struct Bystander {
  MirroredPair pair;
  Zoo::Animal::Ptr source = Zoo::animalFactory("lion", Zoo::meat, nullptr);
  Zoo::Animal::Ptr copy = pair.mirror(source);

  void expectServed() {
    source->ageIs(source->age() + 1);
    ASSERT_NO_THROW(pair.settle());
    EXPECT_EQ(copy->age(), source->age());
  }
};

// The buffer holds no more than the record that is coming needs, however long, and gives its room back once the
// record has been taken in.
TEST(PeerBounds, ARecordsBufferIsAboutItsLengthAndIsGivenBackAfterIt) {
  for (U32 const length : {U32(1 << 20) + 3, maxRecordSize}) {
    SCOPED_TRACE(length);
    auto const animal = Zoo::animalFactory("okapi", Zoo::plants, nullptr);
    RawPeer peer(animal, Access::writable);
    U64 const id = RawPeer::topId(peer.records());
    U32 const before = input(peer.connection()).inputCapacity();

    // The length counts the header's 23 bytes, the text's size and offset and the end token.
    std::string const story(length - 32, 's');
    std::string const record =
        frame(id ^ 2, animal->fwkType()->attr("story")->id(), number(story.size()) + number(0) + story);
    ASSERT_EQ(record.size(), sizeof(U32) + length);
    ASSERT_TRUE(peer.sendBytes(std::string_view(record).substr(0, record.size() - 1)));
    ASSERT_TRUE(eventually([&] { return input(peer.connection()).inputHeld() == record.size() - 1; }));
    EXPECT_LE(input(peer.connection()).inputCapacity(), record.size());

    ASSERT_TRUE(peer.sendBytes(std::string_view(record).substr(record.size() - 1)));
    ASSERT_TRUE(eventually([&] { return animal->story().size() == story.size(); })) << peer.connection().error();
    EXPECT_EQ(input(peer.connection()).inputCapacity(), before);
  }
}

struct Hostile {
  char const* what;
  /// What the peer sends on a connection that offers `tops`, if any, under the names "tree0", "tree1" and so on.
  std::function<std::string()> bytes;
  char const* error;
  std::function<std::vector<Entity::Ptr>()> tops = [] { return std::vector<Entity::Ptr>{}; };
};

std::string requests(U32 count, U32 nameSize) {
  std::string bytes;
  for (U32 i = 0; i < count; ++i) {
    std::string name = format("%u-", i).stdString();
    bytes += request(name + std::string(nameSize - name.size(), 'n'));
  }
  return bytes;
}

Hostile const hostiles[] = {
    {"a record longer than any may be", [] { return number(maxRecordSize + 1); },
     "a record of 16777217 bytes is too long: none may have more than 16777216"},
    {"a mount request whose name is longer than a tree's name may be",
     [] { return request(std::string(NboAttrLog::maxMountNameSize + 1, 'n')); },
     "a mount request is refused: it names a tree of 4097 bytes, more than the 4096 that a tree's name may have"},
    {"a mount request whose name claims more than the record holds",
     [] { return frame(1, NboAttrLog::mountRequestRecord, number(0xffffffff) + "tree"); },
     "a mount request is refused: it names a tree of 4294967295 bytes, more than the 4096 that a tree's name may "
     "have"},
    {"mount requests for too many trees not offered", [] { return requests((1 << 16) + 1, 8); },
     "a mount request is refused: the peer waits for too many trees: 65536, as many as it may"},
    {"mount requests for trees not offered whose names hold too much together",
     [] { return requests(257, NboAttrLog::maxMountNameSize); },
     "a mount request is refused: the peer waits for too many trees: their names would hold more than the 1048576 "
     "bytes that they may hold together"},
    // Each answer holds its top's orphan, whether or not there is room, and the peer reads none of them.
    {"mount requests whose answers the peer never reads",
     [] {
       std::string bytes;
       for (U32 i = 0; i < 18; ++i) bytes += request(format("tree%u", i).stdString());
       return bytes;
     },
     "the peer writes but does not read: more than the 268435456 bytes that may wait for it wait to be sent",
     [] {
       String8 const name(std::string(15 << 20, 'o'));
       std::vector<Entity::Ptr> tops;
       for (U32 i = 0; i < 18; ++i) tops.push_back(Zoo::animalFactory(name, Zoo::plants, nullptr));
       return tops;
     }},
};

/// Has the peer act on a connection of its own, and expects that connection to end with `error`, while another is
/// served meanwhile and after.
void expectEnds(std::function<void(RawPeer&)> const& act, char const* error) {
  Bystander bystander;
  RawPeer peer;
  act(peer);
  EXPECT_TRUE(eventually([&] { return !peer.connection().connected(); }));
  EXPECT_EQ(peer.connection().error(), error);
  bystander.expectServed();
}

TEST(PeerBounds, APeerPastABoundEndsItsOwnConnectionWithAnErrorThatNamesIt) {
  for (Hostile const& each : hostiles) {
    SCOPED_TRACE(each.what);
    expectEnds(
        [&](RawPeer& peer) {
          U32 tree = 0;
          for (auto const& top : each.tops()) peer.connection().offerIs(format("tree%u", tree++), top);
          peer.sendBytes(each.bytes());
        },
        each.error);
  }
}

// This end holds its own trees' names to the bound that it holds the peer's requests to, so that it never asks for
// what the peer must refuse.
TEST(PeerBounds, ATreesNameIsHeldToTheSameBoundWhereItIsOfferedOrMounted) {
  MirroredPair pair;
  std::string const longest(NboAttrLog::maxMountNameSize, 'n');
  auto const source = Zoo::animalFactory("lion", Zoo::meat, nullptr);
  pair.source->offerIs(longest, source);
  EXPECT_EQ(describe({mounted(*pair.proxy, longest)}), describe({source}));

  std::string const tooLong = longest + 'n';
  EXPECT_RAISES(pair.source->offerIs(tooLong, source), RangeException,
                "the name of a tree to offer has 4097 bytes, more than the 4096 that a tree's name may have");
  EXPECT_RAISES(pair.proxy->mountIs(tooLong), RangeException,
                "the name of a tree to mount has 4097 bytes, more than the 4096 that a tree's name may have");
  EXPECT_TRUE(pair.proxy->connected());
}

// Strings on their way in pieces claim their whole size from their first piece on, and together no more than the
// bound: a claim past it is refused before any room is taken for it, and whatever the session counted is given back
// once it has ended, by a refusal or by a hang-up.
TEST(PeerBounds, StringsInPiecesClaimNoMoreThanTheBoundTogether) {
  using NboAttrLog::maxTextsInPieces;
  struct Case {
    char const* what;
    /// Each begins a string of this size on an entity of its own, with a first piece of 1 KiB.
    std::vector<U32> begun;
    /// Then a string of this size arrives whole on one more, in pieces as long as a record allows; none if 0.
    U32 whole;
    char const* error;
    /// Whether the peer gives up each begun string with an abort marker before it begins the next.
    bool givenUp = false;
  } const cases[] = {
      {"one claim of all that a size may claim",
       {0xffffffff},
       0,
       "a record for attribute story of animal0 is refused: the strings on their way in pieces would claim 4294967295 "
       "bytes together, more than the 1073741823 that they may"},
      {"strings begun on many entities that claim more together", std::vector<U32>(5, maxTextsInPieces / 4), 0,
       "a record for attribute story of animal4 is refused: the strings on their way in pieces would claim 1342177275 "
       "bytes together, more than the 1073741823 that they may"},
      {"a long string that fills what the others leave", std::vector<U32>(3, maxTextsInPieces / 4),
       maxTextsInPieces - 3 * (maxTextsInPieces / 4), ""},
      {"strings given up one after the other, which claim more in all than the bound",
       std::vector<U32>(5, maxTextsInPieces / 4), 0, "", true},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.what);
    Bystander bystander;
    RawPeer peer;
    Kiv::Ptr<NboAttrLog::Demuxer> const session = peer.connection().demuxer();
    std::vector<Zoo::Animal::Ptr> animals;
    for (U32 i = 0; i < each.begun.size() + (each.whole != 0); ++i) {
      animals.push_back(Zoo::animalFactory(format("animal%u", i), Zoo::plants, nullptr));
      peer.connection().offerIs(format("tree%u", i), animals.back(), Access::writable);
      ASSERT_TRUE(
          peer.sendBytes(frame(1, NboAttrLog::mountRequestRecord, text(format("tree%u", i).stdString()) + '\1')));
    }
    std::vector<U64> ids;
    for (Record const& record : peer.records()) {
      if (record.entityId != 1 || record.attrId != NboAttrLog::mountAnswerRecord) continue;
      Fields fields(record.payload);
      fields.text();
      ids.push_back(fields.next<U64>() ^ 2);
    }
    ASSERT_EQ(ids.size(), animals.size());
    S32 const story = animals[0]->fwkType()->attr("story")->id();

    U64 claimed = 0;
    for (U32 i = 0; i < each.begun.size() && peer.connection().connected(); ++i) {
      ASSERT_TRUE(peer.sendBytes(frame(ids[i], story, number(each.begun[i]) + number(0) + std::string(1 << 10, 's'))));
      if (claimed + each.begun[i] > maxTextsInPieces) continue;
      claimed += each.begun[i];
      EXPECT_TRUE(eventually([&] { return session->textsClaimed() == claimed; })) << peer.connection().error();
      if (!each.givenUp) continue;
      ASSERT_TRUE(peer.sendBytes(frame(ids[i], NboAttrLog::markerRecord,
                                       number(story) + number(StreamAdapter::abortTransaction) + number(0))));
      claimed -= each.begun[i];
      EXPECT_TRUE(eventually([&] { return session->textsClaimed() == claimed; })) << peer.connection().error();
    }
    if (each.whole != 0) {
      U32 const piece = maxRecordSize - 32;
      for (U32 offset = 0; offset < each.whole; offset += piece) {
        std::string const bytes(std::min(piece, each.whole - offset), 'w');
        ASSERT_TRUE(peer.sendBytes(frame(ids.back(), story, number(each.whole) + number(offset) + bytes)));
      }
      EXPECT_TRUE(eventually([&] { return animals.back()->story().size() == each.whole; }))
          << peer.connection().error();
      EXPECT_EQ(session->textsClaimed(), claimed);
    }
    if (!*each.error) {
      EXPECT_TRUE(peer.connection().connected());
      peer.hangUp();
    }

    EXPECT_TRUE(eventually([&] { return !peer.connection().connected(); }));
    EXPECT_EQ(peer.connection().error(), each.error);
    EXPECT_EQ(session->textsClaimed(), 0);
    bystander.expectServed();
  }
}

/// An orphan of the peer's own, a keeper under the id of its `serial`, bound for `place` if that is given.
std::string keeperAlone(U32 serial, std::string const& place = {}) {
  return orphan("Zoo::Keeper", text(format("k%u", serial).stdString()), U64(serial) << NboAttrLog::serialShift | 1,
                place);
}

/// What a peer sends of orphans that it names, or not, in the tests below.
struct Orphans {
  char const* what;
  /// Has this end take in orphans from the peer: it mounts a tree, or offers one that the peer mounts writable.
  std::function<std::string(RawPeer&)> setUp;
  /// Where the orphans are bound for, if anywhere.
  std::string place;
  /// What the peer sends after the orphan of each serial from 2 on.
  std::function<std::string(U32)> follows;
  char const* error;
};

/// The bound on orphans that nothing names, as the errors say it.
constexpr U32 unnamedBound = 1 << 16;
/// The peer's park, the top of the tree that this end mounts where `mountsPark` sets up.
constexpr U64 peersPark = 1 << NboAttrLog::serialShift | 1;

std::string mountsPark(RawPeer& peer) {
  peer.connection().mountIs("tree");
  return orphan("Zoo::Park", text("park"), peersPark, number64(NboAttrLog::connectionId) + text("tree")) +
         frame(NboAttrLog::connectionId, NboAttrLog::mountAnswerRecord, text("tree") + number64(peersPark));
}

std::string offersWritable(RawPeer& peer) {
  peer.connection().offerIs("tree", Zoo::parkFactory("park"), Access::writable);
  return frame(NboAttrLog::connectionId, NboAttrLog::mountRequestRecord, text("tree") + '\1');
}

std::string mountsOnly(RawPeer& peer) {
  peer.connection().mountIs("tree");
  return {};
}

std::string nothing(U32) { return {}; }

/// Has the peer send as many orphans as the bound lets this end hold, and one more that nothing names, and expects the
/// connection to end with the error or to go on; either way the session holds none once it has ended.
void expectOrphansHeld(Orphans const& each) {
  SCOPED_TRACE(each.what);
  Bystander bystander;
  RawPeer peer;
  Kiv::Ptr<NboAttrLog::Demuxer> const session = peer.connection().demuxer();
  // Sends the bytes, and waits until all of their records have been taken in, or the connection has ended.
  U64 records = 0;
  auto const send = [&](std::string const& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 4 + Fields(bytes.substr(at, 4)).next<U32>()) ++records;
    ASSERT_TRUE(peer.sendBytes(bytes));
    EXPECT_TRUE(eventually([&] { return session->received() == records || !peer.connection().connected(); }));
  };
  send(each.setUp(peer));
  std::string bytes;
  for (U32 serial = 2; serial < 2 + unnamedBound; ++serial) {
    bytes += keeperAlone(serial, each.place) + each.follows(serial);
  }
  send(bytes);
  EXPECT_TRUE(peer.connection().connected()) << peer.connection().error();
  EXPECT_EQ(session->unnamedOrphans(), *each.error ? unnamedBound : 0);

  send(keeperAlone(2 + unnamedBound, each.place)); // One more that nothing names.
  EXPECT_EQ(peer.connection().error(), each.error);
  EXPECT_EQ(session->unnamedOrphans(), *each.error ? 0 : 1);
  peer.hangUp();
  EXPECT_TRUE(eventually([&] { return !peer.connection().connected(); }));
  EXPECT_EQ(session->unnamedOrphans(), 0);
  NboAttrLog::checkCopies();
  bystander.expectServed();
}

// A peer may have this end hold orphans that nothing names only while they are on their way to what names them: past
// the bound, it ends its own connection.
TEST(PeerBounds, OrphansThatNothingNamesAreHeldToTheBound) {
  Orphans const cases[] = {
      {"a source's orphans",
       mountsPark,
       {},
       nothing,
       "a Zoo::Keeper that arrives alone is refused: the peer has sent too many orphans that nothing names: 65536, as "
       "many as it may"},
      {"a writable mirror's orphans",
       offersWritable,
       {},
       nothing,
       "a Zoo::Keeper that arrives alone is refused: the peer has sent too many orphans that nothing names: 65536, as "
       "many as it may"},
      {"tops of a mount that is never answered", mountsOnly, number64(NboAttrLog::connectionId) + text("tree"), nothing,
       "a Zoo::Keeper that arrives alone as the top of mount tree is refused: the peer has sent too many orphans that "
       "nothing names: 65536, as many as it may"},
  };
  for (Orphans const& each : cases) expectOrphansHeld(each);
}

// Those that a record has named, and those that the peer has let go of, count no more.
TEST(PeerBounds, OrphansThatARecordNamesOrThatThePeerLetsGoOfCountNoMore) {
  S32 const staff = Zoo::Park::_fwkType()->attr("staff")->id();
  Orphans const cases[] = {
      {"a source's orphans, each named as it arrives",
       mountsPark,
       {},
       [&](U32 serial) { return frame(peersPark, staff, number64(U64(serial) << NboAttrLog::serialShift | 1)); },
       ""},
      {"a writable mirror's orphans, each let go of as it arrives",
       offersWritable,
       {},
       [](U32 serial) {
         U64 const id = U64(serial) << NboAttrLog::serialShift | 1;
         return frame(NboAttrLog::connectionId, NboAttrLog::releaseRecord, number64(id) + '\0');
       },
       ""},
  };
  for (Orphans const& each : cases) expectOrphansHeld(each);
}

/// The most orphans that nothing names which an honest peer has on their way at once: the one that it has just sent, or
/// two where a record names two new ones, as a key and its value.
constexpr U32 mostOnTheirWay = 2;

class HonestOrphans : public testing::TestWithParam<Access> {};

// An honest peer sends an orphan just before the record that names it, so this end holds next to none that nothing
// names, however many the tree names: a map, a queue and keys that name entities which stand alone, some of them in
// chains of constructor values, as a mount sends them, as every collection goes whole after a reconnect, and as a
// writable mirror writes many more.
TEST_P(HonestOrphans, AreNamedAsTheyArrive) {
  U32 const count = 10000;
  U32 const chain = 100;
  MirroredPair pair;
  auto const park = Zoo::parkFactory("park");
  std::vector<Entity::Ptr> alone; // The source's code holds them too, so none goes while nothing names it.
  Zoo::Animal::Ptr mother;
  for (U32 i = 0; i < count; ++i) {
    auto const keeper = Zoo::keeperFactory(format("k%u", i));
    park->staffIs(keeper);
    if (i > 0) park->carerIs(alone[2 * i - 2], keeper);
    mother = Zoo::animalFactory(format("a%u", i), Zoo::plants, i % chain == 0 ? nullptr : mother);
    park->rankIs(mother, i);
    if (i % 10 == 0) park->lineEnq(mother);
    alone.insert(alone.end(), {keeper, mother});
  }
  auto const copy = pair.mirror(park, GetParam());
  // Where references lead on to references, describing the tree takes too long.
  auto const held = [](Zoo::Park const& top) {
    return std::array{top.staffCount(), top.rankCount(), top.carerCount(), top.lineCount()};
  };
  auto const expectNamed = [](Connection const& receiver) {
    EXPECT_LE(receiver.demuxer()->mostUnnamedOrphans(), mostOnTheirWay);
    EXPECT_EQ(receiver.demuxer()->unnamedOrphans(), 0);
    NboAttrLog::checkCopies();
  };
  EXPECT_EQ(held(*copy), held(*park));
  expectNamed(*pair.proxy);

  pair.reconnect(false);
  pair.settle();
  EXPECT_EQ(held(*copy), held(*park));
  expectNamed(*pair.proxy);
  if (GetParam() == Access::readOnly) return;

  for (U32 i = 0; i < count; ++i) {
    copy->staffIs(Zoo::keeperFactory(format("m%u", i)));
    copy->carerIs(Zoo::keeperFactory(format("n%u", i)), Zoo::keeperFactory(format("o%u", i)));
  }
  pair.settle();
  EXPECT_EQ(held(*copy), held(*park));
  expectNamed(*pair.source);
}

INSTANTIATE_TEST_SUITE_P(Mounted, HonestOrphans, testing::Values(Access::readOnly, Access::writable),
                         [](auto const& info) { return info.param == Access::readOnly ? "ReadOnly" : "Writable"; });

// The peer has hung up with some of a record still to come, which it has sent before the end of the stream.
TEST(PeerBounds, AStreamThatEndsWithinARecordEndsTheConnectionWithAnErrorThatTellsHowMuchCame) {
  struct Case {
    char const* what;
    std::string bytes;
    char const* error;
  } const cases[] = {
      {"nothing of a record", request("tree"), ""},
      {"part of its length", request("tree") + number(100).substr(0, 2),
       "the stream ends within the length of record 2: 2 of its 4 bytes came"},
      {"part of its body", number(100) + std::string(50, 'b'),
       "the stream ends within record 1: 50 of its 100 bytes came"},
      {"all but a byte of a long one", number(maxRecordSize) + std::string(maxRecordSize - 1, 'b'),
       "the stream ends within record 1: 16777215 of its 16777216 bytes came"},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.what);
    expectEnds(
        [&](RawPeer& peer) {
          ASSERT_TRUE(peer.sendBytes(each.bytes));
          peer.hangUp();
        },
        each.error);
  }
}

// An answer names a mount that this end has asked for, and a top that has arrived before it.
TEST(PeerBounds, AMountAnswerThatIsRefusedSaysWhatItAnswersAndWhy) {
  struct Case {
    char const* what;
    std::string payload;
    char const* error;
  } const cases[] = {
      {"to a mount not asked for", text("other") + number64(7),
       "the peer answers a mount of 'other' that was not asked for"},
      {"naming a top that has not arrived", text("tree") + number64(7),
       "the answer to the mount of 'tree' is refused, for its top has not arrived before it: no entity has the id 7"},
      {"with bytes to spare", text("tree") + number64(0) + "x",
       "the answer to the mount of 'tree' is refused: a record has 1 byte too many"},
      {"whose name claims more than the record holds", number(0xffffffff),
       "a mount answer is refused: the input ends in the middle of a value"},
  };
  for (Case const& each : cases) {
    SCOPED_TRACE(each.what);
    RawPeer peer;
    peer.connection().mountIs("tree");
    peer.sendBytesRefused(frame(1, NboAttrLog::mountAnswerRecord, each.payload));
    EXPECT_EQ(peer.connection().error(), each.error);
  }
}

} // namespace
