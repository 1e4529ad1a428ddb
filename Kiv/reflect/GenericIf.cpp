// What all interfaces have in common, and how values get into them and out again.
#include <Kiv/object/Tables.h>
#include <Kiv/reflect/Access.h>

namespace Kiv {

namespace {

// Moves values between typed C++ and interfaces, and directs each operation on an interface to
// what it names. `attributeOp` first settles constness, subject and attribute, then leaves the
// work to `applyOp` or `compareValue`. `box` and `unbox` are reverse directions of one conversion,
// and both let an interface stand for itself.
constinit TypeSpec const interfaceSpec{
    .name = "Kiv::GenericIf",
    .kind = TypeKind::object,
    .size = sizeof(GenericIf),
    .ops = &valueOps<Reference>,
    .record = &recordSlot<GenericIf>,
    .base = PtrInterface::_fwkType,
};

/// A name and any other string differ in nothing but their records.
bool serves(KivType const& held, KivType const& wanted) {
  return held.isA(&wanted) || (held.kind() == TypeKind::string && wanted.kind() == TypeKind::string);
}

} // namespace

KivType const* GenericIf::_fwkType() { return KivType::of(interfaceSpec); }
KivType const* GenericIf::fwkType() const { return _fwkType(); }

GenericIf::GenericIf(KivType const* type, bool isConst) : NotifieeConst(type), type_(type), isConst_(isConst) {
  NotifieeConst::isRegisteredNotifieeIs(false);
}

GenericIf::~GenericIf() = default;

void* GenericIf::voidPtrIs(Kiv::Ptr<KivType const> const& wanted) const {
  if (!wanted || !serves(*type_, *wanted)) throwTypeException(type_->name());
  return subject();
}

GenericIf::Ptr GenericIf::clone() {
  // The record makes the new interface from the subject's address alone, so the text that named
  // nothing has to be copied separately, or the clone would pass for a plain null.
  Ptr made = type_->genericIf(static_cast<void const*>(subject()), isConst_);
  made->textOfNothing_ = textOfNothing_;
  return made;
}

String8 GenericIf::attributeString(AttributeId id) const {
  KivAttr const* attr = type_->attrById(id);
  return attr && attr->spec().registered && attr->spec().named ? attr->name() : "unknown";
}

AttributeId GenericIf::attributeId(String8 name) const {
  KivAttr const* attr = type_->attr(name);
  if (!attr) throwUnknownAttrException(type_->name(), name);
  return attr->id();
}

GenericIf::Ptr GenericIf::attributeOp(AttributeOp const& op, PtrConst const& index, Ptr const& value) {
  // Comparisons have codes from 256 up and do not count as changes, so a read-only value can still
  // be compared.
  if (isConst_ && op.modifies()) throwConstException("attempting to modify a const instance");
  // A notifiee may let go of the interface, or point it elsewhere, while the operation runs.
  PtrConst const alive = this;
  // Holds the object as well, since `self` is a bare address that does not keep it alive.
  auto const object = notifier();
  void* const self = requiredSubject();
  // Id 0 means the whole value only for a value type. For an object it goes on to `requiredAttr`,
  // which takes it for `fwkKey`.
  if (op.id == AttributeOp::itself && type_->isValue()) return box(compareValue(*type_, self, op.op, index), isConst_);
  return applyOp(requiredAttr(op.id), self, isConst_, op.op, index, value);
}

void GenericIf::kivDoZombieReactors(bool zombie) { kivMarkedForDeletionIs(zombie); }

void* GenericIf::requiredSubject() const {
  void* const self = subject();
  if (!self) throwTypeException(type_->name());
  return self;
}

KivAttr const& GenericIf::requiredAttr(AttributeId id) const {
  KivAttr const* attr = id == AttributeOp::itself ? type_->attr("fwkKey") : type_->attrById(id);
  // `attributeId` finds an attribute by name without asking whether it is registered; an
  // unregistered one is refused only here.
  if (!attr || !attr->spec().registered) throwUnknownAttrException(type_->name(), format("%d", id));
  return *attr;
}

GenericIf::Ptr box(KivType const& type, Any const& value, bool isConst) {
  if (!value) return nullptr;
  // Must precede the test for counted types, or an interface would be wrapped in another one.
  if (&type == GenericIf::_fwkType()) return value.as<GenericIf::Ptr>();
  // The object's own record is used here, not `type`: an object held as its base gets the
  // interface of its actual type.
  if (type.isCounted()) return KivType::genericIf(value.as<Reference>().ptr(), isConst);
  return type.genericIf(value.data(), isConst);
}

Any unbox(KivType const& type, GenericIf::PtrConst const& boxed, char const* purpose) {
  if (&type == GenericIf::_fwkType()) return Any::of(boxed);
  // Nothing can stand in for a missing value, whereas a missing object is the type's default, a
  // null reference.
  if (!boxed) {
    if (type.isValue()) GenericIf::throwTypeException(purpose);
    return type.defaultValue();
  }
  if (!serves(*boxed->type(), type)) {
    throw TypeException(format("%s needs %s, not %s", purpose, type.spec().name, boxed->type()->spec().name));
  }
  void* const address = boxed->voidPtrIs(&type);
  // For an object the address is that of its `PtrInterface` part, so it must be cast to exactly
  // that and not to the derived class.
  return type.isValue() ? Any(*type.spec().ops, address) : Any::of(Reference(static_cast<PtrInterface*>(address)));
}

} // namespace Kiv
