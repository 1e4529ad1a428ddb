// Argument lists.
#include <Kiv/object/Tables.h>
#include <Kiv/reflect/Arguments.h>

namespace Kiv {

namespace {

// Takes argument lists apart into typed values, and gives the list type a record of its own. A
// list arrives as a plain interface; `elementsOf` recovers its elements by a cast, and
// `convertArguments` unboxes them in order against the declared parameters.
GenericIf::Ptr newList(void const* elements, bool isConst) {
  return make<GenericIf::List_>(*static_cast<GenericIf::List const*>(elements), isConst);
}

constinit TypeSpec const listSpec{
    .name = "Kiv::GenericIf::List",
    .kind = TypeKind::value,
    .size = sizeof(GenericIf::List),
    .ops = &valueOps<GenericIf::List>,
    .record = &recordSlot<GenericIf::List>,
    .newInterface = newList,
};

} // namespace

KivType const* GenericIf::List::_fwkType() { return KivType::of(listSpec); }

GenericIf::List_::List_(List elements, bool isConst)
    : GenericIf(List::_fwkType(), isConst), elements_(std::move(elements)) {}

String8 GenericIf::List_::strRep() const {
  std::string text = "[";
  char const* separator = "";
  for (Ptr const& element : elements_) {
    text.append(std::exchange(separator, ", ")).append(element ? element->strRep() : "None");
  }
  return text + "]";
}

GenericIf::List const& elementsOf(GenericIf const* list) {
  // A null `list` fails the cast too, so it is refused and not taken for an empty list.
  auto const* arguments = dynamic_cast<GenericIf::List_ const*>(list);
  if (!arguments) GenericIf::throwTypeException("Kiv::GenericIf::List_");
  return arguments->elements();
}

std::vector<Any> convertArguments(GenericIf const* list, std::span<Parameter const> parameters, String8 const& callee,
                                  bool optionalRefs) {
  GenericIf::List const& elements = elementsOf(list);
  std::vector<Any> values;
  values.reserve(parameters.size());
  for (Parameter const& parameter : parameters) {
    // The number of values made so far is the index of the current parameter. With three
    // parameters and one element, the second round finds 1 < 1 false: it is refused, or with
    // `optionalRefs` unboxed from null, which a value type still refuses.
    bool const given = values.size() < elements.size();
    if (!given && !optionalRefs) GenericIf::throwTypeException(parameter.name);
    values.push_back(unbox(*parameter.type(), given ? elements[values.size()] : nullptr, parameter.name));
  }
  // Checked after the conversion, so an unsuitable element among the first ones is reported before
  // a surplus one.
  if (elements.size() > parameters.size()) GenericIf::throwUnknownArgException(callee);
  return values;
}

} // namespace Kiv
