// What a literal means where a value of some type is needed.
#pragma once

#include <kivc/Model.h>

namespace kivc {

/// The number that `literal` is, or that it names among the constants of `constants`.
std::int64_t integerOf(Word const& literal, Type const* constants = nullptr);

/// Fails unless `number` fits the integer type `type`.
void checkFits(std::int64_t number, Type const& type, Location at);

/// The C++ expression for `literal` as a `use` inside `context`.
std::string literalCode(Literal const& literal, TypeUse const& use, Type const& context);

} // namespace kivc
