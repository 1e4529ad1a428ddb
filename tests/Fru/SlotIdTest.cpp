// Where the slot id comes from: the environment, or else a file that a private /etc holds.
#include <Fru/Fru.h>
#include <Kiv/Kiv.h>
#include <tests/support/PrivateMounts.h>
#include <tests/support/Raises.h>

namespace {

using Support::writeFile;

constexpr char file[] = "/etc/slotid";

struct SlotId : testing::Test {
  SlotId() {
    // Each source of an id is cleared: the file, the variable, and the id kept in the singleton.
    // The last outlives a test within the process, and 0 makes the next call look again.
    mounts.cover("/etc");
    unsetenv("SLOTID");
    Kiv::Entity::singleton<Fru::SlotIdStatus>()->slotIdIs(0);
  }

  Support::PrivateMounts mounts;
};

TEST_F(SlotId, IsOneWithoutAnySource) { EXPECT_EQ(Fru_slotId(), 1); }

TEST_F(SlotId, TheEnvironmentComesFirstAndIsNeverRefused) {
  writeFile(file, "not a number");
  // The variable is read as decimal up to the first character that does not fit, so "010" is 10
  // here but 8 in the file. An empty setting still counts as set and gives 0; the file is not
  // consulted.
  for (auto const& [setting, id] : {std::pair("3", 3), {"010", 10}, {" -4x", -4}, {"none", 0}, {"", 0}}) {
    setenv("SLOTID", setting, 1);
    EXPECT_EQ(Fru_slotId(), id) << setting;
  }
}

TEST_F(SlotId, TheFileHoldsOneNumberInAnyBase) {
  // In the last case the digit is the 32nd character, and the text after it does no harm, although
  // "3x" is refused below: what lies beyond 32 characters is not looked at.
  std::pair<std::string, S32> const cases[] = {
      {"12", 12},
      {"0x10", 16},
      {"010", 8},
      {" +7", 7},
      {"2147483647", 2147483647},
      {std::string(31, ' ') + "5 and more", 5},
  };
  for (auto const& [text, id] : cases) {
    writeFile(file, text);
    EXPECT_EQ(Fru_slotId(), id) << text;
  }
}

TEST_F(SlotId, AnythingElseInTheFileIsRefused) {
  using namespace std::string_view_literals;
  // The sv literals keep the zero byte of "3\0", which would be lost in a plain C string. Even a
  // final line break is refused.
  for (auto const text : {""sv, "12\n"sv, "-1"sv, "3x"sv, "3\0"sv, "2147483648"sv, "99999999999999999999"sv}) {
    writeFile(file, text);
    EXPECT_RAISES(Fru_slotId(), Kiv::RangeException, "/etc/slotid did not contain a valid slot id") << text;
  }
}

TEST_F(SlotId, AFileThatCannotBeOpenedOrReadIsAnError) {
  // A link to itself cannot be opened. The directory below can be opened, but not read.
  std::filesystem::create_symlink(file, file);
  EXPECT_RAISES(Fru_slotId(), Kiv::ErrnoException, errorString(ELOOP));

  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_RAISES(Fru_slotId(), Kiv::ErrnoException, errorString(EISDIR));
}

TEST_F(SlotId, IsKeptOnceItIsNeitherZeroNorAnError) {
  writeFile(file, "x");
  EXPECT_THROW(Fru::slotId(), Kiv::RangeException);
  // Zero is returned but not kept, so the next call reads the file again and finds 4. From then on
  // slotId() stays at 4, while Fru_slotId() reads the source on each call.
  writeFile(file, "0");
  EXPECT_EQ(Fru::slotId().value(), 0U);
  writeFile(file, "4");
  EXPECT_EQ(Fru::slotId().value(), 4U);

  writeFile(file, "5");
  EXPECT_EQ(Fru::slotId().value(), 4U);
  EXPECT_EQ(Fru_slotId(), 5);
}

TEST_F(SlotId, ReflectionReadsItAsTheGetterDoes) {
  setenv("SLOTID", "7", 1);
  // Reading the attribute looks the id up and keeps it, so the change to 9 comes too late for the
  // getter.
  auto const status = Kiv::box(Kiv::Entity::singleton<Fru::SlotIdStatus>());
  EXPECT_EQ(status->get<Fru::SlotId>("slotId").value(), 7U);
  setenv("SLOTID", "9", 1);
  EXPECT_EQ(Fru::slotId().value(), 7U);
}

} // namespace
