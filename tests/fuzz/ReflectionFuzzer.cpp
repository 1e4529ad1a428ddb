// Runs a random sequence of reflective operations on objects and values of all registered types. Some of their keys are
// read from texts, and some entities are followed to by paths, in a small tree of its own in the global directory. Each
// run leaves the global directory as it found it, versions included, so that what one input did does not reach the
// next.
//
// It must reach no hardware, file or command. So it makes only harmless types, runs hand-written getters, setters and
// procedures only if they are listed here, spells no name but its own few, and leaves every address null.
#include <Kiv/reflect/GenericIf.h>
#include <Kiv/tree/Dir.h>
#include <Kiv/value/Fields.h>
#include <tests/support/Zoo.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace Kiv;
using Op = GenericIf::AttributeOp;
using Prefixes = std::initializer_list<std::string_view>;

// What is safe.

bool beginsWithOne(std::string_view name, Prefixes prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool isHarmless(KivType const& type) {
  String8 const name = String8(type.fullName()) + ".";
  if (type.isValue()) return true;
  if (type.isA(KivType::typeNode("Fru::HamImpl"))) {
    return beginsWithOne(name, {"Fru::HamImpl.", "Fru::MemoryHamImpl.", "Fru::SimHamImpl.", "Fru::SimPciHamImpl."});
  }
  if (type.kind() == TypeKind::reactor) return beginsWithOne(name, {"Zoo::", "Fru::HamImplPciDeviceReactor."});
  // The framework's other types own descriptors, connections and timers.
  if (name.view().starts_with("Kiv::")) {
    return beginsWithOne(name, {"Kiv::Entity.", "Kiv::Dir.", "Kiv::DirEntry.", "Kiv::Request."});
  }
  return name != "Hal::Buf."; // It takes as much memory as it is told to.
}

String8 fullName(KivAttr const& attr) { return String8(attr.spec().owner->name) + "." + attr.name(); }

/// A number that is taken for an address.
bool isAddress(KivAttr const& attr) { return fullName(attr) == "Hardware::AhamRequest::OpDesc.data"; }

bool isPlainData(KivAttr const& attr) { return attr.is(Trait::stored) && attr.is(Trait::inlineGetter); }

bool isHarmless(KivAttr const& attr) {
  static Prefixes const handWritten{"Zoo::",
                                    "Kiv::Entity.",
                                    "Kiv::Dir.",
                                    "Kiv::DirEntry.",
                                    "Kiv::Request.",
                                    "Fru::ConnectionEndpoint.",
                                    "Fru::FruUtil.",
                                    "Fru::Gpo.",
                                    "Fru::GpoImpl.",
                                    "Fru::HamImpl.",
                                    "Fru::MemoryHamImpl.",
                                    "Fru::SimHamImpl.",
                                    "Fru::SimPciHamImpl.",
                                    "Hardware::Aham.newRequest",
                                    "Hardware::AhamRequest.",
                                    "Inventory::DependentDir.",
                                    "Inventory::DependentSet."};
  if (!isHarmless(*attr.type()) || isAddress(attr)) return false;
  return attr.spec().owner->kind == TypeKind::value || isPlainData(attr) || beginsWithOne(fullName(attr), handWritten);
}

/// Procedures take attributes and types by name, so a string is one of these, or too short to name anything unsafe.
constexpr char const* words[] = {"",      "a",         "b",        "'a'",      "1",          "hardware",
                                 "entry", "entityPtr", "provider", "Kiv::Dir", "connection", "otherEndpoint"};
constexpr U32 longestOtherString = 3;

/// Where the tree stands in the global directory.
constexpr char const* treeName = "fuzz";

// The run.

constexpr Op::OpId codes[] = {Op::read,    Op::read,  Op::write,          Op::write,   Op::write,     Op::del,
                              Op::enqueue, Op::count, Op::version,        Op::has,     Op::dequeue,   Op::equal,
                              Op::less,    Op::write, Op::greaterOrEqual, Op::OpId{4}, Op::isDefault, Op::OpId{255}};

void require(bool condition) {
  if (!condition) std::abort();
}

/// A refusal is no finding; any other exception is.
void attempt(auto action) {
  try {
    action();
  } catch (Exception const&) { // NOLINT(bugprone-empty-catch)
  }
}

/// What one registered attribute that stores holds: its value, or that of one key of a collection.
struct Holding {
  KivAttr const* attr;
  Any key; ///< Empty for an attribute that is not a collection.
  Any value;
  bool operator==(Holding const&) const = default;
};

std::vector<Holding> holdings(PtrInterface& object) {
  std::vector<Holding> held;
  for (KivAttr const* attr : object.fwkType()->attrs()) {
    AttrSpec const& spec = attr->spec();
    if (!attr->is(Trait::stored) || !spec.get) continue;
    if (!spec.collection) {
      held.push_back({attr, {}, spec.get(&object, nullptr)});
      continue;
    }
    for (Any key; (key = spec.collection->after(&object, key));) held.push_back({attr, key, spec.get(&object, &key)});
  }
  return held;
}

/// The version of one collection, which reflection reads, and which rises with each change.
struct Version {
  KivAttr const* attr;
  U32 number;
  bool operator==(Version const&) const = default;
};

std::vector<Version> versions(PtrInterface& object) {
  std::vector<Version> found;
  for (KivAttr const* attr : object.fwkType()->attrs()) {
    CollectionOps const* collection = attr->spec().collection;
    if (collection) found.push_back({attr, collection->version(&object)});
  }
  return found;
}

/// Gives the object's collections the versions that they had, once they hold what they held then.
void restore(PtrInterface& object, std::vector<Version> const& found) {
  for (auto const& [attr, number] : found) attr->spec().collection->versionIs(&object, number);
}

/// Takes the keys that the object's collections have gained since it `held` that, and gives its other attributes, and
/// the keys that it held, their values again, where a setter can.
void restore(PtrInterface& object, std::vector<Holding> const& held) {
  auto const had = [&](KivAttr const* attr, Any const& key) {
    return std::ranges::any_of(held, [&](Holding const& each) { return each.attr == attr && each.key == key; });
  };
  for (KivAttr const* attr : object.fwkType()->attrs()) {
    AttrSpec const& spec = attr->spec();
    if (!attr->is(Trait::stored) || !spec.get) continue;
    if (!spec.collection) {
      auto const found = std::ranges::find(held, attr, &Holding::attr);
      if (spec.set && found != held.end() && spec.get(&object, nullptr) != found->value) {
        attempt([&] { spec.set(&object, &found->value); });
      }
      continue;
    }
    std::vector<Any> gained;
    for (Any key; (key = spec.collection->after(&object, key));) {
      if (!had(attr, key)) gained.push_back(key);
    }
    // Taking one may take others with it.
    for (Any const& key : gained) {
      if (spec.del && spec.collection->has(&object, key)) attempt([&] { spec.del(&object, &key); });
    }
    // Members are made by their owner, and cannot be put back so.
    if (!spec.set || attr->is(Trait::instantiating)) continue;
    for (Holding const& each : held) {
      if (each.attr != attr) continue;
      if (spec.collection->has(&object, each.key) && spec.get(&object, &each.key) == each.value) continue;
      Any const arguments[] = {each.key, each.value};
      attempt([&] { spec.set(&object, spec.shape == Shape::set ? &each.value : arguments); });
    }
  }
}

class Run {
public:
  /// The tree holds a park with an animal, a gate and a cage, whose paths spell keys of three types.
  explicit Run(std::span<U8 const> input) : input_(input) {
    kivInitZoo(); // Links the test types.
    found_ = holdings(*globalDir());
    foundVersions_ = versions(*globalDir());
    Dir::Ptr const tree = globalDir()->subdirIs(treeName);
    auto const park = Zoo::parkFactory("park");
    tree->entityPtrIs(park);
    auto const leo = park->animalIs("leo", Zoo::meat, nullptr);
    park->rankIs(leo, 1);
    park->gateIs(1);
    park->cageIs(Zoo::CageNumber(2), 10);
    keep(box(tree));
    keep(box(park));
    keep(box(leo));
  }
  Run(Run const&) = delete;
  Run& operator=(Run const&) = delete;

  /// Objects that refer to each other would outlive the run. Then the global directory loses the tree and all else that
  /// the run has put in it, through the tree's parent or otherwise, and gets its flags back: it must hold what it held.
  /// Its collections then get their versions back, which reflection reads too.
  ~Run() {
    for (Reference const& object : objects_) {
      for (KivAttr const* attr : object->fwkType()->attrs()) {
        if (isPlainData(*attr)) attempt([&] { clearReferences(*object, *attr); });
      }
    }
    restore(*globalDir(), found_);
    require(holdings(*globalDir()) == found_);
    restore(*globalDir(), foundVersions_);
    require(versions(*globalDir()) == foundVersions_);
  }

  void toTheEnd() {
    for (U32 steps = 0; !input_.empty() && steps < 256; ++steps) attempt([&] { step(); });
  }

private:
  U8 byte() {
    if (input_.empty()) return 0;
    return std::exchange(input_, input_.subspan(1)).front();
  }

  auto oneOf(auto const& choices) { return std::data(choices)[byte() % std::size(choices)]; }

  void step() {
    U8 const kind = byte() % 16;
    if (pool_.empty() || kind < 2) return create();
    GenericIf::Ptr const subject = oneOf(pool_);
    switch (kind) {
      case 2: return keep(subject->type()->genericIf(subject->voidPtrIs(subject->type()), byte() % 2));
      case 3: return listen(*subject);
      case 4: return startWalk(*subject);
      case 5: return stepWalk();
      case 6: return void(std::erase(pool_, subject));
      case 7: return keep(subject->attributeOp({Op::itself, oneOf(codes)}, argument(*subject->type()), nullptr));
      case 8: return lookUp(subject);
      default: return operate(*subject);
    }
  }

  void create() {
    static auto const types = [] {
      auto all = KivType::typeNodes();
      std::erase_if(all, [](KivType const* type) { return !isHarmless(*type) || !type->spec().construct; });
      return all;
    }();
    KivType const& type = *oneOf(types);
    if (type.isValue() || type.spec().factory) return keep(type.genericIf(arguments(type.parameters()).ptr(), false));

    std::vector<Any> values;
    for (Parameter const& parameter : type.parameters()) {
      values.push_back(unbox(*parameter.type(), suitable(*parameter.type()), parameter.name));
    }
    keep(box(type, type.spec().construct(nullptr, values.data()), false));
  }

  KivAttr const* attributeOf(GenericIf const& subject) {
    auto const attrs = subject.type()->attrsById();
    KivAttr const* attr = attrs.empty() || subject.type()->isEnumType() ? nullptr : oneOf(attrs);
    return attr && isHarmless(*attr) ? attr : nullptr;
  }

  void operate(GenericIf& subject) {
    KivAttr const* attr = attributeOf(subject);
    if (!attr) return;
    Op const op{attr->id(), oneOf(codes)};
    bool const makesChild = op.op == Op::write && attr->is(Trait::instantiating);

    GenericIf::Ptr index;
    if (attr->shape() == Shape::procedure) {
      index = arguments(attr->parameters());
    } else if (attr->keyType() && !makesChild && !(op.op == Op::write && attr->shape() == Shape::set)) {
      index = key(*attr->keyType());
    }
    auto const value = makesChild ? arguments(attr->parameters()) : argument(*attr->type());

    auto const result = subject.attributeOp(op, index, value);
    require(!(subject.isConst() && op.modifies()));
    require(!result || result->isConst() || !subject.isConst());
    keep(result);
  }

  void listen(GenericIf& subject) {
    switch (byte() % 5) {
      case 0:
        return subject.onAttributeIs([&subject](AttributeId id, GenericIf::PtrConst const& key) {
          require(!key || key->type()->isA(subject.type()->attrById(id)->keyType()));
        });
      case 1: return subject.reportsHeldIs(byte() % 2);
      case 2: return subject.handleNotification();
      case 3: return subject.hasNotificationActiveIs(byte() % 2);
      default: return subject.kivDoZombieReactors(byte() % 2);
    }
  }

  /// The iterator is kept, so that it is stepped while its collection changes.
  void startWalk(GenericIf& subject) {
    KivAttr const* attr = attributeOf(subject);
    if (!attr) return;
    bool const fromKey = attr->keyType() && byte() % 4 == 0;
    walks_.push_back(fromKey ? subject.attributeIteratorKey(attr->id(), key(*attr->keyType()))
                             : subject.attributeIterator(attr->id()));
    // A walk from a key passes over the members before it, and an array's count is that of its slots.
    if (fromKey || attr->shape() == Shape::array) return;

    U32 members = 0;
    for (auto const& [key, member] : walks_.back()) {
      require(unbox<bool>(subject.attributeOp({attr->id(), Op::has}, key, nullptr)));
      ++members;
    }
    require(members == unbox<U32>(subject.attributeOp({attr->id(), Op::count}, nullptr, nullptr)));
  }

  /// Follows the path to a child under a key that is written as text.
  void lookUp(GenericIf::Ptr const& subject) {
    KivAttr const* attr = attributeOf(*subject);
    auto const owner = subject->type()->isEntity() ? dynamicCast<Entity>(unbox<Reference>(subject)) : nullptr;
    if (!owner || !attr || !attr->is(Trait::instantiating) || !attr->keyType()) return;
    std::string const path =
        owner->fullName().stdString() + "/" + std::string(attr->name()) + "[" + keyText(*attr->keyType()) + "]";
    keep(box(Kiv::entity(path)));
  }

  void stepWalk() {
    if (walks_.empty()) return;
    auto const& walk = walks_[byte() % walks_.size()];
    keep(walk.key());
    keep(walk.value());
    ++walk;
  }

  void keep(GenericIf::Ptr const& made) {
    if (!made || !isHarmless(*made->type())) return;
    made->strRep();
    pool_.push_back(made);
    if (!made->type()->isCounted()) return;
    objects_.push_back(unbox<Reference>(made));
    // An entity of the tree is found again by its path.
    if (auto const entity = dynamicCast<Entity>(objects_.back())) {
      String8 const path = entity->fullName();
      require(!path.view().starts_with('/') || Kiv::entity(path) == entity);
    }
  }

  /// Mostly of the right type; at times read from a text, which may lead to an entity of the tree or to where none is.
  GenericIf::Ptr key(KivType const& type) {
    if (byte() % 4 != 0) return argument(type);
    return type.genericIf(String8(keyText(type)), byte() % 2);
  }

  /// The text of a suitable key, of one in the tree that is not there, or of another with a byte changed.
  std::string keyText(KivType const& type) {
    U8 const choice = byte();
    if (choice >= 248 && type.isCounted()) return "Entity('/" + std::string(treeName) + "/park/gone')";
    GenericIf::Ptr const given = suitable(type);
    std::string text = given ? given->strRep().stdString() : "None";
    if (choice >= 240 && !text.empty()) text[byte() % text.size()] = static_cast<char>(byte());
    return text;
  }

  /// Mostly of the right length.
  GenericIf::Ptr arguments(std::span<Parameter const> parameters) {
    GenericIf::List elements;
    for (Parameter const& parameter : parameters) elements.push_back(argument(*parameter.type()));
    if (byte() == 255) elements.resize(byte() % (elements.size() + 2));
    return make<GenericIf::List_>(elements);
  }

  /// Mostly of the right type.
  GenericIf::Ptr argument(KivType const& type) {
    U8 const choice = byte();
    if (choice >= 248) return nullptr;
    return choice >= 240 && !pool_.empty() ? oneOf(pool_) : suitable(type);
  }

  GenericIf::Ptr suitable(KivType const& type) {
    if (type.isValue()) {
      Any value = type.defaultValue();
      scramble(type, value.data());
      return box(type, value, false);
    }
    std::vector<GenericIf::Ptr> candidates{nullptr};
    for (auto const& kept : pool_) {
      if (&type == GenericIf::_fwkType() || kept->type()->isA(&type)) candidates.push_back(kept);
    }
    return oneOf(candidates);
  }

  void scramble(KivType const& type, void* value) {
    switch (type.kind()) {
      case TypeKind::boolean: return storeInteger(type, value, byte() % 2);
      case TypeKind::unsignedInteger:
      case TypeKind::signedInteger:
      case TypeKind::enumeration:
      case TypeKind::real: return storeInteger(type, value, number());
      case TypeKind::string: *static_cast<String8*>(value) = string(); return;
      case TypeKind::value:
        return forEachField(type, value, [&](KivAttr const& field, void* at) {
          if (!isAddress(field)) scramble(*field.type(), at);
        });
      default: return;
    }
  }

  /// Mostly so small that keys meet again.
  U64 number() {
    U64 bits = byte();
    if (bits < 240) return bits % 6;
    for (U32 i = 0; i < sizeof bits; ++i) bits = bits << 8 | byte();
    return bits;
  }

  String8 string() {
    if (byte() < 240) return oneOf(words);
    std::string bytes(byte() % (longestOtherString + 1), '\0');
    for (char& one : bytes) one = static_cast<char>(byte());
    return bytes;
  }

  static void clearReferences(PtrInterface& object, KivAttr const& attr) {
    AttrSpec const& spec = attr.spec();
    if (attr.type()->isValue() && !(spec.keyType && attr.keyType()->isCounted())) return;
    if (spec.collection && spec.del) {
      for (Any key; (key = spec.collection->after(&object, key));) attempt([&] { spec.del(&object, &key); });
    } else if (spec.del) {
      spec.del(&object, nullptr);
    } else if (spec.set && attr.shape() == Shape::single && !attr.is(Trait::instantiating)) {
      Any const null = attr.type()->defaultValue();
      spec.set(&object, &null);
    }
  }

  std::span<U8 const> input_;
  std::vector<GenericIf::Ptr> pool_;
  std::vector<GenericIf::AttributeIteratorConst> walks_;
  std::vector<Reference> objects_;     ///< All that were ever in the pool.
  std::vector<Holding> found_;         ///< What the global directory held before the run.
  std::vector<Version> foundVersions_; ///< The versions of its collections then.
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  Run({data, size}).toTheEnd();
  return 0;
}
