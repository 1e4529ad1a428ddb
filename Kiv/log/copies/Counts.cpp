// The calls that the objects make of the collector as their watcher: what each reference taken or let go of and each
// write within a group change of the collector's counts, as they happen, and what a copy that is loose no more, or
// that ends, takes out of its group:
//   - a reference taken or let go of recounts its member alone, and where a group's last member held from outside lets
//     go, the group is due: the next turn checks it against storage, which walks what goes, and ends it;
//   - a write is told before it is made, but a collection's new record, which is told once it is in: within a group,
//     what it lets go of loses a holder, and the cut is listed for the next turn, by its holder and by its target. A
//     target that no member of its group holds any more, that names nothing in it but the holder, and that no other
//     cut of the turn names, leaves at once, alone; a reference of a member to itself, and a cut in a dirty group,
//     list nothing. What a write lets go of beyond its group is one exit less. What it comes to hold, `holds` of
//     Joins.cpp tells: within the group a holder more, and beyond it an exit, which joins the groups where the other
//     reaches back;
//   - a member that ends hands its cuts on: what it held, and what it let go of since the last turn, are cut by each
//     holder that cut it, or by one that has ended (`Cut::ended`) where that holder has ended or none is listed.
#include <Kiv/log/copies/Collector.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Kiv::NboAttrLog::Collection {

void Collector::handleTake(PtrInterface const& object) noexcept {
  if (ignores(object)) return;
  // One held from outside its group stays so with one more reference.
  change([&] {
    if (object.kivMarked(Mark::grouped) && !object.kivMarked(Mark::heldFromOutside)) recount(object);
  });
}

void Collector::handleRelease(PtrInterface const& object) noexcept {
  if (ignores(object)) return;
  change([&] { released(object); });
}

U32 Collector::letGo(PtrInterface const& object) noexcept {
  if (ignores(object)) return object.kivReleaseReference();
  U32 left = 0;
  // A look counts under the lock too, and so it counts either with this reference or without it.
  change([&] {
    left = object.kivReleaseReference();
    if (left > 0) released(object);
  });
  return left;
}

void Collector::looseIs(PtrInterface const& copy, bool loose) noexcept {
  change([&] {
    if (loose) {
      copy.kivLooseMarkIs(true);
      return note(copy);
    }
    // What it held within its group, it holds from outside now; its records are no longer loose either.
    visitHeld(copy, [&](PtrInterface const& target) {
      if (target.kivIsRecord() && target.kivIsLoose()) looseNoMore(target);
    });
    looseNoMore(copy);
  });
}

void Collector::forget(PtrInterface const& object) noexcept {
  change([&] {
    if (object.kivMarkIs(Mark::noted, false)) noted_.erase(&object);
    if (!object.kivMarked(Mark::grouped)) return;
    // One that ends by its count has no reference from its group's storage left: it is alone there, or its holders'
    // cuts are yet to be checked, or the group is dirty, and the next turn groups it anew.
    U32 const group = node(object).group;
    if (groups_[group].members.size() > 1 && !groups_[group].dirty) ended(object, group);
    remove(object);
  });
}

void Collector::storing(PtrInterface const& holder, PtrInterface const* old, PtrInterface const* now) noexcept {
  if (ignores(holder)) return;
  // What a copy that is not grouped yet holds, the turn that groups it walks.
  change([&] {
    if (!holder.kivMarked(Mark::grouped)) return;
    // Each node is looked up once, and what is found handed on: the holder's group is the same after what it lets go
    // of, which moves only that.
    U32 const group = node(holder).group;
    if (Node* const from = old ? nodeOf(*old) : nullptr; from && from->group == group) {
      cut(holder, *old, *from);
    } else if (old && mayBeGrouped(*old)) {
      exitDel(group, holder, *old, from ? from->group : noGroup);
    }
    if (now) holds(holder, *now, group);
  });
}

/// A reference to the object has gone: one in no group is noted, and a member recounted; where it is in a bundle,
/// what holds the bundle may have let go of it last.
void Collector::released(PtrInterface const& object) {
  if (!object.kivMarked(Mark::grouped)) return note(object);
  recount(object, true);
}

/// The storage of `holder` lets go of `old`, of its own group: one count less, and where that was the last
/// reference from the group and `old` names no member but `holder`, it leaves the group alone, unless another cut of
/// the turn is its own or lets go of it. Else the next turn checks whether the group is still one component.
void Collector::cut(PtrInterface const& holder, PtrInterface const& old, Node& at) {
  U32 const group = at.group;
  at.heldBy.remove(holder);
  recount(old);
  // A reference of its own to itself changes no component, and a dirty group is grouped anew by the next turn,
  // which none of its members may leave before.
  if (&holder == &old || groups_[group].dirty) return;
  // Only then is its storage visited, which may hold many.
  if (at.inner() > 0) return addCut(hidden(&holder), old);
  bool alone = true;
  U32 toHolder = 0;
  std::vector<PtrInterface const*>& exits = scratch_.exits;
  exits.clear();
  // Its node lists no holder, so it holds no reference to itself either.
  visitHeld(old, [&](PtrInterface const& target) {
    toHolder += &target == &holder;
    alone = alone && (&target == &holder || !inGroup(target, group));
    if (mayBeGrouped(target)) exits.push_back(&target);
  });
  // One that has cut a reference of its own since the last turn, or that another member has let go of meanwhile, is
  // checked with it: what it reached through that reference the group reached through it, and the check of the other
  // cut stands for the ways through it.
  if (!alone || cutting_.find(&old)) return addCut(hidden(&holder), old);
  for (PtrInterface const* const target : exits) {
    if (!inGroup(*target, group)) exitDel(group, old, *target);
  }
  remove(old);
  U32 const made = newGroup();
  join(old, made);
  // What the bundle's other groups hold of it may lead back to the group.
  bundleWith(made, group);
  groups_[made].exits.reserve(std::min(exits.size(), namesUpTo(groups_[made])));
  for (PtrInterface const* const target : exits) exitIs(made, old, *target);
  for (; toHolder > 0; --toHolder) node(holder).heldBy.remove(old);
  recount(holder);
}

/// Lists a cut for the next turn, by `holder`, hidden, or by one that has ended, with the lists of its holder's cuts
/// and of its target's.
void Collector::addCut(std::uintptr_t holder, PtrInterface const& target) {
  U32 const at = U32(cuts_.size()) + 1;
  Cut cut{holder, hidden(&target), 0, 0};
  // One insert at a time: an insert may move the entries of the table.
  if (holder != Cut::ended) cut.nextOfHolder = std::exchange(cutting_.insert(unhidden(holder), {}).first->ofHolder, at);
  cut.nextOfTarget = std::exchange(cutting_.insert(&target, {}).first->ofTarget, at);
  cuts_.push_back(cut);
  wake_ = true;
}

/// A member of a group that is not dirty ends, which only one whose last hold from the group was cut can: what its
/// storage holds of the group loses that hold, and is checked as if the holders that cut it had let go of it, and so
/// is what it let go of itself since the last turn: each way through it came in by one of those cuts.
void Collector::ended(PtrInterface const& object, U32 group) {
  std::vector<std::uintptr_t> holders, letGo;
  // The lists of its cuts give those that it made and those that let go of it.
  if (CutsOf* const listed = cutting_.find(&object)) {
    CutsOf const of = std::exchange(*listed, {});
    for (U32 at = of.ofHolder; at != 0; at = cuts_[at - 1].nextOfHolder) {
      Cut& cut = cuts_[at - 1];
      if (cut.target != Cut::gone) letGo.push_back(cut.target);
      cut.target = Cut::gone;
    }
    AddressTable<Nothing>& seen = scratch_.endedCutBy;
    seen.clearKeepingRoom();
    bool byEnded = false;
    for (U32 at = of.ofTarget; at != 0; at = cuts_[at - 1].nextOfTarget) {
      Cut& cut = cuts_[at - 1];
      // One that a holder that has ended since made is handed on already.
      if (cut.target == Cut::gone) continue;
      if (cut.holder == Cut::ended) {
        if (!std::exchange(byEnded, true)) holders.push_back(Cut::ended);
      } else if (seen.insert(unhidden(cut.holder), {}).second) {
        holders.push_back(cut.holder);
      }
      cut.target = Cut::gone;
    }
  }
  if (holders.empty()) holders.push_back(Cut::ended);
  // Past its budget the turn walks the group, which the cuts handed on would cost more than.
  U64 const handOnUpTo = U64{cutsHandedOnPerMember} * groups_[group].members.size();
  bool handsOn = true;
  auto const handOn = [&](std::uintptr_t holder, PtrInterface const& target) {
    if (handsOn && cuts_.size() >= handOnUpTo) {
      handsOn = false;
      dirty(group);
    }
    if (handsOn) addCut(holder, target);
  };
  visitHeld(object, [&](PtrInterface const& target) {
    if (&target == &object) return;
    if (!inGroup(target, group)) {
      if (mayBeGrouped(target)) exitDel(group, object, target);
      return;
    }
    node(target).heldBy.remove(object);
    recount(target);
    // Listed, it cannot leave the group alone before those cuts are checked. A holder reaches itself.
    for (std::uintptr_t const holder : holders) {
      if (holder != hidden(&target)) handOn(holder, target);
    }
  });
  for (std::uintptr_t const target : letGo) {
    // Only what is grouped still lives: anything else has ended, and its address may be another's.
    Node const* const at = nodes_.find(unhidden(target));
    if (!at || at->group != group || unhidden(target) == &object) continue;
    for (std::uintptr_t const holder : holders) {
      if (holder != target) handOn(holder, *unhidden(target));
    }
  }
}

} // namespace Kiv::NboAttrLog::Collection
