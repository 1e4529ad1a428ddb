// Offering and mounting trees.
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

namespace {

using namespace Kiv;
using namespace Support;
using namespace Zoo;

TEST(Connection, ATreeArrivesInAnotherProcessUnderTheSameFullNames) {
  PeerProcess peer([](PeerProcess& test) {
    auto const zoo = globalDir()->subdirIs("system")->subdirIs("zoo");
    zoo->subdirIs("north")->entryIs("park", "Zoo::Park");
    auto const park = zoo->entity<Park>("north/park");
    park->animalIs("leo", meat, nullptr)->storyIs(std::string(200000, 'x'));
    test.connection().offerIs("zoo", zoo, Access::writable);
    EXPECT_TRUE(eventually([&] { return !park->animal("leo"); }));
    zoo->entityPtrDel("north");
  });

  auto const system = globalDir()->subdirIs("system");
  mounted(peer.connection(), "zoo", Access::writable, system);
  auto const park = dynamicCast<Park>(entity("/system/zoo/north/park"));
  ASSERT_TRUE(park);
  EXPECT_EQ(park->animal("leo")->story().size(), 200000U);
  EXPECT_EQ(system->entry("zoo")->state(), DirEntry::synchronized_);

  park->animalDel("leo");
  EXPECT_TRUE(eventually([] { return !entity("/system/zoo/north"); }));
  EXPECT_TRUE(peer.finish());
  globalDir()->subdirDel("system");
}

TEST(Connection, AMirrorThatMovesAnotherOfferedTopIntoItsTreeIsPutRight) {
  MirroredPair pair;
  auto const dir = make<Dir>("dir");
  auto const park = parkFactory("park");
  auto const dirMirror = pair.mirror(dir, Access::writable);
  auto const parkMirror = pair.mirror(park, Access::writable);

  dirMirror->entityRefIs(parkMirror);
  pair.settle();
  EXPECT_FALSE(dir->entityRef("park"));
  EXPECT_FALSE(dirMirror->entityRef("park"));
  EXPECT_EQ(describe({dirMirror, parkMirror}), describe({dir, park}));
}

} // namespace
