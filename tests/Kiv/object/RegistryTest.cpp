// Type records, and the order in which a module announces them.
#include <Fru/PciTypes.h>
#include <Kiv/object/Module.h>
#include <tests/Kiv/object/Spy.h>

namespace {

// Checks what can be asked of the type records: making entities and singletons by type, looking up
// attribute ids and names, and announcing a module's types to a receiver. The last test drives a
// module with Transcript as the global receiver, which turns the calls it gets into one string, so
// that their order and nesting can be compared at once.
TEST(Registry, AnEntityIsMadeByTypeNameOnlyIfItsTypeAllowsIt) {
  EXPECT_TRUE(Kiv::dynamicCast<Zoo::Keeper>(Kiv::Entity::newEntity("Zoo::Keeper", "kim")));
  EXPECT_RAISES(Kiv::Entity::newEntity("Zoo::Unicorn", "u"), Kiv::UnknownTypeException, "Zoo::Unicorn");
  EXPECT_RAISES(Kiv::Entity::newEntity("Zoo::Gate", "g"), Kiv::TypeException, "Zoo::Gate");
}

TEST(Registry, ASingletonIsMadeOnce) {
  // Must come before the singleton is made, and asking must not make it.
  EXPECT_FALSE(Kiv::Entity::singletonExists("Zoo::Keeper"));
  auto const keeper = Kiv::Entity::singleton<Zoo::Keeper>();
  EXPECT_EQ(Kiv::Entity::singletonExists("Zoo::Keeper"), keeper);
  EXPECT_EQ(Kiv::Entity::singleton<Zoo::Keeper>(), keeper);
}

TEST(Registry, IdsFollowFromOrderAndDepth) {
  struct Case {
    char const* type;
    char const* attr;
    Kiv::AttributeId id;
  };
  for (auto const& [type, attr, id] : {
           // The numbers are fixed here, so an attribute added ahead of one of these moves its id
           // and fails the case. Lion's age comes from Animal and has 260; its own roars has 387.
           Case{"Zoo::Meal", "grams", 3}, Case{"Zoo::Diet", "anything", 5}, Case{"Zoo::Park::Season", "winter", 1},
           Case{"Zoo::Bucket", "level", 131}, Case{"Zoo::Warden", "park", 131}, Case{"Zoo::Lion", "age", 260},
           Case{"Zoo::Lion", "roars", 387}, Case{"Zoo::Lion", "isNondestructing", 6},
           Case{"Zoo::Shop", "sales", 262},    // After the mascot's three parameters.
           Case{"Zoo::Park", "line", 271},     // After its metadata.
           Case{"Zoo::Park", "writeTill", 277} // After a procedure that is not registered.
       }) {
    EXPECT_EQ(Kiv::KivType::typeNode(type)->attr(attr)->id(), id) << type << " " << attr;
  }
  auto const park = Zoo::parkFactory("park");
  EXPECT_EQ(park->attributeString(271), "line");
  // An id that names no attribute, here the one just below line, gives a word and not an
  // exception.
  EXPECT_EQ(park->attributeString(270), "unknown");
  EXPECT_THAT(Zoo::Animal::_fwkType()->derivedTypes(), testing::ElementsAre(Zoo::Lion::_fwkType()));
}

struct Transcript : Kiv::IntrospectionReactor::Receiver {
  void handleNameSpace(std::string_view name) override { text.append(name) += "{"; }
  void handleType(Kiv::KivType const& type, Kiv::KivType const*) override { text.append(type.name()) += "{"; }
  void defNoninstantiatingAttr(Kiv::KivType const&, Kiv::KivAttr const& attr) override {
    text.append(attr.name()) += " ";
  }
  // Leaves the parenthesis open until handleAttrContextExit, so a missing or misplaced exit shows
  // in the text.
  void handleAttr(Kiv::KivAttr const& attr) override { text.append("(").append(attr.name()); }
  void handleAttrContextExit() override { text += ")"; }
  void handleScopeExit() override { text += "}"; }

  std::string text;
};

TEST(Registry, AModuleAnnouncesItselfOnceAndOnlyWhileIntrospectionIsActive) {
  Kiv::TypeSpec const* const types[] = {&Zoo::Shop::kivSpec, &Zoo::Gate::kivSpec, &Inventory::PciId::kivSpec};
  Kiv::Module module(types);
  auto const transcript = Kiv::make<Transcript>();
  Kiv::IntrospectionReactor::global()->receiverIs(transcript);

  transcript->enabledIs(false);
  module.registerTypes();
  // A call made while the receiver is disabled must not use up the one announcement.
  EXPECT_FALSE(module.registered());

  transcript->enabledIs(true);
  module.registerTypes();
  module.registerTypes();
  // Two calls leave one copy. Shop and Gate share one Zoo scope, and Gate is announced although
  // newEntity refuses to make it.
  EXPECT_EQ(transcript->text,
            "Zoo{"
            "Shop{(name)(parent)(fullName)isNondestructing kivHasAttrLogInterface (mascot)sales fwkKey }"
            "Gate{(name)(parent)(fullName)isNondestructing kivHasAttrLogInterface id locked fwkKey }"
            "}Inventory{PciId{vendor device }}");
}

} // namespace
