// What is particular to the inventory's declarations.
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <tests/support/Raises.h>

using namespace Inventory;
using namespace Kiv;

namespace {

/// The attributes that a type registers itself, in order; the id is given where it does not follow on.
std::string ownAttrs(std::string const& typeName) {
  KivType const* type = KivType::typeNode("Inventory::" + typeName);
  std::string list;
  AttributeId next = -1;
  for (KivAttr const* attr : type->spec().attrs) {
    if (!attr->spec().registered || attr->spec().owner != &type->spec()) continue;
    if (attr->id() != next) list += format("%d:", attr->id());
    list.append(attr->name()).append(" ");
    next = attr->id() + 1;
  }
  return list;
}

TEST(InventoryModel, HasTheIdsThatPeersKnow) {
  std::pair<char const*, char const*> const types[] = {
      {"Requirement", "0:none optional required "},
      {"ComponentBase", "258:description modelName vendorType hardwareRev firmwareRev serialNum mfgName mfgDate api "
                        "requirement uNum "},
      {"FruBase", "386:kvn deviation component managingCellId sliceId valid generationId "},
      {"SlotId", "2:value min max hash "},
      {"SlotDesc", "258:id slotType label description orientation 0:fwkKey "},
      {"SystemSlotBogon", "258:slotDescHack "},
      {"DependentBase", "258:parentEntity attrName "},
      {"DDSingletonMember", "0:fwkKey "},
      {"DDCollectionMember", "386:collection 0:fwkKey "},
      {"DDCollectionAttrMember", "386:collection 0:fwkKey "},
      {"DependentStackPosition", "2:value invalid max "},
      {"DependentSet", "258:key provider 261:dependent stackPosition singletonDependent collAttrDependent "
                       "collDependent doDeleteDependents doDeleteSingletonAttr doDeleteCollectionItem "
                       "doDeleteCollectionAttr doAddDependentSingleton doAddDependentCollection "
                       "doAddDependentCollectionItem doAddDependentCollectionItemAutoRepr doDelete 0:fwkKey "},
      {"DependentDir", "258:dependentSet dependentSetMap nextKeyStore nextKey inventoryEntity dependentSetFind "},
  };
  for (auto const& [type, attrs] : types) EXPECT_EQ(ownAttrs(type), attrs) << type;
}

TEST(InventoryModel, ANewComponentIsRequiredAndUnnumbered) {
  auto const fru = make<FruBase>("card");
  EXPECT_EQ(fru->requirement(), Inventory::required);
  EXPECT_EQ(fru->uNum(), 65535);
}

TEST(InventoryModel, AFrusComponentsAreReplacedWhenAskedForWithOtherValues) {
  auto const fru = make<FruBase>("card");
  Dir::Ptr const first = fru->componentIs("component", nullptr);
  EXPECT_EQ(fru->componentIs("component", nullptr), first);
  Dir::Ptr const second = fru->componentIs("component", globalDir());
  EXPECT_NE(second, first);
  EXPECT_FALSE(first->parent());
  EXPECT_EQ(second->parent(), fru);
}

template <class Value>
void expectRange(S64 min, S64 max, char const* message) {
  EXPECT_EQ(Value().value(), min);
  for (S64 const number : {min, max}) {
    EXPECT_EQ(valueToStrep(strepToValue<Value>(valueToStrep(number))), valueToStrep(number));
  }
  for (S64 const number : {min - 1, min - 2, max + 1, S64{1} << 40}) {
    EXPECT_RAISES(strepToValue<Value>(valueToStrep(number)), RangeException, message) << number;
  }
}

TEST(InventoryModel, SlotIdsAndStackPositionsAreReadOnlyWithinTheirLimits) {
  expectRange<SlotId>(1, 1024, "SlotId::value < SlotId::min or > SlotId::max not allowed");
  expectRange<DependentStackPosition>(-1, 4294967295,
                                      "DependentStackPosition::value < DependentStackPosition::invalid or > "
                                      "DependentStackPosition::max not allowed");
}

TEST(DependentDir, HandsOutKeysEvenWhenReadOnly) {
  auto const dir = dependentDirFactory("dependent");
  dir->nextKeyStoreIs(4294967295);
  auto const readOnly = box(dir, true);
  for (U32 const key : {4294967295U, 0U, 1U}) EXPECT_EQ(readOnly->get<U32>("nextKey"), key);
}

TEST(DependentDir, FindsTheNearestSetOnceForEachQuestion) {
  auto const dir = dependentDirFactory("dependent");
  auto const fru = make<FruBase>("card");
  Dir::Ptr const chip = fru->componentIs("component", nullptr)->subdirIs("chip");
  auto const find = [&](Entity::Ptr const& entity) {
    dir->inventoryEntityIs(entity);
    return dir->dependentSetFind();
  };

  EXPECT_FALSE(find(chip));
  EXPECT_FALSE(dir->inventoryEntity());
  dir->dependentSetMapIs(fru, dir->dependentSetIs(1));
  EXPECT_EQ(find(chip), dir->dependentSet(1));
  dir->dependentSetMapIs(chip, dir->dependentSetIs(2));
  EXPECT_EQ(find(chip), dir->dependentSet(2));
  EXPECT_EQ(find(chip->parent()), dir->dependentSet(1));
  EXPECT_FALSE(dir->dependentSetFind());
}

} // namespace
