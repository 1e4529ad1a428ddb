// Holders: the interfaces of scalars, strings, enumerations and value types. Each has a copy of its own.
#pragma once

#include <Kiv/reflect/GenericIf.h>

namespace Kiv {

class GenericIfValue : public GenericIf {
public:
  GenericIfValue(KivType const* type, void const* value, bool isConst);

  String8 strRep() const override;
  /// An enumeration has the one attribute "value", which answers every operation with a writable copy.
  AttributeId attributeId(String8 name) const override;
  Ptr attributeOp(AttributeOp const& op, PtrConst const& index, Ptr const& value) override;

protected:
  void* subject() const final;

private:
  Any value_;
};

/// The `GenericIf_` of the value type `T`.
template <class T>
class Holder : public GenericIfValue {
public:
  Holder(T const& value, bool isConst) : GenericIfValue(T::_fwkType(), &value, isConst) {}
  static Kiv::Ptr<Holder> GenericIf_Is(T const& value, bool isConst) { return make<Holder>(value, isConst); }
  static Ptr genericIfListConstructor(PtrConst const& list) { return T::_fwkType()->genericIf(list.ptr(), false); }

  /// No limit is checked.
  virtual void valIs(T const& value) { *static_cast<T*>(subject()) = value; }
};

} // namespace Kiv
