// Taking an argument list apart.
#pragma once

#include <Kiv/reflect/GenericIf.h>

namespace Kiv {

/// Raises a type exception unless `list` is an argument list.
GenericIf::List const& elementsOf(GenericIf const* list);

/// One value for each parameter of `callee`. An empty element is a null reference; so is one that the list is too short
/// for, if `optionalRefs`.
std::vector<Any> convertArguments(GenericIf const* list, std::span<Parameter const> parameters, String8 const& callee,
                                  bool optionalRefs = false);

} // namespace Kiv
