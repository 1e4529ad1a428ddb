// Every change settles within a bound of records, whatever mounts of one source meet: read-only and writable, live and
// ended, on one connection or on several. Where they meet in a loop that cannot settle, the loop ends a connection.
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/Kiv/log/Workshop.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <utility>

namespace {

using namespace Kiv;
using namespace Support;
using Workshops::Loft;

/// Far more than any write to a small loft takes to reach every mirror, and far less than a loop takes without end.
constexpr U64 settledWithin = 2000;
/// What a loop of copies of copies takes until the log ends it: a few dozen records at each of its steps.
constexpr U64 loopEndsWithin = 150000;

/// Runs the loop until it is idle, but for no more than `bound` records taken in by all sessions, also those that begin
/// or end meanwhile; tells whether it got idle.
bool settlesWithin(U64 bound) {
  // Each with what it had taken in when it was first seen; held, so that it still counts once it has ended.
  std::map<NboAttrLog::Demuxer const*, std::pair<Ptr<NboAttrLog::Demuxer>, U64>> sessions;
  auto const taken = [&] {
    for (auto const& demuxer : globalNboAttrLogDemuxerManager()->nboDemuxerIterator()) {
      sessions.try_emplace(demuxer.ptr(), demuxer, demuxer->received());
    }
    U64 records = 0;
    for (auto const& [at, session] : sessions) records += session.first->received() - session.second;
    return records;
  };
  taken();
  while (EventLoop::runOnce()) {
    if (taken() > bound) return false;
  }
  return true;
}

/// Whether a connection of the pairs has ended with the error of a loop of copies, which names an attribute of an
/// entity of the tree: whichever of the loop's items first lies beyond the bound.
bool endedByALoop(std::vector<MirroredPair const*> const& pairs) {
  static std::regex const error("attribute [a-zA-Z]+ of top(/[a-z]+)* names a copy of a copy 1025 deep: copies go "
                                "round a loop of sessions");
  std::string errors;
  for (auto const* pair : pairs) errors += (pair->source->error() + "\n" + pair->proxy->error() + "\n").stdString();
  if (std::regex_search(errors, error)) return true;
  ADD_FAILURE() << "no error of a loop: " << errors;
  return false;
}

/// A top that names itself, a room that names the top, and one that names that room.
Loft::Ptr loft() {
  auto const top = make<Loft>("top");
  top->ownerIs(top);
  top->labelIs("loft");
  auto const attic = top->roomIs("attic");
  attic->ownerIs(top);
  attic->nextIs(1, top);
  auto const cellar = top->roomIs("cellar");
  cellar->ownerIs(attic);
  cellar->tallyIs(2, 7);
  return top;
}

/// Cuts what a source's own loft links, as it goes: that is for its code to do, as an agent parts what it has linked.
class Parted {
public:
  explicit Parted(Loft::Ptr top) : top_(std::move(top)) {}
  Parted(Parted const&) = delete;
  Parted& operator=(Parted const&) = delete;
  ~Parted() { part(*top_); }

private:
  static void part(Loft& loft) {
    loft.ownerIs(nullptr);
    loft.nextDelAll();
    for (auto const& [name, room] : loft.roomIterator()) part(*room);
  }
  Loft::Ptr top_;
};

/// A write of each kind that the log carries, to a top and what it holds.
struct Write {
  char const* name;
  void (*write)(Loft& top);
};
Write const writes[] = {
    {"a string", [](Loft& top) { top.labelIs("rafters"); }},
    {"a number", [](Loft& top) { top.countIs(3); }},
    {"a reference to the top", [](Loft& top) { top.room("cellar")->ownerIs(&top); }},
    {"a null reference", [](Loft& top) { top.ownerIs(nullptr); }},
    {"a keyed reference to a member", [](Loft& top) { top.nextIs(4, top.room("attic")); }},
    {"a keyed number", [](Loft& top) { top.room("attic")->tallyIs(9, 1); }},
    {"a child that names the top", [](Loft& top) { top.roomIs("loft")->ownerIs(&top); }},
    {"a removed child", [](Loft& top) { top.roomDel("attic"); }},
    {"a removed keyed number", [](Loft& top) { top.room("cellar")->tallyDel(2); }},
};

/// One mount of the source: on which of three connections, how, and whether the connection has ended before the write.
struct Mounting {
  U32 connection;
  Access access;
  bool ended = false;
};

struct Composition {
  char const* name;
  std::vector<Mounting> mounts;
  /// Whether a read-only mount of another source ends meanwhile, on a connection of its own.
  bool anotherEnds = false;
};

Composition const compositions[] = {
    {"writable", {{0, Access::writable}}},
    {"read-only", {{0, Access::readOnly}}},
    {"writable, and read-only twice on another connection",
     {{0, Access::writable}, {1, Access::readOnly}, {1, Access::readOnly}}},
    {"the same, mounted writable again, while another source's mount ends",
     {{0, Access::writable}, {1, Access::readOnly}, {1, Access::readOnly}, {0, Access::writable}},
     true},
    {"read-only, then writable on the same connection", {{0, Access::readOnly}, {0, Access::writable}}},
    {"writable on two connections", {{0, Access::writable}, {1, Access::writable}}},
    {"writable on two connections and read-only on a third",
     {{0, Access::writable}, {1, Access::writable}, {2, Access::readOnly}}},
    {"writable, and read-only on a connection that has ended", {{0, Access::writable}, {1, Access::readOnly, true}}},
    {"writable on a connection that has ended, and writable on another",
     {{0, Access::writable, true}, {1, Access::writable}}},
};

/// The mounts of a composition, made anew for each write.
class Mounts {
public:
  Mounts(Loft::Ptr const& source, Composition const& composition) {
    for (Mounting const& mounting : composition.mounts) {
      auto& pair = pairs_[mounting.connection];
      if (!pair) pair = std::make_unique<MirroredPair>();
      mirrors.push_back({pair->mirror(source, mounting.access), mounting});
    }
    if (composition.anotherEnds) {
      auto const other = loft();
      Parted const parted(other);
      MirroredPair().mirror(other, Access::readOnly);
    }
    for (Mounting const& mounting : composition.mounts) {
      if (mounting.ended && pairs_[mounting.connection]) pairs_[mounting.connection]->cut();
    }
  }

  struct Mirrored {
    Loft::Ptr top;
    Mounting mounting;
  };
  std::vector<Mirrored> mirrors;

  /// Whether a connection has ended with an error.
  std::string errors() const {
    std::string text;
    for (auto const& pair : pairs_) {
      if (!pair) continue;
      for (auto const& end : {pair->source, pair->proxy}) {
        if (!end->error().empty()) text += end->name().stdString() + ": " + end->error().stdString() + "\n";
      }
    }
    return text;
  }

private:
  std::unique_ptr<MirroredPair> pairs_[3];
};

class Settle : public testing::TestWithParam<bool> {
protected:
  void SetUp() override { VFPtrInterface::enableThreadSafePointers = GetParam(); }
  // What the last case let go of goes as the loop turns.
  void TearDown() override {
    EventLoop::runUntilIdle();
    VFPtrInterface::enableThreadSafePointers = false;
  }
};

// Each write, at the source and at a writable mirror that is live, reaches every live mirror within a bound of records,
// and each of them then shows its source.
TEST_P(Settle, EveryWriteReachesEveryMirrorWithinABoundOfRecords) {
  for (Composition const& composition : compositions) {
    for (Write const& write : writes) {
      for (bool const atMirror : {false, true}) {
        SCOPED_TRACE(format("%s: %s, written at the %s", composition.name, write.name, atMirror ? "mirror" : "source")
                         .stdString());
        auto const source = loft();
        Parted const parted(source);
        Mounts const mounts(source, composition);
        ASSERT_TRUE(settlesWithin(settledWithin));
        Loft::Ptr writer = atMirror ? nullptr : source;
        for (auto const& [top, mounting] : mounts.mirrors) {
          if (!writer && mounting.access == Access::writable && !mounting.ended) writer = top;
        }
        if (!writer) continue;
        // What a mirror's code adds and links under a copy keeps it, until the code parts it.
        std::optional<Parted> partedAtTheMirror;
        if (atMirror) partedAtTheMirror.emplace(writer);
        write.write(*writer);
        EXPECT_TRUE(settlesWithin(settledWithin));
        EXPECT_EQ(mounts.errors(), "");
        for (auto const& [top, mounting] : mounts.mirrors) {
          if (!mounting.ended) {
            EXPECT_EQ(describe({top}), describe({source}));
          }
        }
      }
    }
  }
}

// A reference from one mirror to another of the same source goes to the source as a copy of that mirror, which comes
// to the other as a copy of the copy, which names a copy of that in turn, and so on: the log ends one of the
// connections, with an error that names an attribute and its entity, before the copies grow without bound. An end that
// offers its mirror back to the source's end makes the same loop once the source names that mirror of its mirror.
TEST_P(Settle, AReferenceFromOneMirrorToAnotherOfTheSameSourceEndsAConnection) {
  struct Case {
    char const* name;
    bool relayedBack;
    Access other;
    void (*write)(Loft& namer, Loft& named);
  } const cases[] = {
      {"a keyed reference to a writable mirror", false, Access::writable,
       [](Loft& namer, Loft& named) { namer.nextIs(1, &named); }},
      {"a reference to a read-only mirror", false, Access::readOnly,
       [](Loft& namer, Loft& named) { namer.ownerIs(&named); }},
      {"a new child that names a read-only mirror", false, Access::readOnly,
       [](Loft& namer, Loft& named) { namer.roomIs("loft")->ownerIs(&named); }},
      {"the source names its mirror's mirror", true, Access::readOnly,
       [](Loft& namer, Loft& named) { namer.nextIs(1, &named); }},
  };
  for (auto const& [name, relayedBack, other, write] : cases) {
    SCOPED_TRACE(name);
    auto const source = loft();
    Parted const parted(source);
    MirroredPair one, two;
    auto const mirror = one.mirror(source, relayedBack ? Access::readOnly : Access::writable);
    auto const named = two.mirror(relayedBack ? mirror : source, other);
    write(relayedBack ? *source : *mirror, *named);
    EXPECT_TRUE(settlesWithin(loopEndsWithin));
    EXPECT_TRUE(endedByALoop({&one, &two}));
  }
}

// A member moves into a tree from anywhere, as the target of a reference may lie: a mirror that takes in another mirror
// of its source makes the same loop, and so does a source that takes in its mirror's mirror.
TEST_P(Settle, AMirrorTakenInByAnotherOfTheSameSourceEndsAConnection) {
  struct Case {
    char const* name;
    bool relayedBack;
    bool intoSubdir;
    Access other;
  } const cases[] = {
      {"a mirror takes in a writable mirror", false, false, Access::writable},
      {"a mirror's directory takes in a read-only mirror", false, true, Access::readOnly},
      {"the source takes in its mirror's mirror", true, false, Access::readOnly},
  };
  for (auto const& [name, relayedBack, intoSubdir, other] : cases) {
    SCOPED_TRACE(name);
    auto const source = make<Dir>("top");
    source->subdirIs("sub");
    MirroredPair one, two;
    auto const mirror = one.mirror(source, relayedBack ? Access::readOnly : Access::writable);
    auto const taken = two.mirror(relayedBack ? mirror : source, other);
    auto const taker = relayedBack ? source : mirror;
    (intoSubdir ? taker->subdir("sub") : taker)->entityPtrIs(taken);
    EXPECT_TRUE(settlesWithin(loopEndsWithin));
    EXPECT_TRUE(endedByALoop({&one, &two}));
  }
}

// A mirror that another source's writable mirror takes in is a copy on two sessions: the changes of each of its sources
// go on to the other, which says again what it holds where that differs from what came. What it holds already is no
// news, and so a queue's indexes, which a source sends after every record of the queue, settle too; and the changes
// still reach all three, whichever source makes them.
TEST_P(Settle, AMirrorTakenInByAnotherSourcesWritableMirrorSettles) {
  struct Case {
    char const* name;
    void (*write)(Zoo::Park& park);
  } const cases[] = {
      {"nothing more", [](Zoo::Park&) {}},
      {"an append", [](Zoo::Park& park) { park.lineEnq(Zoo::animalFactory("b", Zoo::plants, nullptr)); }},
      {"indexes set by hand",
       [](Zoo::Park& park) {
         park.lineMetadataIs({0, 2});
       }},
  };
  for (auto const& [name, write] : cases) {
    for (auto const& [access, atTheSource] :
         {std::pair{Access::writable, true}, std::pair{Access::writable, false}, std::pair{Access::readOnly, true}}) {
      SCOPED_TRACE(format("%s, written at the %s of a %s mirror", name, atTheSource ? "source" : "mirror",
                          access == Access::writable ? "writable" : "read-only")
                       .stdString());
      auto const park = Zoo::parkFactory("park");
      park->lineEnq(Zoo::animalFactory("a", Zoo::meat, nullptr));
      auto const top = make<Dir>("top");
      MirroredPair one, two;
      auto const mirror = one.mirror(park, access);
      auto const taker = two.mirror(top, Access::writable);
      taker->entityPtrIs(mirror);
      ASSERT_TRUE(settlesWithin(settledWithin));
      auto const copy = dynamicCast<Zoo::Park>(top->entity("park"));
      ASSERT_TRUE(copy);
      write(atTheSource ? *park : *mirror);
      EXPECT_TRUE(settlesWithin(settledWithin));
      for (auto const* pair : {&one, &two}) EXPECT_EQ(pair->source->error() + pair->proxy->error(), "");
      EXPECT_EQ(describe({mirror}), describe({park}));
      EXPECT_EQ(describe({copy}), describe({park}));
      EXPECT_EQ(mirror->lineMetadata(), park->lineMetadata());
      EXPECT_EQ(copy->lineMetadata(), park->lineMetadata());
    }
  }
}

/// A loft whose rooms nest `levels` deep, each the only room of the one above.
Loft::Ptr nested(Name const& name, U32 levels) {
  auto const top = make<Loft>(name);
  Loft::Ptr room = top;
  for (U32 i = 0; i < levels; ++i) room = room->roomIs("room");
  return top;
}

/// How deep the rooms nest.
U32 levelsOf(Loft const& top) {
  U32 levels = 0;
  for (Loft::PtrConst room = top.room("room"); room; room = room->room("room")) ++levels;
  return levels;
}

/// How many lofts the owners lead through from the top, the top left out.
U32 linksOf(Loft const& top) {
  U32 links = 0;
  for (Loft::PtrConst loft = top.owner(); loft; loft = loft->owner()) ++links;
  return links;
}

// A mirror offered on to another peer relays the copies of its own session however they lie: members of the tree or
// orphans that its references name, in a chain of copies each naming the next or nested in each other, however long:
// copies of one session that go on to another peer make no loop, whatever their number.
TEST_P(Settle, AMirrorOfALongChainOrADeepTreeGoesOnToAnotherPeer) {
  constexpr U32 chain = 1000;
  constexpr U32 levels = 100;
  struct Case {
    char const* name;
    bool isChain;
    bool asOrphans;
  } const cases[] = {
      {"a chain of members", true, false},
      {"a chain of orphans", true, true},
      {"a tree nested in itself", false, false},
      {"an orphan tree nested in itself", false, true},
  };
  for (auto const& [name, isChain, asOrphans] : cases) {
    for (Access const access : {Access::readOnly, Access::writable}) {
      SCOPED_TRACE(format("%s, %s", name, access == Access::readOnly ? "read-only" : "writable").stdString());
      auto const source = asOrphans || isChain ? make<Loft>("top") : nested("top", levels);
      if (isChain) {
        // Each link names the next: rooms of the top, or lofts that stand nowhere.
        Loft::Ptr link = source;
        for (U32 i = 0; i < chain; ++i) {
          auto const next = asOrphans ? make<Loft>(format("link%u", i)) : source->roomIs(format("link%u", i));
          link->ownerIs(next);
          link = next;
        }
      } else if (asOrphans) {
        source->ownerIs(nested("nest", levels));
      }
      MirroredPair one, two;
      auto const mirror = one.mirror(source, access);
      Loft::Ptr relayed;
      EXPECT_NO_THROW({
        relayed = two.mirror(mirror, access);
        two.settle();
        one.settle();
      });
      if (!relayed) continue;
      // What lies in no tree reads as null to `describe`, so the links and levels are counted too.
      if (isChain) {
        EXPECT_EQ(linksOf(*relayed), chain);
      } else {
        EXPECT_EQ(levelsOf(asOrphans ? *relayed->owner() : *relayed), levels);
      }
      EXPECT_EQ(describe({relayed}), describe({source}));
      source->ownerIs(nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pointers, Settle, testing::Bool(),
                         [](auto const& info) { return info.param ? "ThreadSafe" : "Plain"; });

} // namespace
