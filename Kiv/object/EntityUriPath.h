// The way to an entity: steps between slashes, from the global directory if it begins with one.
//
//   /system/hardware/cell/3     a directory's member, or one of a type's first collection of children by name
//   card/component              a single child
//   bridge/pciBridgePort[2]     a member of any collection of children
//
// In a name, `\xNN` stands for a byte; the empty name is written `[]`, or left out. "." and ".." are names like others.
#pragma once

#include <Kiv/object/String.h>

namespace Kiv {

class EntityUriPath {
public:
  /// Leads to where it starts.
  EntityUriPath() = default;
  template <std::convertible_to<String8> Text>
  EntityUriPath(Text const& text) : text_(text) {}

  String8 text() const { return text_; }
  bool isAbsolute() const { return text_.view().starts_with('/'); }

private:
  String8 text_;
};

} // namespace Kiv
