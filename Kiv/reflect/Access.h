// What each operation code does, for every shape of attribute and for a value as a whole.
#pragma once

#include <Kiv/reflect/GenericIf.h>

namespace Kiv {

/// Applies `op` to an attribute of `self`, which is the address of a value or a `PtrInterface*`.
GenericIf::Ptr applyOp(KivAttr const& attr, void* self, bool isConst, GenericIf::AttributeOp::OpId op,
                       GenericIf::PtrConst const& index, GenericIf::Ptr const& value);

bool compareValue(KivType const& type, void const* value, GenericIf::AttributeOp::OpId op,
                  GenericIf::PtrConst const& operand);

/// The key of `attr` that an index stands for. Empty if it names no member, as an index read from a text that leads to
/// where no entity stands does.
Any unboxKey(KivAttr const& attr, GenericIf::PtrConst const& index);
/// The interface of something that `attr` holds or gives.
GenericIf::Ptr boxElement(KivAttr const& attr, Any const& element, bool isConst);

} // namespace Kiv
