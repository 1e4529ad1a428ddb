// A module's declarations: what the parser read, and what the checker found out about it.
#pragma once

#include <kivc/Lexer.h>
#include <kivc/Traits.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <variant>

namespace kivc {

struct Attr;
struct Type;

/// A type where it is named.
struct TypeUse {
  enum Hold { value, ref, child };

  Word name;
  Hold hold = value;
  bool isConst = false;
  Type const* type = nullptr; ///< Checked.

  bool isPointer() const { return hold != value; }
  bool sameAs(TypeUse const& other) const {
    return type == other.type && isPointer() == other.isPointer() && isConst == other.isConst;
  }
};

/// A number, a string, or a name such as `null` or an enumerator. A minus sign is part of the text.
using Literal = Token;

/// A parameter of a constructor or a procedure.
struct Parameter {
  Word name;
  TypeUse use; ///< For a constructor, checked.
  bool out = false;
  bool copy = false;
  std::optional<Literal> fallback;

  // Checked, for a constructor.
  Attr const* attr = nullptr; ///< Null for an entity's name.
  /// The parameter of the child in `attr` that this one is passed on to.
  Parameter const* ofChild = nullptr;
  std::string fallbackCode;
};

/// The `on` clause of a reactor's handler.
struct Reaction {
  Word watched;
  Word attr;
  std::optional<Word> argument;

  // Checked.
  Attr const* watchedAttr = nullptr;
  Attr const* targetAttr = nullptr;
};

struct Attr {
  enum Form {
    data,
    procedure,
    constant,
    alias,
    enumerator,
    queueMetadata,
    reserved,
  };
  /// As `Kiv::Shape`, for data.
  enum Shape { single, map, set, array, queue, accessor };

  Form form = data;
  Doc doc;
  Word name;
  TypeUse use; ///< Has no name for a procedure without a result.
  /// For a collection that is keyed by an attribute of its members, the parser puts that attribute's name here.
  std::optional<TypeUse> key;
  /// The constructor values that the owner of a child asks for, if it says.
  std::optional<std::vector<Word>> childArguments;
  std::optional<std::pair<Literal, Literal>> range;
  /// The default, the constant, the enumerator's number, or the field that an alias stands for.
  std::optional<Literal> value;
  /// Of a procedure. For a child, the checker puts here those of its constructor that the owner asks for.
  std::vector<Parameter> parameters;
  std::optional<Reaction> reaction;
  Traits traits;

  // Checked.
  Type const* owner = nullptr;
  int id = 0;
  Shape shape = single;
  Attr const* overridden = nullptr; ///< The base's attribute that was first declared under this id.
  std::string memberKey;            ///< The members' attribute that is the key.
  std::string valueCode;
  /// What a field of a value gets when its text leaves it out, if not its default.
  std::string omittedCode;
  struct Limits {
    std::int64_t min, max;
    std::string message;
  };
  std::optional<Limits> limits;
  std::uint32_t slots = 0; ///< Of a fixed array.
  bool inConstructor = false;
  bool stored = false;
  bool watched = false;
  bool hasSetter = false;
  bool writable = false; ///< By reflection.
  bool notifying = false;
  bool logged = false;

  bool has(Trait trait) const { return traits.has(trait); }
  bool isChild() const { return form == data && use.hold == TypeUse::child; }
  bool isKeyed() const { return key.has_value(); }
  bool isCollection() const { return isKeyed() && shape != accessor; }
  bool isConst() const { return has(Trait::isConst) || has(Trait::cache); }
  bool hasHook() const { return notifying && !overridden; }
  /// False for an override that works on its base's storage.
  bool hasOwnStorage() const { return stored && (!overridden || has(Trait::overridableGetter)); }
  bool hasGetterByHand() const { return has(Trait::getter) || has(Trait::overridableGetter) || has(Trait::computed); }
  /// Whether the tables have a row for it.
  bool hasRecord() const;
  Attr const& queueOfMetadata() const;
};

struct Type {
  enum Kind { boolean, integer, real, string, address, enumeration, value, object, reactor, entity };

  Kind kind = entity;
  Doc doc;
  Word name;
  std::string scope; ///< The namespace, without a trailing "::".
  Type const* enclosing = nullptr;
  std::vector<Parameter> parameters;
  std::optional<Word> baseName;
  std::optional<std::vector<Literal>> baseArguments;
  Traits traits;
  std::list<Attr> attrs;
  std::list<Type> nested;
  std::size_t position = 0; ///< For a nested type: how many attributes stand before it.
  std::vector<Word> slots;
  std::vector<std::string> natives;
  std::vector<std::string> notifieeNatives;
  /// Written in C++: built in, or declared `extern`.
  bool external = false;
  /// Made up by the compiler, and kept out of the registry.
  bool implicit = false;

  // Of a built-in type.
  std::string code;           ///< Its C++ name.
  std::string registeredName; ///< As a parameter's type.
  bool isSigned = false;

  // Checked.
  bool complete = false;
  bool usedEarly = false; ///< It needs a forward declaration.
  Type const* base = nullptr;
  std::vector<std::string> baseArgumentCode;
  int depth = 0;
  std::size_t size = 0; ///< Of a value, without padding.
  bool logged = false;
  /// The key under which a collection of this module holds such children.
  Parameter const* memberKey = nullptr;

  bool has(Trait trait) const { return traits.has(trait); }
  bool isCounted() const { return kind >= object; }
  /// With the enclosing types.
  std::string localName() const;
  /// With the namespace as well.
  std::string fullName() const;
  Attr const* ownAttr(std::string_view name) const;
  /// Its own, or the nearest base's.
  Attr const* attr(std::string_view name) const;
  Parameter const* parameter(std::string_view name) const;
};

/// C++ text that stands between the types.
struct Native {
  std::string scope;
  std::string text;
};

struct Module {
  std::string name; ///< As it is imported: "Fru/Ham".
  std::unique_ptr<Source> source;
  std::vector<Word> imports;
  std::vector<std::string> prologues;
  /// In the order of the file.
  std::list<std::variant<Type, Native>> items;

  /// The outermost types that it declares, without the external ones.
  std::vector<Type const*> types() const;
};

std::string capitalized(std::string name);
std::string uncapitalized(std::string name);

} // namespace kivc
