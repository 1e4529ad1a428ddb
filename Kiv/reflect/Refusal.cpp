// Wording and raising the refusals.
#include <Kiv/reflect/GenericIf.h>

namespace Kiv {

namespace {

// Gives a refusal two texts: the bare name at fault, passed to the exception class, and a sentence
// for `what()`. Being derived from the kind it explains, it is caught by handlers for that kind.
// The throwing functions choose the kind and word the sentence.
template <class Kind>
class Explained : public Kind {
public:
  Explained(String8 const& text, String8 sentence) : Kind(text), sentence_(std::move(sentence)) {}
  char const* what() const noexcept override { return sentence_.c_str(); }

private:
  String8 sentence_;
};

} // namespace

void GenericIf::throwConstException(String8 const& text) { throw ConstException(text); }

void GenericIf::throwBadIndexAttrException(String8 const& attrName) {
  throw Explained<BadIndexAttrException>(attrName, attrName + " takes no index here");
}

void GenericIf::throwOpNotSupportedException(String8 const& attrName, AttributeOp::OpId op) {
  // The operation appears as its number: a refused write to `label` reads "label does not support
  // operation 128".
  throw Explained<OpNotSupportedException>(attrName, attrName + format(" does not support operation %u", op));
}

void GenericIf::throwTypeException(String8 const& name) {
  throw Explained<TypeException>(name, name + " is missing or of the wrong type");
}

void GenericIf::throwUnknownArgException(String8 const& name) {
  throw Explained<UnknownArgException>(name, "too many arguments for " + name);
}

void GenericIf::throwUnknownAttrException(String8 const& typeName, String8 const& attr) {
  // Only the type's name becomes the bare text; the attribute is named in the sentence alone.
  throw Explained<UnknownAttrException>(typeName, typeName + " has no attribute " + attr);
}

} // namespace Kiv
