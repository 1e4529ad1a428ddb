// What is special to the LED types: defaults, where the brightness bounds hold, and the wrapper.
#include <Fru/Led.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>

namespace {

using Led::LightSetting;

TEST(LightSetting, TheDefaultIsDarkAtFullBrightnessAndIsWhatAnAbsentLedHas) {
  // Nothing named "absent" was put into the set, so led() answers with a default setting instead
  // of failing. The text spells out each attribute, which pins all the defaults at once.
  EXPECT_EQ(valueToStrep(Led::configFactory("config")->ledSetIs("set")->led("absent")),
            "Value('Led::LightSetting', ** {'blue': False, 'green': False, 'red': False, 'yellow': False, "
            "'flashRate': 0.0, 'rampRate': 0.0, 'maxBright': 100, 'minBright': 0, 'vorlaStatus': 'vorlaStatusOff'})");
  EXPECT_EQ(valueToStrep(Hardware::Led::LedCapability()), "False");
}

TEST(LightSetting, TheBrightnessBoundsHoldInTheParserAndInReflectionButNotInTheLog) {
  // The parser is tried below the range with minBright and reflection above it with maxBright,
  // each by the nearest value outside 0 to 100.
  EXPECT_RAISES(Kiv::strepToValue<LightSetting>("Value('Led::LightSetting', ** {'minBright': -1})"),
                Kiv::RangeException, "LightSetting::minBright < 0 or > 100 not allowed");
  EXPECT_RAISES(Kiv::box(LightSetting())->set("maxBright", S16{101}), Kiv::RangeException,
                "LightSetting::maxBright < 0 or > 100 not allowed");

  LightSetting glaring;
  // The setter stores 150 unchecked. The comparison of whole settings below then shows that the
  // log neither clamps nor refuses it on the way to the copy.
  glaring.maxBrightIs(150);
  auto const config = Led::configFactory("config");
  config->ledSetIs("set")->ledIs("status", glaring);
  EXPECT_EQ(Support::MirroredPair().mirror(config)->ledSet("set")->led("status"), glaring);
}

// The setters take any status; the reader in the other process refuses one beyond the scheme, and applies nothing.
TEST(LightSetting, AStatusBeyondTheSchemeEndsTheConnectionAndIsNotApplied) {
  LightSetting beyond;
  // Red is set beside the bad status so that a record applied in part would show: the copy would
  // then differ from a default setting.
  beyond.redIs(true);
  // The known statuses run from 0 to 6, so 7 is the first value beyond them.
  beyond.vorlaStatusIs(Led::VorlaStatus{7});

  auto const config = Led::configFactory("config");
  auto const set = config->ledSetIs("set");
  Support::MirroredPair sets;
  // The copy is taken before the bad setting is stored. The first transfer therefore succeeds, and
  // what settle() meets afterwards is the one bad record.
  auto const setCopy = sets.mirror(config)->ledSet("set");
  set->ledIs("status", beyond);
  EXPECT_ANY_THROW(sets.settle());
  // The error names the attribute and the path of the entity, here the set inside its config, and
  // then the type whose value was refused.
  EXPECT_EQ(sets.proxy->error(), "a record for attribute led of config/set is refused: VorlaStatus");
  EXPECT_FALSE(setCopy->ledHas("status"));

  // The same status is now sent as a plain attribute and not as an entry of a collection. There is
  // no missing entry to look for this time: the copy must still hold the setting it had before. A
  // second pair is needed because the first connection has ended.
  auto const dir = Hardware::Led::ledConfigDirFactory("leds");
  auto const led = dir->ledConfigIs("status", "Fan1");
  Support::MirroredPair leds;
  auto const ledCopy = leds.mirror(dir)->ledConfig("status");
  led->lightSettingIs(beyond);
  EXPECT_ANY_THROW(leds.settle());
  EXPECT_EQ(leds.proxy->error(), "a record for attribute lightSetting of leds/status is refused: VorlaStatus");
  EXPECT_EQ(ledCopy->lightSetting(), LightSetting());
}

TEST(LightSettingWrapper, ItNotifiesAlthoughItIsNoEntity) {
  struct Observer : Led::LightSettingWrapper::NotifieeConst {
    void onLightSetting() override { ++calls; }
    int calls = 0;
  } observer;
  auto const wrapper = Led::lightSettingWrapperFactory();
  observer.notifierIs(wrapper);

  LightSetting red;
  red.redIs(true);
  wrapper->lightSettingIs(red);
  // The second call stores a value equal to the current one and must not notify, which is why one
  // call is counted after two.
  wrapper->lightSettingIs(red);
  EXPECT_EQ(observer.calls, 1);
  EXPECT_FALSE(wrapper->fwkType()->isEntity());
  // Its attribute has id 130, whereas the attributes of the entities Set and Config start at 258
  // in the table below.
  EXPECT_EQ(wrapper->fwkType()->attr("lightSetting")->id(), 130);
}

TEST(LedConfigDir, ATakenNameIsRefusedForAnotherFru) {
  auto const dir = Hardware::Led::ledConfigDirFactory("leds");
  dir->ledConfigIs("status", "Fan1");
  // ledConfigIs returns the entry of that name or makes it, and the fru is fixed when the entry is
  // made. A second call with another fru can therefore not be met by the existing entry, and it
  // raises instead of changing or replacing it.
  EXPECT_RAISES(dir->ledConfigIs("status", "Fan2"), Kiv::NameInUseException,
                "attribute _fru has a different value of 'Fan2' than the current value of 'Fan1' not allowed");
}

TEST(Led, EachTypeRegistersItsAttributesUnderTheirIdsWithWhatTheyMayDo) {
  // Each table begins with a line break because the expected text has one before its first row.
  // For the enum VorlaStatus the first column is the value itself, so a status inserted in the
  // middle would shift the numbers that other processes read.
  struct {
    char const* type;
    char const* attributes;
  } const cases[] = {
      {"Led::VorlaStatus", R"(
0 vorlaStatusOff 0x20001/0x40200400 0x0
1 vorlaStatusGood 0x20001/0x40200400 0x0
2 vorlaStatusWarning 0x20001/0x40200400 0x0
3 vorlaStatusBad 0x20001/0x40200400 0x0
4 vorlaStatusInactive 0x20001/0x40200400 0x0
5 vorlaStatusUnknown 0x20001/0x40200400 0x0
6 vorlaStatusBeacon 0x20001/0x40200400 0x0
)"},
      {"Led::LightSetting", R"(
2 blue 0x220103/0x400 0x2
3 green 0x220103/0x400 0x2
4 red 0x220103/0x400 0x2
5 yellow 0x220103/0x400 0x2
6 flashRate 0x220103/0x400 0x2
7 rampRate 0x220103/0x400 0x2
8 maxBright 0x220103/0x400 0x2
9 minBright 0x220103/0x400 0x2
10 vorlaStatus 0x220103/0x400 0x2
)"},
      // It notifies, but nothing carries it to another process.
      {"Led::LightSettingWrapper", "\n130 lightSetting 0x220143/0x400 0x2\n"},
      {"Led::Set", R"(
258 priority 0x220143/0x1000400 0x2
259 led 0x1a20143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Led::Config", "\n258 ledSet 0x9a20143/0x11000400 0x22\n"},
      {"Hardware::Led::LedCapability", "\n2 blue 0x220103/0x400 0x2\n"},
      // `fru` is fixed by the constructor: no setter, no hook, not logged.
      {"Hardware::Led::LedConfig", R"(
258 lightSetting 0x220143/0x1000400 0x2
259 fru 0x220109/0x40000400 0x2
260 ledCapability 0x220143/0x1000400 0x2
0 fwkKey 0x200001/0x400 0x0
)"},
      {"Hardware::Led::LedConfigDir", "\n258 ledConfig 0x9a20143/0x11000400 0x22\n"},
      {"Hardware::Led::LedSystemConfigDir", "\n258 leds 0x9a20143/0x11000400 0x22\n"},
  };
  for (auto const& [type, attributes] : cases) EXPECT_EQ(Support::registered(type), attributes) << type;
}

} // namespace
