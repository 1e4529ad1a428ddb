// What sending an entity reads at the source.
#include <Kiv/Kiv.h>
#include <tests/Kiv/log/Workshop.h>
#include <tests/support/Mirror.h>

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

} // namespace
