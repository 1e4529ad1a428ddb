// Offering and mounting trees.
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

#include <csignal>
#include <optional>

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

// A creator that was given a held key once pushed the member out unheard: the mirror kept the old member, while the
// new one's changes went nowhere. Refused at either end, it leaves both alike, and the member goes on being mirrored.
TEST(Connection, ACreatorThatIsGivenAHeldKeyLeavesSourceAndMirrorAlike) {
  for (bool const atTheMirror : {false, true}) {
    SCOPED_TRACE(atTheMirror ? "at the mirror" : "at the source");
    MirroredPair pair;
    auto const park = parkFactory("park");
    auto const gate = park->gateIs(7);
    park->priceIs("adult", 9);
    auto const mirror = pair.mirror(park, Access::writable);
    auto const& creator = atTheMirror ? mirror : park;

    EXPECT_RAISES(creator->newGate(7), NameInUseException,
                  "Creating another entity with name 7 in Zoo::Park::gate not allowed");
    EXPECT_RAISES(creator->newPrice("adult", 1), NameInUseException,
                  "Creating another entry with key 'adult' in Zoo::Park::price not allowed");
    gate->lockedIs(true);
    park->priceIs("adult", 5);
    pair.settle();
    EXPECT_EQ(describe({mirror}), describe({park}));
    ASSERT_TRUE(mirror->gate(7));
    EXPECT_TRUE(mirror->gate(7)->locked());
  }
}

// A source may mark what it offers non-destructing. That is its own affair: a peer that mounts the tree again and
// again, as a monitor does, must not keep a copy from each time. The copy reads the source's flag while it is mounted,
// and is freed once nothing here holds it.
TEST(Connection, AMirrorLetsGoOfWhatTheSourceMarksNonDestructing) {
  for (char const* const marked : {"", "dir", "dir/device"}) {
    SCOPED_TRACE(*marked ? marked : "the top");
    auto const card = make<Dir>("card");
    card->subdirIs("dir")->entityRefIs(keeperFactory("device"));
    card->entity(marked)->isNondestructingIs(true);
    auto const mountOnce = [&] {
      MirroredPair pair;
      auto const mirror = pair.mirror(card);
      ASSERT_TRUE(mirror->entity("dir/device"));
      EXPECT_TRUE(mirror->entity(marked)->isNondestructing());
    };
    // The first connection makes what the process keeps for good.
    mountOnce();
    U32 const before = VFPtrInterface::liveObjects();
    for (U32 round = 0; round < 200 && !testing::Test::HasFailure(); ++round) mountOnce();
    EXPECT_EQ(VFPtrInterface::liveObjects(), before);
    card->entity(marked)->isNondestructingIs(false);
  }
}

// The other end's flag keeps nothing alive here, also where this end's code made the entity itself: a member that a
// writable mirror adds and its source marks goes once nothing at the mirror holds it, and one that the source adds and
// the mirror marks goes once the source lets go of it.
TEST(Connection, AFlagOfThePeersKeepsNoEntityThatThisEndMadeItself) {
  for (bool const atMirror : {true, false}) {
    SCOPED_TRACE(atMirror ? "made at the mirror, marked at the source" : "made at the source, marked at the mirror");
    auto const source = make<Park>("park");
    WeakPtr<Entity> made;
    WeakPtr<Entity> marked;
    {
      MirroredPair pair;
      auto mirror = pair.mirror(source, Access::writable);
      made = Entity::Ptr((atMirror ? mirror : source)->animalIs("okapi", plants, nullptr));
      pair.settle();
      marked = Entity::Ptr((atMirror ? source : mirror)->animal("okapi"));
      ASSERT_TRUE(marked.lock());
      marked.lock()->isNondestructingIs(true);
      pair.settle();
      EXPECT_TRUE(made.lock()->isNondestructing());
      if (!atMirror) source->animalDel("okapi");
      mirror = nullptr;
    }
    EventLoop::runUntilIdle();
    EXPECT_FALSE(made.lock());
    // What this end's own word keeps, it lets go of.
    if (auto const kept = marked.lock()) kept->isNondestructingIs(false);
  }
}

/// Offers `card`, which holds `device`, and has the source's own code set the device's flag: in this process, or in a
/// second one that is killed and made again. Whatever the source is, it is reached from `mounting()`.
class CardSource {
public:
  enum Link { stays, reconnected, restarted };

  CardSource(Link link, Access access, bool flag) : link_(link), access_(access), flag_(flag) {
    if (link == restarted) {
      first_.emplace([this](PeerProcess& test) { serve(test); });
      first_->await();
      first_->connection().endCallbackIs([] {}); // It ends when the source dies.
      return;
    }
    here_.emplace();
    card_ = card(flag);
    here_->source->offerIs("card", card_, access);
  }
  ~CardSource() {
    if (card_) card_->entity("device")->isNondestructingIs(false); // As the source lets go, it lets go of this too.
    if (!next_) return;
    next_->signal("end");
    EXPECT_TRUE(next_->finish());
  }

  Connection& mounting() const { return here_ ? *here_->proxy : first_->connection(); }

  /// Until what either end has sent has arrived, and then the device's flag at the source.
  bool flag() { return order("?"); }
  void flagIs(bool flag) {
    flag_ = flag;
    order(flag ? "1" : "0");
  }

  /// A reconnect, or a source that dies and is made again with the same tree and flag, as its own code leaves them.
  void relink() {
    if (link_ == reconnected) here_->reconnect();
    if (link_ != restarted) return here_->settle();
    first_->signal("die");
    EXPECT_FALSE(first_->finish());
    next_.emplace([this](PeerProcess& test) {
      first_->connection().socketIs({}); // This process's copy of the surviving end, which is not its own.
      serve(test);
    });
    next_->await();
    first_->connection().socketIs(next_->takeSocket());
  }

private:
  static Dir::Ptr card(bool flag) {
    auto const card = make<Dir>("card");
    card->entityRefIs(keeperFactory("device"));
    card->entity("device")->isNondestructingIs(flag);
    return card;
  }

  void serve(PeerProcess& test) const {
    auto const top = card(flag_);
    auto const device = top->entity("device");
    test.connection().offerIs("card", top, access_);
    test.signal();
    for (std::string order; (order = test.await()) != "end";) {
      if (order == "die") ::raise(SIGKILL);
      EventLoop::runUntilIdle(); // What the other end sent before its order.
      if (order != "?") device->isNondestructingIs(order == "1");
      EXPECT_TRUE(eventually([&] { return test.connection().idle(); }));
      test.signal(device->isNondestructing() ? "1" : "0");
    }
  }

  bool order(char const* what) {
    if (here_) {
      auto const device = card_->entity("device");
      if (*what != '?') device->isNondestructingIs(*what == '1');
      here_->settle();
      return device->isNondestructing();
    }
    PeerProcess& peer = next_ ? *next_ : *first_;
    EXPECT_TRUE(eventually([&] { return mounting().idle(); }));
    peer.signal(what);
    bool const flag = peer.await() == "1";
    EventLoop::runUntilIdle(); // What it sent before its answer.
    return flag;
  }

  Link const link_;
  Access const access_;
  bool flag_;
  std::optional<MirroredPair> here_;
  Dir::Ptr card_;
  std::optional<PeerProcess> first_;
  std::optional<PeerProcess> next_;
};

// What this end's code sets the copy's flag to is this end's word, whenever it sets it: from a notifiee of the mount's
// directory as the copy arrives, before its first state, or from a hook that hears the source's change as the log
// applies it. A copy that it marks so outlives the mount, across reconnects and a source that is made anew, and one
// that it never marks goes with it, whatever the source says.
TEST(Connection, ACopyThatThisEndMarksNonDestructingOutlivesTheMountWhereverItIsMarked) {
  class Hook : public PtrInterface::NotifieeConst {
  public:
    std::function<void()> heard;
    void onIsNondestructing() override { heard(); }
  };
  /// Hears each entity that arrives in a directory, and in the directories that arrive in it.
  class Arrivals : public Dir::NotifieeConst {
  public:
    std::function<void(Entity&)> heard;
    void onEntityPtr(Name name) override {
      auto const arrived = notifier()->entityPtr(name);
      if (auto const dir = dynamicCast<Dir>(arrived)) {
        deeper.push_back(make<Arrivals>());
        deeper.back()->heard = heard;
        deeper.back()->notifierIs(dir);
      } else if (arrived) {
        heard(*arrived);
      }
    }
    std::vector<Kiv::Ptr<Arrivals>> deeper;
  };
  enum Marked { never, asItArrives, inTheHook, afterwards };
  for (Access const access : {Access::writable, Access::readOnly}) {
    for (CardSource::Link const link : {CardSource::stays, CardSource::reconnected, CardSource::restarted}) {
      for (bool const sourceMarks : {true, false}) {
        for (Marked const marked : {never, asItArrives, inTheHook, afterwards}) {
          static constexpr char const* links[] = {"stays", "reconnected", "restarted"};
          static constexpr char const* marks[] = {"never", "as it arrives", "in the hook", "afterwards"};
          SCOPED_TRACE(testing::Message()
                       << (access == Access::writable ? "writable" : "read-only") << ", " << links[link] << ", source "
                       << (sourceMarks ? "sets" : "clears") << ", marked " << marks[marked]);
          WeakPtr<Entity> kept;
          testing::internal::CaptureStderr();
          {
            auto const into = make<Dir>("into");
            auto const arrivals = make<Arrivals>();
            bool arriving = true;
            arrivals->heard = [&](Entity& arrived) {
              if (arriving && marked == asItArrives && arrived.name() == "device") arrived.isNondestructingIs(true);
            };
            arrivals->notifierIs(into);
            // The source's flag changes after the mount, for the hook to hear; the copy that is marked as it arrives
            // finds it as the source leaves it.
            CardSource source(link, access, marked == asItArrives ? sourceMarks : !sourceMarks);
            auto const mount = source.mounting().mountIs("card", access, into);
            ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
            auto const copy = mount->entity<Dir>()->entity("device");
            ASSERT_TRUE(copy);
            arriving = false;
            auto const hook = make<Hook>();
            hook->heard = [&] {
              if (marked == inTheHook) copy->isNondestructingIs(true);
            };
            hook->notifierIs(copy);
            source.flagIs(sourceMarks);
            hook->notifierIs(nullptr);
            if (marked == afterwards) copy->isNondestructingIs(true);
            source.flag();
            source.relink();
            ASSERT_TRUE(eventually([&] { return mount->synchronized(); }));
            // A read-only mirror keeps its word to itself; a writable one has given it to the source, and a source
            // made anew has not heard it.
            bool const ours = marked != never && (access == Access::readOnly || link != CardSource::restarted);
            EXPECT_EQ(source.flag(), (ours && access == Access::writable) || sourceMarks);
            EXPECT_EQ(copy->isNondestructing(), ours || sourceMarks);
            EXPECT_EQ(mount->entity<Dir>()->entity("device"), copy);
            kept = copy;
          }
          // Even a read-only mirror takes the flag as this end's word, without complaint.
          EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
          EXPECT_EQ(kept.ptr() != nullptr, marked != never);
          if (auto const copy = kept.lock()) copy->isNondestructingIs(false);
          EXPECT_FALSE(kept.ptr());
        }
      }
    }
  }
}

} // namespace
