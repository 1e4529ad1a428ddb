// What an adapter still has to send. It holds marks and positions; values are read when their turn comes.
#pragma once

#include <Kiv/log/Schema.h>

#include <functional>
#include <list>
#include <map>
#include <unordered_map>

namespace Kiv::NboAttrLog {

class FlowOut : public PtrInterface {
public:
  /// A string that is on its way in pieces.
  struct Pieces {
    String8 text;
    U32 sent = 0;
  };

  explicit FlowOut(Schema const& schema) : schema_(schema), states_(schema.attrs().size()) {}

  Schema const& schema() const { return schema_; }

  bool hasDirtyAttributes() const { return nextDirty(0) != nullptr; }
  /// Whether anything of the attribute is left to send.
  bool hasWork(LoggedAttr const& attr) const { return states_[attr.slot] != 0; }
  /// The first attribute from `start` on that has work, or else the lowest that has; null if none.
  LoggedAttr const* nextDirty(AttributeId start) const;

  /// Where the next flush begins.
  AttributeId attrId() const { return attrId_; }
  void attrIdIs(AttributeId id) { attrId_ = id; }

  /// Whether it carries an entity's whole state, and not only changes.
  bool isWhole() const { return whole_; }
  void isWholeIs(bool whole) { whole_ = whole; }

  /// One bit for each logged attribute that the type `depth` derivations below `Entity` declares, from the lowest up:
  /// dirty, or for a collection has synced.
  U32 dirtyBitSet(U32 depth) const;

  bool isDirty(Item const& item) const;
  /// A key that is dirty keeps its place in the order.
  void dirtyIs(Item const& item, bool dirty);
  /// Whether a dirty key's member may have been another, or none, since the key was last sent.
  bool wasReplaced(Item const& item) const;
  /// The key that has been dirty longest; empty if there is none.
  Any firstDirtyKey(LoggedAttr const& attr) const;
  /// Every dirty item, each attribute's keys in the order in which they became dirty.
  void forEachDirty(std::function<void(Item const&)> const& visit) const;
  U32 dirtyKeyCount(LoggedAttr const& attr) const;
  void dirtyKeysDel(LoggedAttr const& attr);

  /// A collection that has not synced is sent whole. Either change begins it anew.
  bool hasSynced(LoggedAttr const& attr) const { return !is(attr, unsynced); }
  void hasSyncedIs(LoggedAttr const& attr, bool synced);
  /// The last key that the whole pass has sent, empty before the first; null until the pass has begun.
  Any* bookmark(LoggedAttr const& attr);
  Any& bookmarkIs(LoggedAttr const& attr) { return progress_[attr.slot].bookmark.emplace(); }

  /// Null unless the peer has some pieces of the string and waits for the others.
  Pieces* pieces(LoggedAttr const& attr);
  void piecesIs(LoggedAttr const& attr, Pieces pieces) { progress_[attr.slot].pieces = std::move(pieces); }
  void piecesDel(LoggedAttr const& attr) { progress_.erase(attr.slot); }
  /// Gives up such a string. The peer is told before the new one is sent.
  void abortPieces(LoggedAttr const& attr);
  /// Tells whether there was one.
  bool pendingAbortDel(LoggedAttr const& attr);

private:
  enum State : U8 { dirty = 0x1, replaced = 0x2, keysDirty = 0x4, unsynced = 0x8, abortPending = 0x10 };

  struct DirtyKey {
    std::list<Any>::iterator place;
    bool replaced;
  };
  struct Progress {
    std::list<Any> order;
    std::unordered_map<Any, DirtyKey, Any::Hash> keys;
    std::optional<Any> bookmark;
    std::optional<Pieces> pieces;
  };

  bool is(LoggedAttr const& attr, U8 state) const { return (states_[attr.slot] & state) != 0; }
  void stateIs(LoggedAttr const& attr, U8 state, bool set);
  DirtyKey const* dirtyKey(Item const& item) const;

  Schema const& schema_;
  std::vector<U8> states_;
  std::map<U32, Progress> progress_; ///< By slot, so that no attribute's progress can be taken for another's.
  AttributeId attrId_ = 0;
  bool whole_ = false;
};

} // namespace Kiv::NboAttrLog
