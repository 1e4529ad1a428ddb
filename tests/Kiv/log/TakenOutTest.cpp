// What a writable mirror's code writes that names an entity of its own which the mirror's tree has taken in and let go
// of again. The source lets go of its copy as soon as nothing there holds it, and of the copy's id with it, whatever
// the mirror has written meanwhile: the write still stands at both ends, and the source gets a copy of the entity anew,
// which stands nowhere there, as the target of any reference that leads out of all trees.
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <Kiv/tree/Dir.h>
#include <tests/Kiv/log/Namings.h>
#include <tests/Kiv/log/Orchard.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

namespace {

using namespace Kiv;
using namespace Support;
using Orchards::Orchard;

struct Case {
  Naming const* write;
  /// Whether the tree takes the namer in before the write, which then goes out on its own; else with the namer.
  bool namerMirrored;
  /// Whether each step settles before the next, so that the source has let go of its copy before the write.
  bool settled;
  /// Threads share counts.
  bool shared;
};

void PrintTo(Case const& c, std::ostream* out) {
  *out << c.write->what << (c.namerMirrored ? ", written to a member" : ", written before the namer goes")
       << (c.settled ? ", settled after each step" : "") << (c.shared ? ", threads sharing counts" : "");
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (auto const& write : namings) {
    for (bool const namerMirrored : {false, true}) {
      for (bool const settled : {false, true}) {
        for (bool const shared : {false, true}) all.push_back({&write, namerMirrored, settled, shared});
      }
    }
  }
  return all;
}

class AnEntityTakenOutAtAWritableMirror : public SharingFixture<Case> {};

// Unless each step settles, the write goes out before the source has let go of the copy, and arrives after it has: the
// id that it names means nothing there by then.
TEST_P(AnEntityTakenOutAtAWritableMirror, IsNamedAtBothEndsByWhatTheMirrorWritesNext) {
  Naming const& write = *GetParam().write;
  auto const top = make<Dir>("top");
  MirroredPair pair;
  auto const mirror = pair.mirror(top, Access::writable);
  auto const taken = Orchards::treeFactory("taken");
  auto const namer = Orchards::orchardFactory("namer");
  auto const step = [&] {
    if (GetParam().settled) pair.settle();
  };
  mirror->entityPtrIs(taken);
  step();
  mirror->entityPtrDel("taken");
  step();
  if (GetParam().namerMirrored) mirror->entityPtrIs(namer);
  write.make(*namer, taken);
  if (!GetParam().namerMirrored) mirror->entityPtrIs(namer);
  pair.settle();

  EXPECT_EQ(pair.source->error() + pair.proxy->error(), "");
  EXPECT_EQ(write.named(*namer), taken);
  auto const copy = dynamicCast<Orchard>(top->entityPtr("namer"));
  ASSERT_TRUE(copy);
  auto const named = write.named(*copy);
  ASSERT_TRUE(named) << "the source's namer names nothing";
  EXPECT_TRUE(named->kivIsCopy());
  EXPECT_EQ(named->name(), "taken");
  EXPECT_FALSE(named->parent());
  EXPECT_EQ(describe({mirror}), describe({top}));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Writes, AnEntityTakenOutAtAWritableMirror, testing::ValuesIn(cases()));

} // namespace
