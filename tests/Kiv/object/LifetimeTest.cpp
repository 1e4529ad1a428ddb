// Objects end exactly once, and leave nothing dangling.
#include <Kiv/tree/Clock.h>
#include <Kiv/tree/Dir.h>
#include <Kiv/tree/Request.h>
#include <tests/Kiv/object/Guarded.h>
#include <tests/Kiv/object/Spy.h>
#include <tests/support/Files.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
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
// Names that an agent's code may give its own variables, which the runtime keeps out of every type's and every
// reactor's scope: those of an object's count and end, of a notifiee's place in its notifier's list, of an entity's
// place in its tree and in its parent's map, of a reactor's watches, of a clock notifiee's wake-ups, of a request's
// runs and of a directory's announcements; and the names of types of its own, which no base of such a class hides.
int dying = 1, ending = 2, endingIs = 3, stores = 4, end = 5, hear = 6, announce = 7, notifyAll = 8, isKept = 9,
    endGroup = 10, unheard = 11, marked = 12, countMask = 13, watchedMark = 14, spareMarks = 15, copy_ = 16,
    anchor_ = 17, notifiees_ = 18, endsLater_ = 19, disposed = 20, releaseShared = 21, takeShared = 22,
    referencesIncUnlessNone = 23, observed_ = 24, notifier_ = 25, next_ = 26, previous_ = 27, registered_ = 28,
    registeredWhenActive_ = 29, weak_ = 30, forgetNotifier = 31, arm = 32, name_ = 33, parent_ = 34, parentAttrId_ = 35,
    hash_ = 36, watches_ = 37, wake = 38, timeMin_ = 39, asked_ = 40, timer_ = 41, wasSubmitted_ = 42,
    announceName = 43;
constexpr int plainSum = 43 * 44 / 2;
struct Ending {
  static constexpr int none = 0;
};
using Saved = Ending;
using Unreached = Ending;
using Reactor = Ending;
using Watcher = Ending;

// The names as the code of a class reads them: only text written in its scope looks there first.
#define PLAIN_SUM()                                                                                                    \
  (Ending::none + Saved::none + Unreached::none + Reactor::none + Watcher::none + dying + ending + endingIs + stores + \
   end + hear + announce + notifyAll + isKept + endGroup + unheard + marked + countMask + watchedMark + spareMarks +   \
   copy_ + anchor_ + notifiees_ + endsLater_ + disposed + releaseShared + takeShared + referencesIncUnlessNone +       \
   observed_ + notifier_ + next_ + previous_ + registered_ + registeredWhenActive_ + weak_ + forgetNotifier + arm +    \
   name_ + parent_ + parentAttrId_ + hash_ + watches_ + wake + timeMin_ + asked_ + timer_ + wasSubmitted_ +            \
   announceName)

// Each gives a file a second name and takes its first away with the C library's `link` and `unlink`, called as most
// code calls them, and gives the sum of the plain names if both worked.
class Keeper : public Zoo::Keeper {
public:
  Keeper() : Zoo::Keeper("kim") {}
  int move(char const* from, char const* to) const {
    return link(from, to) == 0 && unlink(from) == 0 ? PLAIN_SUM() : 0;
  }
};

/// Moves the file when the keeper comes on duty.
class Listener : public Zoo::Keeper::NotifieeConst {
public:
  void onOnDuty() override { moved = link(from, to) == 0 && unlink(from) == 0 ? PLAIN_SUM() : 0; }
  char const* from = nullptr;
  char const* to = nullptr;
  int moved = 0;
};

class Warden : public Zoo::Warden {
public:
  Warden() : Zoo::Warden("wendy", nullptr, nullptr) {}
  int move(char const* from, char const* to) const {
    return link(from, to) == 0 && unlink(from) == 0 ? PLAIN_SUM() : 0;
  }
};

class Alarm : public Kiv::Clock::NotifieeConst {
public:
  int move(char const* from, char const* to) const {
    return link(from, to) == 0 && unlink(from) == 0 ? PLAIN_SUM() : 0;
  }
};

class Folder : public Kiv::Dir {
public:
  Folder() : Kiv::Dir("folder") {}
  int move(char const* from, char const* to) const {
    return link(from, to) == 0 && unlink(from) == 0 ? PLAIN_SUM() : 0;
  }
};

class Errand : public Kiv::Request {
public:
  Errand() : Kiv::Request("errand") {}
  int move(char const* from, char const* to) const {
    return link(from, to) == 0 && unlink(from) == 0 ? PLAIN_SUM() : 0;
  }
};
} // namespace Plain

// The code of a type, a notifiee and a reactor of an agent's own calls functions of the C library and reads names of
// its own, which no member that the runtime gives every such class hides.
TEST_F(Lifetime, AnAgentsOwnCodeMayUsePlainNames) {
  auto const keeper = Kiv::make<Plain::Keeper>();
  auto const listener = Kiv::make<Plain::Listener>();
  listener->notifierIs(keeper);
  std::pair<char const*, std::function<int(char const*, char const*)>> const movers[] = {
      {"a type", [&](auto from, auto to) { return keeper->move(from, to); }},
      {"a notifiee",
       [&](auto from, auto to) {
         listener->from = from, listener->to = to;
         keeper->onDutyIs(!keeper->onDuty());
         return listener->moved;
       }},
      {"a reactor", [&](auto from, auto to) { return Kiv::make<Plain::Warden>()->move(from, to); }},
      {"a clock's notifiee", [&](auto from, auto to) { return Kiv::make<Plain::Alarm>()->move(from, to); }},
      {"a directory", [&](auto from, auto to) { return Kiv::make<Plain::Folder>()->move(from, to); }},
      {"a request", [&](auto from, auto to) { return Kiv::make<Plain::Errand>()->move(from, to); }},
  };
  auto const folder = std::filesystem::path(testing::TempDir()) / ("plain-names-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto const from = folder / "from", to = folder / "to";
  for (auto const& [what, move] : movers) {
    SCOPED_TRACE(what);
    Support::writeFile(from, what);
    EXPECT_EQ(move(from.c_str(), to.c_str()), Plain::plainSum);
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(Support::readFile(to), what);
    std::filesystem::remove(to);
  }
  std::filesystem::remove_all(folder);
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
