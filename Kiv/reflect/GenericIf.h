// Reflection: reaching an object or a value whose type is not known at compile time.
//
//     auto const tray = Kiv::box(Kiv::entity("/system/cooling"));
//     tray->set("label", "left");
//     tray->call("doSelfTest", U32{5});
//     for (auto const& [name, fan] : tray->attributeIterator(tray->attributeId("fan"))) sum += fan->get<U32>("stalls");
#pragma once

#include <Kiv/object/Notifiee.h>
#include <Kiv/object/Type.h>
#include <Kiv/reflect/Refusal.h>

namespace Kiv {

class ActivityConfig;

/// Stands for one object, or holds a copy of one value. Keys, values, arguments and results are interfaces too, and a
/// null pointer is no value or a null reference.
class GenericIf : public PtrInterface::NotifieeConst {
public:
  using Ptr = Kiv::Ptr<GenericIf>;
  using PtrConst = Kiv::Ptr<GenericIf const>;
  class AttributeIteratorConst;
  class List_;

  /// The elements of an argument list.
  struct List : std::vector<Ptr> {
    using vector::vector;
    static KivType const* _fwkType();
  };

  struct AttributeOp {
    enum OpId : U32 {
      read = 0, ///< The index is the key; or the argument list, if it calls a procedure.
      count = 1,
      version = 2,
      has = 3,

      // A read-only interface refuses 128 to 255.
      write = 128, ///< For a child the value is the list of its constructor values, and the result is the child.
      del = 129,   ///< Gives what was removed.
      enqueue = 130,
      dequeue = 131,

      // Of a value's `itself`. The index is the other operand.
      equal = 256,
      notEqual = 257,
      greater = 258,
      less = 259,
      greaterOrEqual = 260,
      lessOrEqual = 261,
      isDefault = 262,
    };
    /// The id of a value as a whole, and of a member's key.
    static constexpr AttributeId itself = 0;

    AttributeOp(AttributeId attribute, U32 code) : id(attribute), op(OpId{code}) {}
    bool modifies() const { return op >= write && op < equal; }

    AttributeId id;
    OpId op;
  };

  /// The record of interfaces themselves, for a procedure that takes one. That of the subject is `type()`.
  static KivType const* _fwkType();
  KivType const* fwkType() const override;
  ~GenericIf() override;

  virtual KivType const* type() const { return type_; }
  /// What is read through a read-only interface is read-only too. It may still call procedures.
  bool isConst() const { return isConst_; }
  /// The address of the subject. Raises a type exception unless the subject is a `wanted`.
  virtual void* voidPtrIs(Kiv::Ptr<KivType const> const& wanted) const;
  virtual String8 strRep() const = 0;
  /// Whether it was read from a text that led to where no entity stands, and still stands for no object. Such an
  /// interface is null as a value, but as a key it names no member, whereas null names the null key.
  bool namesNothing() const { return !textOfNothing_.empty() && !subject(); }
  /// That text, where it names nothing; else empty.
  String8 textOfNothing() const { return namesNothing() ? textOfNothing_ : String8(); }
  /// Another interface of the same class that a type record would give, as read-only as this one.
  virtual Ptr clone();
  PtrConst clone() const { return const_cast<GenericIf*>(this)->clone(); }

  /// "unknown" if the type has no such attribute.
  virtual String8 attributeString(AttributeId id) const;
  virtual AttributeId attributeId(String8 name) const;
  /// Every refusal comes before any change.
  virtual Ptr attributeOp(AttributeOp const& op, PtrConst const& index, Ptr const& value);

  Ptr attribute(AttributeId id, PtrConst const& index = nullptr) {
    return attributeOp({id, AttributeOp::read}, index, nullptr);
  }
  Ptr attributeIs(AttributeId id, PtrConst const& index, Ptr const& value) {
    return attributeOp({id, AttributeOp::write}, index, value);
  }
  Ptr attributeDel(AttributeId id, PtrConst const& index = nullptr) {
    return attributeOp({id, AttributeOp::del}, index, nullptr);
  }

  // The same by name, with C++ values. A number must have the very type that is declared.

  template <class T = Ptr, class Key = std::nullptr_t>
  T get(String8 const& name, Key const& key = nullptr);
  Ptr set(String8 const& name, auto const& value);
  Ptr set(String8 const& name, auto const& key, auto const& value);
  Ptr call(String8 const& name, auto const&... arguments);

  // Walking a collection. An iterator has these operations as members too.

  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  /// Stands on `key`; at the end if the collection lacks it.
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id, PtrConst const& key) const;
  virtual Ptr attributeIterator_iterObj(AttributeIteratorConst const& iterator);
  virtual PtrConst attributeIterator_iterObj(AttributeIteratorConst const& iterator) const;
  virtual void attributeIterator_iterInc(AttributeIteratorConst const& iterator) const;
  virtual Ptr attributeIterator_iterKey(AttributeIteratorConst const& iterator) const;
  virtual AttributeIteratorConst attributeIterator_iterClone(AttributeIteratorConst const& iterator) const;
  virtual bool attributeIterator_nonNull(AttributeIteratorConst const& iterator) const;
  /// Lets go of the current member early, and leaves the iterator at the end. The collection is not touched.
  virtual void attributeIterator_iterDel(AttributeIteratorConst const& iterator) const;
  virtual AttributeIteratorConst attributeIterator(AttributeId id);
  virtual AttributeIteratorConst attributeIteratorKey(AttributeId id, PtrConst const& key);

  // Reports of an entity's changes.

  /// An attribute has changed; if it is a collection, under any of its keys.
  virtual void onAttribute(AttributeId id);
  /// One key of a collection has changed. A client that overrides only the form above hears of it there.
  virtual void onAttribute(AttributeId id, PtrConst const& key);
  /// For a client that cannot derive from the interface: `report(id, key)` gets both forms, the first with a null key.
  template <class Report>
  void onAttributeIs(Report report);

  /// While set, reports wait for `handleNotification`. Clearing it delivers them.
  void reportsHeldIs(bool held);
  /// Delivers the waiting reports, unless notification is off. Several changes of a collection come as one without a
  /// key. If several attributes have changed, all that are no collections are reported.
  virtual void handleNotification(ActivityConfig* = nullptr);
  /// Tells whether reports are held, and if so notes that one waits: for an attribute, or for one of these.
  bool kivOnAttribute(AttributeId id, U8* pendingCount = nullptr);
  static constexpr AttributeId severalAttributes = -1;
  static constexpr AttributeId allAttributes = -2;
  /// Reports a change now, or holds it back.
  void kivReport(KivAttr const& attr, Any const& key = {});

  /// An interface hears of changes through its adapter alone.
  void kivOnChange(KivAttr const&, Any const&) final {}
  void kivDoZombieReactors(bool zombie) override;

  [[noreturn]] static void throwConstException(String8 const& text);
  [[noreturn]] static void throwBadIndexAttrException(String8 const& attrName);
  [[noreturn]] static void throwOpNotSupportedException(String8 const& attrName, AttributeOp::OpId op);
  [[noreturn]] static void throwTypeException(String8 const& name);
  [[noreturn]] static void throwUnknownArgException(String8 const& name);
  [[noreturn]] static void throwUnknownAttrException(String8 const& typeName, String8 const& attr);

protected:
  GenericIf(KivType const* type, bool isConst);

  /// The address of the value, or the object as a `PtrInterface*`; null if there is no object.
  virtual void* subject() const = 0;

private:
  friend KivType;

  class Client : public PtrInterface {
  public:
    virtual void report(AttributeId id, GenericIf::PtrConst const& key) = 0;
  };

  /// What is held back of one collection's changes.
  struct PendingKeys {
    AttributeId id;
    Any last = {};
    U8 count = 0; ///< Saturates.
  };

  void* requiredSubject() const;
  KivAttr const& requiredAttr(AttributeId id) const;
  AttributeIteratorConst iteratorOn(AttributeId id) const;

  bool isReported(KivAttr const* attr) const;
  PendingKeys* pendingKeys(AttributeId id);
  void markPending(AttributeId id);
  void deliver(KivAttr const& attr, Any const& key);
  void deliverPending(KivAttr const& attr, bool whole);

  KivType const* type_;
  bool isConst_;
  String8 textOfNothing_;
  bool reportsHeld_ = false;
  AttributeId pending_ = 0;
  std::vector<PendingKeys> pendingKeys_;
  Kiv::Ptr<Client> client_;
};

/// Walks a collection and keeps its interface alive. Members may come and go meanwhile, the current one too: the next
/// step leads to whatever then follows the current key.
class GenericIf::AttributeIteratorConst {
public:
  struct End {};

  explicit operator bool() const { return bool(key_); }
  /// Both are null at the end. The key is always read-only.
  Ptr key() const;
  Ptr value() const;
  std::pair<Ptr, Ptr> operator*() const { return {key(), value()}; }

  /// At the end it stays there.
  AttributeIteratorConst const& operator++() const;

  AttributeIteratorConst begin() const { return *this; }
  End end() const { return {}; }
  bool operator==(End) const { return !key_; }

private:
  friend GenericIf;
  AttributeIteratorConst(GenericIf const& owner, KivAttr const& attr) : owner_(&owner), attr_(&attr) {}
  CollectionOps const& collection() const { return *attr_->spec().collection; }
  void moveTo(Any key) const;

  PtrConst owner_;
  KivAttr const* attr_;
  mutable Any key_;
  mutable Any reached_; ///< What lay under the key when the iterator got there, in case it is removed.
};

/// The arguments of a procedure or a constructor, by position.
class GenericIf::List_ : public GenericIf {
public:
  explicit List_(List elements = {}, bool isConst = false);

  List const& elements() const { return elements_; }
  String8 strRep() const override;

protected:
  void* subject() const override { return const_cast<List*>(&elements_); }

private:
  List elements_;
};

/// The interface of a value of `type`, or of a `Reference`. Null for nothing and for a null reference.
GenericIf::Ptr box(KivType const& type, Any const& value, bool isConst);
/// The reverse. The type exception for a missing or unsuitable value says that it was meant for `purpose`.
Any unbox(KivType const& type, GenericIf::PtrConst const& boxed, char const* purpose);

/// The interface of an object, or a holder of a copy of a value. An interface stands for itself.
template <class T>
GenericIf::Ptr box(T const& value, bool isConst = false) {
  if constexpr (std::convertible_to<T, GenericIf::PtrConst>) {
    return GenericIf::Ptr::unchecked(GenericIf::PtrConst(value));
  } else if constexpr (Pointer<T>) {
    return KivType::genericIf(value.ptr(), isConst || std::is_const_v<typename T::element_type>);
  } else if constexpr (std::convertible_to<T const&, std::string_view> && !std::derived_from<T, String8>) {
    return box(String8(std::string_view(value)), isConst);
  } else {
    return typeOf<T>()->genericIf(static_cast<void const*>(&value), isConst);
  }
}

/// The value, or for `Ptr<T>` the object, that an interface stands for.
template <class T>
T unbox(GenericIf::PtrConst const& boxed) {
  return unbox(*typeOf<T>(), boxed, "the result").template as<T>();
}

GenericIf::Ptr argumentList(auto const&... arguments) {
  return make<GenericIf::List_>(GenericIf::List{box(arguments)...});
}

template <class T, class Key>
T GenericIf::get(String8 const& name, Key const& key) {
  return unbox<T>(attribute(attributeId(name), box(key)));
}

GenericIf::Ptr GenericIf::set(String8 const& name, auto const& value) { return set(name, nullptr, value); }

GenericIf::Ptr GenericIf::set(String8 const& name, auto const& key, auto const& value) {
  return attributeIs(attributeId(name), box(key), box(value));
}

GenericIf::Ptr GenericIf::call(String8 const& name, auto const&... arguments) {
  return attribute(attributeId(name), argumentList(arguments...));
}

template <class Report>
void GenericIf::onAttributeIs(Report report) {
  struct Caller : Client {
    explicit Caller(Report reported) : function(std::move(reported)) {}
    void report(AttributeId id, GenericIf::PtrConst const& key) override { function(id, key); }
    Report function;
  };
  client_ = make<Caller>(std::move(report));
}

} // namespace Kiv
