// A reference that stays as it is while its target moves: into a tree, out of all trees, or into the care of an
// entity that never travels. The mirror follows each move, not only the one that the reference was sent with.
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <tests/Kiv/log/Namings.h>
#include <tests/Kiv/log/Orchard.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using namespace Zoo;

/// An offered tree with a park and a directory in it, and a directory that never travels.
struct Scene {
  Dir::Ptr const top = make<Dir>("top");
  Park::Ptr const park = parkFactory("park");
  Dir::Ptr const inside = top->subdirIs("inside");
  Dir::Ptr outside = make<Dir>("outside");
  Keeper::Ptr const keeper = keeperFactory("keeper");

  Scene() { top->entityRefIs(park); }
};

struct Move {
  char const* what;
  std::function<void(Scene&)> before;
  std::function<void(Scene&)> move;
  std::function<void(Scene&)> back;
};

Move const moves[] = {
    {"an orphan that a directory outside takes in", [](Scene&) {},
     [](Scene& scene) { scene.outside->entityRefIs(scene.keeper); },
     [](Scene& scene) { scene.inside->entityRefIs(scene.keeper); }},
    {"a member that moves to a directory outside", [](Scene& scene) { scene.inside->entityRefIs(scene.keeper); },
     [](Scene& scene) { scene.outside->entityRefIs(scene.keeper); },
     [](Scene& scene) { scene.inside->entityRefIs(scene.keeper); }},
    {"a member whose directory moves outside", [](Scene& scene) { scene.inside->entityRefIs(scene.keeper); },
     [](Scene& scene) { scene.outside->entityRefIs(scene.inside); },
     [](Scene& scene) { scene.top->entityRefIs(scene.inside); }},
    {"a member of a directory outside that dies", [](Scene& scene) { scene.outside->entityRefIs(scene.keeper); },
     [](Scene& scene) { scene.outside = nullptr; }, [](Scene& scene) { scene.inside->entityRefIs(scene.keeper); }},
    {"a member of a directory outside that lets it go", [](Scene& scene) { scene.outside->entityRefIs(scene.keeper); },
     [](Scene& scene) { scene.outside->entityRefDel("keeper"); },
     [](Scene& scene) { scene.inside->entityRefIs(scene.keeper); }},
    {"an orphan whose directory outside is taken into the tree",
     [](Scene& scene) { scene.outside->entityRefIs(scene.keeper); },
     [](Scene& scene) { scene.top->entityRefIs(scene.outside); },
     [](Scene& scene) { make<Dir>("elsewhere")->entityRefIs(scene.outside); }},
};

void PrintTo(Move const& move, std::ostream* out) { *out << move.what; }

class AReference : public testing::TestWithParam<Move> {};

TEST_P(AReference, FollowsItsTargetAndComesBackWithIt) {
  Move const& move = GetParam();
  MirroredPair pair;
  Scene scene;
  auto const other = keeperFactory("other");
  scene.park->shiftIs(1, scene.keeper);
  scene.park->carerIs(scene.keeper, other);
  move.before(scene);
  auto const mirror = pair.mirror(scene.top);
  ASSERT_EQ(describe({mirror}), describe({scene.top}));

  for (auto const& step : {move.move, move.back}) {
    step(scene);
    pair.settle();
    EXPECT_EQ(describe({mirror}), describe({scene.top}));
  }
}

// A constructor value cannot change. The member that it belongs to is made anew at the peer, or is missing there while
// its value has no id.
TEST(AReference, InAConstructorValueFollowsItsTarget) {
  MirroredPair pair;
  Scene scene;
  auto const mother = animalFactory("mother", meat, nullptr);
  scene.park->animalIs("cub", meat, mother);
  auto const mirror = pair.mirror(scene.top);
  for (auto const& step : std::initializer_list<std::function<void()>>{[&] { scene.outside->entityRefIs(mother); },
                                                                       [&] { scene.inside->entityRefIs(mother); },
                                                                       [&] { scene.inside->entityRefDel("mother"); }}) {
    step();
    pair.settle();
    EXPECT_EQ(describe({mirror}), describe({scene.top}));
  }
}

// The directory has not told of the keeper's leaving, which waits behind other news, when it leaves itself. The mirror
// does not keep the keeper in it, where the directory lives on: whether the name is free now, or another has it, made
// anew or come from elsewhere in the tree.
TEST(AReference, FollowsAMemberThatLeftADirectoryJustBeforeTheDirectoryLeft) {
  for (char const* const successor : {"none", "a new one", "one from elsewhere"}) {
    SCOPED_TRACE(successor);
    U32 const bufferSize = 4096;
    MirroredPair pair(bufferSize);
    Scene scene;
    auto const fresh = scene.top->subdirIs("fresh");
    fresh->entityRefIs(scene.keeper);
    scene.park->shiftIs(1, scene.keeper);
    auto const namesake = keeperFactory("keeper");
    scene.inside->entityRefIs(namesake);
    auto const mirror = pair.mirror(scene.top);
    auto const freshMirror = mirror->subdir("fresh");

    for (U32 i = 0; i < bufferSize; ++i) scene.park->priceIs(format("%u", i), i);
    fresh->entityRefDel("keeper");
    if (successor == std::string_view("a new one")) fresh->entityRefIs(keeperFactory("keeper"));
    if (successor == std::string_view("one from elsewhere")) fresh->entityRefIs(namesake);
    scene.outside->entityRefIs(fresh);
    pair.settle();
    EXPECT_EQ(describe({mirror}), describe({scene.top}));
    auto const park = dynamicCast<Park>(mirror->entityRef("park"));
    ASSERT_TRUE(park && park->shift(1));
    EXPECT_FALSE(park->shift(1)->parent())
        << "the mirror's keeper is still in " << park->shift(1)->parent()->fullName();
  }
}

// What the log keeps in mind of the items that have named an entity does not keep it alive.
TEST(AReference, AsAKeyLetsItsEntityDie) {
  MirroredPair pair;
  Scene scene;
  auto const mirror = pair.mirror(scene.top);
  WeakPtr<Keeper> gone;
  {
    auto const temporary = keeperFactory("temporary");
    gone = temporary;
    scene.inside->entityRefIs(temporary);
    scene.park->carerIs(temporary, scene.keeper);
    pair.settle();
    scene.park->carerDel(temporary);
    scene.inside->entityRefDel("temporary");
  }
  pair.settle();
  EXPECT_FALSE(gone.ptr());
  EXPECT_EQ(describe({mirror}), describe({scene.top}));
}

// The entry's removal waits behind other changes while its key leaves the tree. Once the key's id is released, the
// removal could no longer name it.
TEST(AReference, AsAKeyTakesTheRemovalOfItsEntryAlongWhenItLeaves) {
  U32 const bufferSize = 4096;
  MirroredPair pair(bufferSize);
  Scene scene;
  scene.inside->entityRefIs(scene.keeper);
  scene.park->carerIs(scene.keeper, keeperFactory("other"));
  auto const mirror = pair.mirror(scene.top);

  for (U32 i = 0; i < bufferSize; ++i) scene.park->priceIs(format("%u", i), i);
  scene.park->carerDel(scene.keeper);
  scene.outside->entityRefIs(scene.keeper);
  pair.settle();
  EXPECT_EQ(describe({mirror}), describe({scene.top}));
  auto const park = dynamicCast<Park>(mirror->entityRef("park"));
  ASSERT_TRUE(park);
  EXPECT_EQ(park->carerCount(), 0u);
}

// A null reference is a key like any other. The items that name an entity under it are kept in mind under it, both
// when enough of them name the entity that the stale ones are weeded out, and when the entity leaves and they wait for
// it to come back.
TEST(AReference, UnderTheNullKeyIsSentAndFollowsItsTarget) {
  using Step = std::function<void(Scene&)>;
  struct Case {
    char const* what;
    std::vector<Step> steps;
  } const cases[] = {
      {"while many other items name it", {[](Scene& scene) {
         for (U8 slot = 0; slot < 40; ++slot) scene.park->shiftIs(slot, scene.keeper);
       }}},
      {"when it moves to a directory outside and back",
       {[](Scene& scene) { scene.outside->entityRefIs(scene.keeper); },
        [](Scene& scene) { scene.inside->entityRefIs(scene.keeper); }}},
  };
  for (auto const& [what, steps] : cases) {
    SCOPED_TRACE(what);
    MirroredPair pair;
    Scene scene;
    auto const mirror = pair.mirror(scene.top);
    scene.park->carerIs(nullptr, scene.keeper);
    pair.settle();
    for (auto const& step : steps) {
      step(scene);
      pair.settle();
      EXPECT_EQ(describe({mirror}), describe({scene.top}));
    }
    auto const park = dynamicCast<Park>(mirror->entityRef("park"));
    ASSERT_TRUE(park);
    auto const carer = park->carer(nullptr);
    EXPECT_TRUE(carer && carer->name() == "keeper");
  }
}

INSTANTIATE_TEST_SUITE_P(Placement, AReference, testing::ValuesIn(moves), [](auto const& info) {
  std::string name;
  for (char const* letter = info.param.what; *letter; ++letter) {
    if (std::isalnum(static_cast<unsigned char>(*letter))) name += *letter;
  }
  return name;
});

/// A tree whose orchard names a member of another orchard, which stands in a directory below the top.
struct Grove {
  Dir::Ptr const top = make<Dir>("top");
  Orchards::Orchard::Ptr const namer = Orchards::orchardFactory("namer");
  Dir::Ptr dir = top->subdirIs("dir");
  Orchards::Orchard::Ptr owner = Orchards::orchardFactory("owner");
  Orchards::Tree::Ptr const target = owner->treeIs("t1");

  Grove() {
    top->entityRefIs(namer);
    dir->entityRefIs(owner);
  }
  Grove(Grove const&) = delete;
  Grove& operator=(Grove const&) = delete;
  /// The target may name its owner, which holds it: this end's code parts them, as an agent parts what it has linked.
  ~Grove() { target->orchardIs(nullptr); }

  /// A change of the target's own, and one of its owner's.
  void labelIs(char const* label) const {
    Orchards::Crop crop;
    crop.labelIs(label);
    target->cropIs(crop);
    owner->yieldIs(1, crop);
  }
};

/// What a mirror's agent hears of its copy of the owner, which it holds meanwhile.
class Hearer : public Orchards::Orchard::NotifieeConst {
public:
  std::vector<std::string> heard;
  void onYield(U8 key) override { heard.push_back(std::string(notifier()->yield(key).label())); }
};

/// How the target's ancestor leaves the tree alive, and comes back.
struct Leaving {
  char const* what;
  void (*leave)(Grove& grove);
  void (*back)(Grove& grove);
  /// Whether the tree names the owner meanwhile, which then goes as an orphan, with its members.
  bool ownerNamed;
};

Leaving const leavings[] = {
    {"its owner, which this end's code holds", [](Grove& grove) { grove.dir->entityRefDel("owner"); },
     [](Grove& grove) { grove.dir->entityRefIs(grove.owner); }, false},
    {"its owner's directory, which this end's code holds", [](Grove& grove) { grove.top->entityPtrDel("dir"); },
     [](Grove& grove) { grove.top->entityRefIs(grove.dir); }, false},
    {"its owner's directory, which dies, while this end's code holds the owner",
     [](Grove& grove) {
       grove.top->entityPtrDel("dir");
       grove.dir = nullptr;
     },
     [](Grove& grove) { grove.top->entityRefIs(grove.owner); }, false},
    {"its owner, which this end's code holds and its member names",
     [](Grove& grove) {
       grove.dir->entityRefDel("owner");
       grove.target->orchardIs(grove.owner);
     },
     [](Grove& grove) { grove.dir->entityRefIs(grove.owner); }, false},
    {"its owner, which the tree names",
     [](Grove& grove) {
       grove.dir->entityRefDel("owner");
       grove.top->entityRefIs(Orchards::orchardFactory("other"));
       dynamicCast<Orchards::Orchard>(grove.top->entityRef("other"))->keeperIs(grove.owner);
     },
     [](Grove& grove) { grove.dir->entityRefIs(grove.owner); }, true},
};

struct LeavingCase {
  Leaving const* leaving;
  Naming const* naming;
  Access access;
  bool shared; ///< Whether threads share counts.
  /// Whether a writable mirror's code names the target; else the source's.
  bool mirrorNames;
};

void PrintTo(LeavingCase const& c, std::ostream* out) {
  *out << c.naming->what << (c.mirrorNames ? " that the mirror writes" : "") << ", naming a member of "
       << c.leaving->what << ", at a " << settingName({{c.access, c.shared}, 0});
}

std::vector<LeavingCase> leavingCases() {
  std::vector<LeavingCase> all;
  for (auto const& leaving : leavings) {
    for (auto const& naming : namings) {
      for (Setting const setting : {Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                    Setting{Access::readOnly, true}, Setting{Access::writable, true}}) {
        for (bool const mirrorNames : {false, true}) {
          if (!mirrorNames || setting.access == Access::writable)
            all.push_back({&leaving, &naming, setting.access, setting.shared, mirrorNames});
        }
      }
    }
  }
  return all;
}

class AMemberOfOneThatLeaves : public SharingFixture<LeavingCase> {};

// Where an entity's ancestor leaves the tree alive and stands nowhere, the entity stands in a tree that does not go to
// the peer, unless what goes there names the ancestor, which then goes as an orphan with its members. Every mount shows
// the same: the one that was up when it left, one that reconnects, and one made afterwards. Once it is back in the
// tree, each shows it again, as it has become meanwhile.
TEST_P(AMemberOfOneThatLeaves, ReadsAlikeAtEveryMountWhateverItsHistory) {
  LeavingCase const& c = GetParam();
  Grove grove;
  if (!c.mirrorNames) c.naming->make(*grove.namer, grove.target);
  std::array<std::unique_ptr<MirroredPair>, 3> pairs;
  std::array<Dir::Ptr, 3> mirrors;
  auto const mount = [&](U32 i) {
    pairs[i] = std::make_unique<MirroredPair>();
    mirrors[i] = pairs[i]->mirror(grove.top, c.access);
  };
  auto const settle = [&] {
    for (auto const& pair : pairs) {
      if (pair) pair->settle();
    }
  };
  mount(0);
  mount(1);
  settle();
  if (c.mirrorNames) {
    auto const owner = dynamicCast<Orchards::Orchard>(mirrors[0]->subdir("dir")->entityRef("owner"));
    ASSERT_TRUE(owner);
    c.naming->make(*dynamicCast<Orchards::Orchard>(mirrors[0]->entityRef("namer")), owner->tree("t1"));
    settle();
    ASSERT_EQ(c.naming->named(*grove.namer), grove.target);
  }
  ASSERT_TRUE(c.naming->named(*dynamicCast<Orchards::Orchard>(mirrors[0]->entityRef("namer"))));
  // Where the tree names the owner, the mount that is up all along keeps its copy, under the id that it had.
  auto const hearer = make<Hearer>();
  hearer->notifierIs(mirrors[0]->subdir("dir")->entityRef("owner").ptr());

  c.leaving->leave(grove);
  grove.labelIs("meanwhile");
  settle();
  pairs[1]->cut();
  pairs[1]->reconnect(false);
  mount(2);
  settle();
  // What each mount's namer names, and what it should: the copy of the target as the mount's other orchard names it.
  auto const named = [&](U32 i) {
    return c.naming->named(*dynamicCast<Orchards::Orchard>(mirrors[i]->entityRef("namer")));
  };
  for (U32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Entity::Ptr expected;
    if (c.leaving->ownerNamed) {
      auto const other = dynamicCast<Orchards::Orchard>(mirrors[i]->entityRef("other"));
      auto const owner = other ? dynamicCast<Orchards::Orchard>(other->keeper()) : nullptr;
      ASSERT_TRUE(owner);
      expected = owner->tree("t1");
      ASSERT_TRUE(expected);
    }
    EXPECT_EQ(named(i), expected);
    EXPECT_EQ(describe({mirrors[i]}), describe({grove.top}));
  }
  if (c.leaving->ownerNamed) {
    EXPECT_EQ(dynamicCast<Orchards::Orchard>(mirrors[0]->entityRef("other"))->keeper(), hearer->notifier());
    EXPECT_EQ(hearer->heard, std::vector<std::string>{"meanwhile"});
  }
  EXPECT_NO_THROW(NboAttrLog::checkCopies());

  c.leaving->back(grove);
  grove.labelIs("back");
  settle();
  for (U32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto const tree = dynamicCast<Orchards::Tree>(named(i));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->parent() && tree->parent()->parent());
    EXPECT_EQ(tree->crop().label(), "back");
    EXPECT_EQ(describe({mirrors[i]}), describe({grove.top}));
  }
  if (c.leaving->ownerNamed) {
    EXPECT_EQ(mirrors[0]->subdir("dir")->entityRef("owner"), hearer->notifier());
    EXPECT_EQ(hearer->heard, (std::vector<std::string>{"meanwhile", "back"}));
  }
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

// The mount that was up when the ancestor left keeps no copy of it, nor of its members, that its tree does not show:
// though the source's code holds them still, the peer has let go of them, so their copies go with what named them.
TEST_P(AMemberOfOneThatLeaves, LeavesNoCopyAtTheMountThatWasUpBeyondWhatItsTreeShows) {
  LeavingCase const& c = GetParam();
  Grove grove;
  if (!c.mirrorNames) c.naming->make(*grove.namer, grove.target);
  MirroredPair pair;
  auto const mirror = pair.mirror(grove.top, c.access);
  pair.settle();
  auto const orchard = [&](Dir::Ptr const& dir, char const* name) {
    return dir ? dynamicCast<Orchards::Orchard>(dir->entityRef(name)) : nullptr;
  };
  WeakPtr<Dir> const dir = mirror->subdir("dir");
  WeakPtr<Orchards::Orchard> const owner = orchard(mirror->subdir("dir"), "owner");
  ASSERT_TRUE(owner.lock());
  WeakPtr<Orchards::Tree> const target = owner.lock()->tree("t1");
  if (c.mirrorNames) c.naming->make(*orchard(mirror, "namer"), target.lock());
  pair.settle();
  ASSERT_EQ(c.naming->named(*grove.namer), grove.target);

  c.leaving->leave(grove);
  pair.settle();
  // What the mirror's tree shows in each one's place: its directory, the owner in it or as what the other orchard
  // names, and the target as the namer names it.
  auto const other = orchard(mirror, "other");
  Entity::Ptr const shownOwner = other ? other->keeper() : Entity::Ptr(orchard(mirror->subdir("dir"), "owner"));
  Entity::Ptr const shownTarget = c.naming->named(*orchard(mirror, "namer"));
  auto const kept = [](auto const& copy, Entity::Ptr const& shown) {
    auto const live = copy.lock();
    return !live || Entity::Ptr(live) == shown;
  };
  EXPECT_TRUE(kept(dir, mirror->subdir("dir")));
  EXPECT_TRUE(kept(owner, shownOwner));
  EXPECT_TRUE(kept(target, shownTarget));
  EXPECT_EQ(describe({mirror}), describe({grove.top}));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Leavings, AMemberOfOneThatLeaves, testing::ValuesIn(leavingCases()));

/// The grove with orchards in its top that name the target's owner, so that it stays at the peer once it has left its
/// directory: the first by the naming of the case, the second, where there is one, by a reference.
struct Holders {
  Naming const& naming;
  std::vector<Orchards::Orchard::Ptr> atSource;
  Dir::Ptr mirror;

  /// The copy of a holder at the mirror.
  Orchards::Orchard::Ptr atMirror(U32 i) const {
    return dynamicCast<Orchards::Orchard>(mirror->entityRef(atSource[i]->name()));
  }
  /// What the holder names, at the source or at the mirror.
  Entity::Ptr named(Orchards::Orchard const& holder, U32 i) const {
    return i == 0 ? naming.named(holder) : holder.keeper();
  }
  void unmake(Orchards::Orchard& holder, U32 i) const {
    i == 0 ? naming.unmake(holder, named(holder, i)) : holder.keeperIs(nullptr);
  }
};

/// One way in which a holder's name goes.
struct Unnaming {
  char const* what;
  void (*unname)(Grove& grove, Holders& holders, U32 i);
  bool atWritableMirror; ///< It is the mirror's code that lets go.
};

Unnaming const unnamings[] = {
    {"lets go of it", [](Grove&, Holders& holders, U32 i) { holders.unmake(*holders.atSource[i], i); }, false},
    {"leaves the tree, which this end's code holds",
     [](Grove& grove, Holders& holders, U32 i) { grove.top->entityRefDel(holders.atSource[i]->name()); }, false},
    {"leaves the tree and ends",
     [](Grove& grove, Holders& holders, U32 i) {
       grove.top->entityRefDel(holders.atSource[i]->name());
       holders.atSource[i] = nullptr;
     },
     false},
    {"is let go of by the mirror's code",
     [](Grove&, Holders& holders, U32 i) { holders.unmake(*holders.atMirror(i), i); }, true},
};

struct KeptCase {
  Naming const* naming;
  Unnaming const* unnaming;
  /// The holders, in the order in which their names go: one, or two in either order.
  std::vector<U32> order;
  Access access;
  bool shared; ///< Whether threads share counts.
};

void PrintTo(KeptCase const& c, std::ostream* out) {
  *out << c.naming->what
       << (c.order.size() == 1 ? ""
           : c.order[0] == 0   ? " and then a reference"
                               : " after a reference")
       << ", whose holder " << c.unnaming->what << ", at a " << settingName({{c.access, c.shared}, 0});
}

std::vector<KeptCase> keptCases() {
  std::vector<KeptCase> all;
  for (auto const& naming : namings) {
    for (auto const& unnaming : unnamings) {
      for (std::vector<U32> const& order : {std::vector<U32>{0}, {0, 1}, {1, 0}}) {
        for (Setting const setting : {Setting{Access::readOnly, false}, Setting{Access::writable, false},
                                      Setting{Access::readOnly, true}, Setting{Access::writable, true}}) {
          if (!unnaming.atWritableMirror || setting.access == Access::writable)
            all.push_back({&naming, &unnaming, order, setting.access, setting.shared});
        }
      }
    }
  }
  return all;
}

class AMemberKeptAtThePeerByAName : public SharingFixture<KeptCase> {};

// The owner leaves its directory while the tree names it, and this end's code holds it: it stays at the peer, as an
// orphan, for as long as a name does there. Once the last name goes, though it still stands nowhere, the mount that was
// up lets go of it, as of a member that nothing named when it left, and shows what one made afterwards does. Once it
// is back in the tree, both show it again.
TEST_P(AMemberKeptAtThePeerByAName, GoesThereOnceTheLastNameGoes) {
  KeptCase const& c = GetParam();
  Grove grove;
  grove.namer->keeperIs(grove.target);
  Holders holders{*c.naming, {}, nullptr};
  for (U32 i = 0; i < c.order.size(); ++i) {
    holders.atSource.push_back(Orchards::orchardFactory(format("holder%u", i)));
    grove.top->entityRefIs(holders.atSource[i]);
  }
  c.naming->make(*holders.atSource[0], grove.owner);
  if (holders.atSource.size() > 1) holders.atSource[1]->keeperIs(grove.owner);
  MirroredPair pair;
  holders.mirror = pair.mirror(grove.top, c.access);
  pair.settle();
  WeakPtr<Orchards::Orchard> const owner =
      dynamicCast<Orchards::Orchard>(holders.mirror->subdir("dir")->entityRef("owner"));
  WeakPtr<Orchards::Tree> const target = owner.lock()->tree("t1");
  ASSERT_TRUE(target.lock());

  grove.dir->entityRefDel("owner");
  pair.settle();
  auto const namer = dynamicCast<Orchards::Orchard>(holders.mirror->entityRef("namer"));
  EXPECT_EQ(namer->keeper(), target.lock());
  for (U32 const i : c.order) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(owner.lock());
    ASSERT_EQ(holders.named(*holders.atMirror(i), i), owner.lock());
    c.unnaming->unname(grove, holders, i);
    pair.settle();
    EXPECT_NO_THROW(NboAttrLog::checkCopies());
  }
  EXPECT_FALSE(owner.lock());
  EXPECT_FALSE(target.lock());
  EXPECT_FALSE(namer->keeper());
  EXPECT_EQ(describe({holders.mirror}), describe({grove.top}));
  MirroredPair later;
  EXPECT_EQ(describe({later.mirror(grove.top, c.access)}), describe({grove.top}));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());

  grove.dir->entityRefIs(grove.owner);
  grove.labelIs("back");
  pair.settle();
  auto const tree = dynamicCast<Orchards::Tree>(namer->keeper());
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->crop().label(), "back");
  EXPECT_EQ(tree->parent(), holders.mirror->subdir("dir")->entityRef("owner"));
  EXPECT_EQ(describe({holders.mirror}), describe({grove.top}));
  EXPECT_NO_THROW(NboAttrLog::checkCopies());
}

INSTANTIATE_TEST_SUITE_P(Names, AMemberKeptAtThePeerByAName, testing::ValuesIn(keptCases()));

} // namespace
