// How the implementations speak of a register access, in traces and in refusals.
#pragma once

#include <Kiv/object/Exception.h>

#include <cerrno>

namespace Fru::Access {

inline Kiv::String8 read(char const* verb, U32 addr, U32 data) {
  return Kiv::format(" %s( 0x%08x ) = 0x%08x", verb, addr, data);
}
inline Kiv::String8 write(char const* verb, U32 addr, U32 data) {
  return Kiv::format(" %s( 0x%08x, 0x%08x )", verb, addr, data);
}
inline Kiv::String8 readAttempt(U32 addr, U32 size) {
  return Kiv::format(" read attempt( 0x%08x ), size:0x%08x", addr, size);
}

/// The bytes of the whole 32-bit address space, the window of a HAM that any address reaches.
inline constexpr U64 wholeSpace = U64{1} << 32;

/// Refuses a `width`-byte access at `addr` of the HAM `name`, whose window holds `window` bytes from 0. The text begins
/// with the verb and the address, and goes on to say what was wrong: an access that lies within the window was refused
/// for its alignment.
[[noreturn, gnu::cold]] inline void refuse(char const* verb, Kiv::String8 const& name, U32 addr, U32 width,
                                           U64 window) {
  Kiv::String8 const start = Kiv::format("Error %s addr 0x%08x", verb, addr);
  if (U64{addr} + width <= window) {
    Kiv::throwRangeException(Kiv::format("%s: HAM '%s' takes a %u-byte access only at a multiple of %u", start.c_str(),
                                         name.c_str(), width, width));
  }
  Kiv::throwRangeException(Kiv::format("%s: a %u-byte access there leaves the window of HAM '%s', which holds 0x%llx "
                                       "bytes",
                                       start.c_str(), width, name.c_str(), static_cast<unsigned long long>(window)));
}
[[noreturn, gnu::cold]] inline void refuseRead(Kiv::String8 const& name, U32 addr, U32 width, U64 window) {
  refuse("reading", name, addr, width, window);
}
[[noreturn, gnu::cold]] inline void refuseWrite(Kiv::String8 const& name, U32 addr, U32 width, U64 window) {
  refuse("writing", name, addr, width, window);
}

/// Raises with the cause that is in `errno`, which is read before anything can change it.
[[noreturn]] inline void throwErrno(char const* text) {
  int const error = errno;
  throw Kiv::ErrnoException(error, text);
}

} // namespace Fru::Access
