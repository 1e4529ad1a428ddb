// What is particular to the inventory's declarations.
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>
#include <tests/support/StoreWatcher.h>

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

TEST(InventoryModel, RegistersTheTraitsOfEachKindOfAttribute) {
  std::pair<char const*, char const*> const tables[] = {
      {"Inventory::Requirement", R"(
0 none 0x20001/0x40200400 0x0
1 optional 0x20001/0x40200400 0x0
2 required 0x20001/0x40200400 0x0
)"},
      {"Inventory::FruBase", R"(
386 kvn 0x222143/0x1000400 0x2
387 deviation 0x1a22143/0x1000400 0x2
388 component 0x8222143/0x11000400 0x2
389 managingCellId 0x222143/0x1000400 0x2
390 sliceId 0x222143/0x1000400 0x2
391 valid 0x222143/0x1000400 0x2
392 generationId 0x222143/0x1000400 0x2
)"},
      {"Inventory::SlotId", R"(
2 value 0x220109/0x40000400 0x2
3 min 0x220001/0x40000410 0x0
4 max 0x220001/0x40000410 0x0
5 hash 0x220001/0x40000400 0x0
)"},
      {"Inventory::SlotDesc", R"(
258 id 0x220109/0x40000400 0x2
259 slotType 0x222143/0x1000400 0x2
260 label 0x222143/0x1000400 0x2
261 description 0x222143/0x1000400 0x2
262 orientation 0x222143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::SystemSlotBogon", R"(
258 slotDescHack 0x9a20143/0x11000400 0x22
)"},
      {"Inventory::DDCollectionMember", R"(
386 collection 0x220109/0x40000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::DependentStackPosition", R"(
2 value 0x220109/0x40000400 0x2
3 invalid 0x220001/0x40000410 0x0
4 max 0x220001/0x40000410 0x0
)"},
      {"Inventory::DependentSet", R"(
258 key 0x220109/0x40000400 0x2
259 provider 0x8220143/0x1000400 0x2
261 dependent 0xda20143/0x1000400 0x2
262 stackPosition 0x1a20143/0x1000400 0x2
263 singletonDependent 0x9a20143/0x11000400 0x22
264 collAttrDependent 0x9a20143/0x11000400 0x22
265 collDependent 0x9a20143/0x11000400 0x22
266 doDeleteDependents 0x20001/0x400 0x8
267 doDeleteSingletonAttr 0x20001/0x400 0x8
268 doDeleteCollectionItem 0x20001/0x400 0x8
269 doDeleteCollectionAttr 0x20001/0x400 0x8
270 doAddDependentSingleton 0x20001/0x400 0x8
271 doAddDependentCollection 0x20001/0x400 0x8
272 doAddDependentCollectionItem 0x20001/0x400 0x8
273 doAddDependentCollectionItemAutoRepr 0x20001/0x400 0x8
274 doDelete 0x20001/0x400 0x8
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Inventory::DependentDir", R"(
258 dependentSet 0x9a20143/0x11000400 0x22
259 dependentSetMap 0x9a20143/0x1000400 0x2
260 nextKeyStore 0x220143/0x1000400 0x2
261 nextKey 0x20001/0x400 0x0
262 inventoryEntity 0x8220103/0x400 0x2
263 dependentSetFind 0x8020001/0x400 0x0
)"},
  };
  for (auto const& [type, table] : tables) EXPECT_EQ(Support::registered(type), table) << type;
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

TEST(DependentDir, TheEntityThatASearchStartsFromIsToldToTheDirAsItComesAndGoes) {
  auto const dir = dependentDirFactory("dependent");
  auto const card = make<FruBase>("card");
  Support::StoreWatcher watcher;
  watcher.watch(*dir);
  dir->inventoryEntityIs(card);
  dir->dependentSetFind();
  using Store = Support::StoreWatcher::Store;
  EXPECT_EQ(watcher.stores(), std::vector<Store>({{dir.ptr(), nullptr, card.ptr()}, {dir.ptr(), card.ptr(), nullptr}}));
}

} // namespace
