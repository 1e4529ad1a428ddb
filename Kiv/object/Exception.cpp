// Raising exceptions, kept out of line so that the callers' fast paths stay small.
#include <Kiv/object/Exception.h>

#include <cstring>

std::string errorString(int error) {
  char buffer[256] = "";
  return ::strerror_r(error, buffer, sizeof buffer);
}

namespace Kiv {

Exception::~Exception() = default;

ErrnoException::ErrnoException(int error, String8 const& text)
    : Exception(text), error_(error), message_((text.empty() ? text : text + ": ") + errorString(error)) {}

void throwRangeException(String8 const& text) { throw RangeException(text); }
void throwInternalException(String8 const& text) { throw InternalException(text); }
void throwNoImplementationException(String8 const& text) { throw NoImplementationException(text); }
void throwNameInUseException(String8 const& text) { throw NameInUseException(text); }

void throwBrokenInvariant(char const* condition, char const* file, int line, char const* function) {
  throwInternalException(format("%s:%d: %s: invariant broken: %s", file, line, function, condition));
}

} // namespace Kiv
