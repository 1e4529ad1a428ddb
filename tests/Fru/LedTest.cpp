// What is special to the LED types: defaults, where the brightness bounds hold, and the wrapper.
#include <Fru/Led.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>

namespace {

using Led::LightSetting;

TEST(LightSetting, TheDefaultIsDarkAtFullBrightnessAndIsWhatAnAbsentLedHas) {
  EXPECT_EQ(valueToStrep(Led::configFactory("config")->ledSetIs("set")->led("absent")),
            "Value('Led::LightSetting', ** {'blue': False, 'green': False, 'red': False, 'yellow': False, "
            "'flashRate': 0.0, 'rampRate': 0.0, 'maxBright': 100, 'minBright': 0, 'vorlaStatus': 'vorlaStatusOff'})");
  EXPECT_EQ(valueToStrep(Hardware::Led::LedCapability()), "False");
}

TEST(LightSetting, TheBrightnessBoundsHoldInTheParserAndInReflectionButNotInTheLog) {
  EXPECT_RAISES(Kiv::strepToValue<LightSetting>("Value('Led::LightSetting', ** {'minBright': -1})"),
                Kiv::RangeException, "LightSetting::minBright < 0 or > 100 not allowed");
  EXPECT_RAISES(Kiv::box(LightSetting())->set("maxBright", S16{101}), Kiv::RangeException,
                "LightSetting::maxBright < 0 or > 100 not allowed");

  LightSetting glaring;
  glaring.maxBrightIs(150);
  auto const config = Led::configFactory("config");
  config->ledSetIs("set")->ledIs("status", glaring);
  EXPECT_EQ(Support::MirroredPair().mirror(config)->ledSet("set")->led("status"), glaring);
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
  wrapper->lightSettingIs(red);
  EXPECT_EQ(observer.calls, 1);
  EXPECT_FALSE(wrapper->fwkType()->isEntity());
  EXPECT_EQ(wrapper->fwkType()->attr("lightSetting")->id(), 130);
}

TEST(LedConfigDir, ATakenNameIsRefusedForAnotherFru) {
  auto const dir = Hardware::Led::ledConfigDirFactory("leds");
  dir->ledConfigIs("status", "Fan1");
  EXPECT_RAISES(dir->ledConfigIs("status", "Fan2"), Kiv::NameInUseException,
                "attribute _fru has a different value of 'Fan2' than the current value of 'Fan1' not allowed");
}

} // namespace
