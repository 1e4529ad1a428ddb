// Registers in a mapped file.
#include <Fru/HamImpl.h>
#include <Fru/HamImpl/Access.h>
#include <Fru/HamImpl/BusError.h>
#include <Kiv/system/OwnedFd.h>
#include <Kiv/system/Trace.h>

#include <algorithm>
#include <cinttypes>
#include <fcntl.h>
#include <sys/stat.h>

// Serves 32-bit and 8-bit register accesses from a shared mapping of a file, made on the first
// access. An access goes through ensureMapped, then a bounds check, then byte or word, which add
// the distance from the start of the page to the first register. mem_ alone tells whether a file
// is mapped, so it must be cleared whenever mapping_ gives the mapping up. A read that yields all
// ones goes on to checkTestRegister.
KIV_TRACE_FACILITY("Ham");

namespace Fru {

namespace {

constexpr char tag[] = "MemoryMappedHam ";

/// What a bus answers when no device does.
constexpr U32 allOnes = 0xffffffff;
constexpr U8 allOnes8 = 0xff;

constexpr U32 noTestRegister = 0xffffffff;

} // namespace

U32 MemoryMappedHamImpl::size() const { return size_; }

// False means that handleMapFileNotFound returned instead of raising, as the one in PciHamImpl
// can. The accessors then do nothing, and a read leaves *data as it was.
inline bool MemoryMappedHamImpl::ensureMapped() {
  if (!mem_) [[unlikely]] {
    doMmapFile(filename());
  }
  return mem_ != nullptr;
}

/// How many bytes from 0 can be reached. The window may have grown since it was mapped, so both bounds count.
inline U32 MemoryMappedHamImpl::window() const {
  // The inner minimum keeps the subtraction from going below zero. With offset 0x1100, size 0x200
  // and 4 KiB pages, 0x300 bytes are mapped and the first 0x100 are not registers, so 0x200
  // remain.
  return std::min(size_, mappedSize_ - std::min(mappedSize_, mmapTotalOffset_));
}

/// No sum is formed that could wrap.
inline bool MemoryMappedHamImpl::holds(U32 addr, U32 bytes) const {
  U32 const limit = window();
  return addr < limit && bytes <= limit - addr;
}

inline bool MemoryMappedHamImpl::holdsWord(U32 addr) const {
  return addr % sizeof(U32) == 0 && holds(addr, sizeof(U32));
}

inline U8 volatile& MemoryMappedHamImpl::byte(U32 addr) const {
  return static_cast<U8 volatile*>(mem_)[addr + mmapTotalOffset_];
}

/// The aligned word that holds that byte, whatever `offset` is.
inline U32 volatile& MemoryMappedHamImpl::word(U32 addr) const {
  return static_cast<U32 volatile*>(mem_)[(addr + mmapTotalOffset_) / sizeof(U32)];
}

void MemoryMappedHamImpl::doRead(U32 addr, U32* data) {
  if (!ensureMapped()) return;
  if (!holdsWord(addr)) {
    KIV_TRACE(7, tag << this << Access::readAttempt(addr, size_));
    Access::refuseRead(name(), addr, sizeof *data, window());
  }
  *data = word(addr);
  KIV_TRACE(7, tag << this << Access::read("read", addr, *data));
  // All ones can be a genuine value, so it is only a reason to look at the test register, not
  // proof of removal.
  if (*data == allOnes) checkTestRegister();
}

void MemoryMappedHamImpl::doRead8(U32 addr, U8* data) {
  if (!ensureMapped()) return;
  if (!holds(addr, 1)) {
    KIV_TRACE(7, tag << this << Access::readAttempt(addr, size_));
    Access::refuseRead(name(), addr, sizeof *data, window());
  }
  *data = byte(addr);
  KIV_TRACE(7, tag << this << Access::read("read8", addr, *data));
  if (*data == allOnes8) checkTestRegister();
}

void MemoryMappedHamImpl::doWrite(U32 addr, U32 data) {
  if (!ensureMapped()) return;
  KIV_TRACE(7, tag << this << Access::write("write", addr, data));
  if (!holdsWord(addr)) Access::refuseWrite(name(), addr, sizeof data, window());
  word(addr) = data;
}

void MemoryMappedHamImpl::doWrite8(U32 addr, U8 data) {
  if (!ensureMapped()) return;
  KIV_TRACE(7, tag << this << Access::write("write8", addr, data));
  if (!holds(addr, 1)) Access::refuseWrite(name(), addr, sizeof data, window());
  byte(addr) = data;
}

void MemoryMappedHamImpl::checkTestRegister() {
  U32 const addr = testReadAllFs();
  if (addr == noTestRegister) return;
  if (!holds(addr, sizeof(U32))) {
    Kiv::throwRangeException(Kiv::format("the test register 0x%08x lies outside the mapped window", addr));
  }
  if (word(addr) == allOnes) assumeDeviceRemoved("read all Fs from test register");
  // Reached when the test register still answers, or when the raised signal did not end the
  // process.
  ++testReadAllFsCounter_;
}

void MemoryMappedHamImpl::doMmapFile(Kiv::String8 filename) {
  if (mem_) Kiv::throwInternalException("cannot map " + filename + ": a file is mapped already");
  KIV_TRACE(7, "MemoryMappedHam, attempting to map file " << filename);
  Kiv::OwnedFd file(::open(filename.c_str(), O_RDWR | O_CLOEXEC));
  struct stat status = {};
  if (!file || ::fstat(file.get(), &status) != 0) {
    // Closing the descriptor may change errno, which handleMapFileNotFound reads, so the cause is
    // put back afterwards.
    int const cause = errno;
    file = {};
    errno = cause;
    return handleMapFileNotFound();
  }

  U64 const fileSize = status.st_size;
  KIV_TRACE(7, "MemoryMappedHam::doMmapFile "
                   << this
                   << Kiv::format(" size:0x%08x, offset:0x%08x, buf_size:0x%08" PRIx64, size_, offset(), fileSize));
  // This also guards the subtraction below: with size_ 0, which asks for the rest of the file, an
  // offset past the end is refused here.
  if (U64{offset()} + size_ > fileSize) Kiv::throwRangeException("invalid requested ham size or offset");

  U64 const window = size_ != 0 ? size_ : fileSize - offset();
  // mmap takes only page-aligned offsets, so the mapping starts at the page boundary at or below
  // offset(): 0x1100 gives intoPage 0x100 and a file offset of 0x1000.
  U32 const intoPage = offset() % ::getpagesize();
  U64 const length = window + intoPage;
  if (length > SIZE_MAX) throw Kiv::ErrnoException(ENOMEM, "cannot map " + filename);
  void* const start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), offset() - intoPage);
  if (int const cause = errno; start == MAP_FAILED) throw Kiv::ErrnoException(cause, "cannot map " + filename);

  mapping_ = Mapping(start, length);
  mem_ = start;
  mappedSize_ = length;
  mmapTotalOffset_ = intoPage;
  size_ = window;
  // Keeps the mapping out of forked children. A failure is only traced, and the mapping stays in
  // use.
  if (::madvise(start, length, MADV_DONTFORK) != 0) {
    int const cause = errno;
    KIV_TRACE(0, __func__ << " madvise failed for the mapped file " << filename << " with error " << cause);
  }
}

void MemoryMappedHamImpl::handleMapFileNotFound() { Access::throwErrno("Error mapping ham file"); }

} // namespace Fru
