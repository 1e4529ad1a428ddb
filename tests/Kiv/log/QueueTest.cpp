// A queue travels with its indexes, whatever an agent has made of them. Only an agent's own appends are held to the
// index space; the entries that the peer sends are what the peer already holds.
#include <Kiv/Kiv.h>
#include <Kiv/log/Adapter.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace Kiv;
using namespace Support;
using namespace Zoo;

struct Step {
  char const* what;
  bool cut; ///< Made while the connection is down, and sent again as a whole.
  std::function<void(Park&)> change;
};

// Each leaves the mirror's indexes such that an entry that the source already holds arrives at its append index, where
// an append of its own would find the index space full.
Step const steps[] = {
    {"indexes set by hand, which the head then runs into", false,
     [](Park& park) {
       park.lineIs(1, animalFactory("a", meat, nullptr));
       park.lineMetadataIs({1, 0xfffffffe});
       park.lineEnq(animalFactory("b", meat, nullptr));
       park.lineEnq(animalFactory("c", plants, nullptr));
     }},
    {"a queue made full while the connection is down", true,
     [](Park& park) {
       park.lineIs(0xffffffff, animalFactory("a", meat, nullptr));
       park.lineIs(0xfffffffe, animalFactory("b", plants, nullptr));
     }},
};

void PrintTo(Step const& step, std::ostream* out) { *out << step.what; }

class AQueue : public testing::TestWithParam<Step> {};

TEST_P(AQueue, ArrivesAsItIsWhereItsIndexesRunIntoItsEntries) {
  Step const& step = GetParam();
  MirroredPair pair;
  auto const park = parkFactory("park");
  park->lineEnq(animalFactory("first", meat, nullptr));
  auto const mirror = pair.mirror(park);
  if (step.cut) pair.cut();
  step.change(*park);
  if (step.cut) pair.reconnect();
  pair.settle();
  EXPECT_EQ(describe({mirror}), describe({park}));
  EXPECT_EQ(mirror->lineMetadata(), park->lineMetadata());
}

INSTANTIATE_TEST_SUITE_P(Mirrored, AQueue, testing::ValuesIn(steps));

/// How the connection fares while the source changes its queue.
enum class Link { live, full, cut };

struct Reordering {
  char const* what;
  Link link;
  std::function<void(Park&)> before; ///< Made and mirrored first.
  std::function<void(Park&)> change;
};

Animal::Ptr animal(char const* name) { return animalFactory(name, meat, nullptr); }

/// The queue's entries from its head, and the indexes that it tells.
std::string lineOf(Park const& park) {
  std::string text;
  for (auto const& [index, animal] : park.lineIterator()) text += format("%u:%s ", index, animal->name().data());
  return text + format("head %u next %u", park.lineMetadata().headIndex(), park.lineMetadata().nextIndex()).stdString();
}

// Each leaves the source's entries in an order that their indexes, taken from 0 up, do not tell.
Reordering const reorderings[] = {
    {"indexes that wrap while the connection is down, over an index that the mirror holds", Link::cut, [](Park&) {},
     [](Park& park) {
       park.lineIs(0xffffffff, animal("x"));
       park.lineDel(0);
       park.lineEnq(animal("y"));
     }},
    {"an append at a next index set by hand, behind the entries before the wrap", Link::live,
     [](Park& park) {
       park.lineDel(0);
       park.lineMetadataIs({0x80000000, 0x80000000});
       park.lineEnq(animal("a"));
       park.lineMetadataIs({0x80000000, 0xffffffff});
       park.lineEnq(animal("b"));
     },
     [](Park& park) {
       // The indexes that the append leaves go out after it, and the ones set by hand with them.
       park.lineEnq(animal("c"));
       park.lineMetadataIs({0x80000000, 0x90000000});
       park.lineEnq(animal("d"));
     }},
    {"an entry put in by index after the head has left, all before the output has room", Link::full,
     [](Park& park) {
       park.lineDel(0);
       park.lineMetadataIs({0xfffffffe, 0xfffffffe});
       for (char const* name : {"a", "b", "c", "d"}) park.lineEnq(animal(name));
     },
     [](Park& park) {
       park.lineDel(0xfffffffe);
       park.lineDel(0xffffffff);
       park.lineIs(0xffffffff, animal("e"));
     }},
    {"appends across the wrap that merge while the output has no room, and are told by one pair of indexes", Link::full,
     [](Park& park) {
       park.lineDel(0);
       park.lineMetadataIs({0xfffffffd, 0xfffffffd});
       for (char const* name : {"a", "b", "c"}) park.lineEnq(park.animalIs(name, meat, nullptr));
     },
     [](Park& park) {
       for (char const* name : {"d", "e", "f", "g"}) park.lineEnq(park.animalIs(name, meat, nullptr));
     }},
};

void PrintTo(Reordering const& reordering, std::ostream* out) { *out << reordering.what; }

// A peer that begins a pass and gives it up, as a writer does with a text.
void passGivenUp(Park& park, MirroredPair const& pair, AttributeId id) {
  auto const adapter = park.kivNboAttrLogSa(pair.source->alOut());
  adapter->sendTransactionMarker(id, StreamAdapter::beginTransaction, 0);
  adapter->sendTransactionMarker(id, StreamAdapter::abortTransaction, 0);
}

class AWrappedQueue : public testing::TestWithParam<Reordering> {
protected:
  /// With `givenUp`, the mirror has seen a pass over the queue that the peer gave up, which keeps nothing of its order.
  static void keepsItsOrder(Reordering const& reordering, bool givenUp) {
    U32 const bufferSize = 4096;
    MirroredPair pair(bufferSize);
    auto const park = parkFactory("park");
    park->lineEnq(animal("first"));
    auto const mirror = pair.mirror(park);
    if (givenUp) passGivenUp(*park, pair, Park::KivAttrs::line.id());
    reordering.before(*park);
    pair.settle();
    ASSERT_EQ(lineOf(*mirror), lineOf(*park));

    if (reordering.link == Link::cut) pair.cut();
    if (reordering.link == Link::full) {
      for (U32 i = 0; i < bufferSize; ++i) park->priceIs(format("%u", i), i);
    }
    reordering.change(*park);
    if (reordering.link == Link::cut) pair.reconnect();
    pair.settle();
    EXPECT_EQ(lineOf(*mirror), lineOf(*park));
  }
};

TEST_P(AWrappedQueue, KeepsItsSourcesOrderAndNextIndexAtAMirror) { keepsItsOrder(GetParam(), false); }

TEST_P(AWrappedQueue, KeepsItsOrderAtAMirrorAfterAPassThatThePeerGaveUp) { keepsItsOrder(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Mirrored, AWrappedQueue, testing::ValuesIn(reorderings));

// With an output of a few records, the entries of appends go out one by one, behind their members, and the indexes
// that follow tell several at once.
TEST(AWrappedQueue, TakesAppendsThatArriveTogetherInTheirOrder) {
  struct {
    char const* what;
    std::optional<U32> goneBefore; ///< An entry that goes before the appends.
    std::optional<U32> goneAmong;  ///< One of the appends, which goes before any of them is sent.
  } const cases[] = {
      {"appends alone", {}, {}},
      {"after an entry in the middle has gone", 0xfffffffe, {}},
      {"one of which goes again", {}, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    MirroredPair pair(64);
    auto const park = parkFactory("park");
    park->lineMetadataIs({0xfffffffd, 0xfffffffd});
    for (char const* name : {"a", "b", "c"}) park->lineEnq(park->animalIs(name, meat, nullptr));
    auto const mirror = pair.mirror(park);
    if (c.goneBefore) park->lineDel(*c.goneBefore);
    for (char const* name : {"d", "e", "f", "g"}) park->lineEnq(park->animalIs(name, meat, nullptr));
    if (c.goneAmong) park->lineDel(*c.goneAmong);
    pair.settle();
    EXPECT_EQ(lineOf(*mirror), lineOf(*park));
  }
}

// An entry that an agent puts in off the append index goes before the first entry from the head whose index is not
// below its own as a number, else at the tail. One that comes from the peer goes where its index falls from the head in
// wrapped arithmetic: at the tail, unless it lies less than half the index space below the head's. A reconnect gives
// the mirror its source's order.
TEST(AWrappedQueue, PutsAnEntryByIndexWhereItFallsFromTheHead) {
  struct {
    U32 index;
    char const* local;
    char const* peers; ///< The entries at the mirror before a reconnect.
  } const cases[] = {
      {5, "5:x 4294967293:a 4294967295:c 0:d 2:f head 5 next 3", "4294967293:a 4294967295:c 0:d 2:f 5:x"},
      {1, "1:x 4294967293:a 4294967295:c 0:d 2:f head 1 next 3", "4294967293:a 4294967295:c 0:d 1:x 2:f"},
      {0x7ffffff0, "2147483632:x 4294967293:a 4294967295:c 0:d 2:f head 2147483632 next 3",
       "4294967293:a 4294967295:c 0:d 2:f 2147483632:x"},
      {0xfffffff0, "4294967280:x 4294967293:a 4294967295:c 0:d 2:f head 4294967280 next 3",
       "4294967280:x 4294967293:a 4294967295:c 0:d 2:f"},
      {0xfffffffe, "4294967293:a 4294967294:x 4294967295:c 0:d 2:f head 4294967293 next 3",
       "4294967293:a 4294967294:x 4294967295:c 0:d 2:f"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.index);
    MirroredPair pair;
    auto const park = parkFactory("park");
    park->lineMetadataIs({0xfffffffd, 0xfffffffd});
    for (char const* name : {"a", "b", "c", "d", "e", "f"}) park->lineEnq(animal(name));
    park->lineDel(0xfffffffe);
    park->lineDel(1);
    auto const mirror = pair.mirror(park);
    park->lineIs(c.index, animal("x"));
    pair.settle();
    EXPECT_EQ(lineOf(*park), c.local);
    EXPECT_EQ(lineOf(*mirror).substr(0, lineOf(*mirror).find(" head")), c.peers);
    // Each entry is found under its index, wherever it stands.
    for (auto const& [index, each] : park->lineIterator()) EXPECT_EQ(park->line(index), each) << index;
    pair.reconnect();
    pair.settle();
    EXPECT_EQ(lineOf(*mirror), lineOf(*park));
  }
}

// The indexes that an append leaves go out before its entry, which then arrives off the mirror's append index.
TEST(AWrappedQueue, KeepsItsOrderAtAMirrorWhoseOutputHasBeenFull) {
  MirroredPair pair(64);
  auto const park = parkFactory("park");
  park->lineMetadataIs({0xfffffffe, 0xfffffffe});
  for (char const* name : {"a", "b", "c", "d"}) park->lineEnq(animal(name));
  auto const mirror = pair.mirror(park);
  park->lineDeq();
  park->lineEnq(animal("e"));
  EventLoop::runOnce();
  park->lineEnq(animal("f"));
  park->lineEnq(animal("g"));
  pair.settle();
  EXPECT_EQ(lineOf(*park), "4294967295:b 0:c 1:d 2:e 3:f 4:g head 4294967295 next 5");
  EXPECT_EQ(lineOf(*mirror), lineOf(*park));
}

// The source has given up its tail, so the writable mirror's append reaches it off its own append index.
TEST(AWrappedQueue, TakesAWritableMirrorsAppendAtTheTailOfTheSource) {
  MirroredPair pair;
  auto const park = parkFactory("park");
  park->lineMetadataIs({0xffffffff, 0xffffffff});
  park->lineEnq(animal("a"));
  park->lineEnq(animal("b"));
  auto const mirror = pair.mirror(park, Access::writable);
  park->lineDel(0);
  mirror->lineEnq(animal("m"));
  pair.settle();
  EXPECT_EQ(lineOf(*park), "4294967295:a 1:m head 4294967295 next 2");
  EXPECT_EQ(lineOf(*mirror), lineOf(*park));
  pair.reconnect();
  pair.settle();
  EXPECT_EQ(lineOf(*mirror), lineOf(*park));
}

// A pass over the queue after a reconnect goes on from the entry that it sent last, which may have left meanwhile with
// the others from before the wrap.
TEST(AWrappedQueue, IsSentWholeAfterAReconnectWhileItsHeadLeaves) {
  // However far the pass has gone.
  for (U32 turns = 0; turns < 16; ++turns) {
    SCOPED_TRACE(turns);
    MirroredPair pair(128);
    auto const park = parkFactory("park");
    park->lineMetadataIs({0xfffffffe, 0xfffffffe});
    for (char const* name : {"a", "b", "c", "d", "e", "f"}) park->lineEnq(animal(name));
    auto const mirror = pair.mirror(park);
    pair.reconnect();
    for (U32 turn = 0; turn < turns; ++turn) EventLoop::runOnce();
    for (U32 i = 0; i < 3; ++i) park->lineDeq();
    pair.settle();
    EXPECT_EQ(lineOf(*mirror), lineOf(*park));
  }
}

// The source's appends reach the writable mirror after their indexes, and after an append of the mirror's own that the
// source has not yet taken in: they go before it, as they stand at the source.
TEST(AQueue, KeepsAWritableMirrorsOwnAppendBehindTheSourcesThatArriveLater) {
  for (U32 const first : {0u, 0xfffffffeu}) {
    for (U32 turns = 0; turns < 6; ++turns) {
      SCOPED_TRACE(format("from %u after %u turns", first, turns).stdString());
      MirroredPair pair(64);
      auto const park = parkFactory("park");
      park->lineMetadataIs({first, first});
      for (char const* name : {"a", "b", "c", "d"}) park->lineEnq(animal(name));
      auto const mirror = pair.mirror(park, Access::writable);
      park->lineDeq();
      park->lineEnq(animal("e"));
      for (U32 turn = 0; turn < turns; ++turn) EventLoop::runOnce();
      mirror->lineEnq(animal("m"));
      for (char const* name : {"f", "g", "h"}) park->lineEnq(animal(name));
      pair.settle();
      EXPECT_EQ(lineOf(*mirror), lineOf(*park));
    }
  }
}

// A pass that the peer gives up deletes nothing, but leaves its marks: the next end deletes what has not arrived since
// the last begin, at a map and at a queue alike.
TEST(ACollection, DeletesAtTheNextEndAtAMirrorWhatAPassThatThePeerGaveUpLeftMarked) {
  enum Step { beginPass, abortPass, endPass, mentionKept, mentionEntry, mirrorWritesKept, reconnect };
  struct {
    char const* what;
    std::vector<Step> steps;
    char const* expected; ///< The mirror's prices, then its queue.
    Access access = Access::readOnly;
  } const cases[] = {
      {"nothing between", {beginPass, abortPass, endPass}, ""},
      {"one arriving before the abort", {beginPass, mentionKept, abortPass, endPass}, "kept=6 1:b2 "},
      {"one arriving after it", {beginPass, abortPass, mentionKept, endPass}, "kept=6 1:b2 "},
      {"a later begin, which marks anew",
       {beginPass, mentionKept, abortPass, beginPass, mentionEntry, endPass},
       "entry=13 0:a2 "},
      {"a writable mirror's own write after the abort",
       {beginPass, abortPass, mirrorWritesKept, endPass},
       "kept=7 ",
       Access::writable},
      {"a reconnect during a later pass, which sends all again",
       {beginPass, mentionKept, abortPass, beginPass, reconnect},
       "entry=12 kept=6 0:a 1:b2 "},
  };
  auto const collectionsOf = [](Park const& park) {
    std::string text;
    for (auto const& [key, price] : park.priceIterator()) text += format("%s=%u ", key.data(), price);
    for (auto const& [index, each] : park.lineIterator()) text += format("%u:%s ", index, each->name().data());
    return text;
  };
  for (auto const& [what, steps, expected, access] : cases) {
    SCOPED_TRACE(what);
    MirroredPair pair;
    auto const park = parkFactory("park");
    park->priceIs("entry", 12);
    park->priceIs("kept", 5);
    park->lineEnq(animal("a"));
    park->lineEnq(animal("b"));
    auto const mirror = pair.mirror(park, access);
    auto const marker = [&](StreamAdapter::AttrTransactionType type) {
      auto const adapter = park->kivNboAttrLogSa(pair.source->alOut());
      for (AttributeId const id : {Park::KivAttrs::price.id(), Park::KivAttrs::line.id()}) {
        adapter->sendTransactionMarker(id, type, 0);
      }
    };
    for (Step const step : steps) {
      switch (step) {
        case beginPass: marker(StreamAdapter::beginTransaction); break;
        case abortPass: marker(StreamAdapter::abortTransaction); break;
        case endPass: marker(StreamAdapter::endTransaction); break;
        case mentionKept:
          park->priceIs("kept", 6);
          park->lineIs(1, animal("b2"));
          break;
        case mentionEntry:
          park->priceIs("entry", 13);
          park->lineIs(0, animal("a2"));
          break;
        case mirrorWritesKept:
          pair.settle();
          mirror->priceIs("kept", 7);
          pair.settle();
          break;
        case reconnect:
          pair.settle();
          pair.cut();
          pair.reconnect();
          break;
      }
    }
    pair.settle();
    EXPECT_EQ(collectionsOf(*mirror), expected);
  }
}

// The peer's entries are not appends, but the mirror's own still are.
TEST(AQueue, StillRefusesAnAppendOfItsOwnThatRunsIntoItsHead) {
  MirroredPair pair;
  auto const park = parkFactory("park");
  auto const mirror = pair.mirror(park, Access::writable);
  park->lineEnq(animalFactory("a", meat, nullptr));
  park->lineMetadataIs({2, 1});
  pair.settle();
  ASSERT_EQ(mirror->lineMetadata(), Park::LineMetadata(2, 1));
  EXPECT_RAISES(mirror->lineEnq(animalFactory("b", meat, nullptr)), RangeException, "linkqueue index space full");
  EXPECT_EQ(mirror->lineCount(), 1u);
}

// A writable mirror appends while the source's indexes change under it: the source takes the entry that the mirror
// holds, where an append of the source's own would be refused.
TEST(AQueue, TakesAWritableMirrorsEntryAtTheSource) {
  MirroredPair pair;
  auto const park = parkFactory("park");
  park->lineEnq(animalFactory("first", meat, nullptr));
  auto const mirror = pair.mirror(park, Access::writable);
  park->lineMetadataIs({2, 1});
  mirror->lineEnq(animalFactory("a", meat, nullptr));
  pair.settle();
  EXPECT_EQ(park->line(1)->name(), "a");
  EXPECT_EQ(describe({mirror}), describe({park}));
  EXPECT_EQ(mirror->lineMetadata(), park->lineMetadata());
}

// A writable mirror sets the indexes by hand while the source changes the queue: the mirror passes over the source's
// news of the indexes until the source has taken in its own, and the source tells them again then, so both ends hold
// the same queue in the end, also where the source's change moved the indexes at the mirror in the meantime.
TEST(AQueue, EndsAlikeWhereAWritableMirrorSetsItsIndexesWhileTheSourceChangesIt) {
  struct Case {
    char const* what;
    Park::LineMetadata indexes;
    void (*change)(Park& park);
  } const cases[] = {
      {"the head leaves", {1, 3}, [](Park& park) { park.lineDeq(); }},
      {"the head leaves, where the indexes are set as they stand", {0, 3}, [](Park& park) { park.lineDeq(); }},
      {"an entry leaves by its index", {0, 3}, [](Park& park) { park.lineDel(1); }},
      {"an entry comes", {1, 3}, [](Park& park) { park.lineEnq(animalFactory("c", meat, nullptr)); }},
  };
  for (auto const& [what, indexes, change] : cases) {
    SCOPED_TRACE(what);
    MirroredPair pair;
    auto const park = parkFactory("park");
    park->lineEnq(animalFactory("a", meat, nullptr));
    park->lineEnq(animalFactory("b", plants, nullptr));
    park->lineEnq(animalFactory("c", meat, nullptr));
    auto const mirror = pair.mirror(park, Access::writable);
    mirror->lineMetadataIs(indexes);
    change(*park);
    pair.settle();
    EXPECT_EQ(describe({mirror}), describe({park}));
    EXPECT_EQ(mirror->lineMetadata(), park->lineMetadata());
  }
}

// An observer of the mirror that appends to a queue of its own, whose index space is full, while the peer's entry is
// being put in.
struct Appender : Park::Notifiee {
  void onLine(U32) override {
    try {
      full->lineEnq(animalFactory("late", meat, nullptr));
    } catch (RangeException const& error) {
      refusals.push_back(error.what());
    }
  }
  Park::Ptr const full = parkFactory("full");
  std::vector<std::string> refusals;
};

TEST(AQueue, LeavesTheAppendsOfAnObserverToTheIndexSpace) {
  MirroredPair pair;
  auto const park = parkFactory("park");
  park->lineEnq(animalFactory("first", meat, nullptr));
  auto const mirror = pair.mirror(park);
  auto const appender = make<Appender>();
  // Its append index is that of the peer's first entry.
  appender->full->lineEnq(animalFactory("early", meat, nullptr));
  appender->full->lineMetadataIs({2, 1});
  appender->notifierIs(mirror);

  park->lineIs(1, animalFactory("a", meat, nullptr));
  park->lineMetadataIs({1, 0xfffffffe});
  park->lineEnq(animalFactory("b", meat, nullptr));
  pair.settle();
  EXPECT_EQ(describe({mirror}), describe({park}));
  EXPECT_EQ(appender->full->lineCount(), 1u);
  EXPECT_EQ(appender->refusals, std::vector<std::string>(2, "linkqueue index space full"));
}

} // namespace
