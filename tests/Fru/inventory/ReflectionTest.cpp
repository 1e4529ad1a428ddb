// The dependent types as agents that know them only by name reach them.
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <tests/support/Raises.h>
#include <tests/support/Reflective.h>

using namespace Inventory;
using namespace Kiv;
using Op = GenericIf::AttributeOp;

namespace {

using Support::apply;
using Support::text;

/// The kind of the exception and its text, or what the operation gave.
std::string outcome(auto action) try { return "gave " + text(action()); } catch (Exception const& error) {
  // The text starts with what is at fault, such as `type: ` or `index: `, which tells the expected
  // refusals apart from each other and from `gave `.
  return Support::refusalOf(error);
}

// Every case goes to the same set and directory, so a refusal that left something behind would
// show in the counts at the end.
TEST(DependentReflection, EachRefusalNamesWhatIsAtFaultAndChangesNothing) {
  auto const dir = dependentDirFactory("dependent");
  auto const set = dir->dependentSetIs(7);
  auto const record = set->singletonDependentIs("/a/x", "/a", "x");
  auto const setIf = box(set);
  auto const dirIf = box(dir);
  auto const name = box(Name("n"));
  // A complete list for `collDependent`. With the const box it makes sure that only the constness
  // can be the reason for the refusal.
  auto const member = argumentList("n", "p", "a", "c");
  struct {
    GenericIf::Ptr subject;
    char const* attr;
    // Methods are called by a read, with their arguments in `index`; a write to one is refused as
    // `op`. Attributes take the key of a read in `index`, while a new member's constructor
    // arguments come in `value`.
    U32 code;
    GenericIf::Ptr index, value;
    char const* expected;
  } const cases[] = {
      {box(set, true), "collDependent", Op::write, {}, member, "const: attempting to modify a const instance"},
      {setIf, "doDeleteDependents", Op::write, {}, {}, "op: doDeleteDependents"},
      {setIf, "doDeleteDependents", Op::read, {}, {}, "type: Kiv::GenericIf::List_"},
      {setIf, "doDeleteDependents", Op::read, argumentList(U32{1}), {}, "surplus: doDeleteDependents"},
      {setIf, "doAddDependentSingleton", Op::read, argumentList(set, nullptr), {}, "type: attrName"},
      {setIf, "doAddDependentSingleton", Op::read, argumentList(set, "x", "y"), {}, "surplus: doAddDependentSingleton"},
      {setIf, "doDeleteCollectionItem", Op::read, argumentList(setIf, set, nullptr, "k"), {}, "type: collectionName"},
      {setIf, "doDeleteCollectionItem", Op::read, argumentList(setIf, set, "c", nullptr), {}, "type: key"},
      {setIf, "singletonDependent", Op::write, name, argumentList("n", "p", "a"), "index: singletonDependent"},
      {setIf, "singletonDependent", Op::write, {}, argumentList("n", "p", "a", "x"), "surplus: singletonDependent"},
      {setIf, "collDependent", Op::write, {}, argumentList("n", nullptr, "a", "c"), "type: parentEntity"},
      {setIf, "key", Op::write, {}, box(U32{1}), "op: key"},
      {setIf, "key", Op::read, box(U32{1}), {}, "index: key"},
      {setIf, "dependent", Op::read, {}, {}, "type: kiv_index"},
      {setIf, "collDependent", Op::read, {}, {}, "type: name"},
      {setIf, "stackPosition", Op::write, box(record), {}, "type: stackPosition"},
      {dirIf, "dependentSet", Op::read, {}, {}, "type: key"},
      {dirIf, "dependentSet", Op::write, {}, argumentList(nullptr), "type: key"},
      {dirIf, "dependentSet", Op::write, {}, argumentList(U32{1}, U32{2}), "surplus: dependentSet"},
      {dirIf, "nextKeyStore", Op::write, {}, {}, "type: nextKeyStore"},
      {dirIf, "nextKey", Op::read, name, {}, "index: nextKey"},
  };
  for (auto const& c : cases) {
    // The braces of a lambda keep the call inside `outcome`, whose handler turns the exception
    // into text; evaluated as an argument, it would throw before `outcome` began.
    EXPECT_EQ(outcome([&] { return apply(c.subject, c.attr, c.code, c.index, c.value); }), c.expected)
        << c.attr << " " << c.code;
  }
  // The one member is the singleton recorded at the start.
  EXPECT_EQ(set->singletonDependentCount() + set->collDependentCount() + set->dependentCount(), 1U);
  EXPECT_EQ(dir->dependentSetCount(), 1U);
}

// The cases run in order on shared objects, and the order matters for `nextKey`: each read takes a
// key, so the same read gives 0 and then 1.
TEST(DependentReflection, ReadsAnswerForWhatIsAbsentToo) {
  auto const dir = dependentDirFactory("dependent");
  auto const set = dir->dependentSetIs(7);
  auto const record = set->singletonDependentIs("/a/x", "/a", "x");
  auto const setIf = box(set);
  // Taking a key changes the directory's counter, yet it is allowed through a box that refuses
  // writes.
  auto const readOnly = box(dir, true);
  struct {
    GenericIf::Ptr subject;
    char const* attr;
    U32 code;
    GenericIf::Ptr index;
    char const* expected;
  } const cases[] = {
      {setIf, "stackPosition", Op::read, box(record), "gave -1"},
      {setIf, "stackPosition", Op::has, box(record), "gave False"},
      {setIf, "dependent", Op::dequeue, {}, "gave null"},
      {setIf, "dependent", Op::count, {}, "gave 0"},
      {box(dir), "dependentSetMap", Op::read, {}, "gave null"},
      {readOnly, "nextKey", Op::read, {}, "gave 0"},
      {readOnly, "nextKey", Op::read, {}, "gave 1"},
      {box(DependentStackPosition()), "max", Op::read, {}, "gave 4294967295"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(outcome([&] { return apply(c.subject, c.attr, c.code, c.index); }), c.expected) << c.attr;
  }
  // Two reads through the read-only box have moved the stored counter from 0 to 2.
  EXPECT_EQ(dir->nextKeyStore(), 2U);
  EXPECT_TRUE(unbox<bool>(box(DependentStackPosition())->attributeOp({0, Op::isDefault}, nullptr, nullptr)));
  // A comparison needs an operand; with null in its place the refusal names the argument, not an
  // attribute.
  EXPECT_RAISES(box(DependentStackPosition())->attributeOp({0, Op::equal}, nullptr, nullptr), TypeException,
                "kivOpArg");
  // An attribute asked for by number has no name to report, so the refusal names the type instead.
  EXPECT_EQ(outcome([&] { return setIf->attribute(260); }), "attr: DependentSet");
}

} // namespace
