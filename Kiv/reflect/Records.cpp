// The interfaces that a type record hands out.
#include <Kiv/reflect/Arguments.h>
#include <Kiv/reflect/ObjectIf.h>
#include <Kiv/reflect/ValueIf.h>
#include <Kiv/value/Fields.h>
#include <Kiv/value/Text.h>

namespace Kiv {

// Picks and makes the interface for an object, the address of a value, a text or an argument list.
// Counted types all go through `genericIf_`, and a maker in the type's record takes precedence
// over the general classes.
GenericIf::Ptr KivType::genericIf(PtrInterface const* object, bool isConst) {
  return object ? object->fwkType()->genericIf_(object, isConst) : nullptr;
}

GenericIf::Ptr KivType::genericIf_(PtrInterface const* object, bool isConst) const {
  if (isValue()) GenericIf::throwTypeException(name());
  // The makers below cast down to the record's type without a check, so an object of another type
  // must be replaced by null first.
  if (object && !object->fwkType()->isA(this)) object = nullptr;
  if (spec_.newInterface) return spec_.newInterface(object, isConst);
  // Asked before the general case, which would accept an entity but never report its changes.
  if (isEntity()) return make<GenericIfEntity>(this, object, isConst);
  return make<GenericIfPtrInterface>(this, object, isConst);
}

GenericIf::Ptr KivType::genericIf(void const* subject, bool isConst) const {
  // The address must be that of the `PtrInterface` part, as nothing here can adjust it.
  if (isCounted()) return genericIf_(static_cast<PtrInterface const*>(subject), isConst);
  if (!subject) return genericIf(static_cast<void const*>(defaultValue().data()), isConst);
  if (spec_.newInterface) return spec_.newInterface(subject, isConst);
  return make<GenericIfValue>(this, subject, isConst);
}

GenericIf::Ptr KivType::genericIf(String8 const& text, bool isConst) const {
  bool namesNothing = false;
  Any const value = strepToValue(*this, text, &namesNothing);
  if (!isCounted()) return genericIf(value.data(), isConst);
  GenericIf::Ptr made = genericIf_(value.as<Reference>().ptr(), isConst);
  // Without the text, this interface could not be told from plain null, which as a key names the
  // null key.
  if (namesNothing) made->textOfNothing_ = text;
  return made;
}

GenericIf::Ptr KivType::genericIf(char const* text, bool isConst) const { return genericIf(String8(text), isConst); }

GenericIf::Ptr KivType::genericIf(GenericIf const* arguments, bool /*isConst*/) const {
  bool const isValueType = kind() == TypeKind::value;
  if (!isValueType && !spec_.factory) throw TypeException(format("%s cannot be made from arguments", spec_.name));
  // For a value type with two parameters, no arguments give the default value, one is refused for
  // lack of the second, and two reach the constructor.
  if (isValueType && elementsOf(arguments).empty()) return box(*this, defaultValue(), false);

  auto const values = convertArguments(arguments, parameters(), name());
  Any const made = spec_.construct(nullptr, values.data());
  // Limits are checked on the finished value, before an interface to it is handed out.
  checkLimits(*this, made.data());
  return box(*this, made, false);
}

} // namespace Kiv
