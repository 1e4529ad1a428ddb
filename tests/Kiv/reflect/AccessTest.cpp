// Reading, writing and calling the attributes of objects.
#include <tests/Kiv/reflect/Fixture.h>
#include <tests/Kiv/reflect/Stable.h>
#include <tests/Kiv/reflect/Vet.h>

using namespace Zoo;

namespace {

/// The kind of the exception, and the name that it was given.
std::string refusal(auto action) try {
  // A Kiv::Exception becomes a text of the form "kind: name"; an exception of another type passes
  // through to the test framework.
  action();
  // No expected text in this file reads "accepted", so an action that should have been refused
  // shows up as a plain mismatch.
  return "accepted";
} catch (Kiv::Exception const& error) {
  return Support::refusalOf(error);
}

} // namespace

TEST_F(Reflection, WritesGoThroughTheSetterAndReadsThroughTheGetter) {
  // Writing a plain attribute hands back a null interface; a write that makes a child returns the
  // child instead.
  EXPECT_FALSE(catIf->set("keeper", ann));
  EXPECT_EQ(cat->keeper(), ann);
  EXPECT_EQ(cat->greetings(), 1U);
  EXPECT_EQ(catIf->get<Keeper::Ptr>("keeper"), ann);

  catIf->set("keeper", nullptr);
  EXPECT_FALSE(catIf->get("keeper"));

  // The value of hungry follows from the meal: it is true before the 300 gram meal is written and
  // false after it. It has no setter, and the table of refusals below holds a write to it.
  EXPECT_TRUE(catIf->get<bool>("hungry"));
  Meal meal;
  meal.gramsIs(300);
  catIf->set("meal", meal);
  EXPECT_EQ(catIf->get<Meal>("meal"), meal);
  EXPECT_FALSE(catIf->get<bool>("hungry"));

  catIf->set("bell", true);
  // The count stood at 1 after the first keeper. The writes since then, the null keeper and the
  // bell among them, have added two more.
  EXPECT_EQ(catIf->get<U32>("greetings"), 3U);
  EXPECT_EQ(catIf->get<Kiv::Name>("name"), "cat");
}

// The rows also pin down which fault wins when a request has several. A read-only interface
// refuses before the operation code or the attribute is looked at, so code 255 on diet is reported
// as "const". Arguments are matched from left to right before surplus ones are counted: a list of
// grams, an animal and one more value is refused for "by", not for its length.
TEST_F(Reflection, EachRefusalNamesWhatIsAtFault) {
  auto const one = box(U32{1});
  auto const shopIf = box(shopFactory("shop", "mascot", plants, nullptr));
  auto const wardenIf = box(wardenFactory("warden", park, cat));
  struct {
    GenericIf::Ptr subject;
    char const* attr;
    // A plain number, so that a row can pass a code such as 255 beside the named operations.
    U32 code;
    // Empty braces give a null interface, which means "not given". That is a different refusal
    // from a wrong type: age without a value gives "type: age", while box(1) holds a signed number
    // and gives "type: age needs U32, not S32".
    GenericIf::Ptr index, value;
    // The kind of the exception comes before the colon, and after it the text that the exception
    // carries, which is mostly the attribute, the argument or the type at fault.
    char const* expected;
  } const cases[] = {
      {box(cat, true), "age", Op::write, {}, one, "const: attempting to modify a const instance"},
      {box(cat, true), "diet", 255, one, {}, "const: attempting to modify a const instance"},
      {catIf, "wings", Op::read, {}, {}, "attr: Animal"},
      {catIf, "age", Op::count, one, {}, "index: age"},
      {catIf, "age", Op::count, {}, {}, "op: age"},
      {catIf, "age", Op::del, {}, {}, "op: age"},
      {catIf, "age", Op::isDefault, {}, {}, "op: age"},
      {catIf, "age", Op::write, {}, {}, "type: age"},
      {catIf, "age", Op::write, {}, box(1), "type: age needs U32, not S32"},
      {catIf, "keeper", Op::write, {}, parkIf, "type: keeper needs Zoo::Keeper, not Zoo::Park"},
      {catIf, "diet", Op::write, {}, box(plants), "op: diet"},
      {catIf, "hungry", Op::write, {}, box(true), "op: hungry"},
      {catIf, "bell", Op::read, {}, {}, "op: bell"},
      {catIf, "feed", Op::write, {}, {}, "op: feed"},
      {catIf, "feed", Op::read, {}, {}, "type: Kiv::GenericIf::List_"},
      {catIf, "feed", Op::read, one, {}, "type: Kiv::GenericIf::List_"},
      {catIf, "feed", Op::read, argumentList(nullptr, ann), {}, "type: grams"},
      {catIf, "feed", Op::read, argumentList(one), {}, "type: by"},
      {catIf, "feed", Op::read, argumentList(one, cat, one), {}, "type: by needs Zoo::Keeper, not Zoo::Animal"},
      {catIf, "feed", Op::read, argumentList(one, ann, nullptr), {}, "surplus: feed"},
      {parkIf, "gate", Op::read, {}, {}, "type: id"},
      {parkIf, "gate", Op::has, box("1"), {}, "type: gate needs U32, not Kiv::String8"},
      {parkIf, "gate", Op::write, one, argumentList(one), "index: gate"},
      {parkIf, "gate", Op::write, {}, one, "type: Kiv::GenericIf::List_"},
      {parkIf, "gate", Op::write, {}, argumentList(), "type: id"},
      {parkIf, "gate", Op::write, {}, argumentList(one, one), "surplus: gate"},
      {parkIf, "gate", Op::enqueue, {}, {}, "op: gate"},
      {parkIf, "star", Op::del, one, {}, "index: star"},
      {parkIf, "price", Op::write, {}, {}, "type: kiv_index"},
      {parkIf, "price", Op::write, box("tea"), {}, "type: price"},
      {parkIf, "staff", Op::del, {}, {}, "type: name"},
      {parkIf, "staff", Op::write, box("ann"), box(ann), "index: staff"},
      {parkIf, "post", Op::read, {}, {}, "type: kivIndex"},
      {parkIf, "visits", Op::read, {}, {}, "type: kivIndex1"},
      {parkIf, "till", Op::count, {}, {}, "op: till"},
      {parkIf, "till", Op::del, one, {}, "other: Zoo::Park::tillDel"},
      {parkIf, "readTill", Op::read, argumentList(one), {}, "attr: Park"},
      {shopIf, "mascot", Op::del, {}, {}, "op: mascot"},
      {wardenIf, "park", Op::write, {}, {}, "op: park"},
      {Park::_fwkType()->genericIf_(cat.ptr(), false), "season", Op::read, {}, {}, "type: Park"},
  };
  // The same five fields drive all rows, so a new refusal needs a row and no code. The attribute
  // is printed on failure because many rows share an expected text.
  for (auto const& c : cases) {
    EXPECT_EQ(refusal([&] { apply(c.subject, c.attr, c.code, c.index, c.value); }), c.expected) << c.attr;
  }
  // A refused write must leave no trace. The rows above tried to write age, gate, price and staff,
  // and all four still stand at zero.
  EXPECT_EQ(cat->age() + park->gateCount() + park->priceCount() + park->staffCount(), 0U);

  // Attribute 999 is refused for constness and not as unknown, which shows again that constness is
  // tested first.
  EXPECT_EQ(refusal([&] { box(cat, true)->attributeDel(999); }), "const: attempting to modify a const instance");
  // This attribute has an id in the class, yet the interface treats it as unknown to the type.
  EXPECT_EQ(refusal([&] { parkIf->attribute(Park::KivAttrs::lineMetadata.id()); }), "attr: Park");
  // The conversion follows the object's real type: cat is an Animal and no Lion, so its address
  // cannot be asked for as one.
  EXPECT_EQ(refusal([&] { catIf->voidPtrIs(Lion::_fwkType()); }), "type: Animal");
}

// One round of absent, written, walked and removed is run for each kind of collection. The park
// starts empty and each row removes what it wrote, so the rows do not depend on their order.
TEST_F(Reflection, EveryKindOfCollectionIsFilledReadAndEmptied) {
  struct {
    char const* attr;
    // The key finds the member afterwards, while the index is what the write is given. They differ
    // where the write takes its key from the value: gate, animal and cage find it in the argument
    // list, and staff uses the keeper's own name, so their index is empty. For carer, null is
    // itself a valid key and not a missing one.
    GenericIf::Ptr key, index, value;
    // The texts of the member when it is there and when it is not. A collection of numbers answers
    // "0" for an absent key and a collection of references answers "null".
    char const *element, *absent;
  } const cases[] = {
      {"gate", box(U32{7}), {}, argumentList(U32{7}), "Entity('park/gate[7]')", "null"},
      {"animal", box("dog"), {}, argumentList("dog", meat, nullptr), "Entity('park/dog')", "null"},
      {"cage", box(CageNumber(2)), {}, argumentList(CageNumber(2), U32{9}), "Entity('park/cage[2]')", "null"},
      {"price", box("tea"), box("tea"), box(U32{3}), "3", "0"},
      {"staff", box("ann"), {}, box(ann), "Entity('ann')", "null"},
      {"shift", box(U8{1}), box(U8{1}), box(ann), "Entity('ann')", "null"},
      {"rank", catIf, catIf, box(S64{-4}), "-4", "0"},
      {"carer", nullptr, nullptr, box(ann), "Entity('ann')", "null"},
      {"line", box(U32{5}), box(U32{5}), catIf, "Entity('cat')", "null"},
      {"post", box(U8{3}), box(U8{3}), box(ann), "Entity('ann')", "null"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.attr);
    auto const version = [&] { return unbox<U32>(apply(parkIf, c.attr, Op::version)); };
    EXPECT_EQ(text(apply(parkIf, c.attr, Op::read, c.key)), c.absent);
    // Taken after the read above, so that the comparison below spans the write and the checks that
    // follow it.
    U32 const before = version();

    // An attribute with this trait makes its member during the write and returns it; the other
    // collections store what they are given and return null.
    bool const isChild = Park::_fwkType()->attr(c.attr)->is(Kiv::Trait::instantiating);
    EXPECT_EQ(text(apply(parkIf, c.attr, Op::write, c.index, c.value)), isChild ? c.element : "null");
    EXPECT_EQ(text(apply(parkIf, c.attr, Op::read, c.key)), c.element);
    EXPECT_EQ(text(apply(parkIf, c.attr, Op::has, c.key)), "True");
    // Only growth is asked for, since one write may raise the version by more than one.
    EXPECT_GT(version(), before);

    std::vector<std::string> walked;
    for (auto const& [key, element] : parkIf->attributeIterator(parkIf->attributeId(c.attr))) {
      // Keys and elements go into one flat list, so a collection with a second member would give
      // four texts and fail the check for two.
      walked.insert(walked.end(), {text(key), text(element)});
    }
    EXPECT_THAT(walked, testing::ElementsAre(text(c.key), c.element));

    // Read before the removal, so that there is something to compare the removed member with. Both
    // texts are made after the removal and so describe the member in the same state.
    auto const held = apply(parkIf, c.attr, Op::read, c.key);
    auto const removed = apply(parkIf, c.attr, Op::del, c.key);
    EXPECT_EQ(text(removed), text(held));
    EXPECT_EQ(text(apply(parkIf, c.attr, Op::has, c.key)), "False");
    // Removing what is already gone is no error: it answers as a read of an absent key does.
    EXPECT_EQ(text(apply(parkIf, c.attr, Op::del, c.key)), c.absent);
  }
}

TEST_F(Reflection, AQueueIsServedAtBothEnds) {
  EXPECT_FALSE(apply(parkIf, "line", Op::enqueue, nullptr, catIf));
  apply(parkIf, "line", Op::enqueue, nullptr, box(Kiv::make<Lion>("leo", 1)));
  EXPECT_EQ(unbox<U32>(apply(parkIf, "line", Op::count)), 2U);
  // The animal that was queued first comes out first.
  EXPECT_EQ(unbox<Animal::Ptr>(apply(parkIf, "line", Op::dequeue)), cat);
  // The queue holds animals, but the interface that comes out is that of the object's real type.
  EXPECT_EQ(apply(parkIf, "line", Op::dequeue)->type(), Lion::_fwkType());
  // Both animals are out by now, and an empty queue gives null instead of throwing.
  EXPECT_FALSE(apply(parkIf, "line", Op::dequeue));
}

TEST_F(Reflection, ASingleChildIsMadeFromAListAndRemoved) {
  auto const star = parkIf->set("star", argumentList("rex", meat, cat));
  EXPECT_EQ(unbox<Animal::Ptr>(star), park->star());
  EXPECT_EQ(park->star()->mother(), cat);
  // A single child is removed without an index; the table of refusals shows that giving one is an
  // error.
  EXPECT_EQ(text(apply(parkIf, "star", Op::del)), "Entity('rex')");
  EXPECT_FALSE(park->star());

  // The write returns the new bucket's interface, so the second call sets the level of the bucket
  // and not an attribute of the park.
  parkIf->set("bucket", argumentList(U32{8}))->set("level", U32{2});
  EXPECT_EQ(park->bucket()->level(), 2U);
}

TEST_F(Reflection, AKeyedAttributeWithoutStorageReachesItsProcedures) {
  parkIf->set("till", U32{2}, U32{10});
  // Key 5 was not written, and 7 is neither a key nor a value that was: the answer is worked out
  // by the procedure and not looked up.
  EXPECT_EQ(parkIf->get<U32>("till", U32{5}), 7U);
}

// The name fwkKey reaches the key under which the member was made, whatever the member itself
// calls it; a gate calls it id.
TEST_F(Reflection, AMembersKeyIsAttributeZero) { EXPECT_EQ(box(park->gateIs(4))->get<U32>("fwkKey"), 4U); }

TEST_F(Reflection, WhatIsReachedThroughAReadOnlyInterfaceIsReadOnly) {
  // Without a keeper the read below would give a null interface, and asking that for isConst would
  // go through a null pointer.
  cat->keeperIs(ann);
  // The constness comes from the pointer's type here, with no flag passed to box.
  auto const view = box(Animal::PtrConst(cat));
  // Four ways out of the view are tried: a copy, a reference, a value and the result of a
  // procedure. The call of feed itself is allowed on the read-only view.
  for (auto const& reached : {view->clone(), view->get("keeper"), view->get("meal"), view->call("feed", U32{1}, ann)}) {
    EXPECT_TRUE(reached->isConst()) << text(reached);
  }
  EXPECT_FALSE(catIf->get("keeper")->isConst());
  // The warden's interface is writable, yet its park comes out read-only, so constness can also
  // come from the attribute and not just from the interface.
  EXPECT_TRUE(box(wardenFactory("warden", park, cat))->get("park")->isConst());
}

TEST_F(Reflection, ProceduresTakeTheirArgumentsByPosition) {
  EXPECT_EQ(text(catIf->call("feed", U32{20}, ann)), "'20 g from ann'");
  // A null in the keeper's place is a valid argument, unlike a null in the place of the grams,
  // which the table of refusals rejects.
  EXPECT_EQ(text(catIf->call("feed", U32{20}, nullptr)), "'20 g from nobody'");
  // A procedure without a result gives a null interface, so the greeting counted below is the
  // evidence that it ran.
  EXPECT_FALSE(catIf->call("handleKeeper"));
  EXPECT_EQ(cat->greetings(), 1U);
}

TEST_F(Reflection, AnInterfaceIsPassedAsItIsWhereOneIsWanted) {
  auto const vet = box(Kiv::make<Vet>("vet"));
  // The comparison is by identity: the very interface that went in comes out, neither boxed a
  // second time nor copied, and null stays null.
  for (auto const& patient : {catIf, box(U32{1}), GenericIf::Ptr()}) EXPECT_EQ(vet->call("examine", patient), patient);
}

TEST_F(Reflection, OnlyReferencesAreOptional) {
  auto const vet = box(Kiv::make<Vet>("vet"));
  // The reference may be left out altogether, while the dose, a value, has nothing to stand for
  // "none" and is refused below when it is missing.
  EXPECT_FALSE(vet->call("treat", U32{1}));
  EXPECT_TRUE(vet->call("treat", U32{1}, cat)->isConst());
  EXPECT_EQ(refusal([&] { vet->call("treat"); }), "type: dose");
}

TEST_F(Reflection, ARecordHandsOutTheTypesOwnInterfaceClass) {
  auto const leo = Kiv::make<Lion>("leo", 1);
  // Although the pointer is to an Animal, the box and its copy carry the interface class of Lion,
  // so the cast succeeds.
  auto const leoIf = Kiv::dynamicCast<Lion::GenericIf_>(box(Animal::Ptr(leo))->clone());
  ASSERT_TRUE(leoIf);
  EXPECT_EQ(leoIf->obj(), leo.ptr());
  // Asking for a base type is allowed and gives the same address here; the refused request for a
  // Lion in the table test goes the other way.
  EXPECT_EQ(leoIf->voidPtrIs(Kiv::Entity::_fwkType()), leo.ptr());
  EXPECT_EQ(leoIf->attributeString(leoIf->attributeId("age")), "age");

  // Going through the record of Animal gives a view limited to Animal, even over a lion, so the
  // lion's own attribute is unknown there.
  EXPECT_EQ(refusal([&] { Animal::_fwkType()->genericIf_(leo.ptr(), false)->get("roars"); }), "attr: Animal");
  // An object of the wrong type and the text "None" both give an interface that exists but has no
  // object, whereas boxing a null pointer gives no interface at all. Callers must test obj() in
  // the first case and the interface in the second.
  EXPECT_FALSE(Kiv::dynamicCast<Lion::GenericIf_>(Lion::_fwkType()->genericIf_(cat.ptr(), false))->obj());
  EXPECT_FALSE(Kiv::dynamicCast<Lion::GenericIf_>(Lion::_fwkType()->genericIf("None", false))->obj());
  EXPECT_FALSE(box(Animal::Ptr()));
}

TEST_F(Reflection, ATextThatNamesNoEntityGivesAnInterfaceOverNothingThatWritesNull) {
  // The texts with '/cat' can be resolved only while cat is in the global directory.
  Kiv::globalDir()->entityPtrIs(cat);
  auto const outcome = [](char const* form) -> std::string {
    try {
      auto const made = Keeper::_fwkType()->genericIf(form, false);
      // An interface without an object is told apart from one with an object before its text is
      // made.
      return made && !Kiv::dynamicCast<Keeper::GenericIf_>(made)->obj() ? "over nothing" : text(made);
    } catch (Kiv::Exception const& error) {
      return Support::refusalOf(error);
    }
  };
  // A well-formed path that leads nowhere is accepted. An entity of the wrong type and a malformed
  // text are errors. Columns count from zero: Entity('/nowhere') takes up columns 0 to 17, so the
  // junk begins at 18.
  std::pair<char const*, char const*> const cases[] = {
      {"Entity('/nowhere')", "over nothing"},
      {"Entity('/cat/deeper')", "over nothing"},
      {"Entity('/cat')", "type: cannot convert Entity('/cat') to Zoo::Keeper"},
      {"Entity('/nowhere'", "other: expected \" )\" at the end"},
      {"Entity('/nowhere') x", "other: junk at column 18 deserializing Entity('/nowhere') x"},
  };
  for (auto const& [form, expected] : cases) EXPECT_THAT(outcome(form), testing::StartsWith(expected)) << form;

  auto const nobody = Keeper::_fwkType()->genericIf("Entity('/nowhere')", false);
  // Both places are filled first, so that the writes below are seen to remove something.
  cat->keeperIs(ann);
  park->shiftIs(1, ann);
  EXPECT_FALSE(catIf->set("keeper", nobody));
  EXPECT_FALSE(cat->keeper());
  // Writing null to a collection of references removes the member under that key instead of
  // storing a null.
  parkIf->set("shift", U8{1}, nobody);
  EXPECT_FALSE(park->shiftHas(1));
  EXPECT_EQ(text(catIf->call("feed", U32{20}, nobody)), "'20 g from nobody'");
  // The directory would otherwise keep cat alive beyond the test, and the fixture's count of live
  // objects would not match.
  Kiv::globalDir()->entryDel("cat");
}

TEST_F(Reflection, AKeyReadFromATextThatNamesNoEntityStandsForNoMemberAndTakesNoWrite) {
  auto const stable = Kiv::make<Stable>("stable");
  auto const stableIf = box(stable);
  // Members are placed under the null key in all four collections, so that a key which is wrongly
  // taken for null would find one of them.
  park->rankIs(nullptr, -1);
  park->carerIs(nullptr, ann);
  stable->stallIs(nullptr);
  stableIf->set("hay", Animal::Ptr(), U32{4});
  // The two texts look alike once read, since neither has an object, but they differ as keys:
  // "None" means the null key and reaches the member stored under it, while a path that leads
  // nowhere reaches nothing.
  auto const none = Animal::_fwkType()->genericIf("None", false);
  auto const nobody = Animal::_fwkType()->genericIf("Entity('/nowhere')", false);
  auto const foundLater = Animal::_fwkType()->genericIf("Entity('/nowhere')", false);
  // Once the interface is given an object, the failed lookup no longer counts: as a key it now
  // finds the rank of cat, which is 2.
  Kiv::dynamicCast<Animal::GenericIf_>(foundLater)->objIs(cat);
  park->rankIs(cat, 2);
  // Under a key that names no member, reading and removing give what they give under one that is absent.
  auto const absent = box(Zoo::animalFactory("absent", Zoo::meat, nullptr));

  struct {
    GenericIf::Ptr subject;
    char const* attr;
    GenericIf::PtrConst key;
    char const* found; ///< Null where the key reaches no member.
  } const cases[] = {
      {parkIf, "rank", none, "-1"},
      {parkIf, "rank", nobody, nullptr},
      {parkIf, "rank", nobody->clone(), nullptr},
      {parkIf, "rank", foundLater, "2"},
      {parkIf, "carer", nobody, nullptr},
      {stableIf, "stall", none, "Entity('stable/stall[None]')"},
      {stableIf, "stall", nobody, nullptr},
      {stableIf, "hay", none, "4"},
      {stableIf, "hay", nobody, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.attr + (": " + text(c.key)) + " " + (c.found ? c.found : "absent"));
    // What an absent key gives depends on the collection, so it is asked for here and not written
    // into the table.
    std::string const asAbsent = text(apply(c.subject, c.attr, Op::read, absent));
    EXPECT_EQ(text(apply(c.subject, c.attr, Op::read, c.key)), c.found ? c.found : asAbsent);
    // The author's procedures that serve an accessor tell nothing of its membership.
    if (c.subject->type()->attr(c.attr)->shape() != Kiv::Shape::accessor) {
      EXPECT_EQ(text(apply(c.subject, c.attr, Op::has, c.key)), c.found ? "True" : "False");
    }
    // Removal is tried just for keys that reach nothing, so the members stay in place for the
    // counts below.
    if (!c.found) {
      EXPECT_EQ(text(apply(c.subject, c.attr, Op::del, c.key)), text(apply(c.subject, c.attr, Op::del, absent)));
    }
  }
  EXPECT_EQ(text(apply(parkIf, "rank", Op::read, nobody)), "0");
  // Two ranks, under null and under cat, one carer and one stall make 4; the removals above took
  // none of them.
  EXPECT_EQ(park->rankCount() + park->carerCount() + stable->stallCount(), 4U);

  // Each write offers something to store. For stall the key travels inside the argument list, and
  // it is refused there just as an index is.
  std::pair<char const*, std::function<void()>> const writes[] = {
      {"rank", [&] { parkIf->set("rank", nobody, S64{5}); }},
      {"carer", [&] { parkIf->set("carer", nobody, ann); }},
      {"stall", [&] { stableIf->set("stall", argumentList(nobody)); }},
      {"hay", [&] { stableIf->set("hay", nobody, U32{5}); }},
  };
  for (auto const& [attr, write] : writes) {
    EXPECT_EQ(refusal(write), "other: " + std::string(attr) + ": the key Entity('/nowhere') names no entity");
  }
  // Writing null removes a reference, and under such a key there is none to remove.
  parkIf->set("carer", nobody, Keeper::Ptr());
  // The members under the null key still hold their first values, so neither the refused writes
  // nor the removal above was taken to mean the null key.
  EXPECT_EQ(park->rank(nullptr), -1);
  EXPECT_EQ(park->carer(nullptr), ann);
  EXPECT_EQ(stableIf->get<U32>("hay", Animal::Ptr()), 4U);
  EXPECT_EQ(park->rankCount() + park->carerCount() + stable->stallCount(), 4U);
}

TEST_F(Reflection, OnlyATypeWithAFactoryIsMadeFromAList) {
  // The flag asks for a read-only interface, but an object newly made from a list comes back
  // writable.
  auto const made = Animal::_fwkType()->genericIf(argumentList("kit", meat, cat).ptr(), true);
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(unbox<Animal::Ptr>(made)->mother(), cat);

  auto const warden = Warden::GenericIf_::genericIfListConstructor(argumentList("w", park, nullptr));
  // The dog arrives after the warden was made, and its place in the diary shows that the warden
  // got this very park and watches it.
  park->animalIs("dog", meat, nullptr);
  EXPECT_EQ(warden->get<Kiv::String8>("diary"), "start animal:dog");

  EXPECT_EQ(refusal([] { Keeper::GenericIf_::genericIfListConstructor(argumentList()); }), "type: name");
  EXPECT_EQ(refusal([] { Keeper::GenericIf_::genericIfListConstructor(argumentList("a", "b")); }), "surplus: Keeper");
  // Gate cannot be made from a list on its own; in these tests gates come into being through their
  // park.
  EXPECT_RAISES(Gate::_fwkType()->genericIf(argumentList(U32{1}).ptr(), false), Kiv::TypeException, "Zoo::Gate");
}

TEST_F(Reflection, AnInterfaceKeepsItsObjectUntilItIsGivenAnother) {
  Kiv::WeakPtr<Bucket> first;
  // The bucket is handed over as a temporary, so the interface is left as its owner.
  auto const bucketIf = Kiv::make<Bucket::GenericIf_>(bucketFactory(1), false);
  // The strong pointer made here ends with the statement; if it were kept in a variable, the
  // bucket would survive the exchange below.
  first = Bucket::Ptr(bucketIf->obj());
  EXPECT_TRUE(first.lock());
  // Taking the second bucket releases the first at once, and reads then go to the second.
  bucketIf->objIs(bucketFactory(2));
  EXPECT_FALSE(first.lock());
  EXPECT_EQ(bucketIf->get<U32>("size"), 2U);
}
