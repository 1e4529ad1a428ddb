// Objects end exactly once, and leave nothing dangling.
#include <tests/Kiv/object/Guarded.h>
#include <tests/Kiv/object/Spy.h>

#include <thread>

namespace {

class Lifetime : public testing::Test {
  void SetUp() override {
    Zoo::Park::_fwkType();
    Guarded::Desk::_fwkType();
    Kiv::typeOf<Kiv::Name>();
    before_ = Kiv::VFPtrInterface::liveObjects();
  }
  void TearDown() override { EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), before_); }
  U32 before_ = 0;
};

TEST_F(Lifetime, ANotifieeKeepsItsNotifierUnlessItIsWeak) {
  auto const strong = Kiv::make<Spy>(newAnimal());
  auto const unregistered = Kiv::make<Spy>(strong->notifier());
  unregistered->isWeakReferenceIs(true);
  unregistered->isRegisteredNotifieeIs(false);
  EXPECT_EQ(strong->name(), "okapi");

  strong->isWeakReferenceIs(true);
  EXPECT_EQ(strong->heard(), Heard{"zeroReferences"});
  EXPECT_FALSE(strong->notifier());
  EXPECT_FALSE(unregistered->notifier());
}

TEST_F(Lifetime, ADyingOwnerAnnouncesAndOrphansItsChildrenButDropsTheRestInSilence) {
  auto park = Zoo::parkFactory("park");
  Zoo::Gate::Ptr const gate = park->gateIs(1);
  auto const neverStored = park->newStar("star", Zoo::meat, nullptr);
  park->priceIs("child", 3);
  auto const spy = Kiv::make<Spy>(park);
  spy->isWeakReferenceIs(true);
  spy->then = [&] { Kiv::PtrInterface::PtrConst const forAMoment = spy->notifier(); };

  park = nullptr;
  EXPECT_EQ(spy->heard(), (Heard{"zeroReferences", "gate[1]"}));
  EXPECT_FALSE(gate->parent());
  EXPECT_FALSE(neverStored->parent());
}

TEST_F(Lifetime, ADyingOwnerCallsNoHandlerYetAnnouncesAndOrphansEachChild) {
  using Guarded::Desk;
  Guarded::Op::Ptr const ops[] = {Guarded::opFactory("op"), Guarded::opFactory("other")};
  struct Case {
    char const* attr;
    std::function<void(Desk&, U8)> add;
    Heard heard;
  };
  // Two entries of each shape; only children are let go one by one, the rest are dropped unheard.
  std::vector<Case> const cases = {
      {"kid", [](Desk& desk, U8 i) { desk.kidIs(i ? "b" : "a"); }, {"kid['a']", "kid['b']"}},
      {"bay", [](Desk& desk, U8 i) { desk.bayIs(i); }, {"bay[0]", "bay[1]"}},
      {"price", [](Desk& desk, U8 i) { desk.priceIs(i, 5); }, {}},
      {"score", [&](Desk& desk, U8 i) { desk.scoreIs(ops[i], 5); }, {}},
      {"staff", [&](Desk& desk, U8 i) { desk.staffIs(ops[i]); }, {}},
      {"opq", [&](Desk& desk, U8 i) { desk.opqEnq(ops[i]); }, {}},
  };
  for (auto const& [attr, add, heard] : cases) {
    auto desk = Guarded::deskFactory("desk");
    add(*desk, 0);
    add(*desk, 1);
    std::vector<Kiv::Entity::Ptr> children;
    for (auto const& [name, kid] : desk->kidIterator()) children.emplace_back(kid);
    for (auto const& [index, bay] : desk->bayIterator()) children.emplace_back(bay);
    U32 runs = 0;
    desk->meanwhile = [&] { ++runs; };
    desk->closed = true;
    auto const spy = Kiv::make<Spy>(desk);
    spy->isWeakReferenceIs(true);

    testing::internal::CaptureStderr();
    desk = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << attr;
    EXPECT_EQ(runs, 0U) << attr;
    Heard expected{"zeroReferences"};
    expected.insert(expected.end(), heard.begin(), heard.end());
    EXPECT_EQ(spy->heard(), expected) << attr;
    for (auto const& child : children) EXPECT_FALSE(child->parent()) << attr;
  }
}

TEST_F(Lifetime, AHookThatKeepsAPointerSavesTheObject) {
  auto const spy = Kiv::make<Spy>(newAnimal());
  Kiv::PtrInterface::PtrConst saved;
  spy->then = [&] { saved = spy->notifier(); };
  spy->isWeakReferenceIs(true);
  spy->then = nullptr;
  EXPECT_EQ(spy->name(), "okapi");
}

TEST_F(Lifetime, AHookMayDropTheLastPointerToTheOwnerOfACollection) {
  auto park = Zoo::parkFactory("park");
  for (U32 id = 0; id < 3; ++id) park->gateIs(id);
  auto const spy = Kiv::make<Spy>(park);
  spy->isWeakReferenceIs(true);
  spy->then = [&] { park = nullptr; };
  park.ptr()->gateDelAll();
  EXPECT_EQ(spy->heard().size(), 4U);
}

TEST_F(Lifetime, ANondestructingEntityOutlivesItsLastPointer) {
  auto animal = newAnimal();
  auto const other = newAnimal();
  other->rivalIs(animal);
  animal->isNondestructingIs(true);
  animal = nullptr;

  ASSERT_TRUE(other->rival());
  other->rival()->isNondestructingIs(false);
  EXPECT_FALSE(other->rival());
}

TEST_F(Lifetime, AConstructorMayHandOutPointersAndMayRaise) {
  struct Fussy : Zoo::Keeper {
    explicit Fussy(bool raises) : Keeper("fussy") {
      Ptr const self = this;
      if (raises) Kiv::throwRangeException("no");
    }
  };
  EXPECT_EQ(Kiv::make<Fussy>(false)->references(), 1U);
  EXPECT_THROW(Kiv::make<Fussy>(true), Kiv::RangeException);
}

TEST_F(Lifetime, AnEntityCannotLieBelowItself) {
  auto const park = Zoo::parkFactory("park");
  EXPECT_THROW(park->parentIs(park->gateIs(1)), Kiv::RangeException);
}

// Each names its mother, and only the last is held: letting go of it ends all, one after the other, however long the
// chain. A hook in the middle that keeps its animal keeps all before it, until it lets go of it.
TEST_F(Lifetime, ALongChainEndsInOrderWithoutRunningOutOfStack) {
  U32 const length = 1'000'000;
  auto const watched = [](U32 i) { return i % 100'000 == 0 || i == length / 2; };
  for (bool const keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "a hook keeps one" : "");
    std::vector<U32> heard;
    Zoo::Animal::Ptr last;
    Zoo::Animal::PtrConst kept;
    bool keptOnce = false;
    std::vector<Kiv::Ptr<Spy>> spies;
    for (U32 i = 0; i < length; ++i) {
      last = Zoo::animalFactory(Kiv::format("a%u", i), Zoo::plants, last);
      if (!watched(i)) continue;
      auto const spy = Kiv::make<Spy>(last);
      spy->isWeakReferenceIs(true);
      spy->then = [&, i, spy = spy.ptr()] {
        heard.push_back(i);
        if (keeps && i == length / 2 && !std::exchange(keptOnce, true)) {
          kept = Kiv::dynamicCast<Zoo::Animal const>(spy->notifier());
        }
      };
      spies.push_back(spy);
    }
    last = nullptr;
    std::vector<U32> expected;
    for (U32 i = length; i-- > length / 2;) {
      if (watched(i)) expected.push_back(i);
    }
    if (keeps) {
      EXPECT_EQ(heard, expected);
      EXPECT_EQ(kept->name(), Kiv::format("a%u", length / 2));
      kept = nullptr;
      expected.push_back(length / 2);
    }
    for (U32 i = length / 2; i-- > 0;) {
      if (watched(i)) expected.push_back(i);
    }
    EXPECT_EQ(heard, expected);
  }
}

TEST_F(Lifetime, ThreadsMayShareCountsWhileTheSwitchIsSet) {
  Kiv::VFPtrInterface::enableThreadSafePointers = true;
  auto const animal = newAnimal();
  auto const churn = [&] {
    for (int i = 0; i < 200'000; ++i) Zoo::Animal::Ptr(animal)->name();
  };
  { std::jthread const a(churn), b(churn), c(churn); }
  Kiv::VFPtrInterface::enableThreadSafePointers = false;
  EXPECT_EQ(animal->references(), 1U);
}

} // namespace
