// Writing and following paths. Both read the attribute tables, so they serve every declared type.
#include <Kiv/tree/Dir.h>
#include <Kiv/value/Text.h>

#include <algorithm>
#include <charconv>

namespace Kiv {

namespace {

/// Made on first use and never destroyed.
Dir* topDir = nullptr;

/// Left empty, a name could make a path look like the global directory's own, or like one from there.
constexpr std::string_view noName = "[]";

std::string escaped(std::string_view name) {
  if (name.empty()) return std::string(noName);
  std::string text;
  for (char const byte : name) {
    if (byte == '/' || byte == '[' || byte == '\\' || static_cast<U8>(byte) < ' ') {
      text += format("\\x%02x", static_cast<U8>(byte));
    } else {
      text += byte;
    }
  }
  return text;
}

String8 unescaped(std::string_view text) {
  constexpr std::size_t escapeSize = 4;
  if (text == noName) return {};
  std::string name;
  while (!text.empty()) {
    U8 byte = 0;
    bool const isEscape = text.starts_with("\\x") && text.size() >= escapeSize &&
                          std::from_chars(&text[2], text.data() + escapeSize, byte, 16).ptr == text.data() + escapeSize;
    name += isEscape ? static_cast<char>(byte) : text.front();
    text.remove_prefix(isEscape ? escapeSize : 1);
  }
  return name;
}

/// A wrapper is written as what it wraps, and so is found even if it lies outside its limits.
String8 keyText(KivAttr const& collection, Any const& key) {
  KivType const& type = collection.keyType()->plainType();
  return type.kind() == TypeKind::string ? key.as<String8>() : type.strep(key.data());
}

/// Empty if the text is no key of that collection, or names an entity that is not there.
Any keyOfText(KivAttr const& collection, String8 const& text) {
  ValueOps const& ops = *collection.keyType()->spec().ops;
  KivType const& type = collection.keyType()->plainType();
  if (type.kind() == TypeKind::string) return {ops, &text};
  try {
    bool namesNothing = false;
    Any const key = strepToValue(type, text, &namesNothing);
    return namesNothing ? Any() : Any(ops, key.data());
  } catch (Exception const&) {
    return {};
  }
}

bool holdsChildren(KivAttr const* attr) { return attr && attr->is(Trait::instantiating) && attr->type()->isEntity(); }

/// The collection whose members need only their names in a path, or null.
KivAttr const* defaultCollection(KivType const& type) {
  if (type.isA(Dir::_fwkType())) return &Dir::KivAttrs::entityPtr;
  for (KivAttr const* attr : type.attrs()) {
    if (holdsChildren(attr) && attr->keyType() && attr->keyType()->kind() == TypeKind::string) return attr;
  }
  return nullptr;
}

Entity::Ptr read(PtrInterface& owner, KivAttr const& attr, Any const* key = nullptr) {
  return attr.spec().get(&owner, key).as<Entity::Ptr>();
}

Entity::Ptr member(Entity& owner, KivAttr const& collection, std::string_view text) {
  Any const key = keyOfText(collection, unescaped(text));
  return key ? read(owner, collection, &key) : nullptr;
}

Entity::Ptr follow(Entity& owner, std::string_view step) {
  KivType const& type = *owner.fwkType();
  std::string_view const attrName = step.substr(0, step.find('['));
  if (KivAttr const* attr = type.attr(attrName); holdsChildren(attr)) {
    std::string_view const index = step.substr(attrName.size());
    if (!attr->keyType() && index.empty()) return read(owner, *attr);
    if (attr->keyType() && index.ends_with(']')) return member(owner, *attr, index.substr(1, index.size() - 2));
  }
  KivAttr const* collection = defaultCollection(type);
  return collection ? member(owner, *collection, step) : nullptr;
}

Any keyOfMember(KivAttr const& collection, Entity& child) {
  auto const isKey = [&](Parameter const& parameter) {
    return parameter.name == std::string_view(collection.spec().keyName);
  };
  return std::ranges::find_if(collection.parameters(), isKey)->get(static_cast<PtrInterface*>(&child), nullptr);
}

/// The step that `follow` takes from `owner` to `child`: its name, if that is enough.
std::string stepTo(Entity& child, Entity& owner) {
  std::string name = escaped(child.name());
  if (follow(owner, name) == &child) return name;

  KivAttr const* attr = child.parentAttr();
  if (!holdsChildren(attr) || !child.fwkType()->isA(attr->type())) return name;
  std::string step(attr->name());
  return attr->keyType() ? step + "[" + escaped(keyText(*attr, keyOfMember(*attr, child))) + "]" : step;
}

} // namespace

Dir::Ptr globalDir() {
  if (!topDir) {
    auto const made = make<Dir>(Name());
    made->referencesInc();
    topDir = made.ptr();
  }
  return topDir;
}

String8 Entity::fullName() const {
  if (this == topDir) return "/";
  std::vector<std::string> steps;
  Ptr top = const_cast<Entity*>(this);
  for (Ptr owner; (owner = top->parent()); top = owner) steps.push_back(stepTo(*top, *owner));

  bool const bare = top == topDir || (steps.empty() && top->name().empty());
  std::string path = bare ? "" : escaped(top->name());
  std::for_each(steps.rbegin(), steps.rend(), [&](std::string const& step) { path.append("/").append(step); });
  return path;
}

Entity::Ptr Entity::entity(EntityUriPath const& path) const {
  String8 const text = path.text();
  std::string_view rest = text.view().substr(path.isAbsolute() ? 1 : 0);
  Ptr found = path.isAbsolute() ? Ptr(globalDir()) : Ptr(const_cast<Entity*>(this));
  for (bool more = !rest.empty(); more && found;) {
    std::size_t const slash = rest.find('/');
    found = follow(*found, rest.substr(0, slash));
    more = slash != std::string_view::npos;
    rest.remove_prefix(more ? slash + 1 : 0);
  }
  return found;
}

Entity::Ptr entity(String8 const& fullName) {
  EntityUriPath const path = fullName;
  return path.isAbsolute() ? globalDir()->entity(path) : nullptr;
}

} // namespace Kiv
