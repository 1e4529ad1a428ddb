// The ways in which reflection refuses an operation, besides `TypeException`.
// `text()` is the name of what is at fault; `what()` makes a sentence of it.
#pragma once

#include <Kiv/object/Exception.h>

namespace Kiv {

/// A change through a read-only interface.
class ConstException : public Exception {
  using Exception::Exception;
};

/// An index where the attribute takes none.
class BadIndexAttrException : public Exception {
  using Exception::Exception;
};

/// The attribute lacks the operation.
class OpNotSupportedException : public Exception {
  using Exception::Exception;
};

/// More arguments than parameters.
class UnknownArgException : public Exception {
  using Exception::Exception;
};

/// The type has no attribute of that name or id.
class UnknownAttrException : public Exception {
  using Exception::Exception;
};

} // namespace Kiv
