// What sending an entity reads at the source, and what a read of a reference that is made on first read stores at a
// read-only mirror.
#include <Kiv/Kiv.h>
#include <tests/Kiv/log/Workshop.h>
#include <tests/support/Mirror.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace Support;

struct Bench : Workshops::Bench {
  explicit Bench(bool stores) : Workshops::Bench("bench"), stores(stores) {}
  void make() override {
    ++made;
    auto const tool = Workshops::toolFactory("tool");
    if (stores) toolIs(tool);
  }
  bool const stores;
  int made = 0;
};

// Sending reads every logged attribute, and so runs the procedure of one that is made on first read while it is null,
// at the source, each time that the entity is sent while the reference is null: once to each peer, and again after a
// reconnect. What the procedure stores is what the peer gets, and it is not made again; what it makes and does not
// store, the peer never sees.
TEST(Sending, RunsTheProcedureOfANullReferenceThatIsMadeOnFirstRead) {
  struct Case {
    bool stores;
    int madeOnceOffered, madeOnASecondConnection, madeAfterAReconnect;
  } const cases[] = {{true, 1, 1, 1}, {false, 1, 2, 3}};
  for (auto const& [stores, madeOnceOffered, madeOnASecondConnection, madeAfterAReconnect] : cases) {
    SCOPED_TRACE(stores ? "stores what it makes" : "stores nothing");
    auto const bench = Kiv::make<Bench>(stores);
    MirroredPair pair;
    auto const mirror = pair.mirror(Kiv::Ptr<Workshops::Bench>(bench));
    EXPECT_EQ(bench->made, madeOnceOffered);
    EXPECT_EQ(mirror->tool() ? mirror->tool()->name().stdString() : "-", stores ? "tool" : "-");
    pair.mirror(Kiv::Ptr<Workshops::Bench>(bench));
    EXPECT_EQ(bench->made, madeOnceOffered) << "offered again on the same connection";
    MirroredPair other;
    auto const second = other.mirror(Kiv::Ptr<Workshops::Bench>(bench));
    EXPECT_EQ(bench->made, madeOnASecondConnection);
    EXPECT_EQ(bool(second->tool()), stores);
    other.reconnect();
    other.settle();
    EXPECT_EQ(bench->made, madeAfterAReconnect);
  }
}

// A read runs the procedure wherever it reads. At a read-only mirror, what it stores stays there and, whichever way it
// is stored, is reported once as a write to a read-only mount; the connection goes on, and the source hears nothing.
// Elsewhere a store with `Kiv::store` is nobody's news: the log reads the reference when it next sends the entity.
TEST(Sending, WhatAReadMakesIsReportedAtAReadOnlyMirrorAloneWhicheverWayItIsStored) {
  using Storing = Workshops::Bench::Storing;
  enum class Where { readOnlyMirror, writableMirror, source };
  struct Case {
    Where where;
    Storing storing;
    bool reported;
    char const* name;
  } const cases[] = {
      {Where::readOnlyMirror, Storing::bySetter, true, "at a read-only mirror, through the setter"},
      {Where::readOnlyMirror, Storing::byStore, true, "at a read-only mirror, through Kiv::store"},
      {Where::writableMirror, Storing::byStore, false, "at a writable mirror, through Kiv::store"},
      {Where::source, Storing::byStore, false, "at the source, through Kiv::store"},
  };
  for (auto const& [where, storing, reported, name] : cases) {
    SCOPED_TRACE(name);
    auto const bench = Workshops::benchFactory("bench");
    MirroredPair pair;
    auto const mirror = pair.mirror(bench, where == Where::writableMirror ? Access::writable : Access::readOnly);
    auto const& [here, there] = where == Where::source ? std::pair(bench, mirror) : std::pair(mirror, bench);
    Workshops::Bench::storing = storing;
    testing::internal::CaptureStderr();
    auto const tool = here->tool();
    std::string const stderrText = testing::internal::GetCapturedStderr();
    Workshops::Bench::storing = Storing::nothing;

    ASSERT_TRUE(tool);
    EXPECT_EQ(here->tool(), tool);
    std::string const refusal = "attribute tool of bench is mounted read-only from ";
    EXPECT_EQ(stderrText.find(refusal) != std::string::npos, reported) << stderrText;
    EXPECT_EQ(stderrText.find(refusal), stderrText.rfind(refusal)) << "reported more than once: " << stderrText;
    pair.settle();
    EXPECT_TRUE(pair.proxy->connected());
    EXPECT_FALSE(there->tool());
  }
}

} // namespace
