// Creators of collections whose attribute has a handler: they enter unheard, and the handler may refuse the entry.
#include <tests/Kiv/object/Guarded.h>
#include <tests/Kiv/object/Spy.h>

namespace {

using Guarded::Desk;

class Creator : public testing::Test {
protected:
  Desk::Ptr const desk = Guarded::deskFactory("desk");
  Guarded::Op::Ptr const op = Guarded::opFactory("op");
  Kiv::Ptr<Spy> const spy = Kiv::make<Spy>(desk);

  struct Case {
    char const* attr;
    std::function<void()> create;
    std::function<bool()> holds;
  };
  /// One creator of each shape, each under a key of its own.
  std::vector<Case> cases() const {
    return {
        {"kid", [this] { desk->newKid("a"); }, [this] { return desk->kidHas("a"); }},
        {"bay", [this] { desk->newBay(3); }, [this] { return desk->bayHas(3); }},
        {"price", [this] { desk->newPrice(3, 9); }, [this] { return desk->priceHas(3); }},
        {"score", [this] { desk->newScore(op, 9); }, [this] { return desk->scoreHas(op); }},
        {"staff", [this] { desk->newStaff(op); }, [this] { return desk->staffHas("op"); }},
        {"opq", [this] { desk->newOpq(desk->opqMetadata().nextIndex(), op); }, [this] { return desk->opqCount() > 0; }},
    };
  }
};

TEST_F(Creator, RunsTheHandlerOnceItsEntryIsInAndNobodyHears) {
  for (auto const& [attr, create, holds] : cases()) {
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
  for (auto const& [attr, create, holds] : cases()) {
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
  auto const other = Guarded::opFactory("other");
  desk->meanwhile = [&] {
    desk->closed = false;
    desk->opqEnq(other);
    desk->closed = true;
  };
  EXPECT_RAISES(desk->newOpq(1, op), Kiv::InternalException, "the desk is closed");
  EXPECT_FALSE(desk->opqHas(1));
  EXPECT_EQ(desk->opq(2), other);
  EXPECT_EQ(desk->opqMetadata(), Desk::OpqMetadata(2, 3));
  EXPECT_EQ(spy->heard(), (Heard{"opq[0]", "opq[0]", "opq[2]"}));
}

} // namespace
