// How traits are spelt, and what is said of one that is out of place.
#include <kivc/Traits.h>

#include <algorithm>

namespace kivc {

namespace {

struct Spelling {
  std::string_view name;
  Trait trait;
  bool takesValue = false;
};

// `Traits::add` accepts just the names in this table, so a new trait needs a row here before a
// declaration can use it. A row without a third entry takes no value.
constexpr Spelling spellings[] = {
    // Of types.
    {"factory", Trait::factory},
    {"byName", Trait::byName},
    {"logged", Trait::logged},
    {"init", Trait::init, true},
    {"fini", Trait::fini, true},
    {"equality", Trait::equality},
    {"ordered", Trait::ordered},
    {"wrapper", Trait::wrapper},
    {"bare", Trait::bare},
    {"checked", Trait::checked},
    {"truncating", Trait::truncating},
    {"optionalRefs", Trait::optionalRefs},
    // Of attributes.
    {"overridable", Trait::overridable},
    {"override", Trait::override},
    {"readonly", Trait::readonly},
    {"writable", Trait::writable},
    {"silent", Trait::silent},
    {"notifying", Trait::notifying},
    {"unlogged", Trait::unlogged},
    {"const", Trait::isConst},
    {"cache", Trait::cache},
    {"madeBy", Trait::madeBy, true},
    {"handler", Trait::handler, true},
    {"inc", Trait::inc},
    {"getter", Trait::getter},
    {"overridableGetter", Trait::overridableGetter},
    {"mutators", Trait::mutators},
    {"computed", Trait::computed},
    {"writeonly", Trait::writeonly},
    {"inline", Trait::isInline},
    {"reads", Trait::reads, true},
    {"writes", Trait::writes, true},
    {"deletes", Trait::deletes, true},
    {"weak", Trait::weak},
    {"resized", Trait::resized},
    {"array", Trait::array},
    {"queue", Trait::queue},
    {"id", Trait::id, true},
    {"unregistered", Trait::unregistered},
    {"opaque", Trait::opaque},
    {"unreadable", Trait::unreadable},
    {"unmarked", Trait::unmarked},
    {"omitted", Trait::omitted, true},
};

} // namespace

void Traits::add(Word const& name, Token const& value) {
  auto const* const spelling = std::ranges::find(spellings, name.text, &Spelling::name);
  // This check has to come first: `fail` throws, so the lines below dereference `spelling` only
  // when a row was found.
  if (spelling == std::end(spellings)) fail(name.at, "unknown trait '{}'", name.text);
  // An empty text stands for a value that was not given. The report then points at the name,
  // whereas a value too many is itself the place shown.
  if (spelling->takesValue && value.text.empty()) fail(name.at, "'{}' needs a value: {} = ...", name.text, name.text);
  if (!spelling->takesValue && !value.text.empty()) fail(value.at, "'{}' takes no value", name.text);
  // `emplace` leaves an existing entry alone and returns false in `second`, so a repeated trait is
  // reported at its second place, even if both values agree.
  if (!given_.emplace(spelling->trait, Given{name, value}).second) fail(name.at, "'{}' is given twice", name.text);
}

void Traits::allowOnly(std::initializer_list<Trait> allowed, std::string_view what) const {
  for (auto const& [trait, given] : given_) {
    // The first trait outside `allowed` ends the loop by throwing, so one report names one
    // misplaced trait. No traits at all pass.
    if (std::ranges::count(allowed, trait) == 0)
      fail(given.name.at, "'{}' does not apply to {}", given.name.text, what);
  }
}

void Traits::require(Trait trait, bool applies, std::string_view requirement) const {
  // A trait that was not given passes whatever `applies` says, so a caller can state the
  // requirement without asking first whether the trait is there.
  if (has(trait) && !applies) fail(at(trait), "'{}' needs {}", given_.at(trait).name.text, requirement);
}

} // namespace kivc
