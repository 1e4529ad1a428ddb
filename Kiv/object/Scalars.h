// The scalar types of the declaration language.
#pragma once

#include <cstdint>
#include <limits>

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using S16 = std::int16_t;
using S32 = std::int32_t;
using S64 = std::int64_t;

namespace Kiv {

using Seconds = double;
using VoidPtr = void*;
using ConstVoidPtr = void const*;

/// Numbers an attribute within its type. The attribute log negates it to say "removed".
using AttributeId = S32;

inline constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace Kiv
