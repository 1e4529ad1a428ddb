// Raising exceptions, kept out of line so that the callers' fast paths stay small.
#include <Kiv/object/Exception.h>

#include <cstdio>
#include <cstring>

// Turns error numbers, messages and broken invariants into exceptions, or into a line on standard
// error. The text is taken from what strerror_r returns, since the GNU form may point to a
// constant string and leave the buffer unused.
std::string errorString(int error) {
  char buffer[256] = "";
  return ::strerror_r(error, buffer, sizeof buffer);
}

namespace Kiv {

Exception::~Exception() = default;

// The full message is built once, so that what() has only to return a pointer. Error 2 with "open"
// gives "open: No such file or directory"; an empty text gets no colon.
ErrnoException::ErrnoException(int error, String8 const& text)
    : Exception(text), error_(error), message_((text.empty() ? text : text + ": ") + errorString(error)) {}

void throwRangeException(String8 const& text) { throw RangeException(text); }
void throwInternalException(String8 const& text) { throw InternalException(text); }
void throwNoImplementationException(String8 const& text) { throw NoImplementationException(text); }
void throwNameInUseException(String8 const& text) { throw NameInUseException(text); }

void reportException(String8 const& where) {
  String8 text;
  try {
    // Raising it again lets the handlers below sort it by type. Outside a handler there is none,
    // and the text stays empty.
    if (auto const exception = std::current_exception()) std::rethrow_exception(exception);
  } catch (std::exception const& exception) {
    text = exception.what();
  } catch (...) {
    text = "of an unknown type";
  }
  std::fprintf(stderr, "Exception in %s: %s\n", where.c_str(), text.c_str());
}

void throwBrokenInvariant(char const* condition, char const* file, int line, char const* function) {
  throwInternalException(format("%s:%d: %s: invariant broken: %s", file, line, function, condition));
}

} // namespace Kiv
