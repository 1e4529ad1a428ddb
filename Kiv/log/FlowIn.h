// What an adapter keeps of transfers that take the peer more than one record.
#pragma once

#include <Kiv/log/Schema.h>

#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace Kiv::NboAttrLog {

/// What the strings on their way in pieces may claim together on one session, in bytes: the longest string that this
/// end can join, in a std::string of a 32-bit process, so that no string which could arrive whole is refused.
inline constexpr U32 maxTextsInPieces = (1 << 30) - 1;

/// A string's claim on what its session counts of strings in pieces, given back as it ends.
class TextClaim {
public:
  TextClaim(std::shared_ptr<U64> total, U32 size) : total_(std::move(total)), size_(size) { *total_ += size_; }
  TextClaim(TextClaim&& other) noexcept : total_(std::move(other.total_)), size_(other.size_) {}
  TextClaim& operator=(TextClaim&&) = delete;
  ~TextClaim() {
    if (total_) *total_ -= size_;
  }

private:
  std::shared_ptr<U64> total_;
  U32 size_;
};

/// By the attribute's slot.
struct FlowIn {
  struct PartialText {
    U32 size;
    std::string bytes;
    TextClaim claim;
  };
  std::map<U32, PartialText> texts;
  /// A collection's stale marks: the keys that its last begin marker found and that have not changed or arrived since.
  /// The next end marker deletes them, also after a pass that the peer gave up. They are never more than the keys that
  /// the collection held at that begin, and a key that leaves it leaves them too.
  std::map<U32, std::unordered_set<Any, Any::Hash>> marked;
  /// A queue's indexes in the order in which its entries arrived since the queue's indexes last did.
  struct Arrivals {
    std::vector<U32> indexes;
    /// Of those, the ones that the mirror did not hold before.
    std::vector<U32> added;
    /// The indexes of the entries removed since.
    std::vector<U32> gone;
    /// While a whole pass lasts, where its indexes begin. This alone tells that a pass is under way: the marks may
    /// outlast it.
    std::optional<std::size_t> pass;
  };
  std::map<U32, Arrivals> arrivals;

  bool empty() const { return texts.empty() && marked.empty() && arrivals.empty(); }
};

} // namespace Kiv::NboAttrLog
