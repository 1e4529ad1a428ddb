// The judgement of a turn's cuts within a group. After a cut, the group is still one component where the holder still
// reaches what it let go of. The next turn judges the turn's cuts of each group by searches from both ends of each, a
// few steps each way: back from what the holder let go of through the holders that nodes list, and forward from the
// holder through storage. A search back that finds all that reaches its start has found a part that nothing else in the
// group holds: it leaves, grouped by its components, and the rest stays one component where each holder of a cut into
// the part reaches around it what the part held; what that part held of the rest must be reached from the holder, or
// leaves in turn by a search back from it, and where the search forward from the holder, run beside those as far as
// they have gone, finds first all that the holder reaches, all else leaves at once: a cut that parts a group into many
// components, each reaching the next, costs about a walk of what leaves, not a search back for each. Where what it
// found is no more than half of what stays, and more than `fewStaying` stay, that leaves instead, with what reaches
// only it, where the rest is found one component around it: a member of a tree that lets go of its parent and its
// children costs what leaves with it, in whichever order, as where the search from the parent cannot tell and the one
// from the member finds all that it reaches at once, what reaches only that is found so too, before the searches in
// step. Where a part has left so and a few steps cannot tell whether the holder reaches what the part held of the rest,
// the part leaves, and the walk from the holder seeks that alone, as if the holder had let go of it, not what the part
// took with it. Where the searches cannot tell, what the holder reaches is walked until it meets what it let go of, or
// else leaves; then, where the rest may not be one component and that holder, the last walked, let go of one member of
// it, what still reaches that member, which a search back from it finds, stays, and the rest leaves; and where that
// cannot tell either, the same turn walks the group. One holder's cuts, where those few steps cannot tell before any
// part has left, are judged by two searches in step, one from each end, which cost about what the smaller side of the
// cut holds: what still reaches what the holder let go of, or what no longer does. Several holders' cuts, where their
// searches together cannot tell, are judged so a holder at a time, with the cuts not judged yet counted as references
// still held, so that the group in which each holder's cuts are judged is one component, as where one holder made them
// all. Before all that, a holder that holds nothing of the group any more, as an endpoint that let go of the one member
// that it named, and that one member holds, leaves alone and hands its cuts on to that member, whose cuts the searches
// judge: a way through such a holder is two steps, and the searches from what it let go of would spend their steps on
// all that reaches it, while it reaches nothing. And where several holders let go of one member whose node lists too
// few of its holders, so that no search back from it can tell, each holder is searched from forward until it meets what
// one before it was found to reach the member through: the first costs what it steps through, and the rest about a step
// each.
//
// Whether what a cut let go of is still reached may take a walk of the group to tell, so the searches are bounded
// (`searchBack`, `searchAhead`, `partGrowsBy`, `membersPerSearchStep`, `searchedTogether`, `judgedInTurn`,
// `searchFromEachHolder`, `visitInStep`, `sideSearchShare`, and the walks from holders by `walkLooksBack` and
// `walksFromHolders`) and fall back to a walk that costs what the group holds; the docs say which writes those are.
#include <Kiv/log/copies/Collector.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Kiv::NboAttrLog::Collection {

/// Whether the storage of `member` holds nothing in the group that stays there: told by a visit of its storage up to
/// the first that does, which is the first step of a search forward from it, and so given as many entries as one
/// (`searchAhead`), past which it is taken to hold some.
bool Collector::holdsNoneStaying(PtrInterface const& member, U32 group, Leaving& leaving) {
  bool holds = false;
  std::size_t given = 0;
  visitHeld(member, [&](PtrInterface const& target) {
    holds = ++given > searchAhead || staying(target, group, leaving);
    return !holds;
  });
  return !holds;
}

/// Whether `from` reaches `to` through the storage of the members of the group that stay, a few steps each way: back
/// from `to` through the members that hold each, as its node lists them, and forward from `from`. Where `from` does
/// not reach it, `reaching` gives what reaches `to`, where that is all of it, and else what `from` reaches, where
/// that is all of it. Where it is given `reachedFrom`, what `from` is known to reach, the search back ends at any of
/// it. Where it cannot tell, `begun` is given how far each search came.
Collector::Reach Collector::reaches(PtrInterface const& from, PtrInterface const& to, U32 group, Leaving& leaving,
                                    std::vector<PtrInterface const*>& reaching, AddressTable<Nothing>* reachedFrom,
                                    Begun* begun) {
  U64 const start = work_.searched + work_.visited;
  reaching.assign(1, &to);
  AddressTable<Nothing>& found = scratch_.found;
  found.clearKeepingRoom();
  found.insert(&to, {});
  // A member held by more than its node lists ends the search back as one held by more than it takes would.
  bool whole = true;
  // The members from the first whose holders have all been gathered.
  std::size_t stepped = 0;
  for (std::size_t at = 0; at < reaching.size() && reaching.size() <= searchBack && whole; ++at) {
    ++work_.searched;
    HeldBy const& heldBy = node(*reaching[at]).heldBy;
    if (heldBy.listsAll() ? (++work_.visited, heldBy.has(from)) : countHeld(from, *reaching[at]) > 0) {
      return Reach::yes;
    }
    if (!(whole = heldBy.listsAll())) break;
    bool known = false, stoppedShort = false;
    forEachHolder(*reaching[at], [&](PtrInterface const& holder, U32) {
      ++work_.visited;
      // A cut not judged yet of `from` counts as its reference still.
      if (&holder == &from) return !(known = true);
      if (!staying(holder, group, leaving) || !found.insert(&holder, {}).second) return true;
      reaching.push_back(&holder);
      known = reachedFrom && reachedFrom->find(&holder);
      return !(stoppedShort = known || reaching.size() > searchBack);
    });
    if (known) return Reach::yes;
    if (!stoppedShort) stepped = at + 1;
  }
  if (whole && reaching.size() <= searchBack) return Reach::no;
  U64 const back = work_.searched + work_.visited;
  // Forward from `from`, to anything that reaches `to`.
  std::vector<PtrInterface const*>& ahead = scratch_.ahead;
  ahead.assign(1, &from);
  AddressTable<Nothing>& seen = scratch_.seen;
  seen.clearKeepingRoom();
  seen.insert(&from, {});
  std::size_t steps = 0;
  for (std::size_t at = 0; at < ahead.size(); ++at) {
    bool reached = false;
    ++work_.searched;
    visitAhead(*ahead[at], [&](PtrInterface const& target) {
      if (++steps > searchAhead) return false;
      if (found.find(&target)) return !(reached = true);
      if (staying(target, group, leaving) && seen.insert(&target, {}).second) ahead.push_back(&target);
      return true;
    });
    if (reached) return Reach::yes;
    if (steps > searchAhead) {
      if (begun) *begun = {stepped, at, back - start, work_.searched + work_.visited - back};
      return Reach::unsure;
    }
  }
  reaching = ahead;
  return Reach::ahead;
}

/// Whether `holder`, the only member whose storage let go of `target` in the group, still reaches it: everything in the
/// group reaches `holder` still, and `target` reaches everything still but what the holder's other cuts may have cut
/// off, so the members that no longer reach `target` are what leaves, and the rest is one component where `target`
/// reaches what those cuts let go of, which `part` searches after it (`partApart`). Two searches run in step, each
/// taking a step while it has spent no more than the other, so that the one that ends first has cost about what the
/// smaller side holds:
///   - back from `target` through the holders that nodes list, gathering what reaches it: where that is all of it,
///     `reaching` gives it, and the search tells `no`;
///   - from the holder's side, gathering what does not reach it: forward from `holder`, then forward from each holder
///     of what was gathered, each search ending as it meets what is known to reach `target` (whose start is then known
///     to reach it too), and else gathering all that it found. Where every holder of what was gathered is known,
///     `reaching` gives what was gathered, which holds nothing else, and the search tells `ahead`.
/// Where it is given `begun`, it goes on from where the few steps of `reaches` from `holder` to `target` could not
/// tell: the search back from what that search back gathered, in `reaching`, past those whose holders it gathered, and
/// the search forward from `holder` from the member that the search forward was visiting, with what each spent counted
/// as its own, so that the two go on in step, but not taken of `budget`, which bounds what they spend beyond. It tells
/// `yes` where `holder` is found to reach `target`; and `unsure` where it spent all of `budget`, of which it takes what
/// it spent, where what the holder's side gathered lists too few of its holders, or where neither side can go on. A
/// search back that meets such a member cannot tell that it found all that reaches `target`, but steps on through the
/// holders that it lists, which may come to `holder`, while the holder's side goes on, alone once the search back has
/// nothing left to step from.
Collector::Reach Collector::searchInStep(PtrInterface const& holder, PtrInterface const& target, U32 group,
                                         Leaving& leaving, Begun const* begun,
                                         std::vector<PtrInterface const*>& reaching, U64& budget) {
  enum : U8 { toTarget = 1, notToTarget = 2 };
  AddressTable<U8> known;
  // Back: what reaches `target`, in the order found, each of whose holders has been gathered before `backAt`.
  std::vector<PtrInterface const*> back{&target};
  if (begun) back = reaching;
  for (PtrInterface const* const object : back) known.insert(object, toTarget);
  std::size_t backAt = begun ? begun->stepped : 0;
  bool backWhole = true;
  // The holder's side: what does not reach `target`, the holders of it still to judge, and the search under way
  // from one of them, if any: where the search is begun, from `holder`, as `reaches` left its lists.
  std::vector<PtrInterface const*> apart, judge{&holder};
  std::size_t judgeAt = begun ? 1 : 0;
  bool apartWhole = true;
  AddressTable<Nothing>& seen = scratch_.seen;
  std::vector<PtrInterface const*>& ahead = scratch_.ahead;
  if (!begun) ahead.clear();
  std::size_t aheadAt = begun ? begun->aheadAt : 0;
  U64 backSpent = begun ? begun->backSpent : 0, aheadSpent = begun ? begun->aheadSpent : 0, visitGiven = visitInStep;
  // What the searches spent beyond what they were begun with, which `budget` bounds.
  U64 const begunWith = backSpent + aheadSpent;
  auto const spent = [&] { return backSpent + aheadSpent - begunWith; };
  auto const staysUnknown = [&](PtrInterface const& object) {
    return staying(object, group, leaving) && !known.find(&object);
  };
  // A member found to reach `target` from either side: the search from it is over, and its holders reach it too.
  // One that the search back has met as a holder is known already, and listed once.
  auto const reachesTarget = [&](PtrInterface const& object) {
    if (known.insert(&object, toTarget).second) back.push_back(&object);
    if (!ahead.empty() && &object == ahead.front()) ahead.clear();
  };
  while (true) {
    if (spent() > budget) {
      budget = 0;
      return Reach::unsure;
    }
    if (backAt == back.size() && backWhole) {
      reaching = back;
      break;
    }
    // The next to judge from the holder's side, if the search under way has ended.
    while (ahead.empty() && apartWhole && judgeAt < judge.size()) {
      PtrInterface const& next = *judge[judgeAt++];
      if (!staysUnknown(next)) continue;
      seen.clearKeepingRoom();
      seen.insert(&next, {});
      ahead.assign(1, &next);
      aheadAt = 0;
    }
    if (ahead.empty() && apartWhole) {
      reaching = apart;
      budget -= spent();
      return Reach::ahead;
    }
    // What does not reach `target` is held by more than its node lists, as a directory that every member names is:
    // the walk from `holder` tells what leaves from its side, where the search back would gather all the rest.
    if (!apartWhole) {
      budget -= spent();
      return Reach::unsure;
    }
    bool const backGoes = backAt < back.size(), aheadGoes = !ahead.empty();
    if (!backGoes && !aheadGoes) {
      budget -= spent();
      return Reach::unsure;
    }
    if (backGoes && (!aheadGoes || backSpent < aheadSpent)) {
      ++work_.searched;
      ++backSpent;
      PtrInterface const& from = *back[backAt++];
      backWhole = backWhole && node(from).heldBy.listsAll();
      bool yes = false;
      forEachHolder(from, [&](PtrInterface const& by, U32) {
        ++work_.visited;
        ++backSpent;
        if (!staysUnknown(by)) return true;
        yes = &by == &holder;
        // Something that the search under way found reaches `target`, and so does where it began.
        bool const met = !yes && !ahead.empty() && seen.find(&by);
        known.insert(&by, toTarget);
        back.push_back(&by);
        yes = yes || (met && ahead.front() == &holder);
        if (met && !yes) reachesTarget(*ahead.front());
        return !yes;
      });
      if (yes) {
        budget -= spent();
        return Reach::yes;
      }
      continue;
    }
    // A step forward of the search under way: a visit of storage that holds more than it is given is made again,
    // given twice as many, once the search back has spent as much.
    ++work_.searched;
    ++aheadSpent;
    bool met = false, stoppedShort = false;
    U64 const before = work_.visited;
    U64 given = 0;
    visitAhead(*ahead[aheadAt], [&](PtrInterface const& to) {
      if (++given > visitGiven) return !(stoppedShort = true);
      if (U8 const* const is = known.find(&to)) return !(met = *is == toTarget);
      if (staying(to, group, leaving) && seen.insert(&to, {}).second) ahead.push_back(&to);
      return true;
    });
    aheadSpent += work_.visited - before;
    visitGiven = stoppedShort ? 2 * visitGiven : U64(visitInStep);
    if (!stoppedShort) ++aheadAt;
    if (met) {
      if (ahead.front() == &holder) {
        budget -= spent();
        return Reach::yes;
      }
      reachesTarget(*ahead.front());
      continue;
    }
    if (aheadAt < ahead.size()) continue;
    // The search found all that its start reaches, none of which reaches `target`: their holders are to judge.
    for (PtrInterface const* const object : ahead) {
      known.insert(object, notToTarget);
      apart.push_back(object);
      if (!(apartWhole = apartWhole && node(*object).heldBy.listsAll())) break;
      forEachHolder(*object, [&](PtrInterface const& by, U32) {
        ++work_.visited;
        ++aheadSpent;
        if (staysUnknown(by)) judge.push_back(&by);
        return true;
      });
    }
    ahead.clear();
  }
  budget -= spent();
  return Reach::no;
}

/// Gives in `towards` what reaches `member` within its group, a few steps back through the members that hold each.
void Collector::towardsOf(PtrInterface const& member, U32 group, AddressTable<Nothing>& towards) {
  std::vector<PtrInterface const*> back{&member};
  towards.insert(&member, {});
  for (std::size_t at = 0; at < back.size() && back.size() <= walkLooksBack; ++at) {
    ++work_.searched;
    node(*back[at]).heldBy.forEach([&](PtrInterface const& holder, U32) {
      ++work_.visited;
      if (inGroup(holder, group) && towards.insert(&holder, {}).second) back.push_back(&holder);
      return back.size() <= walkLooksBack;
    });
  }
}

/// Checks the cuts within groups that writes have made since the last turn. Where one member of a group made them, or
/// several did, what no longer reaches what a holder let go of leaves the group, grouped by its components, and the
/// rest stays one group where the searches find it one component. Where neither the searches nor the walks from the
/// holders can tell, or where a cut's holder has ended, the group is walked again.
void Collector::checkCuts(std::vector<U32>& changed) {
  if (cuts_.empty()) return;
  std::vector<Check>& checks = scratch_.checks;
  checks.clear();
  for (Cut const& cut : cuts_) {
    if (cut.target == Cut::gone) continue;
    // Only what is grouped still lives: anything else has ended, and its address may be another's.
    Node const* const to = nodes_.find(unhidden(cut.target));
    if (!to || groups_[to->group].dirty) continue;
    // A holder that lives is in its target's group: an invariant, which `checkCopies` checks.
    Node const* const from = cut.holder == Cut::ended ? nullptr : nodes_.find(unhidden(cut.holder));
    checks.push_back({to->group, U32(checks.size()), from ? unhidden(cut.holder) : nullptr, unhidden(cut.target)});
  }
  cuts_.clear();
  cutting_.clearKeepingRoom();
  std::ranges::sort(checks, {}, [](Check const& check) { return std::pair{check.group, check.order}; });
  for (auto run = checks.begin(); run != checks.end();) {
    auto const end = std::find_if(run, checks.end(), [&](Check const& check) { return check.group != run->group; });
    U32 const group = run->group;
    std::vector<Check>& cuts = scratch_.groupCuts;
    cuts.assign(run, end);
    handOnFromHoldersOfNone(cuts, group, changed);
    std::vector<PtrInterface const*>& holders = scratch_.holders;
    std::vector<PtrInterface const*>& olds = scratch_.olds;
    holders.clear();
    olds.clear();
    // Each once, in the order of the cuts, and an object may be both.
    AddressTable<U32>& listed = scratch_.listed;
    listed.clearKeepingRoom();
    enum : U32 { asTarget = 1, asHolder = 2 };
    auto const first = [&](PtrInterface const* object, U32 as) {
      U32& roles = *listed.insert(object, 0).first;
      return (std::exchange(roles, roles | as) & as) == 0;
    };
    bool orphaned = false;
    for (Check const& check : cuts) {
      if (first(check.old, asTarget)) olds.push_back(check.old);
      orphaned = orphaned || !check.holder;
      if (check.holder && first(check.holder, asHolder)) holders.push_back(check.holder);
    }
    bool told = false;
    // A cut whose holder has ended may have been the way from the rest of the group to what it let go of, which no
    // search from the holders that live tells of.
    if (holders.size() == 1 && !orphaned) {
      told = part(*holders.front(), olds, group, changed) || walkFrom(holders, cuts, group, changed);
    } else if (holders.size() > 1 && !orphaned) {
      told = partBySearches(cuts, group, changed) || partInTurn(cuts, group, changed);
    }
    if (!told) dirty(group);
    run = end;
  }
}

/// A holder of the turn's cuts in a group whose storage holds nothing that stays in it, as an endpoint that let go of
/// the one member that it named, is a component alone. Where one member of the group holds it, once, it leaves, and
/// each way that ran through it to what it let go of ran from that member, so that its cuts are that member's to judge,
/// as if it had let go of what they let go of: the group less the holder, with its cuts so handed on, is the group that
/// they were made in with the holder's ways through it in place, and the cuts are as many. That member may hold nothing
/// that stays then, and leaves in turn. Not where a cut of the turn let go of the holder, a way into it that its node
/// no longer lists, nor where its node lists none of its holders, as one held by more than it lists may be held by one
/// member still that it only counts.
void Collector::handOnFromHoldersOfNone(std::vector<Check>& cuts, U32 group, std::vector<U32>& changed) {
  // Only a holder that one member alone holds may leave so: where no cut's holder is one, its tables are not made. A
  // holder's cuts mostly come one after another, as a bulk cut's do, and it is looked up once for them.
  PtrInterface const* before = nullptr;
  auto const heldByOne = [&](Check const& cut) {
    if (std::exchange(before, cut.holder) == cut.holder) return false;
    Node const* const at = cut.holder ? nodeOf(*cut.holder) : nullptr;
    return at && at->group == group && at->heldBy.size() == 1 && at->heldBy.listsAll();
  };
  if (std::ranges::none_of(cuts, heldByOne)) return;
  Leaving leaving;
  AddressTable<Nothing> targets;
  for (Check const& cut : cuts) targets.insert(cut.old, {});
  // The one member that holds each that leaves; and those found to stay, each looked at again only once what it holds
  // leaves, as its storage may hold many.
  AddressTable<PtrInterface const*> heldBy;
  AddressTable<Nothing> stays;
  auto const leaves = [&](PtrInterface const& holder) {
    if (leaving.has(holder) || stays.find(&holder) || targets.find(&holder) || !inGroup(holder, group)) return false;
    HeldBy const& holders = node(holder).heldBy;
    if (holders.size() != 1 || !holders.listsAll() || !holdsNoneStaying(holder, group, leaving)) {
      stays.insert(&holder, {});
      return false;
    }
    holders.forEach([&](PtrInterface const& by, U32) {
      heldBy.insert(&holder, &by);
      stays.erase(&by);
      return false;
    });
    leaving.add(holder);
    return true;
  };
  // Up from each holder while each holds nothing that stays but what left before it; then each cut is handed on to
  // the first that stays.
  for (Check const& cut : cuts) {
    for (PtrInterface const* at = cut.holder; at && (leaving.has(*at) || leaves(*at));) at = *heldBy.find(at);
  }
  for (Check& cut : cuts) {
    while (cut.holder && leaving.has(*cut.holder)) cut.holder = *heldBy.find(cut.holder);
  }
  if (!leaving.order.empty()) partLeaving(leaving, group, changed);
}

/// Takes out of `cuts` those of each target that several holders cut, and whose node lists too few of its holders for a
/// search back from it to tell, whose holder is found to reach the target still, through what the storage of the
/// group's members holds now. The storage holds none of the turn's cuts, so such a
/// holder reaches the target whatever the others' cuts part, and its cuts change nothing: the group less them, with
/// the other cuts in place, reaches what the group that they were made in did, and is one component, as the searches
/// of the rest take it to be. The holders of one target are searched from in turn, and each search ends at what those
/// before it found reaching the target (`reachTogether`); not where a cut's holder has ended, as the group is walked.
/// It is made once the searches of all the cuts together could not tell, which judge most such cuts in a few steps
/// each, and would search again for any that it took out.
void Collector::judgeByTarget(std::vector<Check>& cuts, U32 group) {
  // Most turns' cuts have a holder each, or one holder: a lookup of each target's first cut tells, and takes no room.
  AddressTable<U32>& firstCut = scratch_.listed;
  firstCut.clearKeepingRoom();
  bool several = false;
  for (U32 at = 0; at < cuts.size() && !several; ++at) {
    Check const& cut = cuts[at];
    if (!cut.holder) return;
    auto const [first, made] = firstCut.insert(cut.old, at);
    several = !made && cuts[*first].holder != cut.holder;
  }
  if (!several) return;
  // Each target's cuts, by their places in `cuts`, and its holders, each once, in the order of the cuts.
  struct Of {
    std::vector<U32> cuts;
    std::vector<PtrInterface const*> holders;
  };
  std::vector<Of> ofTargets;
  std::vector<PtrInterface const*> targets;
  AddressTable<U32> placeOf;
  for (U32 at = 0; at < cuts.size(); ++at) {
    Check const& cut = cuts[at];
    if (!cut.holder) return;
    if (cut.holder == cut.old || !inGroup(*cut.old, group) || !inGroup(*cut.holder, group)) continue;
    auto const [place, made] = placeOf.insert(cut.old, U32(ofTargets.size()));
    if (made) {
      ofTargets.emplace_back();
      targets.push_back(cut.old);
    }
    Of& of = ofTargets[*place];
    of.cuts.push_back(at);
    if (std::ranges::find(of.holders, cut.holder) == of.holders.end()) of.holders.push_back(cut.holder);
  }
  std::vector<bool> judged(cuts.size(), false);
  bool any = false;
  AddressTable<Nothing> reaching;
  for (std::size_t at = 0; at < targets.size(); ++at) {
    Of const& of = ofTargets[at];
    if (of.holders.size() < 2 || node(*targets[at]).heldBy.listsAll()) continue;
    reaching.clearKeepingRoom();
    reachTogether(*targets[at], of.holders, group, reaching);
    for (U32 const cut : of.cuts) {
      if (reaching.find(cuts[cut].holder)) judged[cut] = any = true;
    }
  }
  if (!any) return;
  std::size_t unjudged = 0;
  for (std::size_t at = 0; at < cuts.size(); ++at) {
    if (!judged[at]) cuts[unjudged++] = cuts[at];
  }
  cuts.resize(unjudged);
}

/// Gives in `reaching` members of the group that reach `target` through what their storage holds now, among them each
/// of `holders` that a search forward from it finds reaching it, and tells whether all of them do. Each search ends as
/// it meets one that is known to reach `target`, and then all that led it there reach it too; a search that finds all
/// that its start reaches without it, or that has spent what the searches are given, `searchFromEachHolder` for each
/// holder, ends them all. A member whose storage holds many is visited a share at a time, twice as many each time,
/// with what each share holds searched before the next, so that a search that meets what reaches `target` among its
/// first few costs what it stepped through.
bool Collector::reachTogether(PtrInterface const& target, std::span<PtrInterface const* const> holders, U32 group,
                              AddressTable<Nothing>& reaching) {
  reaching.insert(&target, {});
  U64 const start = work_.searched + work_.visited, budget = U64(searchFromEachHolder) * holders.size();
  // Each member that a search has come to, with the one whose storage led it there, or none for its start.
  AddressTable<PtrInterface const*> cameFrom;
  // What is left to visit: of each member, the entries of its storage from `done` up to `upTo`.
  struct Visit {
    PtrInterface const* member;
    U64 done, upTo;
  };
  std::vector<Visit> pending;
  for (PtrInterface const* const holder : holders) {
    if (reaching.find(holder)) continue;
    cameFrom.clearKeepingRoom();
    cameFrom.insert(holder, nullptr);
    pending.assign(1, {holder, 0, visitInStep});
    PtrInterface const* met = nullptr;
    while (!met) {
      if (pending.empty() || work_.searched + work_.visited - start > budget) return false;
      Visit const visit = pending.back();
      pending.pop_back();
      std::size_t const before = pending.size();
      U64 at = 0;
      bool more = false;
      ++work_.searched;
      visitHeld(*visit.member, [&](PtrInterface const& to) {
        if (at++ < visit.done) return true;
        if (at > visit.upTo) return !(more = true);
        if (reaching.find(&to)) return !(met = visit.member);
        if (inGroup(to, group) && cameFrom.insert(&to, visit.member).second) pending.push_back({&to, 0, visitInStep});
        return true;
      });
      // The rest of its storage waits until what this share holds has been searched.
      if (more) pending.insert(pending.begin() + std::ptrdiff_t(before), {visit.member, visit.upTo, 2 * visit.upTo});
    }
    for (PtrInterface const* on = met; on; on = *cameFrom.find(on)) reaching.insert(on, {});
  }
  return true;
}

/// Judges cuts of several holders within one group by searches, and tells whether they could tell; where they could
/// not, or where those that could not tell had visited more than `searchedTogether` for each member of the group,
/// beyond what one search forward is given, before the next began, the group is as they found it.
///   - Where each holder still reaches what it let go of, the group stays one component: a way around each cut is a
///     way in what stays.
///   - So where all but those of one holder do, the group less the others' cuts is one component, from which that
///     holder's cuts part what no longer reaches it, as `part` tells.
///   - Else, for each cut whose holder no longer reaches what it let go of, what reaches that leaves, where a search
///     back finds all of it: nothing else in the group holds it; or what the holder reaches leaves, where a search
///     forward finds all of it: it holds nothing else in the group. The rest stays one component where each way
///     through what leaves has a way around it (`waysAround`); where one has none, and the member of the rest where
///     it starts, a holder of what leaves or a way out of it that the searches went through, reaches nothing but a few
///     more of the rest, those leave too.
bool Collector::partBySearches(std::span<Check const> cuts, U32 group, std::vector<U32>& changed) {
  Leaving none;
  // Its own, as `part`, which it may call, uses the scratch list.
  std::vector<PtrInterface const*> reaching;
  // Each cut whose holder a search does not find reaching what it let go of, with what the search found.
  struct Open {
    Check check;
    Reach found;
    std::vector<PtrInterface const*> reaching;
  };
  std::vector<Open> open;
  // What the holder of the cuts before is found to reach, where the searches for its other cuts may stop, as those of
  // `part` do: from the last cut back, so that a holder that let go of a tree from its top down finds the lowest first.
  AddressTable<Nothing> reachedFrom;
  PtrInterface const* reachedBy = nullptr;
  // What the searches that could not tell have spent, and may.
  U64 unsure = 0;
  U64 const budget = U64(searchedTogether) * groups_[group].members.size() + searchAhead;
  for (auto check = cuts.rbegin(); check != cuts.rend(); ++check) {
    if (check->holder == check->old || !inGroup(*check->old, group)) continue;
    if (unsure > budget) return false;
    if (std::exchange(reachedBy, check->holder) != check->holder) reachedFrom.clearKeepingRoom();
    U64 const start = work_.searched + work_.visited;
    Reach const found = reaches(*check->holder, *check->old, group, none, reaching, &reachedFrom);
    if (found == Reach::unsure) unsure += work_.searched + work_.visited - start;
    if (found == Reach::yes) reachedFrom.insert(check->old, {});
    if (found != Reach::yes) open.push_back({*check, found, reaching});
  }
  std::ranges::reverse(open);
  if (open.empty()) return true;
  if (std::ranges::all_of(open, [&](Open const& each) { return each.check.holder == open.front().check.holder; })) {
    std::vector<PtrInterface const*> olds;
    AddressTable<Nothing> listed;
    for (Open const& each : open) {
      if (listed.insert(each.check.old, {}).second) olds.push_back(each.check.old);
    }
    return part(*open.front().check.holder, olds, group, changed);
  }
  // What leaves is closed one way: nothing else in the group holds it, or it holds nothing else, never a mix.
  Leaving leaving;
  std::optional<Reach> side;
  for (Open const& each : open) {
    // A cut out of what leaves is a way from it, which the check of the rest judges.
    if (leaving.has(*each.check.old) || leaving.has(*each.check.holder)) continue;
    if ((each.found != Reach::no && each.found != Reach::ahead) || side.value_or(each.found) != each.found)
      return false;
    side = each.found;
    for (PtrInterface const* const leaver : each.reaching) leaving.add(*leaver);
  }
  for (std::size_t grown = 0;; ++grown) {
    std::optional<std::pair<PtrInterface const*, PtrInterface const*>> const stuck = waysAround(leaving, cuts, group);
    if (!stuck) return false;
    if (!stuck->first) return partLeaving(leaving, group, changed), true;
    if (grown == partGrowsBy) return false;
    // Where what leaves holds nothing else in the group, the member where that way starts leaves with it, with all
    // that it reaches, where a search forward finds all of that and not where the way leads.
    if (side != Reach::ahead || reaches(*stuck->first, *stuck->second, group, leaving, reaching) != Reach::ahead) {
      return false;
    }
    for (PtrInterface const* const leaver : reaching) leaving.add(*leaver);
  }
}

/// Judges cuts of several holders within one group a holder at a time, where the searches of them all together could
/// not tell, once the cuts that `judgeByTarget` judges with the others of their target are taken out: a holder's cuts
/// are judged as if the cuts not judged yet were references still held (`unjudged_`), so that the group is one
/// component with those before each holder's are judged, as where one holder made them all, and stays so. Each holder's
/// are judged by `part`, which parts off what no longer reaches what the holder let go of: first by its few steps
/// alone, which find most holders reaching around their cuts, or what a cut parts off where that is small; then, for
/// the others, in the order that they came, with its searches in step from both ends, which find a part from the side
/// that holds less and share one budget. Where `part` cannot tell, or the searches have visited `judgedInTurn` entries
/// for each member of the group, the walks from the holders (`walkFrom`) judge the cuts not judged yet. Tells whether
/// the cuts are judged.
bool Collector::partInTurn(std::span<Check const> allCuts, U32 group, std::vector<U32>& changed) {
  std::vector<Check> judging(allCuts.begin(), allCuts.end());
  judgeByTarget(judging, group);
  if (judging.empty()) return true;
  std::span<Check const> const cuts = judging;
  Unjudged unjudged;
  std::vector<PtrInterface const*> holders;
  for (Check const& check : cuts) {
    if (check.holder == check.old || !inGroup(*check.old, group)) continue;
    if (!unjudged.has(*check.holder)) holders.push_back(check.holder);
    unjudged.add(*check.holder, *check.old);
  }
  unjudged_ = &unjudged;
  std::vector<PtrInterface const*> olds;
  AddressTable<Nothing> listed;
  // What the holder's cuts let go of that is in the group still, each once, in the order of the cuts, as `part` is
  // given them where one holder made them all: it judges the last first. One that has left with a part has its cuts
  // judged with it: that part is grouped by what its storage holds.
  auto const leftOrNone = [&](PtrInterface const& holder, U32 first) {
    if (!inGroup(holder, group)) return true;
    olds.clear();
    listed.clearKeepingRoom();
    for (U32 at = first; at != 0; at = unjudged.ends[at - 1].next) {
      PtrInterface const* const old = unjudged.ends[at - 1].other;
      if (inGroup(*old, group) && listed.insert(old, {}).second) olds.push_back(old);
    }
    std::ranges::reverse(olds);
    return olds.empty();
  };
  U64 const visitsUpTo = work_.visited + U64(judgedInTurn) * groups_[group].members.size();
  U64 noSteps = 0, stepsLeft = groups_[group].members.size() / membersPerSearchStep;
  // Those that a few steps cannot judge, for the searches in step.
  std::vector<PtrInterface const*> open;
  bool told = true;
  for (std::size_t round = 0; round < 2 && told; ++round) {
    for (PtrInterface const* const holder : round == 0 ? holders : open) {
      U32 const first = unjudged.judged(*holder);
      if (!leftOrNone(*holder, first) && !part(*holder, olds, group, changed, round == 0 ? &noSteps : &stepsLeft)) {
        unjudged.unjudged(*holder, first);
        if (round == 0) open.push_back(holder);
        told = round == 0;
      }
      told = told && work_.visited <= visitsUpTo;
      if (!told) break;
    }
  }
  unjudged_ = nullptr;
  if (told) return true;
  std::vector<Check> rest;
  std::vector<PtrInterface const*> restHolders;
  listed.clearKeepingRoom();
  for (Check const& check : cuts) {
    if (!unjudged.has(*check.holder) || !inGroup(*check.holder, group) || !inGroup(*check.old, group)) continue;
    rest.push_back(check);
    if (listed.insert(check.holder, {}).second) restHolders.push_back(check.holder);
  }
  return walkFrom(restHolders, rest, group, changed);
}

/// Whether each way through `leaving`, in from the rest of the group by a reference or a cut and out to it by either,
/// has a way around it within the rest, and so the rest stays one component: nothing where a member of what leaves
/// lists too few of its holders to tell, a null pair where they all have, and else a pair that has none. Each way in
/// is searched to reach the first way out, and that one to reach each other (`waysMeet`): so each way in reaches each
/// way out, by as many searches as there are ways, each of a few steps.
std::optional<std::pair<PtrInterface const*, PtrInterface const*>>
Collector::waysAround(Leaving& leaving, std::span<Check const> cuts, U32 group) {
  std::vector<PtrInterface const*> into, outOf;
  AddressTable<Nothing> isInto, isOutOf;
  auto const add = [](std::vector<PtrInterface const*>& list, AddressTable<Nothing>& listed, PtrInterface const* at) {
    if (listed.insert(at, {}).second) list.push_back(at);
  };
  for (Check const& check : cuts) {
    bool const fromLeaving = leaving.has(*check.holder), toLeaving = leaving.has(*check.old);
    if (!fromLeaving && toLeaving) add(into, isInto, check.holder);
    if (fromLeaving && staying(*check.old, group, leaving)) add(outOf, isOutOf, check.old);
  }
  for (PtrInterface const* const leaver : leaving.order) {
    if (!node(*leaver).heldBy.listsAll()) return std::nullopt;
    visitHeld(*leaver, [&](PtrInterface const& target) {
      if (staying(target, group, leaving)) add(outOf, isOutOf, &target);
    });
    node(*leaver).heldBy.forEach([&](PtrInterface const& holder, U32) {
      ++work_.visited;
      if (staying(holder, group, leaving)) add(into, isInto, &holder);
      return true;
    });
  }
  if (outOf.empty()) return std::pair{nullptr, nullptr};
  std::vector<PtrInterface const*> reaching;
  Stuck const stuck = waysMeet(into, outOf, *outOf.front(), group, leaving, reaching);
  return std::pair{stuck.from, stuck.to};
}

/// Whether each of `into` reaches each of `outOf` within what stays of the group, told through one member of it, the
/// hub, which each of `into` reaches and which reaches each of `outOf`, by a search of a few steps for each: where the
/// rest is one component any member is such a hub, and a search between two members that stay that finds no way tells
/// that it is not, through whatever hub. A few steps find some ways far sooner than others, so the hub is the caller's
/// to choose: `waysMeetAround` gives the member that a search before could not be told to reach, as a member that all
/// name is reached from anywhere in a step and may reach the member beside the cut only down all that lies between.
/// Gives the first way found not to reach the hub, or not reached from it, with what `reaches` found, and in
/// `reaching` what that gave; else nothing, as `from`.
Collector::Stuck Collector::waysMeet(std::span<PtrInterface const* const> into,
                                     std::span<PtrInterface const* const> outOf, PtrInterface const& hub, U32 group,
                                     Leaving& leaving, std::vector<PtrInterface const*>& reaching) {
  for (PtrInterface const* const from : into) {
    if (from == &hub || !staying(*from, group, leaving)) continue;
    if (Reach const found = reaches(*from, hub, group, leaving, reaching); found != Reach::yes)
      return {from, &hub, found};
  }
  for (PtrInterface const* const to : outOf) {
    if (to == &hub || !staying(*to, group, leaving)) continue;
    if (Reach const found = reaches(hub, *to, group, leaving, reaching); found != Reach::yes) return {&hub, to, found};
  }
  return {};
}

/// Takes `leaving` out of the group, grouped by its components: what it holds of the rest, and what the rest holds of
/// it, are held from outside their groups now.
void Collector::partLeaving(Leaving& leaving, U32 group, std::vector<U32>& changed) {
  std::vector<PtrInterface const*> entered;
  partOffLeaving(leaving, group, entered, 0, changed);
}

/// Where a few steps cannot tell whether `cuts` part the group: the storage that each holder reaches within the group
/// is walked in turn, until it has reached what the holder let go of: the group is still one component if each
/// does. One that does not reaches a part of the group which only cuts lead out of; that leaves, grouped by its
/// components, and the rest stays one component if every other holder of the part is found, the rest still reaches what
/// each cut within it let go of, and each holder of the part, or cut into it, reaches within the rest what each cut out
/// of it let go of; else, where that holder is the last of them, let go of one member of the rest, and each member of
/// the part lists all of its holders, what still reaches that member stays, and the rest of the group leaves
/// (`partOffUnreaching`); else the same turn walks the rest. The walks, and that search, cost no more than
/// `walksFromHolders` for each member of the group; else the group is walked again.
bool Collector::walkFrom(std::span<PtrInterface const* const> holders, std::span<Check const> cuts, U32 group,
                         std::vector<U32>& changed) {
  U64 budget = U64(walksFromHolders) * groups_[group].members.size();
  for (PtrInterface const* const holder : holders) {
    Graph graph(0);
    std::vector<std::pair<U32, PtrInterface const*>> outward;
    std::optional<bool> const reached = walkToWhatItLetGoOf(*holder, cuts, group, budget, graph, outward);
    if (!reached) return false;
    if (*reached) continue;
    // What the holder reaches lacks some of what it let go of: that is a part of the group that only cuts lead out
    // of, and it leaves. Where the rest is not found to stay one component, what still reaches the one member of the
    // rest that the last holder let go of tells it; else the same turn walks the rest, and only the rest.
    bool const stays = restStaysWithoutPart(graph, cuts, group);
    // Where a member of the part lists too few of its holders, what the rest holds of it is counted short as exits,
    // and only a walk of the rest counts them (`partOff`); where the rest is found to stay, every member lists them.
    bool listed = true;
    for (U32 at = 0; !stays && at < graph.size() && listed; ++at) listed = node(graph.object(at)).heldBy.listsAll();
    partOff(
        graph, outward, group, {},
        [&](PtrInterface const& object) { return inGroup(object, group) && !graph.find(object); }, changed);
    PtrInterface const* const lost = holder == holders.back() ? onlyLetGoOf(*holder, cuts, group) : nullptr;
    if (!stays && !(listed && lost && partOffUnreaching(*lost, group, budget, changed))) dirty(group);
    return true;
  }
  return true;
}

/// The one member of the group that `holder` let go of, of all that its cuts let go of: none where they let go of
/// none, or of more than one.
PtrInterface const* Collector::onlyLetGoOf(PtrInterface const& holder, std::span<Check const> cuts, U32 group) {
  PtrInterface const* lost = nullptr;
  for (Check const& cut : cuts) {
    if (cut.holder != &holder || cut.old == &holder || !inGroup(*cut.old, group) || cut.old == lost) continue;
    if (lost) return nullptr;
    lost = cut.old;
  }
  return lost;
}

/// Where a holder's cuts let go of `lost` alone of the rest of the group, what the holder reaches has left it, and each
/// other holder of the group's cuts was found to reach what it let go of: `lost` reached all of the group before the
/// cuts, and a way from it that came to the holder went on only within what has left, so `lost` still reaches all of
/// the rest. So what still reaches `lost` is one component, and what does not holds none of it, or it would reach
/// `lost` too: that leaves, grouped by its components, and what reaches `lost` stays, its storage unvisited. A search
/// back from `lost` through the holders that nodes list finds what reaches it, a step for each member that it steps
/// from and for each holder listed, and the members of the group are then looked at, a step each, all taken of
/// `budget`. Tells whether it could tell: not where a member lists too few of its holders, or where the steps would
/// spend more than `budget`, and then the group is as it was.
bool Collector::partOffUnreaching(PtrInterface const& lost, U32 group, U64& budget, std::vector<U32>& changed) {
  U64 spent = groups_[group].members.size();
  AddressTable<Nothing> reaching;
  reaching.insert(&lost, {});
  std::vector<PtrInterface const*> back{&lost};
  for (std::size_t at = 0; at < back.size(); ++at) {
    ++work_.searched;
    HeldBy const& heldBy = node(*back[at]).heldBy;
    if (++spent > budget || !heldBy.listsAll()) return false;
    heldBy.forEach([&](PtrInterface const& holder, U32) {
      ++work_.visited;
      if (inGroup(holder, group) && reaching.insert(&holder, {}).second) back.push_back(&holder);
      return ++spent <= budget;
    });
    if (spent > budget) return false;
  }
  budget -= spent;
  Leaving leaving;
  for (std::uintptr_t const hidden : groups_[group].members) {
    ++work_.searched;
    PtrInterface const& member = *unhidden(hidden);
    if (reaching.find(&member)) continue;
    if (!node(member).heldBy.listsAll()) return false;
    leaving.add(member);
  }
  if (!leaving.order.empty()) partLeaving(leaving, group, changed);
  return true;
}

/// Walks what `holder` reaches within the group into `graph`, with what leads beyond the group in `outward`, until it
/// has reached all that its cuts let go of: tells whether it has, or nothing where the walk would visit more members
/// and entries of storage than `budget`, of which it takes what it spends.
std::optional<bool> Collector::walkToWhatItLetGoOf(PtrInterface const& holder, std::span<Check const> cuts, U32 group,
                                                   U64& budget, Graph& graph,
                                                   std::vector<std::pair<U32, PtrInterface const*>>& outward) {
  AddressTable<Nothing> lost;
  for (Check const& cut : cuts) {
    if (cut.holder == &holder && cut.old != &holder && inGroup(*cut.old, group)) lost.insert(cut.old, {});
  }
  std::size_t missing = lost.size();
  graph.add(holder);
  // Where one is left to find, what reaches it within a few steps back is told as the walk comes to it, before its
  // turn to be visited, whose storage may hold many, and before all that the walk found before it.
  PtrInterface const* last = nullptr;
  AddressTable<Nothing> towards;
  for (U32 at = 0; at < graph.size() && missing > 0; ++at) {
    if (missing == 1 && !last) {
      lost.forEach([&](PtrInterface const* object, Nothing) {
        if (!graph.find(*object)) last = object;
      });
      towardsOf(*last, group, towards);
    }
    ++work_.walked;
    // Once it has found all that it seeks, the walk stops: the group is one component still, after the holder's cuts,
    // and what it found is of no use. So does one that has spent its budget, also within a visit of storage that holds
    // many.
    U64 spent = 1;
    visitHeld(graph.object(at), [&](PtrInterface const& target) {
      if (++spent > budget) return false;
      if (!inGroup(target, group)) {
        if (mayBeGrouped(target)) outward.emplace_back(at, &target);
        return true;
      }
      std::size_t const before = graph.size();
      U32 const to = graph.add(target);
      graph.edge(at, to);
      if (graph.size() == before) return true;
      if (lost.find(&target)) {
        --missing;
      } else if (last && towards.find(&target)) {
        missing = 0;
      }
      return missing > 0;
    });
    if (spent > budget) return std::nullopt;
    budget -= spent;
  }
  return missing == 0;
}

/// Whether the rest of the group stays one component once the part that `graph` holds leaves: where each cut within
/// the rest has a way around it, and so has each way through the part (`waysAround`).
bool Collector::restStaysWithoutPart(Graph& graph, std::span<Check const> cuts, U32 group) {
  Leaving leaving;
  for (U32 at = 0; at < graph.size(); ++at) leaving.add(graph.object(at));
  std::vector<PtrInterface const*> reaching;
  for (Check const& cut : cuts) {
    if (cut.holder == cut.old || !staying(*cut.holder, group, leaving) || !staying(*cut.old, group, leaving)) continue;
    if (reaches(*cut.holder, *cut.old, group, leaving, reaching) != Reach::yes) return false;
  }
  std::optional<std::pair<PtrInterface const*, PtrInterface const*>> const stuck = waysAround(leaving, cuts, group);
  return stuck && !stuck->first;
}

/// Takes out of the group what `holder` no longer reaches, whose storage has let go of `olds`, or whose members that
/// ended did: all of the group reaches `holder` still, and whatever `holder` reached through what it let go of, it
/// reaches still, or that leaves, with whatever reaches it. Where `holder` reaches only what it holds still, that
/// leaves instead, if whatever else holds it reaches what was let go of. What leaves is found a search back at a time,
/// from each that `holder` no longer reaches; beside those, a search forward from `holder` is given as many steps as
/// the searches that found a part have taken, with their few steps forward, those of the searches in step where they
/// ran, and the visit of what each part held, before the search under way, and takes no more than about twice that
/// (`stepForward`); where it finds all that `holder` reaches first, that stays and all else leaves. Where the few steps
/// of a cut cannot tell, searches in step from both ends of it do
/// (`searchInStep`), but only while no part has left; once one has, the walk from `holder` seeks what is left to reach
/// (`walkPastPart`), unless cuts not judged yet count as held. Where the few steps find all that `holder` reaches at
/// once, before any part has left, and a way into it that reaches only it, and what that reaches is held by nothing
/// else but the other ways in, what reaches only what `holder` reaches leaves with it, found from the holders of what
/// leaves, before the searches in step, whose steps those searches may take (`leavesForward`): the subtrees of a member
/// of a tree that lets go of its parent last, which is judged first. Tells whether it could tell; where it could not,
/// the group is as it was. Its searches in step take their steps of `stepsLeft` where it is given, and are not made
/// where that has none left.
bool Collector::part(PtrInterface const& holder, std::vector<PtrInterface const*> const& olds, U32 group,
                     std::vector<U32>& changed, U64* stepsLeft) {
  Leaving leaving;
  std::vector<PtrInterface const*>& toReach = scratch_.toReach;
  std::vector<PtrInterface const*>& reaching = scratch_.reaching;
  toReach = olds;
  // What the storage of those that leave held of the rest, and which of them held each.
  std::vector<PtrInterface const*> entered, enteredBy;
  // Where it cannot tell, the group is as it found it, for a walk to tell.
  auto const cannotTell = [&] {
    for (std::size_t at = 0; at < entered.size(); ++at) node(*entered[at]).heldBy.add(*enteredBy[at]);
    return false;
  };
  U64 own = groups_[group].members.size() / membersPerSearchStep;
  U64& budget = stepsLeft ? *stepsLeft : own;
  // What `holder` is found to reach, which the searches for its other cuts may stop at: what leaves reaches what it
  // let go of, which `holder` does not reach, so it reaches none of what leaves, and this stays true. Only those
  // searches read it, and where none is left to make, the table is not filled: one cut alone takes no room.
  AddressTable<Nothing> reachedFrom;
  auto const reached = [&](PtrInterface const& member) {
    if (!toReach.empty()) reachedFrom.insert(&member, {});
  };
  // What `holder` reaches, found forward from it beside the searches back (`stepForward`).
  Forward forward(holder);
  std::size_t letGoFrom = SIZE_MAX;
  while (!toReach.empty()) {
    PtrInterface const& member = *toReach.back();
    toReach.pop_back();
    if (&member == &holder || !staying(member, group, leaving)) continue;
    // What the searches back spend from here, but for the steps of the search forward among them, which are its own:
    // counted as theirs, each step would give it another, and a part found a member at a time would cost its square.
    U64 const before = work_.searched + work_.visited, forwardBefore = forward.spent;
    Begun begun;
    Reach reach = reaches(holder, member, group, leaving, reaching, &reachedFrom, &begun);
    if (reach == Reach::yes) {
      reached(member);
      continue;
    }
    bool const noneLeft = leaving.order.empty();
    if (reach == Reach::ahead && noneLeft) {
      // `reaching` is all that `holder` reaches: it leaves, where the rest is found one component around `member`.
      std::vector<PtrInterface const*> wayIn;
      AddressTable<Nothing> around;
      Stuck const stuck = leavesAhead(holder, member, group, leaving, reaching, toReach, around, wayIn);
      if (!stuck.from) break;
      // Where a way into it was found to reach only it, and nothing holds what that way reaches but that, what leaves
      // and the other ways in, more leaves: what reaches only what leaves, which the searches from its holders find.
      bool const more = stuck.to == &member && stuck.found == Reach::ahead && heldOnlyAmong(wayIn, around);
      leaving.at.clearKeepingRoom();
      leaving.order.clear();
      if (more && leavesForward(reaching, {}, &member, group, leaving, toReach, &budget)) {
        letGoFrom = 0;
        break;
      }
    }
    if (reach != Reach::no) {
      // Where a part has left, what it held of the rest is known to be all that `holder` may not reach: the part
      // leaves, and the walk from `holder` seeks the rest of it.
      if (!noneLeft && !unjudged_) return walkPastPart(holder, member, group, leaving, entered, toReach, changed);
      // Where nothing has left yet, the group less the cuts is what it was, but for the cuts that `holder` reaches
      // around: the searches in step tell what leaves, however far they go, unless they are given no step.
      if (!noneLeft || budget == 0) return cannotTell();
      leaving.at.clearKeepingRoom();
      leaving.order.clear();
      // Where the few steps gave up, the searches in step go on from where they came; the checks around a part that
      // `leavesAhead` makes search from other members too, and so begin anew.
      reach = searchInStep(holder, member, group, leaving, reach == Reach::unsure ? &begun : nullptr, reaching, budget);
      if (reach == Reach::yes) {
        reached(member);
        continue;
      }
      if (reach == Reach::unsure) return cannotTell();
      if (reach == Reach::ahead) return partApart(member, group, leaving, reaching, toReach, changed);
    }
    // Where the search forward, as far as the searches back before this one went, finds all that `holder` reaches,
    // everything else leaves. Those that have left so far have let go of what they held of the rest; the others have
    // not.
    if (stepForward(forward, group, leaving)) {
      letGoFrom = leaving.order.size();
      if (!leavesForward(forward.order, reaching, nullptr, group, leaving, toReach))
        leaveAllBut(forward, group, leaving);
      break;
    }
    // What reaches `member` leaves; what it holds of the rest loses that hold, and must be reached from `holder`.
    for (PtrInterface const* const leaver : reaching) leaving.add(*leaver);
    for (PtrInterface const* const leaver : reaching) {
      visitHeld(*leaver, [&](PtrInterface const& target) {
        if (!staying(target, group, leaving)) return;
        node(target).heldBy.remove(*leaver);
        toReach.push_back(&target);
        entered.push_back(&target);
        enteredBy.push_back(leaver);
      });
      // What a cut of the turn not judged yet let go of, the rest must reach as well: it is one component with them.
      if (!unjudged_) continue;
      unjudged_->forEach(unjudged_->ofHolder, *leaver, [&](PtrInterface const& target) {
        ++work_.visited;
        if (staying(target, group, leaving)) toReach.push_back(&target);
        return true;
      });
    }
    forward.backSpent += work_.searched + work_.visited - before - (forward.spent - forwardBefore);
  }
  if (!leaving.order.empty()) {
    partOffLeaving(leaving, group, entered, std::min(letGoFrom, leaving.order.size()), changed);
  }
  return true;
}

/// Where the searches back of `part` from what `holder` let go of have found parts that nothing else in the group
/// holds, and its few steps cannot tell whether `holder` still reaches `member`, which the parts held or `holder` let
/// go of: the parts leave, and the rest of the group is judged as if `holder` had let go of `member` and of the rest of
/// `toReach` alone. It is so: the parts are all that reaches what they reach, so no way from the rest to `holder`
/// went through them, and all of the rest still reaches `holder`; and each member of the rest that `holder` reached
/// before the cuts, it reaches still, or through one of those that it may no longer reach, each of which it reached
/// through a cut or a part. So the walk from `holder` (`walkFrom`) seeks those alone, and costs what it walks of the
/// rest, not what the parts held; where it cannot tell either, the rest is dirty, for this turn to walk. Not while
/// cuts not judged yet are counted as references (`unjudged_`), which a walk does not follow. Tells that it told.
bool Collector::walkPastPart(PtrInterface const& holder, PtrInterface const& member, U32 group, Leaving& leaving,
                             std::vector<PtrInterface const*>& entered, std::vector<PtrInterface const*> const& toReach,
                             std::vector<U32>& changed) {
  partOffLeaving(leaving, group, entered, leaving.order.size(), changed);
  std::vector<Check> sought;
  AddressTable<Nothing> listed;
  auto const seek = [&](PtrInterface const& object) {
    if (&object != &holder && inGroup(object, group) && listed.insert(&object, {}).second) {
      sought.push_back({group, U32(sought.size()), &holder, &object});
    }
  };
  seek(member);
  for (PtrInterface const* const object : toReach) seek(*object);
  PtrInterface const* const holders[] = {&holder};
  if (!walkFrom(holders, sought, group, changed)) dirty(group);
  return true;
}

/// Takes the steps of the search forward from a holder that `part` runs beside its searches back, while it has spent
/// less than those, and tells whether it has found all that the holder reaches. A member's storage is visited a share
/// at a time, no more than the searches back have spent beyond it, and resumed only once that is at least what resuming
/// passes over again: so a member that holds many costs at most about twice what it holds, and the search at most
/// about twice what the searches back have spent.
bool Collector::stepForward(Forward& forward, U32 group, Leaving& leaving) {
  if (forward.backSpent <= forward.spent) return false;
  if (forward.order.empty()) {
    forward.order.push_back(forward.holder);
    forward.found.insert(forward.holder, {});
  }
  while (forward.at < forward.order.size()) {
    U64 const allowed = forward.backSpent > forward.spent ? forward.backSpent - forward.spent : 0;
    if (allowed == 0 || allowed < forward.done) return false;
    U64 const before = work_.searched + work_.visited, upTo = forward.done + allowed;
    U64 entry = 0;
    bool more = false;
    ++work_.searched;
    visitAhead(*forward.order[forward.at], [&](PtrInterface const& target) {
      if (entry++ < forward.done) return true;
      if (entry > upTo) return !(more = true);
      if (staying(target, group, leaving) && forward.found.insert(&target, {}).second) forward.order.push_back(&target);
      return true;
    });
    forward.spent += work_.searched + work_.visited - before;
    forward.done = more ? upTo : 0;
    if (!more) ++forward.at;
  }
  return true;
}

/// Where `forward` has found all that its holder reaches within the group now, everything else in it leaves: all of
/// the group reaches the holder still, so what the holder reaches is one component, and holds none of what it does not
/// reach, nor does a cut not judged yet, which the search followed. Adds that to `leaving`, going through each member
/// of the group, a step each.
void Collector::leaveAllBut(Forward& forward, U32 group, Leaving& leaving) {
  for (std::uintptr_t const hidden : groups_[group].members) {
    ++work_.searched;
    PtrInterface const& member = *unhidden(hidden);
    if (!forward.found.find(&member)) leaving.add(member);
  }
}

/// Where `side` is all that a holder reaches within the group now, and that is no more than half of what stays but for
/// `back`, all that reaches a member that the holder let go of, which a search back found, or none where that member
/// stays: those leave instead of all else, with what reaches only what leaves, where the rest is found one component.
/// What reaches only what leaves is found from each member of the rest that holds what leaves, by a search forward from
/// it that finds all that it reaches, none of which reaches the first that the rest must be reached through: `first`
/// where it is given, the member that the holder let go of and that stays, else the first of `toReach` that stays;
/// the rest is one component where each other such holder reaches that one, and that one reaches each of `toReach`
/// that stays and each that what leaves holds of the rest. All of the rest reaches the holder, and no way to it ran
/// through `back` or the parts that left before, each of which is all that reaches what it reaches: so each way from
/// the rest to what leaves runs through one of those holders. And the holder reached each member of the rest through
/// its cuts or what leaves, out of which the way comes into the rest at one of those that it must be reached through.
/// Where a few steps cannot tell whether the first reaches another entry, and none has left so, the ways into what
/// leaves are told through that other (`waysMeetAround`). Its searches spend no more than a `sideSearchShare` of what
/// stays, which letting all else leave would visit, and where it is given `stepsLeft`, the steps of the searches in
/// step that would judge the cut next, of which it takes what it spent beyond that share. Not while cuts not judged yet
/// count as held, which the search forward followed. Tells whether it is so, with those leaving; where it is not,
/// `leaving` is as it was. Where what stays is no more than `fewStaying`, it tells that it is not, searching nothing.
bool Collector::leavesForward(std::span<PtrInterface const* const> side, std::span<PtrInterface const* const> back,
                              PtrInterface const* first, U32 group, Leaving& leaving,
                              std::vector<PtrInterface const*> const& toReach, U64* stepsLeft) {
  std::size_t const before = leaving.order.size(), stays = groups_[group].members.size() - before - back.size();
  // Where the side is the larger, or what stays is a few dozen, letting all else leave costs less than the searches.
  if (unjudged_ || 2 * side.size() > stays || stays <= fewStaying) return false;
  auto const fails = [&] {
    for (; leaving.order.size() > before; leaving.order.pop_back()) leaving.at.erase(leaving.order.back());
    return false;
  };
  for (PtrInterface const* const leaver : back) leaving.add(*leaver);
  for (PtrInterface const* const object : side) leaving.add(*object);
  // What the rest must be reached through, each once.
  AddressTable<Nothing> listed;
  std::vector<PtrInterface const*> entries;
  auto const enter = [&](PtrInterface const& object) {
    if (staying(object, group, leaving) && listed.insert(&object, {}).second) entries.push_back(&object);
  };
  if (first) enter(*first);
  for (PtrInterface const* const object : toReach) enter(*object);
  for (std::size_t at = before; at < leaving.order.size(); ++at) visitHeld(*leaving.order[at], enter);
  // Each that holds what leaves from the holder's side is judged by a search forward from it, which ends where it meets
  // what a few steps back from the first entry found reaching that entry, or what was judged so before.
  if (entries.empty()) return fails();
  PtrInterface const& member = *entries.front();
  U64 const start = work_.searched + work_.visited, share = stays / sideSearchShare,
            most = share + (stepsLeft ? *stepsLeft : 0);
  auto const overSpent = [&] { return work_.searched + work_.visited - start > most; };
  // What it spent beyond its share, the searches in step lack.
  auto const told = [&](bool is) {
    U64 const spent = work_.searched + work_.visited - start;
    if (stepsLeft) *stepsLeft -= std::min(*stepsLeft, spent > share ? spent - share : 0);
    return is || fails();
  };
  AddressTable<Nothing> known;
  towardsOf(member, group, known);
  std::vector<PtrInterface const*> ahead;
  AddressTable<Nothing> seen;
  for (std::size_t at = before + back.size(); at < leaving.order.size(); ++at) {
    PtrInterface const& gone = *leaving.order[at];
    if (!node(gone).heldBy.listsAll()) return told(false);
    bool stuck = false;
    forEachHolder(gone, [&](PtrInterface const& holder, U32) {
      ++work_.visited;
      if (!staying(holder, group, leaving) || known.find(&holder)) return true;
      ahead.assign(1, &holder);
      seen.clearKeepingRoom();
      seen.insert(&holder, {});
      bool met = false;
      for (std::size_t next = 0; next < ahead.size() && !met && !stuck; ++next) {
        ++work_.searched;
        visitAhead(*ahead[next], [&](PtrInterface const& target) {
          ++work_.visited;
          if (!staying(target, group, leaving)) return true;
          if (known.find(&target)) return !(met = true);
          if (seen.insert(&target, {}).second) ahead.push_back(&target);
          return !(stuck = overSpent());
        });
      }
      if (stuck) return false;
      if (met) {
        known.insert(&holder, {});
        return true;
      }
      // All that the holder reaches reaches only what leaves: it leaves too, and its holders are judged in turn, while
      // what leaves is the smaller side.
      for (PtrInterface const* const object : ahead) leaving.add(*object);
      return !(stuck = 2 * (leaving.order.size() - before - back.size()) > stays);
    });
    if (stuck) return told(false);
  }
  U64 const spent = work_.searched + work_.visited - start;
  std::size_t const judged = leaving.order.size();
  auto const stuck = reachesEachOrLeaves(member, entries, listed, group, leaving, most > spent ? most - spent : 0);
  if (!stuck || !*stuck) return told(bool(stuck));
  // Where a few steps cannot tell whether the first reaches another, while none has left so, the ways into what leaves
  // are told through that other, as a member that all name is reached at once and may reach the first only far away.
  if (leaving.order.size() > judged) return told(false);
  std::vector<PtrInterface const*> const apart(leaving.order.begin() + std::ptrdiff_t(before), leaving.order.end());
  return told(waysMeetAround(apart, member, **stuck, entries, group, leaving));
}

/// Whether `from` reaches each of `entries` that stays, all of which `listed` has: each that it does not reach, where
/// a search back finds all that reaches it, leaves with that instead, and what those hold of the rest is an entry too.
/// None of the rest reaches what leaves so, else it would be among it, nor does `from`, so no way from the rest to
/// `from`, nor from `from` to the rest, runs through it. Its searches spend no more than `most`. Gives the first entry
/// that a few steps cannot tell `from` to reach, where one stops it, none where it told them all, and nothing where it
/// found one that `from` does not reach or spent more.
std::optional<PtrInterface const*> Collector::reachesEachOrLeaves(PtrInterface const& from,
                                                                  std::vector<PtrInterface const*>& entries,
                                                                  AddressTable<Nothing>& listed, U32 group,
                                                                  Leaving& leaving, U64 most) {
  U64 const start = work_.searched + work_.visited;
  std::vector<PtrInterface const*> back;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    PtrInterface const& entry = *entries[at];
    if (&entry == &from || !staying(entry, group, leaving)) continue;
    Reach const reach = reaches(from, entry, group, leaving, back);
    if (reach == Reach::ahead || work_.searched + work_.visited - start > most) return std::nullopt;
    if (reach == Reach::unsure) return &entry;
    if (reach == Reach::yes) continue;
    for (PtrInterface const* const leaver : back) leaving.add(*leaver);
    for (PtrInterface const* const leaver : back) {
      visitHeld(*leaver, [&](PtrInterface const& target) {
        if (staying(target, group, leaving) && listed.insert(&target, {}).second) entries.push_back(&target);
      });
    }
  }
  return nullptr;
}

/// Takes `apart`, all that no longer reaches `member`, which a holder let go of, out of the group, where the rest stays
/// one component: all of it reaches `member`, which reaches all of it through what nothing let go of but `toReach`, the
/// rest of the holder's cuts that its searches have not judged yet. So it does where `member` reaches each of those
/// that stays, or where each that it does not reach leaves with all that reaches it (`reachesEachOrLeaves`), or where
/// the first that a few steps cannot tell it to reach, while none has left so, is told so through the ways into
/// `apart` (`waysMeetAround`). Tells whether it is so.
bool Collector::partApart(PtrInterface const& member, U32 group, Leaving& leaving,
                          std::vector<PtrInterface const*> const& apart,
                          std::vector<PtrInterface const*> const& toReach, std::vector<U32>& changed) {
  for (PtrInterface const* const leaver : apart) leaving.add(*leaver);
  std::size_t const parted = leaving.order.size();
  AddressTable<Nothing> listed;
  std::vector<PtrInterface const*> entries;
  for (PtrInterface const* const other : toReach) {
    if (listed.insert(other, {}).second) entries.push_back(other);
  }
  auto const stuck = reachesEachOrLeaves(member, entries, listed, group, leaving, UINT64_MAX);
  if (!stuck) return false;
  if (*stuck && (leaving.order.size() > parted || !waysMeetAround(apart, member, **stuck, toReach, group, leaving))) {
    return false;
  }
  partLeaving(leaving, group, changed);
  return true;
}

/// Where a few steps cannot tell whether `member` reaches `other`, both of which a holder let go of, and `apart` is all
/// that no longer reaches `member`: nothing in `apart` holds the rest but through the holder's cuts, so the rest is one
/// component where whatever holds `apart` reaches each of what the holder let go of that stays, `member` and
/// `toReach`, which those ways tell through `other` first (`waysMeet`). Tells whether they do.
bool Collector::waysMeetAround(std::vector<PtrInterface const*> const& apart, PtrInterface const& member,
                               PtrInterface const& other, std::vector<PtrInterface const*> const& toReach, U32 group,
                               Leaving& leaving) {
  std::vector<PtrInterface const*> into, outOf{&member}, back;
  AddressTable<Nothing> listed;
  for (PtrInterface const* const object : apart) {
    forEachHolder(*object, [&](PtrInterface const& holder, U32) {
      ++work_.visited;
      if (staying(holder, group, leaving) && listed.insert(&holder, {}).second) into.push_back(&holder);
      return true;
    });
  }
  for (PtrInterface const* const object : toReach) {
    if (object != &member) outOf.push_back(object);
  }
  return !waysMeet(into, outOf, other, group, leaving, back).from;
}

/// Where `holder` reaches only `reaching` and not `member`, which it let go of: everything reaches `holder`, and all
/// that it does not reach is reached from what it let go of, so `reaching` is one component that leaves, and the rest
/// is one where whatever holds what `holder` reaches reaches `member`, and `member` reaches the rest of what `holder`
/// let go of, which the searches of `waysMeet` tell through `member`. Gives what those could not tell, none where they
/// told it, with `reaching` leaving, and in `reached` what holds it too; and in `back`, what `waysMeet` gave, where a
/// way in was found not to reach `member` because all that it reaches, which `back` gives, reaches only what leaves.
Collector::Stuck Collector::leavesAhead(PtrInterface const& holder, PtrInterface const& member, U32 group,
                                        Leaving& leaving, std::vector<PtrInterface const*> const& reaching,
                                        std::vector<PtrInterface const*> const& toReach, AddressTable<Nothing>& reached,
                                        std::vector<PtrInterface const*>& back) {
  for (PtrInterface const* const object : reaching) reached.insert(object, {});
  std::vector<PtrInterface const*> exits;
  for (PtrInterface const* const object : reaching) {
    if (!node(*object).heldBy.listsAll()) return {&member, &member, Reach::unsure};
    forEachHolder(*object, [&](PtrInterface const& candidate, U32) {
      ++work_.visited;
      if (staying(candidate, group, leaving) && reached.insert(&candidate, {}).second) exits.push_back(&candidate);
      return true;
    });
  }
  for (PtrInterface const* const leaver : reaching) leaving.add(*leaver);
  std::vector<PtrInterface const*> outOf{&member};
  for (PtrInterface const* const other : toReach) {
    if (other != &holder && other != &member) outOf.push_back(other);
  }
  return waysMeet(exits, outOf, member, group, leaving, back);
}

/// Whether each of `objects` lists all of its holders, each of which is among them or in `around`: a visit of a holder
/// for each that is.
bool Collector::heldOnlyAmong(std::vector<PtrInterface const*> const& objects, AddressTable<Nothing>& around) {
  AddressTable<Nothing> among;
  for (PtrInterface const* const object : objects) among.insert(object, {});
  for (PtrInterface const* const object : objects) {
    if (!node(*object).heldBy.listsAll()) return false;
    bool only = true;
    forEachHolder(*object, [&](PtrInterface const& holder, U32) {
      ++work_.visited;
      return only = among.find(&holder) || around.find(&holder);
    });
    if (!only) return false;
  }
  return true;
}

/// Takes `leaving` out of the group, grouped by its components among themselves, as `partLeaving` does. What the
/// members of `leaving.order` before `letGoFrom` held of the rest, they have let go of, and `entered` lists; the others
/// let go of it as their storage is walked, and `entered` gains it.
void Collector::partOffLeaving(Leaving& leaving, U32 group, std::vector<PtrInterface const*>& entered,
                               std::size_t letGoFrom, std::vector<U32>& changed) {
  Graph graph(0);
  for (PtrInterface const* const leaver : leaving.order) graph.add(*leaver);
  std::vector<std::pair<U32, PtrInterface const*>> outward;
  for (U32 at = 0; at < graph.size(); ++at) {
    ++work_.walked;
    PtrInterface const& leaver = graph.object(at);
    visitHeld(leaver, [&](PtrInterface const& target) {
      if (U32 const* const to = graph.find(target)) return graph.edge(at, *to);
      if (at >= letGoFrom && inGroup(target, group)) {
        node(target).heldBy.remove(leaver);
        entered.push_back(&target);
      }
      if (mayBeGrouped(target)) outward.emplace_back(at, &target);
    });
  }
  partOff(
      graph, outward, group, entered, [&](PtrInterface const& object) { return staying(object, group, leaving); },
      changed);
}

/// Takes the members of `graph`, a part of the group, out of it, grouped by their components among themselves:
/// `graph` has every reference from each to another, and `outward` every other that each holds to a copy or a
/// record. What `stays` holds of them, it holds from outside now, and what they held of it, `entered` lists.
template <class Stays>
void Collector::partOff(Graph& graph, std::vector<std::pair<U32, PtrInterface const*>> const& outward, U32 group,
                        std::span<PtrInterface const* const> entered, Stays const& stays, std::vector<U32>& changed) {
  // What leaves holds what stays, and what is beyond the group, from a group of its own now.
  for (auto const& [from, target] : outward) {
    if (!inGroup(*target, group)) exitDel(group, graph.object(from), *target);
  }
  auto const found = graph.components(std::vector<bool>(graph.size(), true));
  std::vector<U32> const& component = found.first;
  U32 const components = found.second;
  // What stays holds of them, it holds from outside now, named as their nodes list it. A member whose node lists too
  // few of its holders, where what stays may hold it, leaves only by the walk from a holder, which cannot tell then
  // whether what held it from the rest has a way around it, and so has this turn walk the rest anew, which counts its
  // exits itself; where the search forward from a holder has found all that stays (`leaveAllBut`), nothing that stays
  // holds what leaves. A member that leaves alone, held there by one other member alone, remembers that member.
  std::vector<std::pair<PtrInterface const*, U32>>& heldOnlyBy = scratch_.heldOnlyBy;
  heldOnlyBy.assign(graph.size(), {nullptr, 0});
  for (U32 at = 0; at < graph.size(); ++at) {
    PtrInterface const& leaver = graph.object(at);
    HeldBy const& holders = node(leaver).heldBy;
    holders.forEach([&](PtrInterface const& holder, U32 count) {
      // No listed holder of a node that lists too few holds all its references: it counts more than its list holds.
      if (count == holders.size() && &holder != &leaver) heldOnlyBy[at] = {&holder, count};
      for (; stays(holder) && count > 0; --count) exitIs(group, holder, leaver);
      return true;
    });
  }
  std::vector<U32> groupOf(components);
  for (U32 made = 0; made < components; ++made) {
    groupOf[made] = newGroup();
    bundleWith(groupOf[made], group);
    changed.push_back(groupOf[made]);
  }
  changed.push_back(group);
  std::vector<HeldBy> heldBy = graph.heldByWithin(component);
  for (U32 at = 0; at < graph.size(); ++at) {
    remove(graph.object(at));
    join(graph.object(at), groupOf[component[at]], std::move(heldBy[at]));
  }
  exitsOfComponents(graph, component, groupOf, outward);
  // A member that leaves alone remembers its holder after that holder, where it leaves alone too, remembers its own:
  // where the last of a path of them holds nothing beyond itself, that is then carried up the path from the last, and
  // the path is ended within `rememberedCarried` groups of it, where remembering from the last up would make each join
  // the path below it at a step's cost, and the whole path hold nothing beyond it.
  std::vector<bool>& remembers = scratch_.remembers;
  remembers.assign(graph.size(), false);
  std::vector<U32>& path = scratch_.path;
  path.clear();
  for (U32 at = 0; at < graph.size(); ++at) {
    for (U32 up = at; !remembers[up];) {
      remembers[up] = true;
      path.push_back(up);
      U32 const* const holder = heldOnlyBy[up].first ? graph.find(*heldOnlyBy[up].first) : nullptr;
      if (!holder) break;
      up = *holder;
    }
    for (; !path.empty(); path.pop_back()) {
      U32 const made = groupOf[component[path.back()]];
      auto const [holder, count] = heldOnlyBy[path.back()];
      if (holder && groups_[made].members.size() == 1) heldOnlyByIs(made, *holder, count);
    }
  }
  for (U32 const made : groupOf) {
    groups_[made].counted = true;
    counted_.push_back(made);
    if (groups_[made].heldFromOutside == 0) due(made);
  }
  for (PtrInterface const* const member : entered) {
    if (inGroup(*member, group)) recount(*member);
  }
}

} // namespace Kiv::NboAttrLog::Collection
