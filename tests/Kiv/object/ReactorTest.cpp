// When a reactor's handlers run.
#include <tests/Kiv/object/Spy.h>

namespace {

// Checks what a reactor's handlers write in the warden's diary as its targets or its own state
// change. The fixture is built anew for each test, and the warden is declared last because its
// initializer uses the other two members.
class Reactor : public testing::Test {
protected:
  Zoo::Park::Ptr const park = Zoo::parkFactory("park");
  Zoo::Animal::Ptr const animal = newAnimal();
  Zoo::Warden::Ptr warden = Zoo::wardenFactory("w", park, animal);
};

TEST_F(Reactor, AHandlerGetsTheKeyOrTheNamedAttribute) {
  park->animalIs("emu", Zoo::plants, nullptr);
  animal->ageInc();
  animal->weightIs(3);
  EXPECT_EQ(warden->diary(), "start animal:emu age:w");
}

TEST_F(Reactor, AnotherTargetCountsAsChangedButAFirstOneDoesNot) {
  warden->parkIs(Zoo::parkFactory("other"));
  warden->animalIs(newAnimal());
  animal->ageInc();
  // The single age:w comes from the swap of animals; the old animal's ageInc goes unheard.
  EXPECT_EQ(warden->diary(), "start age:w");

  EXPECT_TRUE(warden->animalDel());
  warden->animalIs(animal);
  EXPECT_EQ(warden->diary(), "start age:w");
  animal->ageInc();
  EXPECT_EQ(warden->diary(), "start age:w age:w");
}

TEST_F(Reactor, ItIsDeafWhileItIsOffOrAZombieAndSoIsANewTarget) {
  warden->hasNotificationActiveIs(false);
  animal->ageInc();
  warden->hasNotificationActiveIs(true);
  warden->kivDoZombieReactors(true);
  warden->animalIs(nullptr);
  warden->animalIs(animal);
  animal->ageInc();
  EXPECT_EQ(warden->diary(), "start");

  warden->kivDoZombieReactors(false);
  animal->ageInc();
  EXPECT_EQ(warden->diary(), "start age:w");
}

TEST_F(Reactor, ItMayGoInTheMiddleOfANotification) {
  auto const spy = Kiv::make<Spy>(animal);
  // Made after the spy, so that the spy hears first and drops the warden before its turn.
  warden = Zoo::wardenFactory("w", nullptr, animal);
  spy->then = [&] { warden = nullptr; };
  animal->ageInc();
  EXPECT_EQ(animal->references(), 2U);
}

} // namespace
