// Looking things up in the model.
#include <kivc/Model.h>

#include <algorithm>
#include <cctype>

namespace kivc {

namespace {

// The first match wins, and null means none. The pointer leads into the caller's container, so
// `items` must not be a temporary.
auto const* named(auto const& items, std::string_view name) {
  auto const found = std::ranges::find_if(items, [&](auto const& item) { return item.name.text == name; });
  return found == items.end() ? nullptr : &*found;
}

} // namespace

bool Attr::hasRecord() const { return form != reserved && std::ranges::none_of(parameters, &Parameter::out); }

// The attribute finds itself by address, so this works on the element of `owner->attrs` and not on
// a copy. The queue is the next element because the parser moves it there.
Attr const& Attr::queueOfMetadata() const {
  return *std::next(std::ranges::find_if(owner->attrs, [&](Attr const& attr) { return &attr == this; }));
}

std::string Type::localName() const { return enclosing ? enclosing->localName() + "::" + name.text : name.text; }

// For `Egg` nested in `Ham` in the namespace `Fru`, `localName` gives `Ham::Egg` and this gives
// `Fru::Ham::Egg`.
std::string Type::fullName() const { return scope.empty() ? localName() : scope + "::" + localName(); }

Attr const* Type::ownAttr(std::string_view name) const { return named(attrs, name); }

Attr const* Type::attr(std::string_view name) const {
  Attr const* own = ownAttr(name);
  return own || !base ? own : base->attr(name);
}

Parameter const* Type::parameter(std::string_view name) const { return named(parameters, name); }

std::vector<Type const*> Module::types() const {
  std::vector<Type const*> types;
  for (auto const& item : items) {
    if (auto const* type = std::get_if<Type>(&item); type && !type->external) types.push_back(type);
  }
  return types;
}

std::string capitalized(std::string name) {
  name[0] = static_cast<char>(std::toupper(name[0]));
  return name;
}

std::string uncapitalized(std::string name) {
  name[0] = static_cast<char>(std::tolower(name[0]));
  return name;
}

} // namespace kivc
