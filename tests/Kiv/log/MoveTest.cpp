// A member moved from one directory of a mounted tree to another, by either end: it stands where it was moved, at both
// ends, whichever half of the move the other end hears of first.
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using namespace Zoo;

/// Who moves the member, and whose it is: the mover's own, which its code holds, or the other end's, which nothing
/// there holds but its directory.
enum class Mover { source, mirror };

struct Move {
  Mover mover;
  bool moversOwn;
  char const* from; ///< A subdirectory of the top, or the top itself where empty.
  char const* to;
  /// The directory that takes the member in tells the peer first: its news waits ahead of the removal.
  bool adoptionFirst;
  Access access;
  bool shared; ///< Whether threads share counts.
};

std::string moveName(testing::TestParamInfo<Move> const& info) {
  Move const& move = info.param;
  auto const place = [](char const* dir) { return *dir ? std::string(dir) : std::string("top"); };
  return std::string(move.mover == Mover::source ? "Source" : "Mirror") + (move.moversOwn ? "Own" : "Others") + "From" +
         place(move.from) + "To" + place(move.to) + (move.adoptionFirst ? "AdoptionFirst" : "") + "At" +
         settingName({{move.access, move.shared}, info.index});
}

void PrintTo(Move const& move, std::ostream* out) { *out << moveName({move, 0}); }

std::vector<Move> moves() {
  struct Route {
    char const* from;
    char const* to;
  };
  std::vector<Move> all;
  for (Setting const setting : {Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                Setting{Access::readOnly, true}, Setting{Access::writable, true}}) {
    for (Mover const mover : {Mover::source, Mover::mirror}) {
      for (bool const moversOwn : {true, false}) {
        // A read-only mirror neither writes nor adds members of its own.
        bool const mirrorWrites = mover == Mover::mirror || !moversOwn;
        if (mirrorWrites && setting.access == Access::readOnly) continue;
        for (Route const route : {Route{"sub", ""}, Route{"", "sub"}, Route{"sub", "other"}}) {
          for (bool const adoptionFirst : {false, true}) {
            all.push_back({mover, moversOwn, route.from, route.to, adoptionFirst, setting.access, setting.shared});
          }
        }
      }
    }
  }
  return all;
}

Dir::Ptr place(Dir::Ptr const& top, char const* dir) { return *dir ? top->subdir(dir) : top; }

class AMove : public SharingFixture<Move> {};

TEST_P(AMove, LeavesTheMemberWhereItWasMovedAtBothEnds) {
  Move const& move = GetParam();
  // Small enough that the park's prices fill the output, so the flows go in the order in which they were written.
  U32 const bufferSize = 4096;
  MirroredPair pair(bufferSize);
  auto const top = make<Dir>("top");
  top->subdirIs("sub");
  top->subdirIs("other");
  top->entityRefIs(parkFactory("park"));
  auto const mirror = pair.mirror(top, move.access);
  bool const moverIsSource = move.mover == Mover::source;
  Dir::Ptr const moverTop = moverIsSource ? top : mirror;
  Dir::Ptr const otherTop = moverIsSource ? mirror : top;

  {
    Aviary::Ptr const made = aviaryFactory("aviary");
    made->birdIs("kea", meat, nullptr);
    place(move.moversOwn ? moverTop : otherTop, move.from)->entityPtrIs(made);
    pair.settle();
  }
  Entity::Ptr const member = place(moverTop, move.from)->entityPtr("aviary");
  ASSERT_TRUE(member);
  ASSERT_TRUE(place(otherTop, move.from)->entityPtr("aviary"));

  if (move.adoptionFirst) {
    auto const park = dynamicCast<Park>(moverTop->entityRef("park"));
    for (U32 i = 0; i < bufferSize; ++i) park->priceIs(format("%u", i), i);
    place(moverTop, move.to)->mountImmediateIs(true);
  }
  place(moverTop, move.to)->entityPtrIs(member);
  EXPECT_EQ(member->parent(), place(moverTop, move.to));
  // Once what the settle let go of has gone, and the peer has heard of that too.
  auto const settle = [&] {
    pair.settle();
    EventLoop::runUntilIdle();
    pair.settle();
  };
  settle();

  for (Dir::Ptr const& end : {moverTop, otherTop}) {
    SCOPED_TRACE(end == top ? "at the source" : "at the mirror");
    EXPECT_TRUE(place(end, move.to)->entityPtr("aviary"));
    EXPECT_FALSE(place(end, move.from)->entityPtr("aviary"));
  }
  EXPECT_EQ(member->parent(), place(moverTop, move.to));
  EXPECT_EQ(describe({mirror}), describe({top}));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  // What the member holds stays as it is, across a reconnect too, where the session finds it again.
  auto const bird = dynamicCast<Aviary>(member)->bird("kea");
  ASSERT_TRUE(bird);
  pair.reconnect();
  settle();
  EXPECT_EQ(describe({mirror}), describe({top}));
  EXPECT_EQ(dynamicCast<Aviary>(place(moverTop, move.to)->entityPtr("aviary"))->bird("kea"), bird);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Directories, AMove, testing::ValuesIn(moves()), moveName);

/// An aviary that stands in no tree, which a perch of the writable mirror's names, and which its code then moves into
/// the mirror's top.
struct Outsider {
  char const* what;
  /// Whether the mirror may change it, and so move it into the tree.
  bool mirrors;
  /// Whether the mirror's own aviary becomes a copy of the source's copy of it, as a reconnect leaves it.
  bool reconnects;
  bool shared; ///< Whether threads share counts.
  /// The move is made while the link is down.
  bool linkDown;
};

void PrintTo(Outsider const& outsider, std::ostream* out) {
  *out << outsider.what << (outsider.shared ? ", threads sharing counts" : "")
       << (outsider.linkDown ? ", while the link is down" : "");
}

std::vector<Outsider> outsiders() {
  std::vector<Outsider> all;
  for (bool const shared : {false, true}) {
    for (bool const linkDown : {false, true}) {
      all.push_back({"the source's", false, false, shared, linkDown});
      all.push_back({"the mirror's own", true, false, shared, linkDown});
      all.push_back({"the mirror's own, after a reconnect", false, true, shared, linkDown});
    }
  }
  return all;
}

class AnOutsiderMovedIn : public SharingFixture<Outsider> {};

TEST_P(AnOutsiderMovedIn, StandsWhereTheSourceHoldsIt) {
  Outsider const& outsider = GetParam();
  MirroredPair pair;
  auto const top = make<Dir>("top");
  Aviary::Ptr const named = aviaryFactory("named");
  top->entityPtrIs(named);
  auto const mirror = pair.mirror(top, Access::writable);
  auto const mirrorNamed = dynamicCast<Aviary>(mirror->entityPtr("named"));
  Aviary::Ptr const outside = aviaryFactory("outside");
  (outsider.mirrors || outsider.reconnects ? mirrorNamed : named)->perchIs(0, outside);
  pair.settle();
  if (outsider.reconnects) {
    pair.reconnect();
    pair.settle();
  }
  Entity::Ptr const moved = mirrorNamed->perch(0);
  ASSERT_TRUE(moved);
  if (outsider.linkDown) pair.cut();
  testing::internal::CaptureStderr();
  mirror->entityPtrIs(moved);
  std::string const reported = testing::internal::GetCapturedStderr();
  if (outsider.linkDown) pair.reconnect(false);
  EXPECT_NO_THROW(pair.settle());
  EventLoop::runUntilIdle();
  EXPECT_NO_THROW(pair.settle());

  EXPECT_TRUE(pair.source->connected() && pair.proxy->connected());
  // Where the link is down, the move waits, and reaches the source as a write of the session that the reconnect begins.
  EXPECT_EQ(reported.find("adopts top/outside, which is mounted read-only") != std::string::npos,
            !outsider.mirrors && !outsider.linkDown)
      << reported;
  EXPECT_EQ(bool(top->entityPtr("outside")), outsider.mirrors || outsider.linkDown);
  EXPECT_EQ(describe({mirror}), describe({top}));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  named->perchDelAll();
  EventLoop::runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(OfNoTree, AnOutsiderMovedIn, testing::ValuesIn(outsiders()));

class AnOutsiderLetGoOfAtTheSource : public SharingFixture<Setting> {};

// An aviary that only a perch named ends at the source while the mirror's code holds its copy, which stays the
// source's while it lives; the mirror's code then moves the copy into the tree, and the link breaks before all that
// the move sends has gone. Such a copy owes the source nothing: once the link is back, the loop goes idle, and the
// mirror shows what the source holds.
TEST_P(AnOutsiderLetGoOfAtTheSource, OwesNothingWhenTheLinkBreaks) {
  MirroredPair pair;
  auto const top = make<Dir>("top");
  Aviary::Ptr const named = aviaryFactory("named");
  top->entityPtrIs(named);
  auto const mirror = pair.mirror(top, Access::writable);
  auto const mirrorNamed = dynamicCast<Aviary>(mirror->entityPtr("named"));
  named->perchIs(0, aviaryFactory("outside"));
  pair.settle();
  Entity::Ptr const moved = mirrorNamed->perch(0);
  ASSERT_TRUE(moved);
  named->perchIs(0, nullptr);
  pair.settle();
  ASSERT_TRUE(pair.proxy->forgoes(*moved));
  mirror->entityPtrIs(moved);
  pair.cut();
  pair.reconnect();
  EXPECT_NO_THROW(pair.settle());
  EventLoop::runUntilIdle();
  EXPECT_TRUE(pair.proxy->idle());
  EXPECT_TRUE(pair.source->idle());
  EXPECT_TRUE(pair.source->connected() && pair.proxy->connected());
  EXPECT_EQ(describe({mirror}), describe({top}));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Mirror, AnOutsiderLetGoOfAtTheSource,
                         testing::Values(Setting{Access::writable, false}, Setting{Access::writable, true}),
                         settingName);

class ATopMountedFromThePeer : public SharingFixture<Setting> {};

// Where two ends mount each other, a source's code may move the top that it mounts from its peer into a tree that it
// offers: that top is no copy that the source may not change, for it does not go back to the peer, which reads the
// entry as absent. The move is not refused, and neither end ends the session.
TEST_P(ATopMountedFromThePeer, MovedIntoATreeThatTheSourceOffersIsNotRefused) {
  MirroredPair pair;
  auto const top = make<Dir>("top");
  auto const mirror = pair.mirror(top, GetParam().access);
  auto const back = make<Dir>("back");
  back->entityPtrIs(aviaryFactory("bird"));
  pair.proxy->offerIs("back", back, Access::readOnly);
  auto const backCopy = mounted<Dir>(*pair.source, "back");
  pair.settle();

  testing::internal::CaptureStderr();
  top->entityPtrIs(backCopy);
  std::string const reported = testing::internal::GetCapturedStderr();
  pair.settle();
  EventLoop::runUntilIdle();

  EXPECT_EQ(reported.find("mounted read-only"), std::string::npos) << reported;
  EXPECT_TRUE(pair.source->connected() && pair.proxy->connected());
  EXPECT_EQ(top->entityPtr(backCopy->name()), backCopy);
  EXPECT_FALSE(mirror->entityPtr(backCopy->name()));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  top->entityPtrDelAll();
  EventLoop::runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(Mirror, ATopMountedFromThePeer,
                         testing::Values(Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                         Setting{Access::readOnly, true}, Setting{Access::writable, true}),
                         settingName);

/// A keeper of the writable mirror's own that stands in no tree, which a park of a writable mount names, and whose copy
/// the source's code then moves into a tree that it offers.
struct OwnOutsider {
  /// The park names it by a map's key; else by a map's value.
  bool byKey;
  /// The source moves it into another tree, offered read-only; else into the park's own top.
  bool intoReadOnly;
  bool shared; ///< Whether threads share counts.
  /// The move is made while the link is down.
  bool linkDown;
};

void PrintTo(OwnOutsider const& c, std::ostream* out) {
  *out << (c.byKey ? "named by a key" : "named by a value")
       << (c.intoReadOnly ? ", moved into a read-only tree" : ", moved into its own tree")
       << (c.shared ? ", threads sharing counts" : "") << (c.linkDown ? ", while the link is down" : "");
}

std::vector<OwnOutsider> ownOutsiders() {
  std::vector<OwnOutsider> all;
  for (bool const byKey : {false, true}) {
    for (bool const intoReadOnly : {false, true}) {
      for (bool const shared : {false, true}) {
        for (bool const linkDown : {false, true}) all.push_back({byKey, intoReadOnly, shared, linkDown});
      }
    }
  }
  return all;
}

class TheMirrorsOutsiderMovedInAtTheSource : public SharingFixture<OwnOutsider> {};

// The source's copy is the mirror's as it is, and the mirror would refuse the move: so the source refuses it where it
// is made and takes the copy out again, which goes on following the mirror's keeper. While the link is down nothing
// hears of the move, and the session that the reconnect begins sends the copy as one of the source's own.
TEST_P(TheMirrorsOutsiderMovedInAtTheSource, IsRefusedThereWhileTheLinkIsUp) {
  OwnOutsider const& c = GetParam();
  MirroredPair pair;
  auto const top = make<Dir>("top");
  Park::Ptr const park = parkFactory("park");
  top->entityPtrIs(park);
  auto const mirror = pair.mirror(top, Access::writable);
  auto const into = c.intoReadOnly ? make<Dir>("into") : top;
  auto const intoMirror = c.intoReadOnly ? pair.mirror(into) : mirror;
  Keeper::Ptr const keeper = keeperFactory("mk");
  auto const mirrorPark = dynamicCast<Park>(mirror->entityPtr("park"));
  c.byKey ? void(mirrorPark->carerIs(keeper, keeper)) : void(mirrorPark->staffIs(keeper));
  pair.settle();
  Entity::Ptr copy = park->staff("mk");
  for (auto const& [carer, carersKeeper] : park->carerIterator()) copy = carer;
  ASSERT_TRUE(copy && copy->kivIsCopy());

  if (c.linkDown) pair.cut();
  testing::internal::CaptureStderr();
  into->entityPtrIs(copy);
  std::string const reported = testing::internal::GetCapturedStderr();
  if (c.linkDown) pair.reconnect(false);
  pair.settle();
  EventLoop::runUntilIdle();
  pair.settle();

  EXPECT_TRUE(pair.source->connected() && pair.proxy->connected());
  std::string const refusal = "adopts " + into->name().stdString() + "/mk, which is mounted read-only from ";
  EXPECT_EQ(reported.find(refusal) != std::string::npos, !c.linkDown) << reported;
  EXPECT_EQ(reported.find(refusal), reported.rfind(refusal)) << "reported more than once: " << reported;
  EXPECT_EQ(bool(into->entityPtr("mk")), c.linkDown);
  EXPECT_EQ(bool(intoMirror->entityPtr("mk")), c.linkDown);
  EXPECT_EQ(describe({mirror, intoMirror}), describe({top, into}));
  keeper->onDutyIs(true);
  pair.settle();
  EXPECT_EQ(dynamicCast<Keeper>(copy)->onDuty(), !c.linkDown);
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
  into->entityPtrDel("mk");
  park->staffDelAll();
  park->carerDelAll();
  EventLoop::runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(OfNoTree, TheMirrorsOutsiderMovedInAtTheSource, testing::ValuesIn(ownOutsiders()));

} // namespace
