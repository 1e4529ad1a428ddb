// Entities: objects with a name and a place in a tree.
#pragma once

#include <Kiv/object/EntityUriPath.h>
#include <Kiv/object/Exception.h>
#include <Kiv/object/HashMap.h>
#include <Kiv/object/Notifiee.h>
#include <Kiv/object/Type.h>

namespace Kiv {

class Entity : public KivMapNode {
public:
  using Ptr = Kiv::Ptr<Entity>;
  using PtrConst = Kiv::Ptr<Entity const>;
  class NotifieeConst;
  using Notifiee = NotifieeConst;
  class KivNboAttrLogSa;

  struct KivAttrs {
    static KivAttr const name, parent, fullName, kivHasAttrLogInterface;
  };
  static TypeSpec const kivSpec;
  static KivType const* _fwkType();
  KivType const* fwkType() const override;

  explicit Entity(Name name = {}) : kivName_(std::move(name)) {}

  /// A new entity of the type that is registered under `typeName`, entered nowhere.
  static Ptr newEntity(String8 const& typeName, Name const& name, Dir* dir = nullptr);

  /// The process's one entity of a type, by the type's qualified name; null if nobody has made it yet.
  static Ptr singletonExists(std::string_view typeName);
  /// That entity, made if need be. It lives as long as the process.
  static Ptr singletonIs(KivType const* type);
  template <class T>
  static Kiv::Ptr<T> singleton() {
    return Kiv::Ptr<T>::unchecked(singletonIs(T::_fwkType()));
  }

  virtual Name name() const { return kivName_; }

  /// A child does not keep its parent alive, and has none once the parent dies.
  virtual Ptr parent() const { return kivParent_; }
  virtual void parentIs(Ptr const& parent);
  /// The attribute of the parent that holds this entity, or null.
  virtual KivAttr const* parentAttr() const;
  virtual AttributeId parentAttrId() const { return kivParentAttrId_; }
  virtual void parentAttrIdIs(AttributeId id) { kivParentAttrId_ = id; }

  /// The path from the top of the entity's tree; absolute if that is the global directory.
  virtual String8 fullName() const;
  /// The entity at a path that is absolute or starts here, or null.
  Ptr entity(EntityUriPath const& path) const;
  /// Null also if that is no `T`.
  template <class T>
  Kiv::Ptr<T> entity(EntityUriPath const& path) const {
    return dynamicCast<T>(entity(path));
  }

  /// The name of an attribute; "unknown" if the type has none with that id.
  virtual String8 attributeString(AttributeId id) const;

  virtual bool kivHasAttrLogInterface() const { return fwkType()->spec().logged; }

  // The entity on one output of the attribute log, where these are defined.

  /// Its stream adapter there, or null.
  Kiv::Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Kiv::Ptr<NboAttrLog::Out> const& out) const;
  /// That adapter, made if need be, with these flags. The peer is told nothing.
  ValidPtr<KivNboAttrLogSa> kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet flags, U32 version,
                                              Kiv::Ptr<NboAttrLog::Out> const& out, PtrInterface* msgChannel);
  Kiv::Ptr<KivNboAttrLogSa> kivNboAttrLogSaDel(Kiv::Ptr<NboAttrLog::Out> const& out);
  /// Another of its adapters that has the same message channel, or null.
  Kiv::Ptr<KivNboAttrLogSa> kivNboAttrLogSaForMsgChannel(Kiv::Ptr<KivNboAttrLogSa> const& adapter) const;
  /// Its id there; the peer is told of it first if need be. Raises if it lies in a tree that the peer has not mounted.
  U64 entityId(Kiv::Ptr<NboAttrLog::Out> const& out) const;

private:
  Name kivName_;
  WeakPtr<Entity> kivParent_;
  AttributeId kivParentAttrId_ = 0;
};

class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
public:
  NotifieeConst() : NotifieeConst(Entity::_fwkType()) {}

  Entity::PtrConst notifier() const { return static_cast<Entity*>(kivRawNotifier()); }
  virtual void onParent() {}

protected:
  explicit NotifieeConst(KivType const* observed) : PtrInterface::NotifieeConst(observed) {}
};

/// The entity with that full name, or null.
Entity::Ptr entity(String8 const& fullName);

} // namespace Kiv
