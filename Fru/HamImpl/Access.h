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

[[noreturn, gnu::cold]] inline void refuseRead(U32 addr) {
  Kiv::throwRangeException(Kiv::format("Error reading addr 0x%08x", addr));
}
[[noreturn, gnu::cold]] inline void refuseWrite(U32 addr) {
  Kiv::throwRangeException(Kiv::format("Error writing addr 0x%08x", addr));
}

/// Raises with the cause that is in `errno`, which is read before anything can change it.
[[noreturn]] inline void throwErrno(char const* text) {
  int const error = errno;
  throw Kiv::ErrnoException(error, text);
}

} // namespace Fru::Access
