// The names that each logged type gives to its adapter and its flow: they reach the marks of the one flow.
#include <Kiv/Kiv.h>
#include <Kiv/log/Adapter.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

namespace {

using namespace Kiv;
using namespace Support;
using namespace Zoo;

/// A mirrored entity whose source's changes wait in its flow.
template <class T>
struct Held {
  explicit Held(Kiv::Ptr<T> const& entity) : entity(entity), mirror(pair.mirror(entity)) {
    auto const out = pair.source->alOut();
    auto const adapter = entity->kivNboAttrLogSa(out);
    entity->kivNboAttrLogSaIs(adapter->kiv_bitSet().word() | NboAttrLog::Flags::defer, 1, out, nullptr);
  }
  typename T::KivNboAttrLogSa door() const {
    return typename T::KivNboAttrLogSa(entity->kivNboAttrLogSa(pair.source->alOut()));
  }

  MirroredPair pair;
  Kiv::Ptr<T> entity;
  Kiv::Ptr<T> mirror;
};

TEST(AFlowDoor, GivesEachLevelItsOwnDirtyWord) {
  Held held(make<Lion>("lion", 1));
  held.entity->roarsIs(3);
  auto const flow = held.door().flowOut();
  EXPECT_EQ(flow.kivDirtyBitSet0(), 0u) << "the animal's own attributes have not changed";
  EXPECT_NE(flow.kivDirtyBitSet1(), 0u) << "the lion's roars have";

  held.entity->weightIs(2);
  EXPECT_NE(flow.kivDirtyBitSet0(), 0u);
  flow.kivIsRoarsDirtyIs(false);
  EXPECT_EQ(flow.kivDirtyBitSet1(), 0u);
}

TEST(AFlowDoor, DeletesADirtyKeyAndTellsWhetherItWasThere) {
  Held held(parkFactory("park"));
  held.entity->priceIs("tea", 2);
  auto const flow = held.door().flowOut();
  EXPECT_TRUE(flow.kivIsPriceDirtyDel("tea"));
  EXPECT_FALSE(flow.kivIsPriceDirtyDel("tea"));
  EXPECT_FALSE(flow.kivIsPriceDirtyDel("coffee"));
}

} // namespace
