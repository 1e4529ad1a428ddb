// What an adapter keeps of transfers that take the peer more than one record.
#pragma once

#include <Kiv/log/Schema.h>

#include <map>
#include <unordered_set>

namespace Kiv::NboAttrLog {

/// By the attribute's slot.
struct FlowIn {
  struct PartialText {
    U32 size;
    std::string bytes;
  };
  std::map<U32, PartialText> texts;
  /// Between the markers of a collection: the keys that have not been mentioned so far.
  std::map<U32, std::unordered_set<Any, Any::Hash>> marked;

  bool empty() const { return texts.empty() && marked.empty(); }
};

} // namespace Kiv::NboAttrLog
