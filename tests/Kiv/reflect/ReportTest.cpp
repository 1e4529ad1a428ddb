// How a client hears of an entity's changes.
#include <tests/Kiv/reflect/Fixture.h>

using namespace Zoo;

namespace {

class Report : public Reflection {
protected:
  Report() { listenTo(*parkIf); }

  void listenTo(GenericIf& subject) {
    // The subject is captured by reference, so it must outlive its callback; the callback is
    // registered with that same subject.
    subject.onAttributeIs([this, &subject](Kiv::AttributeId id, GenericIf::PtrConst const& key) {
      heard_ += subject.attributeString(id).stdString() + (key ? "[" + text(key) + "] " : " ");
      // This comes last for two reasons: the report is already noted if afterEach throws, and
      // nothing touches the subject afterwards if afterEach destroys it.
      afterEach();
    });
  }
  std::string heard() { return std::exchange(heard_, ""); }
  std::string delivered() {
    parkIf->handleNotification();
    return heard();
  }

  // It is called without a test, so it starts as a function that does nothing; an empty
  // std::function would throw.
  std::function<void()> afterEach = [] {};

private:
  std::string heard_;
};

} // namespace

TEST_F(Report, ComesAtOnceForTheTypesOwnAttributesOnly) {
  park->seasonIs(Park::winter_);
  park->gateIs(3);
  park->rankIs(cat, 1);
  // This change and the three that follow, up to the metadata of the line, must not appear in what
  // is heard.
  park->isNondestructingIs(true);
  park->isNondestructingIs(false);
  park->parentIs(ann);
  park->lineMetadataIs({1, 1});
  EXPECT_EQ(heard(), "season gate[3] rank[Entity('cat')] ");
}

TEST_F(Report, ReachesADerivedInterfaceOnceForEachChange) {
  struct Watcher : Lion::GenericIf_ {
    using GenericIf_::GenericIf_;
    void onAttribute(Kiv::AttributeId id) override { heard += attributeString(id).stdString() + " "; }
    std::string heard;
  };
  auto const leo = Kiv::make<Lion>("leo", 1);
  auto const watcher = Kiv::make<Watcher>(leo, false);
  // The watcher of the park in the next test hears without this call, so registering here must not
  // double the reports.
  watcher->isRegisteredNotifieeIs(true);
  auto const asAnimal = Animal::_fwkType()->genericIf_(leo.ptr(), false);
  listenTo(*asAnimal);

  leo->ageIs(2);
  leo->roarsIs(1);
  // A direct call of the reaction ends up in onAttribute as well, which accounts for the second
  // "roars".
  watcher->onRoars();
  EXPECT_EQ(watcher->heard, "age roars roars ");
  EXPECT_EQ(heard(), "age ");
}

TEST_F(Report, AClientThatIgnoresKeysStillHearsOfCollections) {
  struct Watcher : Park::GenericIf_ {
    using GenericIf_::GenericIf_;
    // This overload is told the attribute but not the key, and it must still be reached by a
    // change to a keyed collection.
    void onAttribute(Kiv::AttributeId id) override { last = id; }
    Kiv::AttributeId last = 0;
  };
  auto const watcher = Kiv::make<Watcher>(park, false);
  park->gateIs(1);
  EXPECT_EQ(watcher->last, watcher->attributeId("gate"));
}

TEST_F(Report, HeldBackChangesAreMerged) {
  parkIf->reportsHeldIs(true);
  park->gateIs(1);
  EXPECT_EQ(heard(), "");
  EXPECT_EQ(delivered(), "gate[1] ");
  EXPECT_EQ(delivered(), "");

  // A single change keeps its key, while repeated ones merge into one report without it, even
  // under the same key. The numbers guard the count: in eight bits, 256 changes would look like
  // none and 257 like one.
  for (U32 changes : {2, 256, 257}) {
    for (U32 i = 0; i < changes; ++i) park->priceIs("tea", park->price("tea") + 1);
    EXPECT_EQ(delivered(), "price ") << changes;
  }

  park->priceIs("tea", 0);
  park->gateIs(2);
  // Just price and gate changed, yet season, star and bucket are named too, and the order is not
  // that of the changes. A client must read a report in such a batch as "may have changed".
  EXPECT_EQ(delivered(), "season gate[2] star price['tea'] bucket ");

  park->seasonIs(Park::winter_);
  // Ending the hold does not lose the pending season, which is heard before the gate that follows.
  parkIf->reportsHeldIs(false);
  park->gateIs(3);
  EXPECT_EQ(heard(), "season gate[3] ");
}

TEST_F(Report, AnotherEntityMakesEverythingPending) {
  parkIf->reportsHeldIs(true);
  park->gateIs(1);
  auto const other = parkFactory("other");
  parkIf->notifierIs(other);
  // The gate comes without the key 1, since that change belonged to the former park.
  EXPECT_THAT(delivered(), testing::StartsWith("season animal gate shop cage star price "));

  // The interface has left this park, so its gate 2 is not heard.
  park->gateIs(2);
  other->gateIs(3);
  EXPECT_EQ(delivered(), "gate[3] ");
}

TEST_F(Report, StopsWhileNotificationIsOffOrTheInterfaceIsMarked) {
  parkIf->hasNotificationActiveIs(false);
  park->gateIs(1);
  parkIf->hasNotificationActiveIs(true);
  park->gateIs(2);
  parkIf->kivDoZombieReactors(true);
  park->gateIs(3);
  EXPECT_TRUE(parkIf->kivMarkedForDeletion());
  parkIf->kivDoZombieReactors(false);
  park->gateIs(4);
  // Gates 1 and 3 were made while reports were stopped. They are dropped, not delivered later.
  EXPECT_EQ(heard(), "gate[2] gate[4] ");
  EXPECT_FALSE(parkIf->hasNotificationActive());
}

TEST_F(Report, ABatchThatIsSwitchedOffLosesNothing) {
  parkIf->reportsHeldIs(true);
  park->gateIs(1);
  park->seasonIs(Park::winter_);
  // The client switches reports off from within the first report, which leaves the gate
  // undelivered.
  afterEach = [&] { parkIf->hasNotificationActiveIs(false); };
  EXPECT_EQ(delivered(), "season ");

  // Without this reset the next batch would be cut off after its first report as well.
  afterEach = [] {};
  parkIf->hasNotificationActiveIs(true);
  EXPECT_THAT(delivered(), testing::HasSubstr("gate[1]"));
}

TEST_F(Report, TheClientMayDropTheInterfaceInAReport) {
  afterEach = [&] { parkIf = nullptr; };
  // The interface is dropped once in an immediate report, during the setter, and once in the
  // middle of a batch.
  for (bool held : {false, true}) {
    parkIf = box(park);
    listenTo(*parkIf);
    parkIf->reportsHeldIs(held);
    parkIf->set("season", held ? Park::summer_ : Park::winter_);
    // With reports held, this puts a second attribute into the batch, and it must not be delivered
    // after the interface is gone.
    park->gateIs(held);
    // Without the hold, parkIf is already null at this point.
    if (held) parkIf->handleNotification();
    EXPECT_EQ(heard(), "season ");
    EXPECT_FALSE(park->kivFirstNotifiee());
  }
}

TEST_F(Report, AClientsExceptionReachesNeitherTheSetterNorTheRestOfABatch) {
  afterEach = [] { Kiv::throwRangeException("deaf"); };
  testing::internal::CaptureStderr();
  // The client throws during this setter, and the test goes on only because the exception does not
  // come out of it.
  park->gateIs(1);
  parkIf->reportsHeldIs(true);
  park->gateIs(2);
  park->seasonIs(Park::winter_);
  // The first entry is from the immediate report. The rest is the whole batch, although the client
  // threw at each report.
  EXPECT_EQ(delivered(), "gate[1] season gate[2] star bucket ");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("deaf"));
}

TEST_F(Report, AWeakInterfaceOutlivesItsEntity) {
  parkIf->isWeakReferenceIs(true);
  // This was the fixture's strong pointer, and a weak interface does not keep the park alive.
  park = nullptr;
  EXPECT_FALSE(parkIf->hasNotificationActive());
  EXPECT_RAISES(parkIf->get("season"), Kiv::TypeException, "Park");
}
