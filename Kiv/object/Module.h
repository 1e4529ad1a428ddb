// A module's types, and how they are announced when its library is loaded.
#pragma once

#include <Kiv/object/Type.h>

namespace Kiv {

/// Hears of every registration, scope by scope. A module that is needed by another registers inside that one's scopes.
class IntrospectionReactor : public PtrInterface {
public:
  /// Override what is of interest.
  class Receiver : public PtrInterface {
  public:
    /// While this is false, no module registers.
    bool enabled() const { return enabled_; }
    void enabledIs(bool enabled) { enabled_ = enabled; }

    virtual void handleNameSpace(std::string_view /*name*/) {}
    virtual void handleType(KivType const& /*type*/, KivType const* /*base*/) {}
    /// An attribute of the type's own that has no parameters.
    virtual void defNoninstantiatingAttr(KivType const& /*owner*/, KivAttr const& /*attr*/) {}
    /// An inherited attribute, a procedure, or one that holds children. `handleAttrContextExit` follows.
    virtual void handleAttr(KivAttr const& /*attr*/) {}
    virtual void handleAttrContextExit() {}
    /// Closes the innermost type or namespace.
    virtual void handleScopeExit() {}

  private:
    bool enabled_ = true;
  };

  static Kiv::Ptr<IntrospectionReactor> global();

  /// From the start there is one, enabled, that ignores what it hears.
  Kiv::Ptr<Receiver> receiver() const { return receiver_; }
  void receiverIs(Kiv::Ptr<Receiver> const& receiver) { receiver_ = receiver; }

private:
  Kiv::Ptr<Receiver> receiver_ = make<Receiver>();
};

/// The types of one declaration file. It is built at compile time, so it can be asked at any point of start-up.
class Module {
public:
  /// `types` are the outermost ones, in declaration order.
  constexpr explicit Module(std::span<TypeSpec const* const> types) : types_(types) {}

  /// Enters each type under its qualified name.
  void nameTypes() const;

  /// Announces the types to the introspection reactor, once. It does nothing while introspection is not active.
  void registerTypes();
  bool registered() const { return registered_; }

private:
  std::span<TypeSpec const* const> types_;
  bool registered_ = false;
};

} // namespace Kiv
