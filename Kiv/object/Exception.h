// How failures are reported.
#pragma once

#include <Kiv/object/String.h>

#include <exception>

namespace Kiv {

class Exception : public std::exception {
public:
  explicit Exception(String8 text) : text_(std::move(text)) {}
  ~Exception() override;

  String8 text() const { return text_; }
  char const* what() const noexcept override { return text_.c_str(); }

private:
  String8 text_;
};

/// A value lies outside what is allowed.
class RangeException : public Exception {
  using Exception::Exception;
};

/// An object or a value is not of the type that is needed.
class TypeException : public Exception {
  using Exception::Exception;
};

/// No type is registered under a name.
class UnknownTypeException : public TypeException {
  using TypeException::TypeException;
};

/// An invariant or a precondition is broken.
class InternalException : public Exception {
  using Exception::Exception;
};

class NoImplementationException : public Exception {
  using Exception::Exception;
};

/// A key is taken by a member with other constructor values.
class NameInUseException : public Exception {
  using Exception::Exception;
};

/// A system call failed. `what()` adds the C library's words for the error to the text.
class ErrnoException : public Exception {
public:
  ErrnoException(int error, String8 const& text);

  int error() const { return error_; }
  char const* what() const noexcept override { return message_.c_str(); }

private:
  int error_;
  String8 message_;
};

[[noreturn]] void throwRangeException(String8 const& text);
[[noreturn]] void throwInternalException(String8 const& text);
[[noreturn]] void throwNoImplementationException(String8 const& text);
[[noreturn]] void throwNameInUseException(String8 const& text);
[[noreturn]] void throwBrokenInvariant(char const* condition, char const* file, int line, char const* function);

/// Writes the exception that is being handled to standard error, for want of anybody to raise it to.
void reportException(String8 const& where);

/// Passes `object` on; if it is null, raises an internal exception that says that `what` is missing.
template <Pointer P>
P required(P object, char const* what) {
  if (!object) throwInternalException(format("%s is missing", what));
  return object;
}

} // namespace Kiv

/// The C library's text for an errno value.
std::string errorString(int error);

/// Raises an internal exception that quotes `condition`, unless it holds.
#define KIV_INVARIANT(condition)                                                                                       \
  ((condition) ? void() : ::Kiv::throwBrokenInvariant(#condition, __FILE_NAME__, __LINE__, __PRETTY_FUNCTION__))
