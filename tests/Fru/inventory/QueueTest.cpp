// The indexes of a dependent set's queue, which both ends of a connection must work out alike.
#include <Fru/Inventory.h>
#include <tests/support/Raises.h>

#include <sstream>

using namespace Inventory;
using namespace Kiv;

namespace {

constexpr U32 top = 4294967295;

/// Steps: `+` appends, `<` takes the head, `=i` puts at an index, `-i` removes one, `*` removes all, and `m h n`
/// overwrites the head index and the next index. Negative numbers count back from 2^32.
DependentSet::Ptr after(std::string const& script) {
  auto set = make<DependentSet>(0U);
  std::istringstream steps(script);
  // The iterator reads one number as it is made and no further, and the cast wraps negative ones:
  // `-2` becomes 4294967294.
  auto const number = [&] { return static_cast<U32>(*std::istream_iterator<S64>(steps)); };
  // Extraction skips blanks, so in `-1 -0` each minus is taken as a step and the digit after it as
  // that step's index.
  for (char step = 0; steps >> step;) {
    auto const record = make<DependentBase>("record", "", "");
    if (step == '+') set->dependentEnq(record);
    if (step == '<') set->dependentDeq();
    if (step == '=') set->dependentIs(number(), record);
    if (step == '-') set->dependentDel(number());
    if (step == '*') set->dependentDelAll();
    // A braced list is evaluated from left to right, so the head index is read before the next
    // index.
    if (step == 'm') set->dependentMetadataIs({number(), number()});
  }
  return set;
}

// Keeps the set's own order, which starts at the head: indexes reached after a wrap come behind
// the highest one, as in 5, top, 0, 1.
std::vector<U32> indexes(DependentSet const& set) {
  std::vector<U32> found;
  for (auto const& entry : set.dependentIterator()) found.push_back(entry.first);
  return found;
}

TEST(DependentQueue, FollowsTheIndexRules) {
  struct {
    char const* script;
    std::vector<U32> indexes;
    U32 head, next;
  } const cases[] = {
      {"+++", {0, 1, 2}, 0, 3},
      {"++<", {1}, 1, 2},
      {"<", {}, 0, 0},
      {"+++ -1", {0, 2}, 0, 3},
      {"+++ -2 +", {0, 1, 2}, 0, 3},
      {"+++ -1 -2", {0}, 0, 1},
      {"+++ -1 -0", {2}, 2, 3},
      {"+++ -2 -1 -0", {}, 1, 1},
      {"+++ *", {}, 3, 3},
      {"=5 +", {5, 6}, 5, 7},
      {"=5 =9 =7 =2", {2, 5, 7, 9}, 2, 10},
      {"+++ * =1", {1}, 1, 3},
      {"+++ * =1 +", {1, 3}, 1, 4},
      {"++ m 0 10 +", {0, 1, 10}, 0, 11},
      {"=5 m 5 2 +", {5, 6}, 5, 7},
      {"=1 =-2 +", {1, top - 1, top}, 1, 0},
      {"=5 =-1 ++", {5, top, 0, 1}, 5, 2},
      {"=5 =-1 ++ -0", {5, top, 1}, 5, 2},
      {"=5 =-1 + =2", {2, 5, top, 0}, 2, 1},
      {"=5 =-1 ++ *", {}, 2, 2},
  };
  for (auto const& [script, expected, head, next] : cases) {
    // Removing the last entry takes the next index back over gaps: `+++ -1 -2` leaves only 0, so
    // the next is 1, not 2. Removing all instead moves the head up to the next index: `+++ *`
    // gives 3 and 3.
    auto const set = after(script);
    EXPECT_EQ(indexes(*set), expected) << script;
    EXPECT_EQ(set->dependentMetadata().headIndex(), head) << script;
    EXPECT_EQ(set->dependentMetadata().nextIndex(), next) << script;
  }
}

TEST(DependentQueue, RefusesAnEntryRatherThanCatchUpWithItsHead) {
  for (char const* script : {"+ =-2", "=1 =-1", "+ =-1"}) {
    // One more entry would bring the next index round to the head, which is how an empty queue
    // looks. With `=1 =-1` the next index is 0, and an append there would make it 1, the head.
    auto const set = after(script);
    auto const head = set->dependentIterator().value();
    EXPECT_RAISES(set->dependentEnq(nullptr), RangeException, "linkqueue index space full") << script;
    EXPECT_EQ(set->dependentCount(), 2U) << script;
    EXPECT_EQ(set->dependentIterator().value(), head) << script;
  }
}

TEST(DependentQueue, AnnouncesEachChangedIndexAndEveryOverwritingOfItsIndexes) {
  struct Observer : DependentSet::NotifieeConst {
    void onDependent(U32 index) override { heard += format("%u ", index); }
    void onDependentMetadata() override { heard += "m "; }
    std::string heard;
  };
  auto const set = after("+++");
  auto const observer = make<Observer>();
  observer->notifierIs(set);

  // Nothing is heard of these three: the first writes the value already there, the others concern
  // an index that has no entry.
  set->dependentIs(1, set->dependent(1));
  set->dependentIs(7, nullptr);
  set->dependentDel(7);
  EXPECT_EQ(observer->heard, "");
  set->dependentIs(1, set->dependent(0));
  // Null at an index removes its entry, and the next index falls back to 2. The append that
  // follows therefore announces 2 again, and its null counts as an entry, which the removal of all
  // announces too.
  set->dependentIs(2, nullptr);
  set->dependentEnq(nullptr);
  set->dependentMetadataIs(set->dependentMetadata());
  set->dependentDelAll();
  EXPECT_EQ(observer->heard, "1 2 2 m 0 1 2 ");
}

} // namespace
