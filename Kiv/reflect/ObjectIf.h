// The interfaces of counted objects and of entities.
#pragma once

#include <Kiv/object/Entity.h>
#include <Kiv/reflect/GenericIf.h>

namespace Kiv {

/// Keeps its object alive, as its notifier. Without an object, as when it was given one of another type, its attribute
/// operations and iterators raise a type exception.
class GenericIfPtrInterface : public GenericIf {
public:
  GenericIfPtrInterface(KivType const* type, PtrInterface const* object, bool isConst);

  String8 strRep() const override;
  virtual PtrInterface const* obj() const { return kivRawNotifier(); }
  virtual PtrInterface* obj() { return kivRawNotifier(); }
  void objIs(PtrInterface::PtrConst const& object) { notifierIs(object); }

protected:
  void* subject() const final;
};

/// Also reports the entity's changes.
class GenericIfEntity : public GenericIfPtrInterface {
public:
  class GenericIf_Adapter_;

  GenericIfEntity(KivType const* type, PtrInterface const* entity, bool isConst);
  ~GenericIfEntity() override;

  /// The adapter follows suit in all three.
  void notifierIs(PtrInterface::PtrConst const& entity) override;
  void hasNotificationActiveIs(bool active) override;
  void kivDoZombieReactors(bool zombie) override;

private:
  Kiv::Ptr<GenericIf_Adapter_> adapter_;
};

/// The notifiee that listens for an interface. It keeps neither the entity nor the interface alive.
class GenericIfEntity::GenericIf_Adapter_ : public Entity::NotifieeConst {
public:
  GenericIf_Adapter_(Entity::PtrConst const& entity, Kiv::Ptr<GenericIfEntity> const& owner);
  static Kiv::Ptr<GenericIf_Adapter_> GenericIf_Adapter_Is(Entity::PtrConst const& entity,
                                                           Kiv::Ptr<GenericIfEntity> const& owner);

  void kivReactorAdapterIs(Kiv::Ptr<GenericIfEntity> const& owner) { owner_ = owner.ptr(); }
  PtrInterface::NotifieeConst* kivRawReactor() const override { return owner_; }

  void hasNotificationActiveIs(bool active) override;
  void kivOnChange(KivAttr const& attr, Any const& key) override;
  void onNotificationException(AttributeId id) override;
  void onZeroReferences() override;

private:
  GenericIfEntity* owner_; ///< Cleared when the interface lets go of this adapter.
};

/// How a type's record makes its `GenericIf_`.
template <class Interface, class T>
GenericIf::Ptr newInterface(void const* subject, bool isConst) {
  if constexpr (std::derived_from<T, PtrInterface>) {
    return make<Interface>(static_cast<T*>(static_cast<PtrInterface*>(const_cast<void*>(subject))), isConst);
  } else {
    return make<Interface>(*static_cast<T const*>(subject), isConst);
  }
}

} // namespace Kiv
