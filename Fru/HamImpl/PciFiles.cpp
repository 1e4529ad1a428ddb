// The files through which the kernel shows a PCI device. Each operation opens its own, at the device's present address.
#include <Fru/HamImpl.h>
#include <Fru/HamImpl/Access.h>
#include <Kiv/system/OwnedFd.h>
#include <Kiv/system/Trace.h>

#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>

// Reaches a PCI device through its kernel files: configuration space, driver parameters and
// interrupt devices. No descriptor is kept here between calls, so nothing has to be reopened when
// the device's address changes. Single configuration words go through ConfigFile, base address
// registers through Header. A failed configuration access raises, whereas a header that cannot be
// read gives noBar or noBar64.
KIV_TRACE_FACILITY("Ham");

namespace Fru {

using Access::throwErrno;

namespace {

Kiv::OwnedFd openFile(Kiv::String8 const& path, int mode) {
  return Kiv::OwnedFd(::open(path.c_str(), mode | O_CLOEXEC));
}

/// A transfer that the kernel cuts short has no error number of its own.
void requireWhole(ssize_t moved, std::size_t size, char const* failure) {
  if (moved < 0) throwErrno(failure);
  if (static_cast<std::size_t>(moved) != size) throw Kiv::ErrnoException(EIO, failure);
}

/// An open configuration space.
class ConfigFile {
public:
  ConfigFile(Kiv::String8 const& path, int mode, char const* operation) {
    KIV_TRACE_AS(operation, 7, "PciHamImpl, opening config file " << path);
    file_ = openFile(path, mode);
    if (!file_) throwErrno("Error opening config file");
    struct stat status = {};
    if (::fstat(file_.get(), &status) != 0) throwErrno("Error getting config file size");
    size_ = status.st_size;
  }

  /// The descriptor, ready for a read or a write, as `access` says, of the word at `addr`.
  int at(U32 addr, char const* access) const {
    // Only an address beyond the end is refused here. One close to the end passes, and
    // requireWhole catches the short transfer: with 256 bytes, a read at 254 moves 2 of 4 and
    // raises EIO.
    if (addr > size_) {
      Kiv::throwRangeException(Kiv::format("invalid %s, addr 0x%08x > config size 0x%08" PRIx64, access, addr, size_));
    }
    if (::lseek(file_.get(), addr, SEEK_SET) < 0) throwErrno("lseek failed");
    return file_.get();
  }

private:
  Kiv::OwnedFd file_;
  U64 size_ = 0;
};

/// The start of a configuration space, as far as the last base address register.
class Header {
public:
  static std::optional<Header> read(Kiv::String8 const& path) {
    Header header;
    Kiv::OwnedFd const file = openFile(path, O_RDONLY);
    // Fewer than 40 bytes count as no header. A failed read gives -1, which the comparison with
    // sizeof turns into a huge unsigned number, so it is unequal too.
    if (!file || ::read(file.get(), header.words_, sizeof header.words_) != sizeof header.words_) return std::nullopt;
    return header;
  }

  // The type is the byte at 0x0e, bits 16 to 23 of word 3. With 0x00810000 in that word, the shift
  // gives 0x81 and the mask leaves 1, a bridge.
  U8 layout() const { return words_[headerTypeWord] >> headerTypeShift & layoutMask; }
  /// 0 for a layout that is unknown here.
  U8 bars() const { return layout() == endpoint ? 6 : layout() == bridge ? 2 : 0; }
  // Callers keep index below bars(), so it is at most 5, which is words_[9], the last one.
  U32 bar(U8 index) const { return words_[firstBarWord + index]; }

  void print() const {
    for (U32 i = 0; i < std::size(words_); ++i)
      std::cout << Kiv::format("reg 0x%x==0x%x", 4 * i, words_[i]) << std::endl;
  }

private:
  enum Layout : U8 { endpoint, bridge };
  static constexpr U32 headerTypeWord = 3, headerTypeShift = 16, firstBarWord = 4;
  /// The bit above it marks a device with several functions.
  static constexpr U32 layoutMask = 0x7f;

  U32 words_[10] = {};
};

constexpr U32 noBar = 0xffffffff;
constexpr U64 noBar64 = 0xffffffffffffffff;
constexpr U32 barOfUnknownLayout = 0xdeadbeef;

constexpr std::size_t longestParameter = 1024;

} // namespace

Kiv::String8 PciHamImpl::sysfsFilePath(Kiv::String8 file) const {
  // The added slashes let one search find ".." at the start, in the middle or at the end: ".."
  // becomes "/../" and is refused, while "a..b" passes. A NUL would cut the path short at c_str().
  std::string const components = "/" + file.stdString() + "/";
  if (components.find("/../") != std::string::npos || components.find('\0') != std::string::npos) {
    Kiv::throwRangeException("a file of a PCI device cannot have a NUL or \"..\" in its name: " + file);
  }
  return "/sys/bus/pci/devices/" + address().stringValue() + "/" + file;
}

void PciHamImpl::doReadConfig(U32 addr, U32* data) {
  ConfigFile const config(sysfsFilePath("config"), O_RDONLY, __func__);
  KIV_TRACE(7, "PciHam::doReadConfig " << this << Kiv::format(" addr:0x%08x", addr));
  // A local word, so that *data is left alone if the read fails or falls short.
  U32 word = 0;
  requireWhole(::read(config.at(addr, "read"), &word, sizeof word), sizeof word, "read failed");
  *data = word;
}

void PciHamImpl::doWriteConfig(U32 addr, U32 data) {
  ConfigFile const config(sysfsFilePath("config"), O_RDWR, __func__);
  KIV_TRACE(7, "PciHam " << this << Access::write("writeConfig", addr, data));
  requireWhole(::write(config.at(addr, "write"), &data, sizeof data), sizeof data, "write failed");
}

U32 PciHamImpl::barAddress(U8 bar) {
  Kiv::String8 const path = sysfsFilePath("config");
  auto const header = Header::read(path);
  if (!header) return noBar;
  // The register comes back as it is read, including the flag bits at its low end.
  if (header->bars() != 0) return bar < header->bars() ? header->bar(bar) : noBar;

  header->print();
  std::cout << "Device name: " << deviceName() << std::endl;
  std::cout << "hardwarePresent: " << (hardwarePresent() ? "1 " : "0 ") << header->layout() << std::endl;
  std::cout << "file name: " << path << std::endl;
  return barOfUnknownLayout;
}

U64 PciHamImpl::barAddress64(U8 barLow, U8 barHigh) {
  auto const header = Header::read(sysfsFilePath("config"));
  if (!header || std::max(barLow, barHigh) >= header->bars()) return noBar64;
  // Widened before the shift, so that the high half is not lost: 0x1 in barHigh and 0xf000000c in
  // barLow give 0x1f000000c.
  return U64{header->bar(barHigh)} << 32 | header->bar(barLow);
}

void PciHamImpl::doReadDriverParameter(Kiv::String8 parameter) {
  Kiv::String8 const path = sysfsFilePath(std::move(parameter));
  char buffer[longestParameter];
  Kiv::OwnedFd const file = openFile(path, O_RDONLY);
  // -1 stands for a failed open as well as a failed read, and errno holds the cause of either. The
  // single read takes at most 1024 bytes; longer text is cut there.
  ssize_t const size = file ? ::read(file.get(), buffer, sizeof buffer) : -1;
  if (size < 0) throwErrno(path.c_str());

  std::string_view text(buffer, size);
  if (text.ends_with('\n')) text.remove_suffix(1);
  readDriverParameterResultIs(text);
}

void PciHamImpl::doWriteDriverParameter(Kiv::String8 parameter, Kiv::String8 value) {
  Kiv::String8 const path = sysfsFilePath(std::move(parameter));
  Kiv::OwnedFd const file = openFile(path, O_WRONLY);
  if (!file) throwErrno(path.c_str());
  // Bytes from the first NUL on are not sent. An empty value moves 0 bytes, which requireWhole
  // accepts.
  std::size_t const size = std::strlen(value.c_str());
  requireWhole(::write(file.get(), value.c_str(), size), size, path.c_str());
}

void PciHamImpl::doIrqFd(U32 registerIndex, U32 bit, Kiv::FileDescriptor::Ptr const& fd) {
  Kiv::required(fd, "the Kiv::FileDescriptor for an interrupt");
  // The register index is written in hex and the bit in decimal: index 10 and bit 12 end the path
  // with "-a-12".
  Kiv::String8 const path =
      Kiv::format("/dev/uio-%s-%x-%d", address().stringValue().c_str(), registerIndex, static_cast<int>(bit));
  KIV_TRACE(7, __func__ << " devname:" << path);
  Kiv::OwnedFd file = openFile(path, O_RDONLY);
  KIV_TRACE(7, __func__ << " rfd:" << file.get());
  // release() gives up ownership, so the descriptor stays open when file goes out of scope.
  fd->descriptorIs(file.release());
}

} // namespace Fru
