// The words in square brackets.
#pragma once

#include <kivc/Lexer.h>

#include <initializer_list>
#include <map>

namespace kivc {

enum class Trait {
  // Of types.
  factory,
  byName,
  logged,
  init,
  fini,
  equality,
  ordered,
  wrapper,
  bare,
  checked,
  truncating,
  optionalRefs,
  // Of attributes.
  overridable,
  override,
  readonly,
  writable,
  silent,
  notifying,
  unlogged,
  isConst,
  cache,
  madeBy,
  handler,
  inc,
  getter,
  overridableGetter,
  mutators,
  computed,
  writeonly,
  isInline,
  reads,
  writes,
  deletes,
  weak,
  resized,
  array,
  queue,
  id,
  unregistered,
  opaque,
  unreadable,
  unmarked,
  omitted,
};

class Traits {
public:
  /// `value` is empty if none was given.
  void add(Word const& name, Token const& value);

  bool has(Trait trait) const { return given_.contains(trait); }
  /// These need the trait to be there.
  Token const& value(Trait trait) const { return given_.at(trait).value; }
  Location at(Trait trait) const { return given_.at(trait).name.at; }

  /// Fails at the first trait that is not `allowed`, saying that it does not apply to `what`.
  void allowOnly(std::initializer_list<Trait> allowed, std::string_view what) const;
  /// Fails if `trait` is there although `applies` is false.
  void require(Trait trait, bool applies, std::string_view requirement) const;

private:
  struct Given {
    Word name;
    Token value;
  };
  std::map<Trait, Given> given_;
};

} // namespace kivc
