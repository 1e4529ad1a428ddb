// Members that the peer announces: found again, made, or moved here.
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Orphan.h>
#include <Kiv/object/Adoption.h>

#include <algorithm>

namespace Kiv {

using namespace NboAttrLog;

namespace {

/// A proxy finds its own mirror again after a reconnect, and takes any other id for a new member. The source also takes
/// a member that both ends have made at the same time for one.
bool isReusable(Adapter const& owner, Entity* member, Arrival const& arrival) {
  if (!member || !canStandFor(*member, arrival)) return false;
  Adapter const* bound = owner.adapterOf(member);
  return !bound || (!owner.isProxy() && !bound->isMounted());
}

} // namespace

void Adapter::applyChild(Item const& item, Arrival const& arrival) {
  Kiv::Ptr<Demuxer> const demuxer = streamDemuxer();
  auto const existing = item.attr->member(entity(), item.key);
  Kiv::Ptr<Adapter> const known = demuxer->adapter(arrival.ids[0]);
  if (known && known->kivNotifierEntity() == existing) {
    requireTakeable(*known);
    return known->roleIs(flags_.word() & Kiv_BitSet::role);
  }

  if (known) {
    known->requireWritable(nullptr);
    if (!canStandFor(known->entity(), arrival)) throw AttrLogEntityException("Entity is the wrong type");
    if (Adoption::adopts(item.attr->attr)) return applyAdoption(item, *known);
    if (known->isMounted()) throw AttrLogEntityException(known->entity().fullName() + " is mounted twice");
  }
  if (known || !demuxer->isUnused(arrival.ids)) {
    // This end has let go of the member, and no owner takes one back. The two ends start on it afresh.
    demuxer->disown(arrival.ids, true);
    if (!isProxy()) defer(item);
    return;
  }
  if (isReusable(*this, existing.ptr(), arrival)) return demuxer->bind(*existing, arrival, memberFlags(), true);
  makeChild(item, arrival);
}

void Adapter::makeChild(Item const& item, Arrival const& arrival) {
  Entity& self = entity();
  auto const former = item.attr->member(self, item.key);
  // A single child gives way by itself to one with other values.
  if (former && (item.key || canStandFor(*former, arrival) || former->kivMarkedForDeletion())) {
    Applying const applying(*this, item);
    applying.make([&] { item.attr->del(self, item.key); });
  }
  if (!out_) return;

  Applying applying(*this, item);
  applying.arrival = &arrival;
  applying.former = former.ptr();
  applying.make([&] {
    item.attr->spec.set(static_cast<PtrInterface*>(&self), arrival.values.data());
    if (!applying.arrival || !out_) return;

    // Nothing new has been made: the child was resized, or an observer of the deletion has been quicker.
    if (auto const member = item.attr->member(self, item.key)) {
      return streamDemuxer()->bind(*member, arrival, memberFlags(), true);
    }
    streamDemuxer()->disown(arrival.ids);
    if (!is(Kiv_BitSet::readOnlyProxy)) defer(item);
  });
}

void Adapter::bindArrival() {
  Item const& item = applying_->item;
  auto const member = out_ ? item.attr->member(entity(), item.key) : nullptr;
  if (!member || member == applying_->former) return;
  streamDemuxer()->bind(*member, *std::exchange(applying_->arrival, nullptr), memberFlags(), false);
}

void Adapter::handleOrphan(Name const& name, Arrival const& arrival) {
  Kiv::Ptr<Adapter> const alive = this;
  Entity::Ptr const self = kivNotifierEntity();
  Kiv::Ptr<Demuxer> const demuxer = streamDemuxer();
  auto const attrs = schema_.attrs();
  auto const attr = std::ranges::find(attrs, LoggedAttr::adopted, &LoggedAttr::kind);
  if (attr == attrs.end()) throw AttrLogEntityException(self->fullName() + " adopts nothing");
  requireWritable(&*attr);

  Item const item{&*attr, Any::of(name)};
  bool const overridden = isOverridden(item);
  auto member = attr->member(*self, item.key);
  bool const reused = !overridden && isReusable(*this, member.ptr(), arrival);
  if (!reused) member = construct(arrival);
  if (member->name() != name) throw AttrLogEntityException("an orphan is bound for another name than its own");
  demuxer->bind(*member, arrival, memberFlags(), reused);
  if (!overridden) applyAdoption(item, *adapterOf(member.ptr()));
}

void Adapter::applyAdoption(Item const& item, Adapter& adapter) {
  Kiv::Ptr<Adapter> const alive = &adapter;
  Entity::Ptr const member = adapter.kivNotifierEntity();
  Entity& self = entity();
  adapter.requireWritable(nullptr);

  bool const moves = item.attr->member(self, item.key) != member;
  if (moves) {
    // Moves may arrive in another order than they were made. A proxy makes way; the source stands by what it has.
    for (Entity::Ptr above = &self; above; above = above->parent()) {
      if (above->parent() != member && above != member) continue;
      if (!isProxy() || above == member) return askAgain();
      evict(*above);
      break;
    }
    // The peer may write to a tree that it has mounted, but not take it away from where it lies.
    if (!isProxy() && adapter.isMounted()) return askAgain();
  }
  requireTakeable(adapter);
  if (moves) {
    evict(*member);
    if (!out_) return;
    Applying const applying(*this, item);
    applying.make([&] { Adoption::adopt(self, item.attr->attr, member); });
  }
  if (adapter.out_) adapter.roleIs(flags_.word() & Kiv_BitSet::role);
}

// Its removal from its former owner may still be on its way. It may also turn out that the source has it there after
// all, so a proxy asks.
void Adapter::evict(Entity& member) {
  KivAttr const* holder = member.parentAttr();
  if (!holder) return;
  Entity::Ptr const owner = member.parent();
  Kiv::Ptr<Adapter> const adapter = adapterOf(owner.ptr());
  if (auto const item = adapter && adapter->isProxy() ? adapter->itemOf(member) : std::nullopt) {
    adapter->applyRemoval(*item);
    return adapter->askAgain();
  }
  LoggedAttr const members(*holder, 0);
  if (!members.holdsMembers()) return;
  Any const key = members.keyOf(member);
  if (members.member(*owner, key) == &member) members.del(*owner, key);
}

} // namespace Kiv
