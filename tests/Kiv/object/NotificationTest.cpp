// Who hears of a change, and when.
#include <tests/Kiv/object/Spy.h>
#include <tests/support/Mirror.h>

namespace {

// Checks which notifiees hear of a setter's change, in what order, and what happens when a handler
// or a notifiee throws. A test makes an object, hooks notifiees to it, calls setters and compares
// what was heard. Spy lists what it hears and runs its then hook, while AgeWatchers add their
// marks to one string, which shows the order between them. They hold that string by reference, so
// it must outlive them.
struct AgeWatcher : Zoo::Animal::NotifieeConst {
  AgeWatcher(Zoo::Animal::Ptr const& animal, std::string& order, char mark, bool isAdapter = false)
      : order(order), mark(mark), isAdapter(isAdapter) {
    notifierIs(animal);
  }
  bool isStreamAdapter() const override { return isAdapter; }
  void onAge() override { order += mark; }

  std::string& order;
  char mark;
  bool isAdapter;
};

TEST(Notification, OnlyAChangedValueRunsTheHandlerAndThenNotifies) {
  auto const animal = newAnimal();
  auto const keeper = Zoo::keeperFactory("kim");
  auto const spy = Kiv::make<Spy>(animal);
  // One greeting by the time the spy hears means that the animal's own handler ran before its
  // notifiees.
  spy->then = [&] { EXPECT_EQ(animal->greetings(), 1U); };

  animal->keeperIs(keeper);
  animal->keeperIs(keeper);
  animal->weightIs(1.5);
  animal->mealIs({});
  EXPECT_EQ(spy->heard(), Heard{"keeper"});
}

TEST(Notification, AnIncreaseWrapsAndNothingAddedIsNoChange) {
  auto const animal = newAnimal();
  animal->ageIs(0xffffffff);
  auto const spy = Kiv::make<Spy>(animal);
  // 0xffffffff + 2 wraps to 1 in 32 bits. The spy came after the first ageIs, so this step is the
  // one it hears.
  EXPECT_EQ(animal->ageInc(2), 1U);
  EXPECT_EQ(animal->ageInc(0), 1U);
  EXPECT_EQ(spy->heard(), Heard{"age"});
}

TEST(Notification, StreamAdaptersComeFirstAndTheOthersAsTheyRegistered) {
  auto const animal = newAnimal();
  std::string order;
  std::vector<Kiv::Ptr<AgeWatcher>> watchers;
  for (char const mark : std::string("abcdefghijS"))
    watchers.push_back(Kiv::make<AgeWatcher>(animal, order, mark, mark == 'S'));
  watchers[0]->isRegisteredNotifieeIs(false);
  watchers[0]->isRegisteredNotifieeIs(true);
  watchers[2]->hasNotificationActiveIs(false);
  watchers[9] = nullptr;

  // S registered last and still comes first. a left and came back, so it now stands behind i; c is
  // switched off; j lost its sole reference and is gone.
  animal->ageIs(1);
  EXPECT_EQ(order, "Sbdefghia");
}

TEST(Notification, SwitchingOnRegistersOnlyWhoWasRegistered) {
  auto const animal = newAnimal();
  for (bool const registered : {true, false}) {
    auto const spy = Kiv::make<Spy>(animal);
    // The second spy is off the list before its switch goes off and on, and that must not put it
    // back.
    spy->isRegisteredNotifieeIs(registered);
    spy->hasNotificationActiveIs(false);
    spy->hasNotificationActiveIs(true);
    animal->ageInc();
    EXPECT_EQ(spy->heard().size(), registered ? 1U : 0U);
  }
}

TEST(Notification, AChangeThatItsHandlerRefusesStandsAndEveryoneHearsOfItTheLogToo) {
  Support::MirroredPair pair;
  auto const top = Kiv::make<Kiv::Dir>("top");
  auto const park = Zoo::parkFactory("park");
  auto const keeper = Zoo::keeperFactory("kim");
  top->entityRefIs(park);
  top->entityRefIs(keeper);
  auto const animal = park->animalIs("okapi", Zoo::plants, nullptr);
  auto const mirror = pair.mirror(top)->entity<Zoo::Park>("park")->animal("okapi");
  auto const spy = Kiv::make<Spy>(animal);
  animal->refusesKeepers = true;

  // The exception reaches the caller, yet the checks below find the keeper set, the spy told and
  // the mirror changed.
  EXPECT_RAISES(animal->keeperIs(keeper), Kiv::InternalException, "no keeper for okapi");
  EXPECT_EQ(animal->keeper(), keeper);
  EXPECT_EQ(animal->greetings(), 1U);
  EXPECT_EQ(spy->heard(), Heard{"keeper"});
  pair.settle();
  ASSERT_TRUE(mirror->keeper());
  EXPECT_EQ(mirror->keeper()->name(), "kim");
}

TEST(Notification, AnExceptionGoesToItsOwnNotifieeAndTheOthersStillHear) {
  auto const animal = newAnimal();
  auto const first = Kiv::make<Spy>(animal);
  auto const second = Kiv::make<Spy>(animal);
  first->then = [] { throw 1; };

  animal->ageIs(1);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  // 260 is the id of age.
  EXPECT_EQ(first->heard(), (Heard{"age", "exception 260"}));
  EXPECT_EQ(second->heard(), Heard{"age"});
}

TEST(Notification, AnExceptionFromTheExceptionHookLeavesTheSetter) {
  struct Strict : Zoo::Animal::NotifieeConst {
    void onAge() override { Kiv::throwRangeException("too old"); }
    // A bare throw passes on the exception in flight, so it needs the hook to be called while that
    // is being handled.
    void onNotificationException(Kiv::AttributeId) override { throw; }
  };
  auto const animal = newAnimal();
  auto const strict = Kiv::make<Strict>();
  strict->notifierIs(animal);
  auto const later = Kiv::make<Spy>(animal);

  EXPECT_RAISES(animal->ageIs(9), Kiv::RangeException, "too old");
  EXPECT_EQ(animal->age(), 9U);
  // The one reference is the test's own: the round that was cut short keeps no hold on a notifiee
  // still waiting.
  EXPECT_EQ(later->references(), 1U);
}

TEST(Notification, TheListIsTakenAsItWasButWhoHasBeenDroppedIsPassedOver) {
  auto const animal = newAnimal();
  std::string order;
  auto const first = Kiv::make<Spy>(animal);
  auto dropped = Kiv::make<AgeWatcher>(animal, order, 'd');
  auto const unregistered = Kiv::make<AgeWatcher>(animal, order, 'u');
  Kiv::Ptr<AgeWatcher> late;
  first->then = [&] {
    dropped = nullptr;
    unregistered->isRegisteredNotifieeIs(false);
    // Without the guard, the second round would replace the watcher already listed, which would
    // then be passed over, and order would stay "u".
    if (!late) late = Kiv::make<AgeWatcher>(animal, order, 'l');
  };

  animal->ageIs(1);
  EXPECT_EQ(order, "u");
  animal->ageIs(2);
  EXPECT_EQ(order, "ul");
}

TEST(Notification, ANotifieeOfTheBaseTypeHearsOnlyTheBasesAttributes) {
  struct RoarWatcher : Zoo::Lion::NotifieeConst {
    void onRoars() override { ++roars; }
    int roars = 0;
  };
  auto const lion = Kiv::make<Zoo::Lion>("leo", 3);
  std::string order;
  AgeWatcher ofBase(lion, order, 'a');
  RoarWatcher ofLion;
  ofLion.notifierIs(lion);

  lion->roarsIs(1);
  lion->ageIs(1);
  EXPECT_EQ(order, "a");
  EXPECT_EQ(ofLion.roars, 1);
  EXPECT_EQ(ofLion.name(), "leo");

  // A plain animal is no lion, so the notifiee is left without a notifier and also stops hearing
  // the lion.
  ofLion.notifierIs(newAnimal());
  lion->roarsIs(2);
  EXPECT_FALSE(ofLion.notifier());
  EXPECT_EQ(ofLion.roars, 1);
}

TEST(Notification, AnObjectThatIsNoEntityNotifiesOnlyWhereItSaysSo) {
  auto const bucket = Zoo::bucketFactory(1);
  auto const spy = Kiv::make<Spy>(bucket);
  bucket->sizeIs(2);
  bucket->levelIs(2);
  EXPECT_EQ(spy->heard(), Heard{"level"});
}

} // namespace
