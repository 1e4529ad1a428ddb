// What a constructor's parameters stand for, and what it hands to its base.
#include <kivc/Checker.h>
#include <kivc/Literals.h>

#include <utility>

namespace kivc {

namespace {

/// The parameters that stand for `written`: itself, or for a child all those of the child's constructor.
std::vector<Parameter> resolve(Parameter written, Type& type) {
  // `written` is a copy that serves as a template: the results keep its location, so errors point
  // at what was written even for a child's parameters.
  Word const& name = written.name;
  // An entity's name is no attribute, so `attr` stays unset. checkChild and checkCountedTraits
  // recognise the name by that.
  if (type.kind == Type::entity && name.text == "name") {
    written.use.type = &nameType();
    return {written};
  }

  Attr const* attr = type.attr(name.text);
  if (!attr) fail(name.at, "'{}' has no attribute '{}'", type.name.text, name.text);
  if (attr->form != Attr::data || attr->isKeyed() || attr->has(Trait::computed) || attr->has(Trait::writeonly) ||
      attr->has(Trait::override)) {
    fail(name.at, "a constructor takes only attributes that store one value, reference or child");
  }
  // `attr` may belong to a base. The comparison marks the type's own attribute if it is that one,
  // and leaves an inherited one untouched.
  for (Attr& own : type.attrs) own.inConstructor |= &own == attr;
  written.attr = attr;
  written.use = attr->use;
  if (!attr->isChild()) return {written};

  if (attr->use.type == &type) fail(name.at, "a type that builds a child of its own type never finishes");
  if (written.fallback || attr->childArguments) fail(name.at, "a constructor takes all the values of its child");
  std::vector<Parameter> passedOn;
  for (Parameter const& ofChild : attr->use.type->parameters) {
    // A child `port` whose constructor takes `speed` yields the parameter `port_Speed`.
    written.name.text = attr->name.text + "_" + capitalized(ofChild.name.text);
    written.use = ofChild.use;
    written.ofChild = &ofChild;
    passedOn.push_back(written);
  }
  return passedOn;
}

void resolveParameters(Type& type) {
  // Empties the list and fills it again with resolved parameters, so the tests for duplicates and
  // defaults see just those accepted so far. With (a, b = 1, c) the error falls on c.
  for (Parameter const& written : std::exchange(type.parameters, {})) {
    for (Parameter& parameter : resolve(written, type)) {
      if (type.parameter(parameter.name.text)) fail(parameter.name.at, "this parameter is there twice");
      if (parameter.fallback) {
        if (!type.isCounted()) fail(parameter.fallback->at, "a value's defaults stand with its fields");
        parameter.fallbackCode = literalCode(*parameter.fallback, parameter.use, type);
      } else if (!type.parameters.empty() && type.parameters.back().fallback) {
        fail(parameter.name.at, "only the last parameters can have defaults");
      }
      type.parameters.push_back(std::move(parameter));
    }
  }
}

// Tries in turn: the type's own parameter of the written or wanted name, the written literal, then
// the base's default. A base default kept as a literal is spelled anew for this type; otherwise
// its ready code is used.
std::string baseArgument(Type const& type, Parameter const& wanted, Literal const* written) {
  Parameter const* given = type.parameter(written ? written->text : wanted.name.text);
  if (given && given->use.sameAs(wanted.use)) return given->name.text;
  // Without a written argument, a parameter that shares the name but not the type is no error
  // here, and the base's default is tried.
  if (written && given) fail(written->at, "the base's parameter '{}' is of another type", wanted.name.text);
  if (written) return literalCode(*written, wanted.use, type);
  if (wanted.fallback) return literalCode(*wanted.fallback, wanted.use, type);
  if (wanted.fallbackCode.empty()) fail(type.name.at, "the base needs a value for '{}'", wanted.name.text);
  return wanted.fallbackCode;
}

void resolveBaseArguments(Type& type) {
  auto const& wanted = type.base->parameters;
  if (type.baseArguments && type.baseArguments->size() != wanted.size()) {
    fail(type.baseName->at, "the constructor of '{}' takes {} values", type.base->fullName(), wanted.size());
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    type.baseArgumentCode.push_back(
        baseArgument(type, wanted[i], type.baseArguments ? &(*type.baseArguments)[i] : nullptr));
  }

  // The attribute log reads a constructor's values back from the attributes that they are named after.
  for (Parameter const& parameter : type.parameters) {
    if (parameter.attr && parameter.attr->owner == &type) continue;
    Parameter const* ofBase = type.base->parameter(parameter.name.text);
    // The distance from the start of `wanted` is the parameter's position, and baseArgumentCode
    // has one entry for each position. If the type takes `speed` but hands the base a literal for
    // it, the value could not be read back, so that is refused.
    if (!ofBase || type.baseArgumentCode[ofBase - wanted.data()] != parameter.name.text) {
      fail(parameter.name.at, "'{}' must go to the base's parameter of that name", parameter.name.text);
    }
  }
}

} // namespace

void checkConstructor(Type& type) {
  // This must come first, because the base's arguments are looked up among the resolved
  // parameters.
  resolveParameters(type);
  if (type.base) resolveBaseArguments(type);
}

} // namespace kivc
