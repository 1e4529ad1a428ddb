// Transactions: when the peer sends a collection whole, what it does not mention is deleted.
#include <Kiv/log/Connection.h>
#include <Kiv/log/Demuxer.h>
#include <Kiv/object/Adoption.h>

namespace Kiv {

using namespace NboAttrLog;

FlowIn& Adapter::flowIn() {
  if (!flowIn_) flowIn_ = std::make_unique<FlowIn>();
  return *flowIn_;
}

void Adapter::unmark(Item const& item) {
  auto const marked = flowIn_->marked.find(item.attr->slot);
  if (marked == flowIn_->marked.end()) return;
  marked->second.erase(item.key);
  if (marked->second.empty()) flowIn_->marked.erase(marked);
}

// A marker for an attribute that this end does not log, which a peer of another version may send, changes nothing.
void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, U32 /*extra*/) {
  LoggedAttr const* logged = schema_.find(id);
  if (!out_ || !logged) return;
  LoggedAttr const& attr = *logged;
  requireWritable(&attr);
  Kiv::Ptr<Adapter> const alive = this;
  Entity::Ptr const self = kivNotifierEntity();

  if (!attr.isKeyed()) {
    if (flowIn_ && type != beginTransaction) flowIn_->texts.erase(attr.slot);
  } else if (type == beginTransaction) {
    // The source will not mention what it has from this end.
    std::unordered_set<Any, Any::Hash> keys;
    attr.forEachKey(*self, [&](Any const& key) {
      if (!isOverridden({&attr, key})) keys.insert(key);
    });
    // These marks take the place of any that an earlier pass left.
    if (!keys.empty()) {
      flowIn().marked[attr.slot] = std::move(keys);
    } else if (flowIn_) {
      flowIn_->marked.erase(attr.slot);
    }
    if (attr.metadata) handleQueuePass(attr, type);
  } else if (type == endTransaction) {
    if (attr.metadata) handleQueuePass(attr, type);
    sweep(attr);
    // The entries that the sweep took out may have been all that kept a queue's order from rising from its head.
    if (attr.metadata && attr.metadata != &attr && isProxy() && out_) {
      attr.spec.collection->orderIs(static_cast<PtrInterface*>(self.ptr()), {});
    }
  } else if (attr.metadata) {
    // A pass that the peer gives up deletes nothing, and its marks stay for the next end.
    handleQueuePass(attr, type);
  }
  if (flowIn_ && flowIn_->empty()) flowIn_.reset();
}

void Adapter::sweep(LoggedAttr const& attr) {
  Entity& self = entity();
  auto const isStale = [&](Any const& key) {
    if (flowIn_ && flowIn_->marked.contains(attr.slot) && flowIn_->marked[attr.slot].contains(key)) return true;
    if (attr.kind != LoggedAttr::children || !isProxy() || isOverridden({&attr, key})) return false;
    return !adapterOf(attr.member(self, key).ptr()) && !waits_.contains({&attr, key});
  };
  // The marks stay in place meanwhile: an observer of one deletion may make a member anew.
  attr.forEachKey(self, [&](Any const& key) {
    if (out_ && isStale(key)) applyRemoval({&attr, key});
  });
  if (flowIn_) std::ignore = flowIn_->marked.extract(attr.slot);
}

void Adapter::syncModeIs(SyncMode mode) {
  if (!out_) return;
  requireWritable(nullptr);
  Kiv::Ptr<Adapter> const alive = this;
  Entity::Ptr const self = kivNotifierEntity();
  SyncMode const before = std::exchange(syncMode_, mode);
  if (mode == resynchronizing || before == resynchronizing) {
    for (LoggedAttr const& attr : schema_.attrs()) {
      if (attr.isKeyed())
        handleAttrTransaction(attr.id, mode == resynchronizing ? beginTransaction : endTransaction, 0);
    }
  }
  if (mode != synchronized || !out_) return;
  Adoption::handleSynchronized(*self);
  if (out_ && isMounted()) streamDemuxer()->connection()->handleSynchronized(*self);
}

} // namespace Kiv
