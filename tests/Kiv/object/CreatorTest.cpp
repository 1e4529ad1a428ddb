// Creators of collections whose attribute has a handler: they enter unheard, and the handler may refuse the entry.
#include <tests/Kiv/object/Guarded.h>
#include <tests/Kiv/object/Spy.h>
#include <tests/support/Mirror.h>
#include <tests/support/StoreWatcher.h>

namespace {

using Guarded::Desk;
using Guarded::Op;

class Creator : public testing::Test {
protected:
  Desk::Ptr const desk = Guarded::deskFactory("desk");
  Op::Ptr const op = Guarded::opFactory("op");
  Op::Ptr const spare = Guarded::opFactory("spare");
  Kiv::Ptr<Spy> const spy = Kiv::make<Spy>(desk);

  struct Case {
    char const* attr;
    std::function<void()> create;
    std::function<bool()> holds;
    /// What a handler may do to announce the new entry's key: any can notify it, and a map or a queue can set it.
    std::vector<std::function<void()>> announce;
  };
  /// One creator of each shape, each under a key of its own, on `at`, which also holds `op` and `spare`.
  static std::vector<Case> cases(Desk& at, Op::Ptr const& op, Op::Ptr const& spare) {
    Desk* const d = &at;
    U32 const next = at.opqMetadata().nextIndex();
    return {
        {"kid", [d] { d->newKid("a"); }, [d] { return d->kidHas("a"); }, {[d] { d->kidNotify("a"); }}},
        {"bay", [d] { d->newBay(3); }, [d] { return d->bayHas(3); }, {[d] { d->bayNotify(3); }}},
        {"price",
         [d] { d->newPrice(3, 9); },
         [d] { return d->priceHas(3); },
         {[d] { d->priceIs(3, 10); }, [d] { d->priceNotify(3); }}},
        {"score",
         [d, op] { d->newScore(op, 9); },
         [d, op] { return d->scoreHas(op); },
         {[d, op] { d->scoreIs(op, 10); }, [d, op] { d->scoreNotify(op); }}},
        {"staff", [d, op] { d->newStaff(op); }, [d] { return d->staffHas("op"); }, {[d] { d->staffNotify("op"); }}},
        {"opq",
         [d, op, next] { d->newOpq(next, op); },
         [d, next] { return d->opqHas(next); },
         {[d, next, spare] { d->opqIs(next, spare); }, [d, next] { d->opqNotify(next); }}},
    };
  }
  std::vector<Case> cases() const { return cases(*desk, op, spare); }

  /// Has the guard announce what `announce` does, with the desk open for that, before it refuses.
  static void announceThenRefuse(Desk& at, std::function<void()> const& announce) {
    at.closed = true;
    at.meanwhile = [&at, announce] {
      at.closed = false;
      announce();
      at.closed = true;
    };
  }
};

TEST_F(Creator, RunsTheHandlerOnceItsEntryIsInAndNobodyHears) {
  for (auto const& [attr, create, holds, announce] : cases()) {
    U32 const runs = desk->seen.size();
    create();
    ASSERT_TRUE(holds()) << attr;
    ASSERT_EQ(desk->seen.size(), runs + 1) << attr;
    EXPECT_EQ(desk->seen.back(), desk->entries()) << attr;
  }
  EXPECT_EQ(spy->heard(), Heard());

  // A setter that makes a child announces it, and so runs the handler once too.
  desk->kidIs("b");
  desk->bayIs(4);
  EXPECT_EQ(desk->seen.size(), 8U);
  EXPECT_EQ(spy->heard(), (Heard{"kid['b']", "bay[4]"}));
}

TEST_F(Creator, AnEntryThatTheHandlerRefusesGoesOutAgainUnheard) {
  Guarded::Op::Ptr refused;
  desk->meanwhile = [&] {
    if (auto const kid = desk->kid("a")) refused = kid;
  };
  desk->closed = true;
  for (auto const& [attr, create, holds, announce] : cases()) {
    U32 const runs = desk->seen.size();
    EXPECT_RAISES(create(), Kiv::InternalException, "the desk is closed");
    EXPECT_FALSE(holds()) << attr;
    ASSERT_EQ(desk->seen.size(), runs + 1) << attr;
    EXPECT_EQ(desk->seen.back(), 1U) << attr;
  }
  EXPECT_EQ(desk->entries(), 0U);
  // A growing array gives back the slots that it grew by.
  EXPECT_EQ(desk->bayCount(), 0U);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->parent());
  EXPECT_EQ(spy->heard(), Heard());
}

// The storage of a watched owner tells what a refused entry held as it goes out again, as it told it coming in: the
// attribute log's counts of what the owner holds stay right.
TEST_F(Creator, ARefusedEntryOfAWatchedOwnerIsToldGoingOutAsComingIn) {
  Support::StoreWatcher watcher;
  watcher.watch(*desk);
  desk->closed = true;
  for (auto const& [attr, create, holds, announce] : cases()) {
    EXPECT_RAISES(create(), Kiv::InternalException, "the desk is closed");
    auto const stores = watcher.stores();
    ASSERT_EQ(stores.size(), 2U) << attr;
    EXPECT_EQ(stores[0].holder, desk.ptr()) << attr;
    EXPECT_EQ(stores[0].old, nullptr) << attr;
    EXPECT_NE(stores[0].now, nullptr) << attr;
    EXPECT_EQ(stores[1], (Support::StoreWatcher::Store{desk.ptr(), stores[0].now, nullptr})) << attr;
  }
}

TEST_F(Creator, AQueuesEntryThatIsRefusedLeavesItsIndexesAsTheyWere) {
  // An empty queue's head lies at its next index, which a plain removal of the new head would move on.
  desk->opqEnq(op);
  desk->opqDel(0);
  ASSERT_EQ(desk->opqMetadata(), Desk::OpqMetadata(1, 1));
  desk->closed = true;
  EXPECT_RAISES(desk->newOpq(1, op), Kiv::InternalException, "the desk is closed");
  EXPECT_RAISES(desk->newOpq(7, op), Kiv::InternalException, "the desk is closed");
  EXPECT_EQ(desk->opqMetadata(), Desk::OpqMetadata(1, 1));

  // What else the handler changes stands, and the indexes follow it.
  announceThenRefuse(*desk, [&] { desk->opqEnq(spare); });
  EXPECT_RAISES(desk->newOpq(1, op), Kiv::InternalException, "the desk is closed");
  EXPECT_FALSE(desk->opqHas(1));
  EXPECT_EQ(desk->opq(2), spare);
  EXPECT_EQ(desk->opqMetadata(), Desk::OpqMetadata(2, 3));
  EXPECT_EQ(spy->heard(), (Heard{"opq[0]", "opq[0]", "opq[2]"}));
}

// The handler that announces the key before it refuses has told the notifiees, and through them a mirror, of the entry:
// taken out unheard, it would be gone here and stay there.
TEST_F(Creator, AnEntryWhoseKeyTheHandlerHasAnnouncedStandsAsAnnounced) {
  for (U32 shape = 0; shape < cases().size(); ++shape) {
    for (U32 way = 0; way < cases()[shape].announce.size(); ++way) {
      auto const at = Guarded::deskFactory("desk");
      auto const heard = Kiv::make<Spy>(at);
      auto const [attr, create, holds, announce] = cases(*at, op, spare)[shape];
      SCOPED_TRACE(testing::Message() << attr << ", way " << way);
      announceThenRefuse(*at, announce[way]);
      EXPECT_RAISES(create(), Kiv::InternalException, "the desk is closed");
      EXPECT_TRUE(holds());
      EXPECT_EQ(at->entries(), 1U);
      EXPECT_EQ(heard->heard().size(), 1U);
    }
  }
}

// Whichever end creates, the other ends up holding what it holds, a queue under the same indexes too.
TEST_F(Creator, AnEntryThatTheHandlerAnnouncedAtOneEndStandsAtBoth) {
  for (bool const atTheMirror : {false, true}) {
    for (U32 shape = 0; shape < cases().size(); ++shape) {
      for (U32 way = 0; way < cases()[shape].announce.size(); ++way) {
        Support::MirroredPair pair;
        auto const top = Kiv::make<Kiv::Dir>("top");
        auto const source = Guarded::deskFactory("desk");
        top->entityRefIs(source);
        top->entityRefIs(Guarded::opFactory("op"));
        top->entityRefIs(Guarded::opFactory("spare"));
        auto const mirror = pair.mirror(top, Support::Access::writable);
        auto const& end = atTheMirror ? mirror : top;
        auto const desk = Kiv::dynamicCast<Desk>(end->entity("desk"));
        ASSERT_TRUE(desk);
        auto const [attr, create, holds, announce] =
            cases(*desk, Kiv::dynamicCast<Op>(end->entity("op")), Kiv::dynamicCast<Op>(end->entity("spare")))[shape];
        SCOPED_TRACE(testing::Message() << attr << ", way " << way << (atTheMirror ? ", at the mirror" : ""));

        announceThenRefuse(*desk, announce[way]);
        EXPECT_RAISES(create(), Kiv::InternalException, "the desk is closed");
        desk->closed = false;
        pair.settle();
        EXPECT_TRUE(holds());
        EXPECT_EQ(Support::describe({mirror}), Support::describe({top}));
        auto const mirrored = Kiv::dynamicCast<Desk>(mirror->entity("desk"));
        EXPECT_EQ(mirrored->opqMetadata(), source->opqMetadata());
        EXPECT_EQ(mirrored->entries(), 1U);
        EXPECT_EQ(source->entries(), 1U);
        desk->meanwhile = nullptr;
      }
    }
  }
}

// A handler that runs the event loop may let the log send the new entry in a pass over the collection, as a first mount
// or a reconnect makes: the peer has heard of it then, and it stands.
TEST_F(Creator, AnEntryThatTheLogSentWhileTheHandlerRanStandsAtBothEnds) {
  for (bool const reconnects : {false, true}) {
    for (U32 shape = 0; shape < cases().size(); ++shape) {
      Support::MirroredPair pair;
      auto const top = Kiv::make<Kiv::Dir>("top");
      auto const desk = Guarded::deskFactory("desk");
      top->entityRefIs(desk);
      top->entityRefIs(op);
      top->entityRefIs(spare);
      Kiv::Dir::Ptr mirror = reconnects ? pair.mirror(top, Support::Access::writable) : nullptr;
      auto const [attr, create, holds, announce] = cases(*desk, op, spare)[shape];
      SCOPED_TRACE(testing::Message() << attr << (reconnects ? ", over a reconnect" : ", over a first mount"));

      desk->closed = true;
      desk->meanwhile = [&] {
        if (reconnects) pair.reconnect();
        if (!reconnects) mirror = pair.mirror(top, Support::Access::writable);
        pair.settle();
      };
      EXPECT_RAISES(create(), Kiv::InternalException, "the desk is closed");
      desk->closed = false;
      desk->meanwhile = nullptr;
      pair.settle();
      ASSERT_TRUE(mirror);
      EXPECT_TRUE(holds());
      EXPECT_EQ(Support::describe({mirror}), Support::describe({top}));
      auto const mirrored = Kiv::dynamicCast<Desk>(mirror->entity("desk"));
      EXPECT_EQ(mirrored->opqMetadata(), desk->opqMetadata());
      EXPECT_EQ(mirrored->entries(), 1U);
    }
  }
}

// A creator that is called once the owner has begun to end, as it lets go of its children, enters what it is given and
// runs no handler, so nothing can be refused.
TEST_F(Creator, ACreatorOfAnOwnerThatHasBegunToEndRunsNoHandler) {
  class Listener : public Desk::NotifieeConst {
  public:
    std::function<void()> onKidLeaving;
    void onKid(Kiv::Name) override { onKidLeaving(); }
  };
  for (bool const fromANotifiee : {false, true}) {
    SCOPED_TRACE(fromANotifiee ? "from a notifiee" : "from fini");
    auto dying = Guarded::deskFactory("dying");
    dying->kidIs("x");
    U32 runs = 0;
    dying->meanwhile = [&] { ++runs; };
    dying->closed = true;
    U32 created = 0;
    auto const createAll = [&, at = dying.ptr(), done = false]() mutable {
      if (std::exchange(done, true)) return;
      for (auto const& kase : cases(*at, op, spare)) {
        kase.create();
        created += kase.holds();
      }
    };
    auto const listener = Kiv::make<Listener>();
    listener->notifierIs(dying);
    listener->isWeakReferenceIs(true);
    listener->onKidLeaving = fromANotifiee ? std::function<void()>(createAll) : [] {};
    if (!fromANotifiee) dying->atEnd = createAll;

    testing::internal::CaptureStderr();
    dying = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(runs, 0U);
    EXPECT_EQ(created, 6U);
  }
}

} // namespace
