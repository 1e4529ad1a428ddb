// A queue's order at a mirror. Its entries arrive under their indexes, which leave the order open once they have
// wrapped or been set by hand; what else the source sends tells the rest where it can.
//
// A whole pass sends the entries in the source's order, so the mirror takes that order at its end. Otherwise the
// queue's indexes follow its entries, and the next index is one past the source's tail unless an agent has set it
// further. So the entry under the index before it, which has arrived since the indexes last did, goes to the tail where
// the mirror has just put it in elsewhere, or where the mirror would tell another next index than its source; and with
// it the new entries under the indexes just before its own, which appends that merged on their way leave there.
#include <Kiv/log/Demuxer.h>
#include <Kiv/value/Fields.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace Kiv {

using namespace NboAttrLog;

namespace {

void* objectOf(Entity& entity) { return static_cast<PtrInterface*>(&entity); }

bool holds(std::vector<U32> const& indexes, U32 index) { return std::ranges::find(indexes, index) != indexes.end(); }

} // namespace

void Adapter::applyQueueValue(Item const& item, Any const& value) {
  LoggedAttr const& attr = *item.attr;
  if (&attr == attr.metadata) {
    if (!isProxy()) return applyValue(item, value);
    placeTail(attr, value);
    // A source tells its indexes again after every record of the queue, also after the mirror's own indexes. Where they
    // stand as they were, a mirror sets nothing, as a setter of any other value does, and so tells nobody: a copy that
    // is a mirror on one session and a writable mirror on another would pass them on to its other source, which would
    // tell them back, for good.
    if (attr.get(entity(), item.key) == value) return;
    return applyValue(item, value);
  }
  bool const added = isProxy() && !attr.has(entity(), item.key);
  applyValue(item, value);
  if (!isProxy()) return;

  // From a peer that never sends the indexes, or never ends a pass, they must not pile up. A pass mentions each entry:
  // one that runs longer is given up, as if the peer had.
  std::size_t const most = 2 * attr.size(entity()) + 64;
  auto const runsOver = [&](FlowIn::Arrivals const& arrivals) {
    return arrivals.pass && arrivals.indexes.size() - *arrivals.pass > most;
  };
  if (runsOver(flowIn().arrivals[attr.slot])) handleQueuePass(attr, abortTransaction);
  FlowIn::Arrivals& arrivals = flowIn().arrivals[attr.slot];
  if (!arrivals.pass && arrivals.indexes.size() > most) arrivals = {};
  arrivals.indexes.push_back(item.key.as<U32>());
  if (added) arrivals.added.push_back(item.key.as<U32>());
}

void Adapter::noteQueueRemoval(Item const& item) {
  LoggedAttr const& attr = *item.attr;
  FlowIn::Arrivals& arrivals = flowIn().arrivals[attr.slot];
  if (arrivals.gone.size() > 2 * attr.size(entity()) + 64) arrivals.gone.clear();
  arrivals.gone.push_back(item.key.as<U32>());
}

void Adapter::handleQueuePass(LoggedAttr const& attr, AttrTransactionType type) {
  if (!isProxy() || attr.metadata == &attr) return;
  if (type == beginTransaction) {
    FlowIn::Arrivals& arrivals = flowIn().arrivals[attr.slot];
    arrivals.pass = arrivals.indexes.size();
    return;
  }
  auto const found = flowIn_ ? flowIn_->arrivals.find(attr.slot) : decltype(flowIn_->arrivals)::iterator();
  if (!flowIn_ || found == flowIn_->arrivals.end()) return;
  std::optional<std::size_t> const pass = std::exchange(found->second.pass, std::nullopt);
  if (type == endTransaction) {
    auto const ended = flowIn_->arrivals.extract(found);
    std::span<U32 const> const indexes = ended.mapped().indexes;
    if (pass) attr.spec.collection->orderIs(objectOf(entity()), indexes.subspan(*pass));
    return;
  }
  // What arrived in a pass that is given up stands as if it had come on its own.
  if (found->second.indexes.empty() && found->second.gone.empty()) flowIn_->arrivals.erase(found);
}

void Adapter::placeTail(LoggedAttr const& metadata, Any const& value) {
  LoggedAttr const& queue = schema_.attrs()[metadata.slot + 1];
  auto const found = flowIn_ ? flowIn_->arrivals.find(queue.slot) : decltype(flowIn_->arrivals)::iterator();
  if (!flowIn_ || found == flowIn_->arrivals.end() || found->second.pass) return;
  FlowIn::Arrivals const arrivals = std::move(found->second);
  flowIn_->arrivals.erase(found);
  if (flowIn_->empty()) flowIn_.reset();

  U32 head = 0;
  U32 next = 0;
  forEachField(metadata.type, value.data(), [&](KivAttr const& field, void const* at) {
    (field.name() == "headIndex" ? head : next) = loadInteger(*field.type(), at);
  });
  U32 const tail = next - 1;
  Entity& self = entity();
  auto const holdsIndex = [&](U32 index) { return queue.has(self, Any::of(index)); };
  if (tail == head || !holds(arrivals.indexes, tail) || !holdsIndex(tail)) return;

  // Appends that merged while the output had no room arrive one by one, each under its index, and one pair of indexes
  // follows them all: the new entries under the indexes just before the tail's are appends too, and so are those among
  // them that have gone again. They make a run of indexes, from `first` up to the tail.
  auto const lookUp = [](std::vector<U32> const& indexes) {
    return indexes.size() > 8 ? std::unordered_set<U32>(indexes.begin(), indexes.end()) : std::unordered_set<U32>();
  };
  auto const many = lookUp(arrivals.added);
  auto const manyGone = lookUp(arrivals.gone);
  auto const isAdded = [&](U32 index) { return many.empty() ? holds(arrivals.added, index) : many.contains(index); };
  auto const isGone = [&](U32 index) {
    return !holdsIndex(index) && (manyGone.empty() ? holds(arrivals.gone, index) : manyGone.contains(index));
  };
  U32 first = tail;
  for (U32 index = tail - 1; index != head && (isGone(index) || (isAdded(index) && holdsIndex(index))); --index) {
    first = index;
  }
  auto const inRun = [&](U32 index) { return tail - index <= tail - first; };

  // The appends of a writable mirror's own that the source has not yet taken in come after all that it has sent.
  auto const isOwn = [&](U32 index) { return isOverridden({&queue, Any::of(index)}); };
  // In place where each entry of the run that the queue holds follows the one before it, and the tail ends the queue
  // or those entries of its own.
  Any const afterTail = queue.after(self, Any::of(tail));
  bool inPlace = !afterTail || isOwn(afterTail.as<U32>());
  std::optional<U32> before;
  for (U32 index = first; inPlace && index != tail + 1; ++index) {
    if (!holdsIndex(index)) continue;
    if (before) {
      Any const following = queue.after(self, Any::of(*before));
      inPlace = following && following.as<U32>() == index;
    }
    before = index;
  }
  if (inPlace) return;

  std::vector<U32> order;
  std::vector<U32> own;
  queue.forEachKey(self, [&](Any const& each) {
    U32 const index = each.as<U32>();
    if (!inRun(index)) (isOwn(index) ? own : order).push_back(index);
  });
  bool const tellsAnother = !order.empty() && order.back() >= next && order.back() + 1 != next;
  if (!tellsAnother && !isAdded(tail)) return;
  for (U32 index = first; index != tail + 1; ++index) {
    if (holdsIndex(index)) order.push_back(index);
  }
  order.insert(order.end(), own.begin(), own.end());
  queue.spec.collection->orderIs(objectOf(self), order);
}

} // namespace Kiv
