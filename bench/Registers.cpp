// What a register access costs through a HAM, on a mapped file.

#include <Fru/HamImpl.h>
#include <Kiv/system/OwnedFd.h>
#include <bench/Figure.h>
#include <bench/reference/Window.h>

namespace {

constexpr U32 windowSize = 0x1000;

/// One mapped page, and both ways to it.
struct Registers {
  Registers() {
    Kiv::OwnedFd const file(memfd_create("registers", MFD_CLOEXEC));
    // A new memfd is empty, so it is grown to a full page first; touching a mapped page beyond the
    // file's end would raise SIGBUS.
    if (!file || ftruncate(file.get(), windowSize) != 0) throw Kiv::ErrnoException(errno, "cannot make a file to map");
    auto const mapped = Fru::memoryMappedHamImplFactory("registers");
    // The memfd has no path of its own, so it is opened through /proc while `file` still holds the
    // descriptor, which closes when the constructor ends.
    mapped->doMmapFile(Kiv::format("/proc/self/fd/%d", file.get()));
    ours = mapped;
    reference = Reference::Window::over(mapped->mem(), windowSize);
  }

  // Declared before `reference`, which views this mapping, and so destroyed after it.
  Fru::HamImpl::Ptr ours;
  std::unique_ptr<Reference::Window> reference;
};

/// Times `access(registers, addr)` on each word in turn.
Bench::Function sweep(auto access) {
  // `access` is captured by copy, since the returned function outlives this call.
  return [access](benchmark::State& state) {
    Registers const registers;
    for ([[maybe_unused]] auto iteration : state) {
      for (U32 addr = 0; addr < windowSize; addr += sizeof(U32)) access(registers, addr);
    }
    // One iteration makes 0x1000 / 4 = 1024 accesses, so the item rate is per access, not per
    // sweep.
    state.SetItemsProcessed(state.iterations() * (windowSize / sizeof(U32)));
  };
}

U32 lastRead = 0;

Bench::Figure const registerRead("register-read",
                                 sweep([](Registers const& r, U32 addr) { r.ours->doRead(addr, &lastRead); }),
                                 sweep([](Registers const& r, U32 addr) { r.reference->read(addr, &lastRead); }));

Bench::Figure const registerWrite("register-write",
                                  sweep([](Registers const& r, U32 addr) { r.ours->doWrite(addr, addr); }),
                                  sweep([](Registers const& r, U32 addr) { r.reference->write(addr, addr); }));

} // namespace
