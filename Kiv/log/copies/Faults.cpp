// The faults that a test puts into the collector on purpose, one rule broken at a time, each mended once the check has
// run: so that a test sees each check of the invariants fire.
#include <Kiv/log/copies/Collector.h>
#include <Kiv/log/copies/Faults.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kiv::NboAttrLog {
namespace Collection {

/// Swaps the member into the group's last slot: a member that another holds is then visited by a holder before its
/// own slot is checked.
void Collector::lastInGroup(PtrInterface const& object) {
  Node& at = node(object);
  std::vector<std::uintptr_t>& members = groups_[at.group].members;
  PtrInterface const& last = *unhidden(members.back());
  std::swap(members[at.slot], members.back());
  node(last).slot = std::exchange(at.slot, U32(members.size() - 1));
}

std::string Collector::checkWith(CopiesFault fault, PtrInterface const& member, PtrInterface const& other,
                                 PtrInterface const& outsider) {
  // Threads share no counts here, and so the lock is not held: the check takes it.
  std::function<void()> mend;
  U32 const group = node(member).group, beside = node(other).group;
  Group& at = groups_[group];
  PtrInterface const& first = *unhidden(at.members.front());
  // A member that another member holds, of those that are records or of all, last in the group.
  auto const heldLast = [&](bool record) -> PtrInterface const& {
    for (std::uintptr_t const key : at.members) {
      PtrInterface const& object = *unhidden(key);
      bool byOther = false;
      node(object).heldBy.forEach([&](PtrInterface const& holder, U32) { return !(byOther = &holder != &object); });
      if (byOther && (!record || object.kivIsRecord())) {
        lastInGroup(object);
        return object;
      }
    }
    throwInternalException("no member that another holds");
  };
  auto const tempBundle = [&](std::vector<U32> groups, bool queued) {
    Bundle made;
    made.groups = std::move(groups);
    made.queued = queued;
    bundles_.push_back(std::move(made));
    return U32(bundles_.size() - 1);
  };
  auto const dropBundle = [this] { bundles_.pop_back(); };
  switch (fault) {
    case CopiesFault::notedUnmarked:
      noted_.insert(&first, {});
      mend = [&] { noted_.erase(&first); };
      break;
    case CopiesFault::memberMisplaced:
      node(first).slot = 1;
      mend = [&] { node(first).slot = 0; };
      break;
    case CopiesFault::memberUnmarked:
      first.kivMarkIs(Mark::noted, true);
      mend = [&] { first.kivMarkIs(Mark::noted, false); };
      break;
    case CopiesFault::groupedInNoGroup: {
      PtrInterface const& held = heldLast(false);
      auto saved = std::make_shared<Node>(std::move(node(held)));
      nodes_.erase(&held);
      mend = [this, object = &held, saved] { nodes_.insert(object, std::move(*saved)); };
      break;
    }
    case CopiesFault::recordInNoGroup: {
      PtrInterface const& record = heldLast(true);
      record.kivMarkIs(Mark::grouped, false);
      mend = [object = &record] { object->kivMarkIs(Mark::grouped, true); };
      break;
    }
    case CopiesFault::notedNotListed: {
      PtrInterface const& held = heldLast(false);
      held.kivMarkIs(Mark::noted, true);
      mend = [object = &held] { object->kivMarkIs(Mark::noted, false); };
      break;
    }
    case CopiesFault::memberMayHoldUnflagged: {
      // A copy that another member holds, out of the group, and never flagged as held by a member.
      PtrInterface const* held = nullptr;
      for (std::uintptr_t const key : at.members) {
        PtrInterface const& object = *unhidden(key);
        if (object.kivIsRecord()) continue;
        node(object).heldBy.forEach([&](PtrInterface const& holder, U32) {
          if (&holder != &object) held = &object;
          return !held;
        });
        if (held) break;
      }
      if (!held) throwInternalException("no copy that another member holds");
      lastInGroup(*held);
      bool const flagged = held->kivMemberMayHold();
      held->kivMarkIs(Mark::grouped, false);
      held->kivMemberMayHoldIs(false);
      mend = [held, flagged] {
        held->kivMarkIs(Mark::grouped, true);
        held->kivMemberMayHoldIs(flagged);
      };
      break;
    }
    case CopiesFault::heldCountWrong:
      ++at.heldFromOutside;
      mend = [&] { --at.heldFromOutside; };
      break;
    case CopiesFault::notOneComponent: {
      // The other group's members lie in this one, by all their counts: two components in one group.
      auto const before = std::make_shared<std::pair<Group, Group>>(at, groups_[beside]);
      Group& moving = groups_[beside];
      for (std::uintptr_t const key : moving.members) {
        node(*unhidden(key)) = {group, U32(at.members.size()), std::move(node(*unhidden(key)).heldBy)};
        at.members.push_back(key);
      }
      at.heldFromOutside += moving.heldFromOutside;
      at.exitCount += moving.exitCount;
      at.exits.insert(at.exits.end(), moving.exits.begin(), moving.exits.end());
      moving.members.clear();
      moving.exits.clear();
      moving.heldFromOutside = moving.exitCount = 0;
      mend = [&, before, group, beside] {
        groups_[group] = before->first;
        groups_[beside] = before->second;
        for (U32 slot = 0; slot < groups_[beside].members.size(); ++slot) {
          Node& moved = node(*unhidden(groups_[beside].members[slot]));
          moved.group = beside;
          moved.slot = slot;
        }
      };
      break;
    }
    case CopiesFault::exitCountWrong:
      ++at.exitCount;
      mend = [&] { --at.exitCount; };
      break;
    case CopiesFault::exitNotHeld:
      at.exits.push_back({hidden(&first), hidden(&outsider)});
      mend = [&] { at.exits.pop_back(); };
      break;
    case CopiesFault::exitLeadsNowhere: {
      // A member's reference to a group of one that remembers it and holds nothing beyond itself, named as an exit.
      std::optional<std::pair<std::uintptr_t, std::uintptr_t>> nowhere;
      for (std::uintptr_t const key : at.members) {
        forEachHeld(*unhidden(key), [&](PtrInterface const& target) {
          if (!nowhere && liesBeyond(target, group) && leadsNowhere(*unhidden(key), groupOfObject(target))) {
            nowhere = {key, hidden(&target)};
          }
        });
      }
      if (!nowhere) throwInternalException("no member whose reference beyond the group leads nowhere");
      at.exits.push_back(*nowhere);
      mend = [&] { at.exits.pop_back(); };
      break;
    }
    case CopiesFault::exitNamedTwice: {
      // One named in the place of another, so that the group names no more than it counts.
      if (at.exits.size() < 2 || at.exits.front() == at.exits.back()) {
        throwInternalException("the group names fewer than two references beyond it");
      }
      auto const last = at.exits.back();
      at.exits.back() = at.exits.front();
      mend = [&, last] { at.exits.back() = last; };
      break;
    }
    case CopiesFault::unheldNotDue: {
      auto const held = std::make_shared<std::vector<PtrInterface const*>>();
      for (std::uintptr_t const key : at.members) {
        if (unhidden(key)->kivMarkIs(Mark::heldFromOutside, false)) held->push_back(unhidden(key));
      }
      at.heldFromOutside = 0;
      mend = [&, held] {
        for (PtrInterface const* const object : *held) object->kivMarkIs(Mark::heldFromOutside, true);
        at.heldFromOutside = U32(held->size());
      };
      break;
    }
    case CopiesFault::remembersWithOthers:
      // Of a group of many, as if it were one that left another alone; the other holds nothing of it.
      at.heldOnlyBy = hidden(&other);
      mend = [&] { at.heldOnlyBy = 0; };
      break;
    case CopiesFault::bundleDoesNotNameGroup:
      at.bundle = tempBundle({}, false);
      mend = [&, dropBundle] {
        at.bundle = noBundle;
        dropBundle();
      };
      break;
    case CopiesFault::innerWrong:
      node(first).heldBy.add(first);
      mend = [&] { node(first).heldBy.remove(first); };
      break;
    case CopiesFault::holderWrong: {
      // One holder of a member is listed as another that does not hold it, as often.
      PtrInterface const& held = heldLast(false);
      PtrInterface const* holder = nullptr;
      node(held).heldBy.forEach([&](PtrInterface const& each, U32) { return !(holder = &each); });
      PtrInterface const* stranger = nullptr;
      for (std::uintptr_t const key : at.members) {
        if (unhidden(key) != &held && unhidden(key)->kivCountHeld(held) == 0) stranger = unhidden(key);
      }
      if (!stranger) throwInternalException("no member that does not hold another");
      node(held).heldBy.remove(*holder);
      node(held).heldBy.add(*stranger);
      mend = [this, object = &held, holder, stranger] {
        node(*object).heldBy.remove(*stranger);
        node(*object).heldBy.add(*holder);
      };
      break;
    }
    case CopiesFault::holderUnlisted: {
      // A holder of one reference goes from the list of a member's node, and the node still counts the reference.
      PtrInterface const& held = heldLast(false);
      HeldBy& heldBy = node(held).heldBy;
      PtrInterface const* holder = nullptr;
      heldBy.forEach([&](PtrInterface const& each, U32 count) { return !(holder = count == 1 ? &each : nullptr); });
      if (!holder || !heldBy.listsAll()) throwInternalException("no member that lists a holder of one reference");
      heldBy.remove(*holder);
      ++heldBy.size_;
      mend = [this, object = &held, holder] {
        --node(*object).heldBy.size_;
        node(*object).heldBy.add(*holder);
      };
      break;
    }
    case CopiesFault::heldMarkWrong: {
      PtrInterface const* unheld = nullptr;
      for (std::uintptr_t const key : at.members) {
        if (!unhidden(key)->kivMarked(Mark::heldFromOutside)) unheld = unhidden(key);
      }
      if (!unheld) throwInternalException("no member that is not held");
      unheld->kivMarkIs(Mark::heldFromOutside, true);
      ++at.heldFromOutside;
      mend = [&, unheld] {
        unheld->kivMarkIs(Mark::heldFromOutside, false);
        --at.heldFromOutside;
      };
      break;
    }
    case CopiesFault::nodeMisplaced:
      nodes_.insert(&outsider, {group, 0, {}});
      mend = [&] { nodes_.erase(&outsider); };
      break;
    case CopiesFault::freeGroupInUse:
      freeGroups_.push_back(group);
      mend = [this] { freeGroups_.pop_back(); };
      break;
    case CopiesFault::freeBundleInUse:
      freeBundles_.push_back(tempBundle({group}, false));
      mend = [this, dropBundle] {
        freeBundles_.pop_back();
        dropBundle();
      };
      break;
    case CopiesFault::bundleNotQueued:
      tempBundle({}, true);
      mend = dropBundle;
      break;
    case CopiesFault::bundleOfOne:
      tempBundle({group}, false);
      mend = dropBundle;
      break;
    case CopiesFault::bundleUnheld:
    case CopiesFault::bundleHeldFromElsewhere:
    case CopiesFault::bundleHeldFromMiscounted:
    case CopiesFault::bundleNotOneComponent:
      // Two groups that hold nothing of each other, bundled; where the other is let go of, nothing holds it. The
      // other holds nothing of the member either, which the bundle names as holding it from outside; nor is the
      // outsider in it, which the bundle may name so instead.
      at.bundle = groups_[beside].bundle = tempBundle({group, beside}, false);
      if (fault == CopiesFault::bundleHeldFromElsewhere) bundles_[at.bundle].heldFrom = hidden(&outsider);
      if (fault == CopiesFault::bundleHeldFromMiscounted) {
        bundles_[at.bundle].heldFrom = hidden(&member);
        bundles_[at.bundle].heldFromWithin = 1;
      }
      mend = [&, beside, dropBundle] {
        at.bundle = groups_[beside].bundle = noBundle;
        dropBundle();
      };
      break;
    case CopiesFault::dueNotListed:
      at.due = true;
      mend = [&] { at.due = false; };
      break;
    case CopiesFault::dirtyNotListed:
      at.dirty = true;
      mend = [&] { at.dirty = false; };
      break;
    case CopiesFault::cutHolderElsewhere: {
      // A cut of `member` by `other`, of the group beside, with the lists of cuts of both as they were before.
      auto const listedOf = [this](PtrInterface const& object) {
        CutsOf const* const listed = cutting_.find(&object);
        return listed ? std::optional{*listed} : std::nullopt;
      };
      auto const relist = [this](PtrInterface const& object, std::optional<CutsOf> const& was) {
        if (was) {
          *cutting_.find(&object) = *was;
        } else {
          cutting_.erase(&object);
        }
      };
      std::optional<CutsOf> const ofMember = listedOf(member), ofOther = listedOf(other);
      addCut(hidden(&other), member);
      mend = [&, relist, ofMember, ofOther] {
        cuts_.pop_back();
        relist(member, ofMember);
        relist(other, ofOther);
      };
      break;
    }
  }
  std::string raised;
  try {
    check();
  } catch (InternalException const& exception) {
    raised = exception.what();
  }
  mend();
  return raised;
}

} // namespace Collection

CopiesUnheard::CopiesUnheard() { Collection::unseen.collecting = true; }
CopiesUnheard::~CopiesUnheard() { Collection::unseen.collecting = false; }

std::string checkCopiesWith(CopiesFault fault, PtrInterface const& member, PtrInterface const& other,
                            PtrInterface const& outsider) {
  return Collection::Collector::get().checkWith(fault, member, other, outsider);
}

} // namespace Kiv::NboAttrLog
