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

// What a hook reads of its own object through a weak pointer is the object as it stands, and what it locks and keeps
// saves the object, whole, until the hook's holder lets go of it; what it only looks at ends after the hook.
TEST_F(Lifetime, AHookLocksItsOwnObjectThroughAWeakPointer) {
  struct Case {
    char const* name;
    bool keeps;
  };
  for (Case const& c : {Case{"for a moment", false}, Case{"and keeps it", true}}) {
    SCOPED_TRACE(c.name);
    auto animal = newAnimal();
    Kiv::WeakPtr<Zoo::Animal> const weak = animal;
    auto const spy = Kiv::make<Spy>(animal);
    spy->isWeakReferenceIs(true);
    Zoo::Animal::Ptr kept;
    bool keptOnce = false;
    std::string read;
    spy->then = [&] {
      Zoo::Animal::Ptr const locked = weak;
      read = locked ? std::string(locked->name()) : "null";
      if (c.keeps && !std::exchange(keptOnce, true)) kept = locked;
    };
    animal = nullptr;
    EXPECT_EQ(read, "okapi");
    EXPECT_EQ(spy->heard(), Heard{"zeroReferences"});
    EXPECT_EQ(bool(weak.ptr()), c.keeps);
    if (!c.keeps) continue;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name(), "okapi");
    EXPECT_EQ(Zoo::Animal::Ptr(weak), kept);
    kept = nullptr;
    EXPECT_EQ(spy->heard(), Heard{"zeroReferences"});
    EXPECT_FALSE(weak.ptr());
  }
}

// In a chain longer than the ends that a thread keeps under way, each names its mother and a visitor that only it
// holds, and lets go of the visitor first. Where the chain runs that deep, a member lets go of both while its end is
// the deepest under way, and both wait until the ends above are over; the mother, which ends first, locks the visitor,
// which has not begun to end, and reads it. Everywhere else the visitor has ended before the mother hears.
TEST_F(Lifetime, AHookLocksAMemberOfAChainWhoseEndWaits) {
  U32 const length = 100;
  std::vector<Kiv::WeakPtr<Zoo::Animal>> members;
  std::vector<Kiv::Ptr<Spy>> spies;
  std::vector<std::string> read;
  Zoo::Animal::Ptr last;
  for (U32 i = 0; i < length; ++i) {
    auto const visitor = newAnimal(Kiv::format("v%u", i));
    if (last) {
      auto const spy = Kiv::make<Spy>(last);
      spy->isWeakReferenceIs(true);
      spy->then = [&, visitor = Kiv::WeakPtr<Zoo::Animal>(visitor)] {
        if (Zoo::Animal::Ptr const locked = visitor) read.emplace_back(locked->name());
      };
      spies.push_back(spy);
    }
    members.emplace_back(visitor);
    last = Zoo::animalFactory(Kiv::format("a%u", i), Zoo::plants, last);
    last->visitorIs(visitor);
    members.emplace_back(last);
  }
  last = nullptr;
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].front(), 'v');
  for (auto const& member : members) EXPECT_FALSE(member.ptr());
}

namespace Plain {
// Names that a type's own code may give its own variables, which the runtime keeps out of every type's scope.
int dying = 1, ending = 2, endingIs = 3, stores = 4, end = 5, hear = 6, announce = 7, notifyAll = 8, isKept = 9,
    endGroup = 10, unheard = 11, marked = 12, countMask = 13, watchedMark = 14, spareMarks = 15, copy_ = 16,
    anchor_ = 17, notifiees_ = 18, endsLater_ = 19, handleZeroRef = 20, releaseShared = 21, takeShared = 22;
struct Ending {};
struct Saved {};
struct Unreached {};

class Keeper : public Zoo::Keeper {
public:
  Keeper() : Zoo::Keeper("kim") {}
  int sum() const {
    Ending const e;
    Saved const s;
    Unreached const u;
    (void)e, (void)s, (void)u;
    return dying + ending + endingIs + stores + end + hear + announce + notifyAll + isKept + endGroup + unheard +
           marked + countMask + watchedMark + spareMarks + copy_ + anchor_ + notifiees_ + endsLater_ + handleZeroRef +
           releaseShared + takeShared;
  }
};
} // namespace Plain

// A type's member functions read names of their own, which no member that the runtime gives every type hides.
TEST_F(Lifetime, ATypesOwnCodeMayUsePlainNames) { EXPECT_EQ(Kiv::make<Plain::Keeper>()->sum(), 22 * 23 / 2); }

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
