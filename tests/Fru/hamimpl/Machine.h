// A machine made of small files, and the instruments that the tests of hardware access look at it with.
#pragma once

#include <Fru/HamImpl.h>
#include <tests/support/Capture.h>
#include <tests/support/PrivateMounts.h>
#include <tests/support/Raises.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>

using Support::readFile;
using Support::writeFile;
using testing::ElementsAre;
using testing::IsEmpty;

/// Words as a file holds them.
std::string bytesOf(std::vector<U32> const& words);
/// A file in which each word holds its own offset.
std::string numberedBytes(U32 size);
U32 wordIn(std::filesystem::path const& file, U32 offset);

/// What `doRead` and `doRead8` leave in a variable that held 0x55.
U32 read32(Fru::HamImpl::Ptr const& impl, U32 addr);
U8 read8(Fru::HamImpl::Ptr const& impl, U32 addr);
constexpr U32 untouched = 0x55;

bool isMapped(std::string_view fileName);
std::string printedBy(std::function<void()> const& action);
/// An object as traces show it.
std::string pointerText(Fru::HamImpl::Ptr const& impl);

/// While one exists, a write that would pass this offset of a file is cut short.
class WriteLimit {
public:
  explicit WriteLimit(rlim_t offset);
  ~WriteLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
  rlimit old_ = {};
};

/// Writes down the names of an object's attributes as they change.
class Changes : public Kiv::PtrInterface::NotifieeConst {
public:
  static Kiv::Ptr<Changes> of(Kiv::PtrInterface::PtrConst const& object);
  std::vector<std::string> take() { return std::exchange(names_, {}); }

private:
  void kivOnChange(Kiv::KivAttr const& attr, Kiv::Any const&) override { names_.emplace_back(attr.name()); }

  std::vector<std::string> names_;
};

/// Counts bus errors in place of dying of them, and fails a test that leaves a descriptor open.
class Machine : public testing::Test {
protected:
  Machine();
  ~Machine() override;

  static inline std::atomic<int> busErrors = 0;
  static bool countsBusErrors();

  Support::PrivateMounts mounts;

private:
  static void countBusError(int) { ++busErrors; }

  std::ptrdiff_t descriptors_;
};

/// A machine with one PCI device, "card", on bus 3, and a status directory that does not list it yet.
class PciMachine : public Machine {
protected:
  PciMachine();
  ~PciMachine() override;

  static constexpr char statusDirName[] = "/cell/%d/status";
  static Fru::PciHam::Ptr describe(Kiv::String8 const& dirName, U16 bus, bool terminate = false);
  /// The card at its fixed address.
  static Fru::PciHamImpl::Ptr fixedCard() { return implOf(describe("", 3)); }
  /// The card wherever the status directory has it.
  static Fru::PciHamImpl::Ptr removableCard(bool terminate = false) {
    return implOf(describe(statusDirName, 256, terminate));
  }
  static Fru::PciHamImpl::Ptr implOf(Fru::Ham::Ptr const& ham) {
    return Kiv::dynamicCast<Fru::PciHamImpl>(ham->hamImpl());
  }

  Hardware::PciDeviceStatus::Ptr list(U16 bus, Kiv::Name const& name = "card");

  std::filesystem::path const card = mounts.plug("0000:03:00.1");
  Hardware::PciDeviceStatusDir::Ptr const statusDir = Kiv::make<Hardware::PciDeviceStatusDir>("status");
};
