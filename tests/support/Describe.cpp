// The text by which a mirror is compared with its source. It reads the type tables, and nothing of the log's.
#include <tests/support/Mirror.h>

#include <algorithm>

namespace Support {

using namespace Kiv;

namespace {

/// An entity without a parent has no path, so it is spelled out wherever it is named: to this depth with its state.
constexpr int orphanDepth = 2;

// Turns entities into lines of text. `entity`, `attribute` and `item` walk down through what each
// entity owns, while `value`, `pathOf` and `made` name what is referred to, without walking into
// anything that has a path.
class Describer {
public:
  explicit Describer(std::vector<Entity::Ptr> const& tops) : tops_(tops) {}

  // Needs `made(self)` to give a text; `item` and `value` check that before they come here.
  std::string entity(Entity& self, std::string const& path, int depth) const {
    std::string text = path + " = " + *made(self) + "\n";
    text += path + ".isNondestructing = " + std::to_string(self.isNondestructing()) + "\n";
    for (KivAttr const* attr : self.fwkType()->attrsById()) {
      // Ids up to that of `isNondestructing` are passed over, since that attribute already has its
      // line above.
      if (attr->id() > PtrInterface::KivAttrs::isNondestructing.id()) text += attribute(self, *attr, path, depth);
    }
    return text;
  }

private:
  static void* object(Entity& self) { return static_cast<PtrInterface*>(&self); }

  std::string attribute(Entity& self, KivAttr const& attr, std::string const& path, int depth) const {
    bool const isBuilt = attr.is(Trait::instantiating | Trait::fixed);
    if (!attr.is(Trait::logged) && !isBuilt) return {};
    std::string const name = path + "." + std::string(attr.name());
    CollectionOps const* collection = attr.spec().collection;
    if (!collection) return item(self, attr, {}, name, depth);

    std::vector<std::string> items;
    // An empty key starts the walk, and an empty one ends it.
    for (Any key; (key = collection->after(object(self), key));) {
      if (auto const keyText = value(*attr.keyType(), key, 0)) {
        items.push_back(item(self, attr, key, name + "[" + *keyText + "]", depth));
      }
    }
    // Sorted as text, so that the order of iteration does not count: decimal key 10 comes before
    // 2. A queue's order is part of its state and stays.
    if (attr.shape() != Shape::queue) std::ranges::sort(items);
    std::string text;
    for (auto const& line : items) text += line;
    return text;
  }

  std::string item(Entity& self, KivAttr const& attr, Any const& key, std::string const& path, int depth) const {
    Any const held = attr.spec().get(object(self), &key);
    if (!attr.type()->isCounted()) {
      // A growing array does not shrink.
      if (attr.shape() == Shape::array && held == attr.type()->defaultValue()) return {};
      return path + " = " + *value(*attr.type(), held, depth) + "\n";
    }
    auto const target = dynamicCast<Entity>(held.as<Reference>());
    if (!target) return {};
    // Only the attribute that holds the child as its parent writes it in full; others that name it
    // get an arrow. The depth stays the same, as ownership cannot run in circles.
    if (target->parent() == &self && target->parentAttrId() == attr.id()) {
      return target->kivHasAttrLogInterface() && made(*target) ? entity(*target, path, depth) : "";
    }
    auto const text = value(*attr.type(), held, depth);
    return text ? path + " -> " + *text + "\n" : "";
  }

  /// Nothing for what cannot travel.
  std::optional<std::string> value(KivType const& type, Any const& held, int depth) const {
    if (type.kind() == TypeKind::string && held.as<String8>().size() > 100) {
      return format("%zu bytes, hash %u", held.as<String8>().size(), held.as<String8>().hash()).stdString();
    }
    if (!type.isCounted()) return type.strep(held.data()).stdString();
    auto const target = held.as<Entity::Ptr>();
    // Reached for keys and constructor arguments only, since `item` drops a null reference
    // beforehand.
    if (!target) return "None";
    if (auto path = pathOf(*target)) return path;
    // A mirror whose source has died may live on, but counts as gone.
    bool const hasParent = target->parent() && !target->parent()->kivMarkedForDeletion();
    if (hasParent || !target->kivHasAttrLogInterface() || !made(*target)) return std::nullopt;
    // Depth bounds orphans that name each other. From a top at 2, the first orphan is written at
    // 1, the next at 0, and a third only as its constructor call.
    return depth == 0 ? made(*target) : "{\n" + entity(*target, "  ", depth - 1) + "}";
  }

  // Climbs to the nearest top, giving for example `#0.attr/Type(args,)`. One step that does not
  // travel leaves the whole path empty.
  std::optional<std::string> pathOf(Entity& self) const {
    auto const top = std::ranges::find(tops_, Entity::Ptr(&self));
    if (top != tops_.end()) return "#" + std::to_string(top - tops_.begin());
    KivAttr const* attr = self.parentAttr();
    bool const travels = attr && (attr->is(Trait::logged) || attr->is(Trait::fixed)) && self.kivHasAttrLogInterface();
    auto const above = travels ? pathOf(*self.parent()) : std::nullopt;
    auto const own = above ? made(self) : std::nullopt;
    // The path holds no collection key, so the constructor call tells siblings under one attribute
    // apart.
    return own ? std::optional(*above + "." + std::string(attr->name()) + "/" + *own) : std::nullopt;
  }

  std::optional<std::string> made(Entity& self) const {
    std::string text = std::string(self.fwkType()->fullName()) + "(";
    for (Parameter const& parameter : self.fwkType()->parameters()) {
      if (parameter.attr && parameter.attr->spec().weak) continue;
      // Depth 0 keeps an orphan argument to its own constructor call. One argument without a text
      // leaves the entity without one.
      auto const argument = value(*parameter.type(), parameter.get(object(self), nullptr), 0);
      if (!argument) return std::nullopt;
      text += *argument + ",";
    }
    return text + ")";
  }

  std::vector<Entity::Ptr> const& tops_;
};

} // namespace

// A null top still takes up its number, so later paths keep theirs.
std::string describe(std::vector<Entity::Ptr> const& tops) {
  std::string text;
  for (U32 i = 0; i < tops.size(); ++i) {
    text += tops[i] ? Describer(tops).entity(*tops[i], "#" + std::to_string(i), orphanDepth) : "missing\n";
  }
  return text;
}

} // namespace Support
