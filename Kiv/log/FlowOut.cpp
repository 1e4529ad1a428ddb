// The marks of a flow.
//
// A key may be the last pointer to an entity, whose end makes changes of its own. So a key is let go only once the
// flow is in order again.
#include <Kiv/log/FlowOut.h>

#include <algorithm>

namespace Kiv::NboAttrLog {

// Relies on `attrs()` standing in ascending id order, so the first slot with work at or above
// `start` is the nearest. With work at ids 3 and 9, a start of 5 gives 9, and a start of 10 comes
// round to 3.
LoggedAttr const* FlowOut::nextDirty(AttributeId start) const {
  LoggedAttr const* lowest = nullptr;
  for (U32 slot = 0; slot < states_.size(); ++slot) {
    if (states_[slot] == 0) continue;
    LoggedAttr const& attr = schema_.attrs()[slot];
    if (attr.id >= start) return &attr;
    if (!lowest) lowest = &attr;
  }
  return lowest;
}

void FlowOut::stateIs(LoggedAttr const& attr, U8 state, bool set) {
  U8& states = states_[attr.slot];
  states = set ? states | state : states & ~state;
}

U32 FlowOut::dirtyBitSet(U32 depth) const {
  U32 word = 0;
  U32 bit = 1;
  for (LoggedAttr const& attr : schema_.attrs()) {
    // A depth that comes out below 1 counts as 1. Attributes of another depth take no bit, so
    // positions count only within the depth asked for.
    if (std::max(attr.id / KivAttr::idsPerDepth - Entity::_fwkType()->depth(), 1) != S32(depth)) continue;
    if (attr.isKeyed() ? hasSynced(attr) : is(attr, dirty)) word |= bit;
    bit <<= 1;
  }
  return word;
}

FlowOut::DirtyKey const* FlowOut::dirtyKey(Item const& item) const {
  // The state bit guards the lookup: `at` would raise for an attribute without progress.
  if (!is(*item.attr, keysDirty)) return nullptr;
  auto const& keys = progress_.at(item.attr->slot).keys;
  auto const found = keys.find(item.key);
  return found == keys.end() ? nullptr : &found->second;
}

bool FlowOut::isDirty(Item const& item) const { return item.key ? dirtyKey(item) != nullptr : is(*item.attr, dirty); }

bool FlowOut::wasReplaced(Item const& item) const {
  if (!item.key) return is(*item.attr, replaced);
  DirtyKey const* key = dirtyKey(item);
  return key && key->replaced;
}

void FlowOut::dirtyIs(Item const& item, bool isNowDirty) {
  LoggedAttr const& attr = *item.attr;
  if (!item.key) {
    // Must run before `dirty` is set, as it reads the old bit: a first mark leaves `replaced`
    // clear, a second sets it.
    stateIs(attr, replaced, isNowDirty && is(attr, dirty));
    return stateIs(attr, dirty, isNowDirty);
  }

  if (isNowDirty) {
    Progress& progress = progress_[attr.slot];
    auto const [entry, isNew] = progress.keys.try_emplace(item.key);
    // A list iterator stays valid while other keys come and go, so a key can leave the middle of
    // the order without a search. Marking key 7 twice leaves it one place, with `replaced` true.
    if (isNew) entry->second.place = progress.order.insert(progress.order.end(), item.key);
    entry->second.replaced = !isNew;
    stateIs(attr, keysDirty, true);
  } else if (DirtyKey const* key = dirtyKey(item)) {
    Progress& progress = progress_[attr.slot];
    progress.order.erase(key->place);
    progress.keys.erase(item.key);
    stateIs(attr, keysDirty, !progress.keys.empty());
  }
}

Any FlowOut::firstDirtyKey(LoggedAttr const& attr) const {
  return is(attr, keysDirty) ? progress_.at(attr.slot).order.front() : Any();
}

// `visit` must not clean the key it is given: that would erase the list node on which the loop
// stands.
void FlowOut::forEachDirty(std::function<void(Item const&)> const& visit) const {
  for (LoggedAttr const& attr : schema_.attrs()) {
    if (is(attr, dirty)) visit({&attr, {}});
    if (is(attr, keysDirty))
      std::ranges::for_each(progress_.at(attr.slot).order, [&](Any const& key) { visit({&attr, key}); });
  }
}

U32 FlowOut::dirtyKeyCount(LoggedAttr const& attr) const {
  return is(attr, keysDirty) ? progress_.at(attr.slot).keys.size() : 0;
}

void FlowOut::dirtyKeysDel(LoggedAttr const& attr) {
  Progress& progress = progress_[attr.slot];
  // The local list keeps the keys alive until the return, so an entity that ends with them finds
  // the map empty and the bit clear.
  auto const keys = std::exchange(progress.order, {});
  progress.keys.clear();
  stateIs(attr, keysDirty, false);
}

void FlowOut::hasSyncedIs(LoggedAttr const& attr, bool synced) {
  stateIs(attr, unsynced, !synced);
  auto const found = progress_.find(attr.slot);
  // The old bookmark moves into a temporary, which dies once the field is already empty.
  if (found != progress_.end()) std::exchange(found->second.bookmark, std::nullopt);
}

Any* FlowOut::bookmark(LoggedAttr const& attr) {
  auto const found = progress_.find(attr.slot);
  return found != progress_.end() && found->second.bookmark ? &*found->second.bookmark : nullptr;
}

FlowOut::Pieces* FlowOut::pieces(LoggedAttr const& attr) {
  auto const found = progress_.find(attr.slot);
  return found != progress_.end() && found->second.pieces ? &*found->second.pieces : nullptr;
}

void FlowOut::abortPieces(LoggedAttr const& attr) {
  if (!pieces(attr)) return;
  piecesDel(attr);
  // This bit counts as work, so the attribute stays in the flow until `pendingAbortDel` clears it.
  stateIs(attr, abortPending, true);
}

bool FlowOut::pendingAbortDel(LoggedAttr const& attr) {
  bool const pending = is(attr, abortPending);
  stateIs(attr, abortPending, false);
  return pending;
}

} // namespace Kiv::NboAttrLog
