// Checking an operation against an attribute's record, and carrying it out.
#include <Kiv/reflect/Access.h>
#include <Kiv/reflect/Arguments.h>
#include <Kiv/value/Fields.h>

#include <algorithm>
#include <cstring>

namespace Kiv {

namespace {

using Op = GenericIf::AttributeOp;

/// One operation under way.
struct Access {
  KivAttr const& attr;
  void* self;
  bool isConst;
  Op::OpId op;
  GenericIf::PtrConst const& index;
  GenericIf::Ptr const& value;
  AttrSpec const& spec = attr.spec();

  GenericIf::Ptr perform() const {
    if (attr.shape() == Shape::single) refuseIndex();
    if (!isSupported()) GenericIf::throwOpNotSupportedException(spec.name, op);
    switch (op) {
      case Op::count: return box(spec.collection->size(self), isConst);
      case Op::version: return box(spec.collection->version(self), isConst);
      case Op::has: return box(has(), isConst);
      case Op::write: return attr.is(Trait::instantiating) ? instantiate() : write();
      case Op::del: return remove();
      case Op::enqueue: return run(spec.enqueue, element());
      case Op::dequeue: return run(spec.dequeue, {});
      default: return attr.shape() == Shape::procedure ? call() : read();
    }
  }

  bool isSupported() const {
    bool const writable = attr.is(Trait::writable);
    switch (op) {
      case Op::read: return spec.get;
      case Op::count:
      case Op::version:
      case Op::has: return spec.collection;
      case Op::write: return writable && spec.set;
      case Op::del: return writable && spec.del;
      case Op::enqueue: return writable && spec.enqueue;
      case Op::dequeue: return writable && spec.dequeue;
      default: return false;
    }
  }

  void refuseIndex() const {
    if (index) GenericIf::throwBadIndexAttrException(spec.name);
  }

  /// Empty where the attribute takes no key, and where the index names no member.
  Any key() const { return spec.keyType ? unboxKey(attr, index) : Any(); }
  bool reaches(Any const& key) const { return key || !spec.keyType; }

  /// Were it taken for null, a key that names no member would write the member under the null key.
  void refuseKeyOfNothing(GenericIf::PtrConst const& given) const {
    String8 const text = given ? given->textOfNothing() : String8();
    if (!text.empty()) throwRangeException(String8(spec.name) + ": the key " + text + " names no entity");
  }
  Any element() const { return unbox(*attr.type(), value, spec.name); }

  GenericIf::Ptr run(Operation operation, Any const& argument) const {
    return boxElement(attr, operation(self, &argument), isConst);
  }

  bool has() const {
    Any const at = key();
    return reaches(at) && spec.collection->has(self, at);
  }

  /// What reading under a key that names no member gives: what it gives under an absent key.
  GenericIf::Ptr absent() const { return boxElement(attr, attr.type()->defaultValue(), isConst); }

  /// Removing under such a key gives the same, but for an accessor's removal: the author's procedure that it calls
  /// gives nothing back, under any key.
  GenericIf::Ptr remove() const {
    Any const at = key();
    if (reaches(at)) return run(spec.del, at);
    return attr.shape() == Shape::accessor ? nullptr : absent();
  }

  GenericIf::Ptr read() const {
    Any const at = key();
    if (!reaches(at)) return absent();
    if (spec.collection && spec.collection->extendTo) spec.collection->extendTo(self, at);
    return run(spec.get, at);
  }

  GenericIf::Ptr call() const {
    auto const arguments = convertArguments(index.ptr(), spec.parameters, spec.name, spec.owner->optionalRefs);
    return boxElement(attr, spec.get(self, arguments.data()), isConst);
  }

  /// The constructor value that is the new member's key.
  GenericIf::PtrConst keyArgument() const {
    auto const isKey = [&](Parameter const& parameter) {
      return spec.keyName && !strcmp(parameter.name, spec.keyName);
    };
    auto const key = std::ranges::find_if(spec.parameters, isKey);
    GenericIf::List const& elements = elementsOf(value.ptr());
    auto const position = static_cast<std::size_t>(key - spec.parameters.begin());
    return position < elements.size() ? elements[position] : nullptr;
  }

  /// The key is among the constructor values.
  GenericIf::Ptr instantiate() const {
    refuseIndex();
    auto const arguments = convertArguments(value.ptr(), spec.parameters, spec.name);
    if (spec.keyType) refuseKeyOfNothing(keyArgument());
    return boxElement(attr, spec.set(self, arguments.data()), isConst);
  }

  GenericIf::Ptr write() const {
    if (spec.keyType && attr.shape() != Shape::set) {
      Any const arguments[] = {key(), element()};
      if (!reaches(arguments[0])) {
        // Null removes a reference, and under such a key there is none to remove.
        if (attr.type()->isCounted() && !arguments[1].as<Reference>()) return nullptr;
        refuseKeyOfNothing(index);
      }
      spec.set(self, arguments);
      return nullptr;
    }
    refuseIndex();
    Any const argument = element();
    if (spec.limits.message) {
      // What a field already holds may be written again, even if it lies outside the limits.
      if (argument == spec.get(self, nullptr)) return nullptr;
      checkLimits(attr, static_cast<S64>(loadInteger(*attr.type(), argument.data())));
    }
    spec.set(self, &argument);
    return nullptr;
  }
};

} // namespace

GenericIf::Ptr applyOp(KivAttr const& attr, void* self, bool isConst, Op::OpId op, GenericIf::PtrConst const& index,
                       GenericIf::Ptr const& value) {
  return Access{attr, self, isConst, op, index, value}.perform();
}

bool compareValue(KivType const& type, void const* value, Op::OpId op, GenericIf::PtrConst const& operand) {
  TypeSpec const& spec = type.spec();
  ValueOps const& ops = *spec.ops;
  if (op == Op::isDefault) return ops.same(value, type.defaultValue().data());

  bool const asksEquality = op == Op::equal || op == Op::notEqual;
  bool const asksOrder = op >= Op::greater && op <= Op::lessOrEqual;
  if (!(asksEquality && spec.equality) && !(asksOrder && spec.ordered)) {
    GenericIf::throwOpNotSupportedException(type.name(), op);
  }
  Any const other = unbox(type, operand, "kivOpArg");
  bool const same = ops.same(value, other.data());
  switch (op) {
    case Op::equal: return same;
    case Op::notEqual: return !same;
    case Op::greater: return ops.less(other.data(), value);
    case Op::less: return ops.less(value, other.data());
    case Op::greaterOrEqual: return same || ops.less(other.data(), value);
    default: return same || ops.less(value, other.data());
  }
}

Any unboxKey(KivAttr const& attr, GenericIf::PtrConst const& index) {
  AttrSpec const& spec = attr.spec();
  KivType const& type = *attr.keyType();
  if (!index && type.isValue()) GenericIf::throwTypeException(spec.keyName);
  Any key = unbox(type, index, spec.name);
  return index && index->namesNothing() ? Any() : key;
}

GenericIf::Ptr boxElement(KivAttr const& attr, Any const& element, bool isConst) {
  return box(*attr.type(), element, isConst || attr.spec().constTarget);
}

} // namespace Kiv
