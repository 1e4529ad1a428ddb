// Connection endpoints, PCI values, and what the two modules register.
#include <Fru/Fru.h>
#include <Fru/PciTypes.h>
#include <tests/support/Capture.h>
#include <tests/support/Mirror.h>
#include <tests/support/Registration.h>

#include <gmock/gmock.h>

#include <algorithm>

namespace {

using Fru::connectionEndpointFactory;

/// Component A - a = b | d = c - component C, where b and d are a pass-through, made by `passThrough`.
struct Chain {
  using Maker = Fru::ConnectionEndpoint::Ptr (*)(U32 id);
  explicit Chain(Maker passThrough = connectionEndpointFactory) : b(passThrough(2)), d(passThrough(4)) {}

  Kiv::Entity::Ptr const componentA = Kiv::make<Kiv::Entity>("A"), componentC = Kiv::make<Kiv::Entity>("C");
  Fru::ConnectionEndpoint::Ptr const a = connectionEndpointFactory(1), b, c = connectionEndpointFactory(3), d;

  void step(int number) const {
    Fru::ConnectionEndpoint::Ptr const ends[] = {a, b, d, c};
    Kiv::Entity::Ptr const associated[] = {componentA, d, b, componentC};
    number < 4 ? ends[number]->associatedEntityIs(associated[number])
               : ends[number - 4]->otherEndpointIs(ends[(number - 4) ^ 1]);
  }

  /// For a, b, d and c: what is reached on this side, and on the other.
  std::string reached() const {
    std::string text;
    for (auto const& end : {a, b, d, c}) {
      for (auto const& entity : {end->connectedTo(), end->otherEndConnectedTo()}) text += entity ? entity->name() : "-";
      text += ' ';
    }
    return text;
  }

  ~Chain() {
    for (auto const& end : {a, b, c, d}) {
      end->otherEndpointIs(nullptr);
      end->associatedEntityIs(nullptr);
    }
  }
};

/// An endpoint of the agent's own, of no type that it declares.
struct OwnEndpoint : Fru::ConnectionEndpoint {
  explicit OwnEndpoint(U32 id) : ConnectionEndpoint(id) {}
};

// The ends of the pass-through are plain endpoints, of a type declared on the endpoint's, or of the agent's own.
TEST(ConnectionEndpoint, AChainSettlesWhateverTheOrderInWhichItIsLinked) {
  for (Chain::Maker const passThrough :
       {Chain::Maker(connectionEndpointFactory), Chain::Maker([](U32 id) -> Fru::ConnectionEndpoint::Ptr {
          return Kiv::make<Fru::RoutedSignalConnectionEndpoint>(id);
        }),
        Chain::Maker([](U32 id) -> Fru::ConnectionEndpoint::Ptr { return Kiv::make<OwnEndpoint>(id); })}) {
    int order[] = {0, 1, 2, 3, 4, 5, 6, 7};
    do {
      Chain const chain(passThrough);
      for (int const number : order) chain.step(number);
      ASSERT_EQ(chain.reached(), "AC CA AC CA ") << testing::PrintToString(order);
    } while (std::ranges::next_permutation(order).found);
  }
}

TEST(ConnectionEndpoint, AComponentThatGoesIsForgottenAlongTheChain) {
  Chain const chain;
  for (int number = 0; number < 8; ++number) chain.step(number);
  chain.a->associatedEntityIs(nullptr);
  EXPECT_EQ(chain.reached(), "-C C- -C C- ");
}

TEST(ConnectionEndpoint, AOneSidedLinkCarriesThePeersValuesOnlyOnce) {
  Chain const chain;
  chain.b->associatedEntityIs(chain.componentC);
  chain.a->otherEndpointIs(chain.b);
  chain.b->associatedEntityIs(nullptr);
  chain.a->associatedEntityIs(chain.componentA);
  EXPECT_EQ(chain.reached(), "AC -A -- -- ");
}

/// Endpoints a, b, c and d of one component K, which holds them, so that what one of them keeps of K holds K; and two
/// components A and C of their own.
struct Ends {
  explicit Ends(Fru::Bogon::Ptr const& component) : component(component) {}

  Fru::ConnectionEndpoint::Ptr end(char name) const { return component->connectionHack(static_cast<U32>(name)); }
  Kiv::Entity::Ptr entity(char name) const {
    if (name == 'K') return component;
    return name == 'A' ? componentA : name == 'C' ? componentC : end(name);
  }

  /// "a>b": a names b as its other endpoint; "a@K": a belongs to K. Cleared, it names nothing.
  void step(std::string_view link, bool cleared = false) const {
    auto const target = cleared ? nullptr : entity(link[2]);
    link[1] == '>' ? end(link[0])->otherEndpointIs(Kiv::dynamicCast<Fru::ConnectionEndpoint>(target))
                   : end(link[0])->associatedEntityIs(target);
  }

  /// For each end that derives something: what it reaches on its side, and on the other.
  std::string derived() const {
    std::string text;
    for (char const name : {'a', 'b', 'c', 'd', 'e'}) {
      auto const derived = {end(name)->connectedTo(), end(name)->otherEndConnectedTo()};
      if (std::ranges::none_of(derived, [](auto const& entity) { return bool(entity); })) continue;
      text += {name, ' '};
      for (auto const& entity : derived) text += entity ? entity->name() : "-";
      text += "; ";
    }
    return text;
  }

  Fru::Bogon::Ptr const component;
  Kiv::Entity::Ptr const componentA = Kiv::make<Kiv::Entity>("A"), componentC = Kiv::make<Kiv::Entity>("C");
};

Fru::Bogon::Ptr componentWithEnds() {
  auto const component = Kiv::make<Fru::Bogon>("K");
  for (char const name : {'a', 'b', 'c', 'd', 'e'}) component->connectionHackIs(name);
  return component;
}

struct Links {
  char const* what;
  std::vector<std::string> steps;
};

Links const linkSets[] = {
    {"two ends of K, one naming the other", {"a@K", "b@K", "a>b"}},
    {"two ends of K, naming each other", {"a@K", "b@K", "a>b", "b>a"}},
    {"an end of K and a pass-through joined one way", {"a@K", "a>b", "b>a", "b@d"}},
    {"an end of K and a pass-through joined both ways", {"a@K", "a>b", "b>a", "b@d", "d@b"}},
};

/// Every order of `steps`, as indexes.
std::vector<std::vector<int>> ordersOf(std::vector<std::string> const& steps) {
  std::vector<int> order(steps.size());
  for (int index = 0; index < static_cast<int>(order.size()); ++index) order[index] = index;
  std::vector<std::vector<int>> orders;
  do orders.push_back(order);
  while (std::ranges::next_permutation(order).found);
  return orders;
}

// An endpoint that lets go of a peer or a partner that does not name it back takes back what it gave that one: else
// nothing could clear it, and a component that its endpoints reach would keep them, as they keep it.
TEST(ConnectionEndpoint, LinksClearedInAnyOrderLeaveNothingDerivedAndFreeAll) {
  for (Links const& links : linkSets) {
    for (auto const& setOrder : ordersOf(links.steps)) {
      for (auto const& clearOrder : ordersOf(links.steps)) {
        U32 const before = Kiv::VFPtrInterface::liveObjects();
        {
          Ends const ends(componentWithEnds());
          for (int const index : setOrder) ends.step(links.steps[index]);
          for (int const index : clearOrder) ends.step(links.steps[index], true);
          ASSERT_EQ(ends.derived(), "") << links.what << ", set in the order " << testing::PrintToString(setOrder)
                                        << ", cleared in " << testing::PrintToString(clearOrder);
        }
        ASSERT_EQ(Kiv::VFPtrInterface::liveObjects(), before) << links.what;
      }
    }
  }
}

// An end that another lets go of keeps what its own links give it, and what a third has given it since.
TEST(ConnectionEndpoint, AnEndLetGoOfKeepsWhatItsOwnLinksGiveIt) {
  struct Case {
    char const* what;
    std::vector<std::string> steps;
    char const* letGo;
    char const* derived;
    bool cleared = true;
  } const cases[] = {
      {"b names a back", {"a@A", "b@C", "a>b", "b>a"}, "a>b", "a A-; b CA; "},
      {"b names d", {"a@A", "d@C", "b>d", "a>b"}, "a>b", "a A-; b -C; d C-; "},
      {"c has named b since", {"a@A", "c@C", "a>b", "c>b"}, "a>b", "a A-; b -C; c C-; "},
      {"d belongs to b back", {"a@A", "a>b", "b>a", "b@d", "d@b"}, "b@d", "a A-; b -A; d A-; "},
      {"d belongs to C", {"a@A", "a>b", "b>a", "d@C", "b@d"}, "b@d", "a A-; b -A; d C-; "},
      {"c has joined d since", {"a@A", "a>b", "d@C", "b@d", "c@d"}, "b@d", "a A-; b -A; "},
      // d names a instead, which reaches nothing, and so d reaches nothing on its side any longer either.
      {"e still names d", {"d>e", "b>c", "c@d", "d@b", "e@A", "a>e", "e>d"}, "d>a", "e A-; ", false},
  };
  for (Case const& test : cases) {
    Ends const ends(componentWithEnds());
    for (auto const& link : test.steps) ends.step(link);
    ends.step(test.letGo, test.cleared);
    EXPECT_EQ(ends.derived(), test.derived) << test.what;
    for (auto const& link : test.steps) ends.step(link, true);
    ends.step(test.letGo, true);
    EXPECT_EQ(ends.derived(), "") << test.what;
  }
}

// Another end that names this one where this one does not name it back gives it what it reaches. Clearing this end's
// own links, which are clear already, changes nothing, as any unchanged value stops at its setter; clearing what it was
// given lets go of that.
TEST(ConnectionEndpoint, AnEndNamedOneWayKeepsWhatAnotherGaveItUntilThatIsCleared) {
  struct Case {
    char const* what;
    std::vector<std::string> steps;
    char const* given;
    char const* cleared;
  } const cases[] = {
      {"a names b", {"a@A", "a>b"}, "a A-; b -A; ", "a A-; "},
      {"d belongs to b", {"c@C", "d>c", "d@b"}, "b C-; c C-; d -C; ", "c C-; d -C; "},
  };
  for (Case const& test : cases) {
    Ends const ends(componentWithEnds());
    for (auto const& link : test.steps) ends.step(link);
    ends.step("b>b", true);
    ends.step("b@b", true);
    EXPECT_EQ(ends.derived(), test.given) << test.what;
    ends.end('b')->otherEndConnectedToIs(nullptr);
    ends.end('b')->connectedToIs(nullptr);
    EXPECT_EQ(ends.derived(), test.cleared) << test.what;
    for (auto const& link : test.steps) ends.step(link, true);
  }
}

// A copy that names the agent's own endpoint one way gives it the copy that it reaches; once the endpoint has let go
// of that too, it holds no copy, and the kept tree goes with the entry that kept it.
TEST(ConnectionEndpoint, AKeptTreeThatNamesAnOwnEndOneWayGoesOnceTheEndLetsGoOfWhatItWasGiven) {
  auto const component = componentWithEnds();
  Ends const ends(component);
  ends.step("a@K");
  auto const own = connectionEndpointFactory(99);
  Kiv::WeakPtr<Kiv::Entity> kept;
  {
    Fru::Bogon::Ptr copy;
    {
      Support::MirroredPair pair;
      copy = pair.mirror(component, Support::Access::readOnly, Kiv::globalDir()->subdirIs("kept"));
    }
    Kiv::EventLoop::runUntilIdle();
    kept = Kiv::Entity::Ptr(copy);
    copy->connectionHack('a')->otherEndpointIs(own);
    ASSERT_EQ(own->otherEndConnectedTo(), copy);
  }
  own->otherEndpointIs(nullptr);
  own->associatedEntityIs(nullptr);
  EXPECT_EQ(own->otherEndConnectedTo(), kept.lock()) << "a clear link stops at its setter";
  own->otherEndConnectedToIs(nullptr);
  Kiv::globalDir()->entityPtrDel("kept");
  Kiv::EventLoop::runUntilIdle();
  EXPECT_FALSE(kept.lock());
  ends.step("a@K", true);
}

// A notifiee that raises out of the setter leaves the change made, and the end let go of keeps only what its own links
// give it, whichever link it was.
TEST(ConnectionEndpoint, AnEndLetGoOfAsANotifieeRaisesKeepsWhatItsOwnLinksGiveIt) {
  struct Refuser : Fru::ConnectionEndpoint::NotifieeConst {
    void onOtherEndpoint() override { throw std::runtime_error("refused"); }
    void onAssociatedEntity() override { throw std::runtime_error("refused"); }
    void onNotificationException(Kiv::AttributeId) override { throw; }
  };
  struct Case {
    std::vector<std::string> steps;
    char const* derived;
  } const cases[] = {
      {{"a@K", "a>b"}, "a K-; "},
      {{"a@K", "b@a"}, "a K-; "},
  };
  for (Case const& test : cases) {
    U32 const before = Kiv::VFPtrInterface::liveObjects();
    {
      Ends const ends(componentWithEnds());
      for (auto const& link : test.steps) ends.step(link);
      std::string const& letGo = test.steps.back();
      auto const refuser = Kiv::make<Refuser>();
      refuser->notifierIs(ends.end(letGo[0]));
      EXPECT_THROW(ends.step(letGo, true), std::runtime_error) << letGo;
      refuser->notifierIs(nullptr);
      EXPECT_EQ(ends.derived(), test.derived) << letGo;
      for (auto const& link : test.steps) ends.step(link, true);
      EXPECT_EQ(ends.derived(), "") << letGo;
    }
    EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), before) << test.steps.back();
  }
}

// Where the end let go of raises too as it is given back what its own links give it, the caller hears what the setter's
// own notifiee raised.
TEST(ConnectionEndpoint, WhatTheSettersNotifieeRaisesIsWhatTheCallerHears) {
  struct Refuser : Fru::ConnectionEndpoint::NotifieeConst {
    void onOtherEndpoint() override { throw std::runtime_error("refused"); }
    void onAssociatedEntity() override { throw std::runtime_error("refused"); }
    void onNotificationException(Kiv::AttributeId) override { throw; }
  };
  struct Objector : Fru::ConnectionEndpoint::NotifieeConst {
    void onConnectedTo() override { throw std::logic_error("objected"); }
    void onOtherEndConnectedTo() override { throw std::logic_error("objected"); }
    void onNotificationException(Kiv::AttributeId) override { throw; }
  };
  for (std::vector<std::string> const& steps : {std::vector<std::string>{"a@K", "a>b"}, {"a@K", "b@a"}}) {
    U32 const before = Kiv::VFPtrInterface::liveObjects();
    {
      Ends const ends(componentWithEnds());
      for (auto const& link : steps) ends.step(link);
      std::string const& letGo = steps.back();
      auto const refuser = Kiv::make<Refuser>();
      auto const objector = Kiv::make<Objector>();
      refuser->notifierIs(ends.end(letGo[0]));
      objector->notifierIs(ends.end(letGo[2]));
      EXPECT_THROW(ends.step(letGo, true), std::runtime_error) << letGo;
      refuser->notifierIs(nullptr);
      objector->notifierIs(nullptr);
      for (auto const& link : steps) ends.step(link, true);
      EXPECT_EQ(ends.derived(), "") << letGo;
    }
    EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), before) << steps.back();
  }
}

// A notifiee that hears of the change may undo it at once.
TEST(ConnectionEndpoint, AnEndJoinedAgainAsItIsLetGoOfKeepsWhatItIsGiven) {
  struct Rejoiner : Fru::ConnectionEndpoint::NotifieeConst {
    explicit Rejoiner(Ends const& ends, std::string link) : ends(ends), link(std::move(link)) {}
    void onOtherEndpoint() override { rejoin(); }
    void onAssociatedEntity() override { rejoin(); }
    void rejoin() const {
      auto const end = ends.end(link[0]);
      if (!(link[1] == '>' ? end->otherEndpoint() : end->associatedEntity())) ends.step(link);
    }
    Ends const& ends;
    std::string const link;
  };
  struct Case {
    std::vector<std::string> steps;
    char const* derived;
  } const cases[] = {
      {{"a@A", "a>b"}, "a A-; b -A; "},
      {{"a@A", "a>b", "b@d"}, "a A-; b -A; d A-; "},
  };
  for (Case const& test : cases) {
    Ends const ends(componentWithEnds());
    for (auto const& link : test.steps) ends.step(link);
    auto const rejoiner = Kiv::make<Rejoiner>(ends, test.steps.back());
    rejoiner->notifierIs(ends.end(test.steps.back()[0]));
    ends.step(test.steps.back(), true);
    EXPECT_EQ(ends.derived(), test.derived) << test.steps.back();
    rejoiner->notifierIs(nullptr);
    for (auto const& link : test.steps) ends.step(link, true);
  }
}

// The caller reaches the end by a plain pointer, and only a link that the end derives holds K, which holds the end: the
// write lets go of that link, and with it of the end. The setter still takes back what the end gave its former peer or
// partner, and the end lasts until it has.
TEST(ConnectionEndpoint, AnEndThatItsOwnSetterLetsGoOfLastsUntilTheSetterHasTakenBackWhatItGave) {
  struct Case {
    char const* what;
    std::vector<std::string> steps;
    std::vector<std::string> cleared; ///< After the steps, so that only the end let go of still derives K.
    char const* letGo;
  } const cases[] = {
      {"its peer", {"a@A", "b@K", "a>b"}, {"b@K"}, "a>b"},
      {"its partner", {"c@C", "a>c", "e@K", "b>e", "a@b"}, {"b>e", "e@K"}, "a@b"},
  };
  /// Hears the end's last reference go, and notes whether the former peer or partner still derived anything then.
  struct Witness : Fru::ConnectionEndpoint::NotifieeConst {
    Witness() { isWeakReferenceIs(true); }
    void onZeroReferences() override {
      ended = true;
      givenThen = former->connectedTo() || former->otherEndConnectedTo();
    }
    Fru::ConnectionEndpoint::Ptr former;
    bool ended = false;
    bool givenThen = false;
  };
  for (Case const& test : cases) {
    SCOPED_TRACE(test.what);
    auto const witness = Kiv::make<Witness>();
    U32 const before = Kiv::VFPtrInterface::liveObjects();
    std::string const letGo = test.letGo;
    Fru::ConnectionEndpoint* end = nullptr;
    {
      Ends const ends(componentWithEnds());
      for (auto const& link : test.steps) ends.step(link);
      for (auto const& link : test.cleared) ends.step(link, true);
      end = ends.end(letGo[0]).ptr();
      ASSERT_TRUE(end->connectedTo() == ends.component || end->otherEndConnectedTo() == ends.component);
      witness->former = ends.end(letGo[2]);
      witness->notifierIs(end);
    }
    letGo[1] == '>' ? end->otherEndpointIs(nullptr) : end->associatedEntityIs(nullptr);
    EXPECT_TRUE(witness->ended);
    EXPECT_FALSE(witness->givenThen);
    witness->former = nullptr;
    EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), before);
  }
}

// A mirror derives the same from what it hears, step by step.
TEST(ConnectionEndpoint, AMirrorOfLinksClearedInAnyOrderDerivesNothing) {
  auto const component = componentWithEnds();
  Ends const ends(component);
  Support::MirroredPair pair;
  Ends const mirror(pair.mirror(component));
  for (Links const& links : linkSets) {
    for (auto const& clearOrder : ordersOf(links.steps)) {
      for (auto const& link : links.steps) {
        ends.step(link);
        pair.settle();
      }
      ASSERT_EQ(mirror.derived(), ends.derived()) << links.what;
      for (int const index : clearOrder) {
        ends.step(links.steps[index], true);
        pair.settle();
      }
      ASSERT_EQ(ends.derived() + "| at the mirror: " + mirror.derived(), "| at the mirror: ")
          << links.what << ", cleared in " << testing::PrintToString(clearOrder);
    }
  }
}

// A tree that is linked before it is mounted arrives whole, with the links of each end, null ones too, in any order.
TEST(ConnectionEndpoint, AMirrorOfATreeLinkedBeforeItIsMountedDerivesWhatItsSourceDoes) {
  for (Links const& links : linkSets) {
    auto const component = componentWithEnds();
    Ends const ends(component);
    for (auto const& link : links.steps) ends.step(link);
    {
      Support::MirroredPair pair;
      Ends const mirror(pair.mirror(component));
      EXPECT_EQ(mirror.derived(), ends.derived()) << links.what;
    }
    for (auto const& link : links.steps) ends.step(link, true);
  }
}

TEST(ConnectionEndpoint, EachDerivationIsTracedAtLevelSevenWhenItChangesSomething) {
  auto const shelf = Kiv::make<Fru::Bogon>("shelf");
  auto const end = shelf->connectionHackIs(3);
  auto const fan = Kiv::make<Kiv::Entity>("fan");
  {
    TraceCapture const quiet("Fru/0-6,Ham/7");
    end->associatedEntityIs(fan);
    end->associatedEntityIs(nullptr);
    EXPECT_TRUE(quiet.records.empty());
  }
  TraceCapture capture("Fru/7");
  end->associatedEntityIs(fan);
  end->associatedEntityIs(fan);
  std::vector<std::string> lines;
  for (auto const& record : capture.records) {
    lines.push_back(
        Kiv::format("%s %d %s: %s", record.facility.c_str(), record.level, record.function, record.text.c_str())
            .stdString());
  }
  EXPECT_THAT(lines, testing::ElementsAre(
                         "Fru 7 handleAssociatedEntity: Setting associatedEntity of shelf/connectionHack[3] to "
                         "Entity('fan')",
                         "Fru 7 handleConnectedTo: Setting connectedTo of shelf/connectionHack[3] to Entity('fan')"));
  end->associatedEntityIs(nullptr);
}

TEST(ConnectionEndpoint, ATraceWithoutALengthIsMinusInfinity) {
  auto const routed = Kiv::make<Fru::RoutedSignalConnectionEndpoint>(1);
  routed->inSignalTraceLenIs(3, 1.5);
  EXPECT_EQ(routed->inSignalTraceLenDel(3).value(), 1.5);
  EXPECT_EQ(routed->inSignalTraceLen(3).value(), -Kiv::infinity);
}

TEST(PciAddress, ItsStringIsTheKernelsAndAnUndefinedBusShowsInFull) {
  EXPECT_EQ(Inventory::PciAddress(1, 0x2a, 3, 4).stringValue(), "0001:2a:03.4");
  EXPECT_EQ(Inventory::PciAddress(0, Inventory::PciBusNumber::undefined(), 0, 0).stringValue(), "0000:100:00.0");
}

TEST(Registration, OfTheEndpoints) {
  EXPECT_EQ(Support::registered("Fru::ConnectionEndpoint"), R"(
258 id 0x220109/0x40000400 0x2
259 otherEndpoint 0x8222143/0x1000400 0x2
260 associatedEntity 0x8222143/0x1000400 0x2
261 handleAssociatedEntity 0x20001/0x400 0x8
262 handleOtherEndpoint 0x20001/0x400 0x8
263 connectedTo 0x8222141/0x400 0x2
264 otherEndConnectedTo 0x8222141/0x400 0x2
265 handleConnectedTo 0x20001/0x400 0x8
266 handleOtherEndConnectedTo 0x20001/0x400 0x8
0 fwkKey 0x200001/0x400 0x0
)");
  EXPECT_EQ(Support::registered("Fru::RoutedSignalConnectionEndpoint"), R"(
386 numTraces 0x220143/0x1000400 0x2
387 inSignalTraceLen 0x1a20143/0x1000400 0x2
388 outSignalTraceLen 0x1a20143/0x1000400 0x2
)");
  EXPECT_EQ(Support::registered("Fru::Bogon"), "\n258 connectionHack 0x9a20143/0x11000400 0x22\n");
  using Flags = Kiv::KivAttr::AttrFlags;
  EXPECT_EQ(Fru::Bogon::_fwkType()->attr("isNondestructing")->flags(), (Flags{0x2043, 0x1000000}));
  EXPECT_EQ(Fru::Bogon::_fwkType()->attr("kivHasAttrLogInterface")->flags(), (Flags{0x22001, 0x400}));
}

TEST(Registration, OfTheValues) {
  EXPECT_EQ(Support::registered("Fru::SlotIdStatus"), "\n258 slotId 0x220103/0x400 0x2\n");
  EXPECT_FALSE(Fru::SlotIdStatus::_fwkType()->attr("kivHasAttrLogInterface"));
  EXPECT_EQ(Support::registered("Inventory::PciBusNumber"), R"(
2 value 0x22010f/0x400 0x2
3 hash 0x220001/0x40000400 0x0
4 undefined 0x220001/0x40000410 0x0
)");
  EXPECT_THAT(Support::registered("Inventory::PciAddress"),
              testing::EndsWith("5 function 0x220109/0x40000400 0x2\n6 stringValue 0x20001/0x400 0x8\n"));
  EXPECT_THAT(Support::registered("Inventory::NonTransparentDeviceType"),
              testing::EndsWith("5 ntdFe3200 0x20001/0x40200400 0x0\n"));
}

} // namespace
