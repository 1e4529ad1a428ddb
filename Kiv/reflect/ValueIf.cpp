// Holding a value of any type.
#include <Kiv/reflect/ValueIf.h>

namespace Kiv {

namespace {
constexpr AttributeId enumerationValue = 1;
}

GenericIfValue::GenericIfValue(KivType const* type, void const* value, bool isConst)
    : GenericIf(type, isConst), value_(*type->spec().ops, value) {}

// Drops the const because `Holder::valIs` assigns through this pointer, which changes `value_`
// itself.
void* GenericIfValue::subject() const { return const_cast<void*>(value_.data()); }

String8 GenericIfValue::strRep() const { return type()->strep(value_.data()); }

AttributeId GenericIfValue::attributeId(String8 name) const {
  if (!type()->isEnumType()) return GenericIf::attributeId(name);
  if (name != "value") throwUnknownAttrException(type()->name(), name);
  return enumerationValue;
}

// For an enumeration only the id in `op` is checked. Whatever the operation, `index` or `value`,
// the answer is a box that is writable even if this holder is const.
GenericIf::Ptr GenericIfValue::attributeOp(AttributeOp const& op, PtrConst const& index, Ptr const& value) {
  if (!type()->isEnumType()) return GenericIf::attributeOp(op, index, value);
  if (op.id != enumerationValue) throwUnknownAttrException(type()->name(), format("%d", op.id));
  return box(*type(), value_, false);
}

} // namespace Kiv
