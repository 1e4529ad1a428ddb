// Every change settles within a bound of records, whatever mounts of one source meet: read-only and writable, live and
// ended, on one connection or on several. Where they meet in a loop that cannot settle, the loop ends a connection.
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/Kiv/log/Workshop.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace {

using namespace Kiv;
using namespace Support;
using Workshops::Loft;

/// Far more than any write to a small loft takes to reach every mirror, and far less than a loop takes without end.
constexpr U64 settledWithin = 2000;
/// What a loop of copies of copies takes until the log ends it: a few dozen records at each of its steps.
constexpr U64 loopEndsWithin = 40000;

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
      auto const other = std::make_unique<MirroredPair>();
      other->mirror(loft(), Access::readOnly);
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
  void TearDown() override { VFPtrInterface::enableThreadSafePointers = false; }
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
        Mounts const mounts(source, composition);
        ASSERT_TRUE(settlesWithin(settledWithin));
        Loft::Ptr writer = atMirror ? nullptr : source;
        for (auto const& [top, mounting] : mounts.mirrors) {
          if (!writer && mounting.access == Access::writable && !mounting.ended) writer = top;
        }
        if (!writer) continue;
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
// connections, with an error that names the attribute and its entity, before the copies grow without bound.
TEST_P(Settle, AReferenceFromOneMirrorToAnotherOfTheSameSourceEndsAConnection) {
  struct Case {
    char const* name;
    Access other;
    void (*write)(Loft& mirror, Loft& other);
    char const* error;
  } const cases[] = {
      {"a keyed reference to a writable mirror", Access::writable,
       [](Loft& mirror, Loft& other) { mirror.nextIs(1, &other); }, "attribute next of top names a copy of a copy"},
      {"a reference to a read-only mirror", Access::readOnly, [](Loft& mirror, Loft& other) { mirror.ownerIs(&other); },
       "attribute owner of top names a copy of a copy"},
      {"a new child that names a read-only mirror", Access::readOnly,
       [](Loft& mirror, Loft& other) { mirror.roomIs("loft")->ownerIs(&other); },
       "attribute owner of top/loft names a copy of a copy"},
  };
  for (auto const& [name, other, write, error] : cases) {
    SCOPED_TRACE(name);
    auto const source = loft();
    MirroredPair one, two;
    auto const mirror = one.mirror(source, Access::writable);
    auto const otherMirror = two.mirror(source, other);
    write(*mirror, *otherMirror);
    EXPECT_TRUE(settlesWithin(loopEndsWithin));
    std::string const errors =
        (one.proxy->error() + two.proxy->error() + one.source->error() + two.source->error()).stdString();
    EXPECT_NE(errors.find(error), std::string::npos) << errors;
    EXPECT_NE(errors.find("copies go round a loop of sessions"), std::string::npos) << errors;
  }
}

// An end that offers its mirror back to the source's end makes the same loop, once the source names that mirror of
// its mirror.
TEST_P(Settle, AReferenceToAMirrorThatIsRelayedBackEndsAConnection) {
  auto const source = loft();
  MirroredPair there, back;
  auto const mirror = there.mirror(source, Access::readOnly);
  source->nextIs(1, back.mirror(mirror, Access::readOnly));
  EXPECT_TRUE(settlesWithin(loopEndsWithin));
  std::string const errors =
      (there.source->error() + there.proxy->error() + back.source->error() + back.proxy->error()).stdString();
  EXPECT_NE(errors.find("attribute next of top names a copy of a copy"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Pointers, Settle, testing::Bool(),
                         [](auto const& info) { return info.param ? "ThreadSafe" : "Plain"; });

} // namespace
