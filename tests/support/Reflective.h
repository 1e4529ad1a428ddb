// Reaching objects by name, as agents that know them only through reflection do, and telling refusals apart.
#pragma once

#include <Kiv/Kiv.h>

#include <string>

namespace Support {

inline Kiv::GenericIf::Ptr apply(Kiv::GenericIf::Ptr const& subject, char const* attr, U32 code,
                                 Kiv::GenericIf::PtrConst const& index = nullptr,
                                 Kiv::GenericIf::Ptr const& value = nullptr) {
  return subject->attributeOp({subject->attributeId(attr), code}, index, value);
}

inline std::string text(Kiv::GenericIf::PtrConst const& boxed) { return boxed ? boxed->strRep().stdString() : "null"; }

/// The kind of a reflective refusal, and its text: "type: dose".
inline std::string refusalOf(Kiv::Exception const& error) {
  char const* kind = dynamic_cast<Kiv::TypeException const*>(&error)             ? "type"
                     : dynamic_cast<Kiv::ConstException const*>(&error)          ? "const"
                     : dynamic_cast<Kiv::BadIndexAttrException const*>(&error)   ? "index"
                     : dynamic_cast<Kiv::OpNotSupportedException const*>(&error) ? "op"
                     : dynamic_cast<Kiv::UnknownArgException const*>(&error)     ? "surplus"
                     : dynamic_cast<Kiv::UnknownAttrException const*>(&error)    ? "attr"
                                                                                 : "other";
  return kind + (": " + error.text()).stdString();
}

} // namespace Support
