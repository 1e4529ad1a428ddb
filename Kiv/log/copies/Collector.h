// The collector of copies: its model, which the other files of this folder share. Copies that nothing but each other
// holds are found by what their storage holds, and ended together once the event loop turns.
//
// The states, each with what it means, who sets it and who clears it (each function's file is told where it is
// declared below):
//   loose, the watched mark (`kivIsLoose`)
//       a copy that no stream adapter holds, or a record that can hold objects and that a loose object holds. Set
//       and cleared by the object itself where no watcher is set, else by `looseIs`; for records, set by `adopt`
//       and `walkLoose`. Cleared by `looseNoMore`, which `looseIs` calls for the copy and for the records that it
//       holds.
//   mark `noted`, with an entry in `noted_`
//       loose and not grouped: the next turn walks it and groups it. Set by `note`; cleared by `walkLoose`,
//       `looseNoMore` and `forget`.
//   the object's flag `kivMemberMayHold`
//       a copy or a record in no group that a member's storage may hold: a walk that enters one may be reached back
//       from the groups that it meets. Set by `countExit` for a target in no group, and by `looseNoMore` for every
//       member that leaves its group, which other groups' members may hold still; read by `walkLoose`, of what it
//       enters, and by the check of the marks. Never cleared (but by the fault that fires that check, which puts it
//       back), as it is read only of objects in no group, and one that is set where no member holds the object any
//       more only has a walk dissolve what it meets, as it would without it.
//   mark `grouped`, with a node in `nodes_`
//       a member: its node names its group and its slot there. Set by `join`; cleared by `remove` and `disband`.
//   mark `heldFromOutside`
//       a member held from outside its group. Set and cleared by `recount`; cleared by `remove` and `disband`.
//   `Group::due`, with an entry in `due_`
//       nothing holds the group from outside: the next turn checks it against storage and ends it. Set by `due`, from
//       `recount`, `remove` and `partOff`; cleared by `endDue` and `freeGroup`.
//   `Group::dirty`, with an entry in `dirty_`
//       the group's counts are not known: the next `regroup` walks it, and what it reaches, anew: in the same turn
//       where `checkCuts` or `checkBundles` set it, which run before it; where `endDue` did, which runs after it, once
//       the phases run again for what the turn gave to end, or else in the next turn, which the next change has the
//       loop take. Set by `dirty`: from `checkCuts`, `walkFrom` and `walkPastPart` where the searches
//       and walks cannot tell, where what a walk parted off lists too few of its holders, or where a cut's holder has
//       ended; from `joinWhereReachedBack` (of `holds` and `adopt`) where a way back cannot be told or its groups
//       cannot be united; from `checkBundles` where a bundle's group is dirty or names too few of its exits, or where a
//       group beyond it may reach back into it; from `looseNoMore` for the group that a member left; from `ended` where
//       a turn has listed `cutsHandedOnPerMember` cuts for each member of the group; and from `endDue` where a group's
//       counts do not add up, or where this process keeps a member by its nondestructing flag or puts off its end.
//       Cleared by `walkLoose` and `freeGroup`.
//   `Group::counted`, with an entry in `counted_`
//       a group that `partOff` made in this turn, by a walk of its members' storage, which no member has joined or
//       left since: `endDue` checks it by its nodes' counts, which that walk made. Set by `partOff`; cleared by `join`,
//       `remove`, `merge`, `dirty` and `freeGroup`, and for all by `look` once it is over.
//   `Group::bundle`
//       the bundle that the group is in. Set by `newBundle` and `bundleWith`; cleared by `unbundle` and `freeGroup`.
//   `Group::heldOnlyBy`
//       a group of one that left its group where one other member alone held it, or a record's group of its own, which
//       no storage but its holder's holds: that member. While the group holds nothing beyond itself, that member's
//       references to it lead nowhere (`leadsNowhere`), and while that member still holds it (`heldStill`), a write
//       from it is judged as one of that member's. Set by `heldOnlyByIs`, from `partOff`, which sets it for a member's
//       holder before the member where both leave alone, and from `adopt`; cleared by `heldOnlyByNoMore`, from `join`,
//       `remove`, `disband` and `merge`, so that no group is freed remembering one, and by `countHeldOnlyBy` for the
//       group that a last exit taken reaches past `rememberedCarried` groups; not where that member ends, which is
//       harmless, as the field's comment tells.
//   `Group::foundInBundle`
//       a group that the search of `reachesInBundle` has found: set and cleared by that search, within one call.
//   `Bundle::queued`, with an entry in `bundlesQueued_`
//       the next turn checks the bundle. Set by `queueBundle`, from `recount`, `remove`, `unite`, and `partedWay`,
//       from `uncountExit` (of `exitDel` and `countHeldOnlyBy`) and `bundleWith`; cleared by `checkBundles`, and by
//       `unbundle`, which frees the bundle, whose entry stays for `checkBundles` to pass over.
//   `Bundle::unsearched`
//       a write between two large groups of the bundle, or into one of them from a group of one that a member of
//       another still holds, came while it was queued with ways between its groups listed as `parted`, or to be counted
//       whole, and searched for no way back: its check searches for one through the groups beyond it that its groups
//       name (`reachedFromBeyond`). Set by `joinWhereReachedBack` (of `holds` and `adopt`); cleared by `checkBundles`,
//       and by `unbundle`.
//   `Bundle::known`, with `Bundle::parted`
//       the bundle's groups were one component when its check last counted them, and what may have parted them since
//       is the ways that `parted` lists, which its next check searches alone. Set by `rebundle`; cleared by `dirty`,
//       `freeGroup`, `countExit` (of `exitIs` and `countHeldOnlyBy`) and `bundleWith` where one of its groups comes to
//       be dirty, to have no member or to name too few of its exits, by `partedWay` past `bundleSearch` ways, and by
//       `unbundle`. `parted` is listed by `partedWay`, from `uncountExit` for a reference between two of its groups and
//       from `bundleWith` for a group that parts from another, and emptied by `staysBundled`, from `checkBundles`, and
//       by `unbundle`, which keeps its room for the bundle made next in its place.
//   `Bundle::heldFrom`, with `Bundle::heldFromWithin`
//       a member that was held from outside the bundle when it was last checked, where the other groups name it, and
//       the references to it from its other groups, which `countExit` and `uncountExit` count; none where a group of
//       it held more members from outside than the others name, which each check then counts again by what the groups
//       name of each other. Set by `rebundle` and `staysBundled`; cleared by `remove` for that member, and by
//       `unbundle`.
//   a cut in `cuts_`, listed by its holder and by its target in `cutting_`
//       a write within a group let go of a reference: the next turn judges it. Made by `addCut`, from `cut` and
//       `ended`; `ended` marks one whose holder or target has ended since (`Cut::gone`), and lists those that it hands
//       on for a holder that has ended by `Cut::ended`; all are taken by `checkCuts`.
//   `wake_`
//       the loop should turn: something is noted, due, dirty, cut or queued, or room may be given back. Set by `note`,
//       `due`, `dirty`, `addCut`, `queueBundle` and `remove`; cleared by `change`, which has the loop turn. A turn
//       runs under the lock without `change`: what it sets stays set, and the next change has the loop turn again.
// Another thread that sets `wake_` wakes the loop through `Waker`'s pipe, since only the loop's thread may arm its
// calls.
//
// Words, one for each idea:
//   member        a loose object that is grouped: a copy, or a record that can hold objects;
//   group         members that are one strongly connected component of what their storage holds, and a whole one
//                 unless it lies in a bundle, whose groups together are;
//   holder        of a member, a member of its group whose storage holds it, itself included where it holds
//                 itself: its node lists each holder (`heldBy`), as many times as each holds it, up to
//                 `holdersListed` holders, past which it lists no more than two of them, each that holds it no more
//                 than `HeldBy::mostInPlace` times, and counts the rest only; their references are its `inner` count;
//                 of a group of one that left its group, or of a record's own group, the member that it remembers
//                 (`heldOnlyBy`) is called its holder too, though that lies in another group; and of a cut, the member
//                 whose storage let go of the reference, which holds it no more, or the one that the cut is handed on
//                 to: of a member that ends (`ended`), each holder that had cut it, or `Cut::ended` where that holder
//                 has ended too or none is listed, and of a holder that leaves alone, the one member that holds it
//                 (`handOnFromHoldersOfNone`);
//   held from outside
//                 a member with more references than its holders hold, or that this process keeps by its
//                 nondestructing flag or whose end it puts off: this process's code, a hook, a tree still mounted, a
//                 copy not grouped yet or another group holds it, and so its whole group;
//   exit          a reference from a member to a copy or a record beyond its group (`liesBeyond`), but one that leads
//                 nowhere: to a group of one that holds nothing beyond itself, from the member that it remembers
//                 (`heldOnlyBy`): a group counts them (`exitCount`) and names some of them (`exits`); a walk gathers
//                 those that it finds (`outward`);
//   cut           a write that lets go of a reference from one member to another of its group, or what a member
//                 that ends hands on as if its holders had made one (`ended`);
//   part          members that leave their group together, as what no longer reaches what a holder's cuts let go
//                 of; to part a group is to find such a part and have it leave (`part`, `partOff`);
//   turn          a turn of the event loop, in which the collector looks (`look`) at what changed since the last;
//   bundle        groups that are one component, not made one where two or more are too large to move, with the
//                 groups that have parted from them since or joined them beside the large ones, whose exits tell
//                 what joins them;
//   batch         objects that end together, in one call of their end;
//   edge          a reference as the graph of a walk or a check holds it (`Graph.h`).
//
// Groups are counted as objects are: the groups hold each other without cycles, but for the groups of a bundle, so a
// group none of whose members is held from outside is held by nothing beyond itself, and ends. A change costs what it
// changes, and each mechanism has its file; none of them calls into another that calls back (Groups.cpp calls no other;
// Counts.cpp calls Groups.cpp and Joins.cpp; Joins.cpp and Cuts.cpp call Groups.cpp, and Cuts.cpp Joins.cpp too;
// Look.cpp calls Groups.cpp, Joins.cpp, Cuts.cpp and Checks.cpp; Checks.cpp calls Joins.cpp; Faults.cpp calls
// Checks.cpp, and Counts.cpp for the cut that one of its faults lists):
//   Groups.cpp    the bookkeeping of groups: noted objects, groups made and freed, members joining and leaving, the
//                 marks of being held from outside, the lists of due and dirty groups, and the member that a group of
//                 one remembers;
//   Counts.cpp    the calls that the objects make of the collector as their watcher (`handleTake`, `handleRelease`,
//                 `letGo`, `looseIs`, `forget`, `storing`): what each reference taken or let go of and each write
//                 within a group changes of the counts, as it happens, and what a member that ends hands on;
//   Joins.cpp     writes from a group to what lies beyond it, the joins of groups that they make, and bundles;
//   Cuts.cpp      the judgement of a turn's cuts within a group, by searches from both ends of each;
//   Look.cpp      the turn, and the collector's public face: `watchCopy`, which also counts as exits what a new
//                 copy's grouped parent, and its records under the copy's name, hold of it, and `collectorWork`;
//   Checks.cpp    the invariants below, checked against storage, and Faults.cpp the faults that a test puts in on
//                 purpose to see each check of a row fire (that the groups are whole, a test breaks by writes that
//                 the collector does not hear of);
// with what they share: this file (the model, and inline, what a write changes of a group's count and names of its
// exits, `exitIs` and `exitDel`, the bundles queued for their check, the lock, and the waking of the loop), `Tables.h`
// (addresses and lists of holders), `Storage.h` (what a visit or a count of storage gives, and whether an object is
// held from outside its group) and `Graph.h` (what a walk finds, and its components).
//
// A write: the object tells `storing` before it lets go of the old reference and takes the new, except a collection's
// new record, which it tells once the record is in, so that the record's storage may already hold references of its
// own. Within a group, what the write comes to hold gains a holder, and what it lets go of loses one (`cut`): a target
// that no member of its group holds any more, whose storage holds nothing of the group but that holder, and that no
// other cut of the turn names, leaves at once, alone; a reference of a member to itself, and a cut in a dirty group,
// change nothing to judge; any other cut is listed for the turn (`addCut`). What the write lets go of beyond its group
// is one exit less (`exitDel`): where it led to another group of its bundle, a way that the bundle's check searches
// (`partedWay`); where it was the last exit of a group of one that remembers its holder, the holder's references to it
// lead nowhere again, and so on up the groups that remember each other (`countHeldOnlyBy`), as far as
// `rememberedCarried` of them, the last of which forgets its holder. From a group to a member of another (`holds`), the
// write is an exit, and joins the groups where the other reaches back (`wayTo`, `unite`), but for two large groups of
// one bundle, which are one component already or whose bundle is queued to be checked, a check that then searches for a
// way back through the groups beyond the bundle where the turn's writes may have parted it. A write from a group of one
// that remembers its holder is judged as one of that holder's, whose group reaches it while the holder still holds it:
// a way back to that group is a way back to it, and where that group and the other are large groups of one bundle, it
// joins the bundle, as for two such groups. A record that is not loose yet joins its holder's group where it holds a
// member of it, and else is a group of its own (`adopt`), which remembers its holder, unless it holds a loose copy or
// record not grouped yet, which the next turn walks: as nothing but its holder's group reaches a record, the search
// for a way back to it ends at that group, and goes on through no group beyond it. A member that ends hands its cuts on
// (`ended`): what it held and what it let go of are cut by the holders that cut it, or by one that has ended, which
// only a walk can judge.
//
// The turn (`look`), in order, under the lock; then what it found unreached ends, outside it, and where that left
// more to do, the phases run again, in the same turn:
//   1. `checkCuts`: each group's cuts together; first, a holder that holds nothing of the group any more, that one
//      member of it holds once, and that no cut of the turn let go of, leaves alone, and hands its cuts on to that
//      member (`handOnFromHoldersOfNone`), which may leave so in turn; then one holder's by `part`, which where a few
//      steps cannot tell searches from both ends of a cut in step (`searchInStep`), and which, while it takes off what
//      reaches what the holder let go of a search back at a time, searches forward from the holder beside those, as far
//      as they have gone, and where that finds all that the holder reaches first, lets all else leave at once
//      (`stepForward`, `leaveAllBut`), or, where that is no more than half of what stays, what stays is more than
//      `fewStaying` and no holder's cuts are judged a holder at a time, lets it leave instead, with what the search
//      back found and what reaches only it, what stays being the group less what left before and what the search back
//      found (the side counted in it), where the rest is found one component around it (`leavesForward`), as where the
//      few steps find all that the holder reaches at once and a way into it that reaches only it (`leavesAhead`), and
//      where a part has left so and a few steps cannot tell whether the holder reaches what the part held, that part
//      leaves and the walk from the holder seeks that alone, as if the holder had let go of it (`walkPastPart`), but
//      not where cuts are judged a holder at a time, where `part` cannot tell; whether the ways into a part that leaves
//      reach those out of it is told through one of them, which all those in reach and which reaches all those out
//      (`waysMeet`), and where a few steps cannot tell whether one member that the holder let go of reaches another,
//      through that other, as a member that all name is reached at once and may reach the one beside the cut only far
//      away (`waysMeetAround`); several holders' all together by `partBySearches`, and where that cannot tell, first
//      the cuts of a target that several holders cut, and whose node lists too few of its holders, together by searches
//      forward from each holder, which end at what those before found reaching it, taking out each cut whose holder
//      reaches its target so
//      (`judgeByTarget`), then the rest a holder at a time by `part`, counting the cuts not judged yet as references
//      still held (`partInTurn`); where the searches cannot tell, `walkFrom` walks what a holder reaches, which leaves
//      where it lacks what the holder let go of, and where the rest may not be one component then and that holder, the
//      last walked, let go of one member of it, what a search back from that member finds still reaching it stays, and
//      the rest leaves (`partOffUnreaching`), unless a member of what left lists too few of its holders, whose
//      references from the rest only a walk counts; where that cannot tell either, or where a cut's holder has ended,
//      the group is dirty;
//   2. `checkBundles`: each queued bundle whose groups were one component at its last check and have stayed whole and
//      naming all their exits stays as it is where each way that writes let go of between its groups, or that a part
//      made, still leads where it led, by the exits between them (`staysBundled`), and the member that held it from
//      outside still is held so, by its count, or it is found held by what its groups name of each other; else it is
//      bundled anew by the components of its groups, by their exits; one that nothing holds from outside is one
//      group, due; where one of its groups is dirty or names too few of its exits, each of them is dirty, and so
//      where a write between two of its large groups searched for no way back while the turn's writes may have parted
//      it, and a group beyond it that they name reaches back into it (`reachedFromBeyond`);
//   3. `regroup`: the noted objects and the dirty groups are walked, with all that they reach but groups or bundles
//      that hold nothing beyond them, and but the other groups too where no dirty group is walked and nothing walked
//      is flagged `kivMemberMayHold`, since none of them can then reach back; what is walked is grouped anew by its
//      components, and what nothing holds is given to end;
//   4. `endDue`: each due group that nothing beyond itself holds still is checked against storage, or where it is
//      `counted`, by the counts of the walk that made it, and given to end;
//   5. the sanitized build checks the rows of the groups that the turn made or changed;
//   6. `end`: what was given ends, unless something has taken hold of it since.
// Once no turn is left to run, the tables and lists give back the room that they no longer need, and all of it where
// nothing is grouped or noted; but for the lists that a group's and a bundle's numbers index, which keep an entry for
// as many groups (44 bytes) and bundles (40 bytes, and a free bundle the room of its list of parted ways, up to
// `bundleSearch` ways of 8 bytes, and a free group the room of its lists of members and exits, up to
// `roomOfAFreeGroup` entries) as there were at once, with the lists of their free numbers (4 bytes an entry), and give
// back their room only where nothing is grouped or noted. The lists of due and dirty groups are handed to the phase
// that takes them, and so give back their room each turn that takes them.
//
// The invariants, which hold under the collector's lock while threads share counts. `checkCopies` checks every row over
// all groups; the sanitized build (`FRU_SANITIZE`, which defines `KIV_CHECK_INVARIANTS`; not the build for threads)
// checks the rows marked * over the groups that a turn made or changed, in phase 5, once the others under the lock
// are over (its check of the marks covers all of `noted_`):
//   | of                  | rule                                                                                 |
//   |---------------------|--------------------------------------------------------------------------------------|
//   | a group *           | Where it is not dirty and no cut of the turn names a member, or an object that lay   |
//   |                     | where a member lies: one strongly connected component of what its members' storage   |
//   |                     | holds.                                                                               |
//   | the groups          | Each a whole component: no member of another reaches it through members' storage and |
//   |                     | is reached back, unless both lie in one bundle, or a group of that component is      |
//   |                     | dirty or lies in an `unsearched` bundle. A way through a copy or record in no group  |
//   |                     | is not looked at: the next walk groups it, as `searchWays` tells.                    |
//   | marks *             | Each object in `noted_` is marked `noted` and not `grouped`, and each that a member  |
//   |                     | holds and is marked `noted` is in `noted_`; a member is marked `grouped`, not        |
//   |                     | `noted`, and has its node, and so has each that it holds that is marked `grouped`;   |
//   |                     | a record that a member holds is grouped or noted; a copy or record in no group that  |
//   |                     | a member holds is flagged `kivMemberMayHold`.                                        |
//   | a node              | Its group lists it at its slot (* from the group's side). A free group has no        |
//   |                     | member, is neither due nor dirty, counts none held and is in no bundle; so it        |
//   |                     | remembers no holder, as a group that remembers one has one member.                   |
//   | a node's `heldBy` * | Where its group is not dirty: the members whose storage holds it, each as often; of  |
//   |                     | one held past `holdersListed`, some of them, each as often, and the count of all.    |
//   | `exitCount` *       | Where the group is not dirty: its exits; `exits` names some of them, each no more    |
//   |                     | often than its holder holds it, and so all where as many.                            |
//   | `heldFromOutside` * | Marks the members held from outside; a group's `heldFromOutside` counts them. The   |
//   |                     | marks are checked against counts only where threads do not share them and the group |
//   |                     | is not dirty.                                                                        |
//   | an unheld group *   | One none of whose members is held from outside is due or dirty.                      |
//   | `heldOnlyBy` *      | A group that remembers the member that holds it has one member.                      |
//   | the lists           | `due_` lists each due group, `dirty_` each dirty one, `bundlesQueued_` each queued   |
//   |                     | bundle.                                                                              |
//   | a cut of the turn   | Where its target is in a group that is not dirty and its holder has not ended: the   |
//   |                     | holder is in that group. It leaves only by ending, which hands its cuts on, and the  |
//   |                     | target of a listed cut does not leave the group alone either.                        |
//   | a bundle            | Where it is not queued: two groups or more, and unless one is dirty, each with a     |
//   |                     | member held from outside that group, one component by the exits between them, and    |
//   |                     | where it names a member (`heldFrom`, held from outside the bundle at its last        |
//   |                     | check), one of its members, with the references to it that its other groups hold. A  |
//   |                     | free bundle has none, and is not queued. A bundled group has members and is one that |
//   |                     | its bundle names (*).                                                                |
//
// The budgets, each named with its reason where it is defined (in `Collector`, or in `Tables.h`), what it bounds, and
// the test of tests/Kiv/log/ that fails where the bound is taken away (a constant set to `1 << 30`, which each use
// counts in a word wide enough; a rule made false):
//   `searchBack`        members that a search back gathers
//                         CollectorCost.WritesThatPartAndJoinNothingCostEachAlikeAtAnySize
//   `searchAhead`       entries of storage that a search forward is given
//                         CollectorCost.ManyCutsThatOnlyLongWaysGoAroundCostAFewWalksOfTheGroup
//   `membersPerSearchStep`
//                       the members of a group for each step that the searches in step from both ends of a cut take
//                         CollectorCost.HoldersThatEachReachWhatACutLetGoOfByOneLongWayCostAFewWalksOfTheGroup, where
//                         the rule that bounds the steps by it is made false, so that they have no end; as it divides,
//                         set to `1 << 30` it gives the searches no step, and
//                         CollectorCost.WhatOneHoldersCutsPartIsFoundFromTheSmallerSideAtAnySize fails; the steps
//                         that several holders' searches in step share, where their cuts are judged a holder at a
//                         time,
//                         CollectorCost.ManyCutsThatOnlyLongWaysGoAroundCostAFewWalksOfTheGroup
//   `sideSearchShare`   the share of what stays that the searches letting a holder's side leave instead may spend,
//                       which it divides
//                         where it is 1, so that they may spend all of what stays,
//                         CollectorCost.ACutThatPartsAGroupIntoManyCostsAWalkOfWhatLeaves, its case of 300 members;
//                         where it is `1 << 30`, so that they may spend nothing of what stays (but the steps of the
//                         searches in step that they are given),
//                         CollectorCost.AMemberThatLetsGoOfItsParentAndChildrenCostsWhatLeavesAtAnySize
//   `fewStaying`, and the rule that the side is no more than half of what stays
//                       what stays, at most, where all else leaves without those searches, and the side, at most,
//                       that they let leave instead
//                         CollectorCost.ACutThatLeavesTheHolderTheLargerSideOrAFewDozenLetsAllElseLeave: where
//                         `fewStaying` is 0, so that the searches run however few stay, its case "groups of sixty"
//                         (at 1,000 and 10,000 members, 300 and 3,000 in the sanitized build; set larger, it only lets
//                         all else leave more often, which no test can tell from less work); where the rule is made
//                         false, its case "two fifths"
//   `searchFromEachHolder`
//                       what the searches forward from the holders that cut one target are given together, for each
//                       of them
//                         CollectorCost.HoldersOfManyMembersHeldPastTheListThatReachThemFarAwayCostAFewWalksOfTheGroup
//   `searchedTogether`  what the searches of the cuts of several holders in a group, each of a few steps, that cannot
//                       tell visit together, for each member of the group
//                         CollectorCost.ManyHoldersOfOneMemberThatReachItOnlyAroundARingCutInOneTurnCostAFewWalksOfTheRing
//   `visitInStep`       entries of storage that a search in step, or a search forward from a holder of one target
//                       (`reachTogether`), gives a visit at first
//                         CollectorCost.HoldersOfManyMembersHeldPastTheListThatReachThemFarAwayCostAFewWalksOfTheGroup
//                         and CollectorCost.ManyHoldersOfOneMemberHeldPastTheListCutInOneTurnCostWhatTheyChange,
//                         for the searches forward from the holders of one target; the share of the searches in step
//                         has no test that fails without it
//   `walksFromHolders`  what the walks from a turn's holders in a group, and the search back after them, visit, for
//                       each of its members
//                         CollectorCost.ManyCutsThatOnlyLongWaysGoAroundCostAFewWalksOfTheGroup; the search back's
//                         share has no test of its own, as it cannot matter: that search steps from each member
//                         once and through the holders that nodes list, each a member of the group whose storage
//                         holds the node, and then goes through each member once, so it costs no more than the walk of
//                         the group that it falls back to, and a member more each; given no budget, it costs less
//                         than one stopped short by the budget and that walk after it
//   `judgedInTurn`      what the searches that judge a turn's cuts a holder at a time visit, for each member of
//                       the group
//                         CollectorCost.ManyCutsThatOnlyLongWaysGoAroundCostAFewWalksOfTheGroup
//   `walkLooksBack`     members that a walk from a holder, or the searches that let a holder's side leave instead,
//                       look back through from what they seek
//                         CollectorCost.ManyCutsThatOnlyLongWaysGoAroundCostAFewWalksOfTheGroup; where it is 0, so that
//                         the walk does not look back at all,
//                         CollectorCost.ACutThatOnlyALongWayThroughTheDirectoryGoesAroundStopsShortOfTheDirectory
//   `partGrowsBy`       holders that join a part that leaves, one at a time
//                         CollectorCost.AWriteThatPartsOrJoinsManyCostsTheSameForEachOfThemAtAnySize (two chains)
//   `wayBetweenGroups`  steps of a search for a way from one group back to another: each exit that it follows, and
//                       each member and each entry of storage that it visits of a group that names too few
//                         CollectorCost.WritesThatPartAndJoinNothingCostEachAlikeAtAnySize; the steps within the
//                         storage of a member,
//                         CollectorCost.AWriteIntoAGroupWhoseMembersEachHoldManyCostsTheStepsOfItsSearch
//   `largeGroup`        the groups whose members a join moves
//                         KeptCopies.ACycleOfManyLargeKeptRingsStaysWhileOneIsHeldAndGoesOnceNothingReachesIt
//   `fewExits`, `membersPerExit`
//                       the exits that a group names, at most the larger of the first and of its members', or its
//                       bundle's, over the second
//                         where `fewExits` is `1 << 30`, so that each group names all of its exits,
//                         CollectorComponents.WritesToEveryMemberOfALargeGroupTakeAboutAByteAMember and
//                         KeptCopies.WhatKeepingATreeTakesIsAFewScoreBytesAMemberWhateverItsShape; where it is 0, so
//                         that a small group names none,
//                         KeptCopies.AReferenceIntoAnotherKeptTreeJoinsThemOnlyWhereItClosesACycle; where
//                         `membersPerExit` is `1 << 30`, so that a large group names too few,
//                         CollectorCost.AJoinOfKeptRingsThatNameManyBeyondThemWalksNothingAtAnySize and
//                         KeptCopies.JoinedLargeKeptRingsThatHoldNothingBeyondThemAreNotWalked; and where
//                         `membersPerExit` is 1, the case "each cell names a cell of another ring" of
//                         CollectorComponents.WritesToEveryMemberOfALargeGroupTakeAboutAByteAMember
//   `holdersListed`, and `HeldBy::mostInPlace` (both in `Tables.h`)
//                       the holders that a member's node lists, and the references of each holder that lie in the
//                       node itself: a member held by more than the first lists no more than two of its holders in
//                       its node, and the searches back step through those but cannot tell that they found all that
//                       reaches it
//                         KeptCopies.WhatKeepingATreeTakesIsAFewScoreBytesAMemberWhateverItsShape (its case "every
//                         endpoint names the bogon"); where `mostInPlace` is 1, the case "each cell names the next
//                         twice" of CollectorComponents.WritesToEveryMemberOfALargeGroupTakeAboutAByteAMember
//   `cutsHandedOnPerMember`
//                       the cuts listed in a turn, for each member of its group, beyond which a member that ends hands
//                       its cuts on no more and its group is walked
//                         CollectorComponents.AKeptRandomGraphPartedAndLetGoOfBeforeATurnEndsWithinTheRoomOfAWalk
//   `bundleSearch`      exits that the searches of a bundle's check follow, and ways that it lists to search, before
//                       it counts the components of the whole bundle
//                         CollectorCost.ABundlesCheckCostsWhatChangedInItAtAnySize (its case "every way forward let go
//                         of, the loop back left, and named again"); and with the bound in place, which it needs to
//                         fill the list, that a check whose list is full counts the whole bundle,
//                         CollectorComponents.ABundleWhoseWritesPartMoreWaysThanItsCheckListsIsCountedWhole
//   `rememberedCarried` groups of one that remember their holders, along which a last exit taken is carried before
//                       the group that it reaches forgets its holder
//                         CollectorCost.ARememberingPathGainingAndLosingAnExitAtItsEndCostsTheSameAtAnySize
//   `roomKept`, and `keptSlots` of `AddressTable` (both in `Tables.h`)
//                       the room that the lists, and the tables, of searches keep from one turn to the next
//                         KeptCopies.WhatTheCollectorKeepsForItsChecksStaysTheSameRoundAfterRound, for each
//   the rule `roomy` (an eighth used), `membersRoomShare`, `membersRoomKept`
//                       the room that a table, and a group's list of members, keep for what has gone
//                         KeptCopies.WhatTheCollectorKeptForMostOfATreeThatGoesIsGivenBack
//   the lower end of `roomKept`
//                       the room that the searches' lists keep for the next turn, counted in calls of the allocator,
//                       where it is 0
//                         CollectorRoom.ATurnThatDoesWhatTheLastDidTakesTheRoomOfItsSearchesOnce
//   `roomOfAFreeGroup`, and the lower end of `membersRoomKept`
//                       the room kept for what comes next: no test, as the calls of the allocator that they save are a
//                       few among the dozens that a turn which parts or joins a group makes for lists of its own; the
//                       benchmark's row `kept-cut-100k` shows what `roomOfAFreeGroup` saves. Its other end, that a free
//                       group gives back the room of a large list,
//                         CollectorComponents.ALargeGroupThatGoesGivesBackTheRoomOfItsListOfExits
//   `listGrowth` (in `Tables.h`)
//                       the times that a walk's lists, which it makes room in for each group that it takes in, move
//                       what they hold: at 1 each group moves all that came before, bytes of the square of the groups
//                         CollectorRoom.AWalkThatComesToManySmallGroupsTakesTheSameRoomForEachCopy
//   `bareGrowth` (in `Tables.h`)
//                       the times that a table of bare addresses, such as that of the noted copies, grows as it fills:
//                       no test, as what it saves is a few calls of the allocator, one for each growth, and the moves
//                       of what the table holds: at 2 instead, keeping a chain of 100,000 makes 11 more calls of the
//                       3,273,604 that it makes, and asks for less than one byte in a hundred more
// The other numbers of `Tables.h` shape a table, not what a search or a walk may do, and are no budgets: each is named
// there with its reason: `smallest` (the fewest slots), `fullQuarters` of `quarters` (how full a table grows),
// `roomyShare` (the eighth of the rule `roomy`, above), `countBits` (the bits of a count in place, which make
// `HeldBy::mostInPlace`, above), the local `ahead` of `AddressTable::forEach` (how far ahead it fetches, with no
// measured reason), `valuedGrowth` (how a table with values grows), `reservedSlots` for `reservedEntries` (the room
// made at once), `trimmedGrowth` (the room that a trimmed table keeps) and `HeldBy::placed` (the holders that lie in a
// node itself, two, which with the rest make the slot of 24 bytes that docs/attribute-log.md gives a member). A table
// of any such shape holds the same; what they change is the room and the calls of the allocator that a table takes,
// which the tests of room bound as a whole: `trimmedGrowth` at 1,000 fails
// KeptCopies.WhatTheCollectorKeptForMostOfATreeThatGoesIsGivenBack, and `valuedGrowth` at 64 fails no test.
#pragma once

#include <Kiv/log/Copies.h>
#include <Kiv/log/copies/Graph.h>
#include <Kiv/log/copies/Storage.h>
#include <Kiv/log/copies/Tables.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/OwnedFd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

#pragma GCC visibility push(hidden)

namespace Kiv::NboAttrLog {
enum class CopiesFault : U32;
}

namespace Kiv::NboAttrLog::Collection {

/// Notes and groups the loose copies, on any thread, and looks at what may have changed on the thread of the event loop
/// once it turns.
class Collector final : public PtrInterface::KivReleaseWatcher {
public:
  /// Never destroyed: copies may end while the process ends, after the destructors of static objects.
  static Collector& get() {
    static Collector& collector = *new Collector;
    return collector;
  }

  void handleTake(PtrInterface const& object) noexcept override;
  void handleRelease(PtrInterface const& object) noexcept override;
  U32 letGo(PtrInterface const& object) noexcept override;
  void looseIs(PtrInterface const& copy, bool loose) noexcept override;
  void forget(PtrInterface const& object) noexcept override;
  void storing(PtrInterface const& holder, PtrInterface const* old, PtrInterface const* now) noexcept override;
  void watch(Entity& copy);
  CollectorWork work();
  void check();
  /// Breaks the rule that `fault` names, checks, and mends it (Faults.cpp).
  std::string checkWith(CopiesFault fault, PtrInterface const& member, PtrInterface const& other,
                        PtrInterface const& outsider);

private:
  // The budgets of the searches and of what a group keeps, each for one thing: the head of this file says which test
  // fails without each.

  /// Members that a search back from what a holder let go of gathers: a part that a cut parts off and that holds more
  /// is found by the searches in step from both ends of the cut instead, while no part has left and they have steps
  /// left (`membersPerSearchStep`), and else by the walk from the holder. A device of a kept tree, with its few dozen
  /// members, is within it.
  static constexpr std::size_t searchBack = 64;
  /// Entries of storage that a search forward from a holder is given: a member that holds a large collection ends it,
  /// where the walk from the holder costs what it visits once. Each member holds a few references, so four times as
  /// many as a search back gathers members.
  static constexpr std::size_t searchAhead = 256;
  /// The walks from the holders of a turn's cuts in a group together visit members and entries of storage, each visit
  /// counting one more than the entries that it is given, no more than this many times over for each member of the
  /// group: about what the walk of the whole group that they fall back to costs, where members name their top and the
  /// next, while a member whose storage holds many, such as the group's directory, which every holder's walk may come
  /// to, makes them cost no more than that. The search back from what the last of them let go of, where what it
  /// reaches has left and the rest may not be one component, takes its steps from what they left: a step for each
  /// member that stays and each holder that its node lists, and one for each member of the group, where the walk of
  /// the whole group that it spares visits all their storage.
  static constexpr std::size_t walksFromHolders = 4;
  /// The searches in step from both ends of one holder's cut take a step, a member or an entry of storage or of a list
  /// of holders, for each this many members of the group, beyond the few steps that they go on from where those could
  /// not tell, before the walk from the holder (`walkFrom`) judges the cut instead: where they cannot tell by then, the
  /// walk costs less than they would go on to, and what they spent is a small share of it, as where a chain is cut in
  /// its middle and each side is half of it. Where several holders' cuts are judged a holder at a time, the searches of
  /// them all share that many steps.
  static constexpr std::size_t membersPerSearchStep = 4;
  /// What the searches that let a holder's side leave instead of all else (`leavesForward`) may spend, as a share of
  /// what stays: where they cannot tell, all else leaves after all, at about the cost of a walk of what stays, to which
  /// they add no more than a quarter of a step for each member. A side well below that share of the rest, as a member
  /// of a tree with the subtrees that named it, leaves at about its own cost; where the searches in step would judge
  /// the cut next, those searches may take their steps too.
  static constexpr std::size_t sideSearchShare = 4;
  /// Where what stays is no more than this many, those searches are not made, and all else leaves: in a group of a few
  /// dozen, the step for each member that that costs is less than their visit of what the side holds and their
  /// searches from its holders, which a rest that is no one component spends for nothing. The side is no more than
  /// half of what stays for the same reason: a larger one costs more to visit than all else costs to leave.
  static constexpr std::size_t fewStaying = 64;
  /// The searches that judge a turn's cuts in a group a holder at a time, where those of all its cuts together could
  /// not tell, visit no more than this many entries of storage and of lists of holders for each member of the group
  /// before the walks from the holders judge what is left: counting the cuts not judged yet as held makes each search
  /// meet more, and where most members cut, the walks cost less than a search for each.
  static constexpr std::size_t judgedInTurn = 2;
  /// The searches of a few steps that `partBySearches` takes, where several holders cut in a group, and that cannot
  /// tell, are begun no more once together they have visited more than this many members and entries for each member of
  /// the group, beyond what one search forward is given (`searchAhead`): the last may go past that by its own few
  /// steps, and those that tell are not counted. So a small group's few cuts are judged as any: where many holders each
  /// reach what they let go of only far away, a search of a few hundred steps for each would cost many walks of the
  /// group, and the judgements after them, by target, a holder at a time and by walks, cost a few.
  static constexpr std::size_t searchedTogether = 8;
  /// Members and entries of storage that the searches forward from the holders that cut one target in a turn are given
  /// together, for each of those holders: the first to meet what holds the target costs what it steps through, as
  /// where the target's node lists too few of its holders to search back from it, and those after it end at what it
  /// found on its way, at about a step each. Where they cannot tell by then, the cuts are judged a holder at a time
  /// as they would have been: each holder's share is about what the few steps of one of its cuts cost.
  static constexpr std::size_t searchFromEachHolder = 256;
  /// Entries of storage that a search in step gives a visit at first: a member whose storage holds more, such as a
  /// directory of every member, is visited again, given twice as many, once the search from the other end has spent as
  /// much, which may tell first; each visit begins at its first entry, so its visits cost less than three times what
  /// it holds: those stopped short, less than twice, and the last, what it holds. The searches forward from the holders
  /// that cut one target (`reachTogether`) visit such a member a share at a time too, from this many.
  static constexpr std::size_t visitInStep = 16;
  /// Members that the walk from a holder looks back through from the last that it seeks, so that it stops at the first
  /// that reaches it, before it visits all that the holder reaches; the searches that let a holder's side leave
  /// instead look back so too, from the first entry that they take (`towardsOf`).
  static constexpr std::size_t walkLooksBack = 64;
  /// Holders of what leaves that join it one at a time, each with what it reaches, where they hold nothing else of the
  /// group: each costs a check of the ways around what leaves, and past this many the walk from a holder costs less.
  static constexpr std::size_t partGrowsBy = 64;
  /// Steps of a search for a way from one group back to another: the references beyond groups that it follows, and
  /// the members and entries of storage that it visits of a group that names too few of its `exitCount`. A write that
  /// joins two groups pays for it, and where it cannot tell, the next turn walks the group that it came to hold; so
  /// does a bundle's check that searches from the groups beyond it for a way back into it, which walks the bundle.
  static constexpr std::size_t wayBetweenGroups = 256;
  /// A join moves the members of all its groups but the largest into that one, unless two of them have more members
  /// than this: moving them would cost a step for each of their members, so those are bundled instead, moving nothing.
  static constexpr std::size_t largeGroup = 64;
  /// A group names up to this many of its exits, or one for each `membersPerExit` of its members, or of its bundle's,
  /// where that is more: enough that a search for a way, a bundle's check and a merge are told by names alone for most
  /// groups, and little room for each member.
  static constexpr std::size_t fewExits = 16;
  static constexpr std::size_t membersPerExit = 8;
  /// A free group keeps the room of its lists where each has room for no more than this, for the next group made: most
  /// are those of a member that leaves its group alone, made and freed about once a turn where a tree is cut a member
  /// at a time, and the room of each list is less than the group's own entry.
  static constexpr std::size_t roomOfAFreeGroup = 4;
  /// A group whose list of members has room for more than this gives the room back once no more than a share of it
  /// is used: a group that most of its members have left takes little more than it holds, and a small one changes its
  /// room on no write.
  static constexpr std::size_t membersRoomKept = 16;
  /// That share, one part in this many: a quarter, so that a group that grows again after it gave room back grows
  /// twice before it gives back again.
  static constexpr std::size_t membersRoomShare = 4;
  /// The cuts that a turn may list, for each member of the group of a member that ends, before the ends hand on no
  /// more and the group is walked instead. A member that ends hands its cuts on to every holder that cut it, for each
  /// of its targets, and the holders that end after it hand those on again, so where most of a tangled group ends
  /// before a turn the list grows by products of holders and targets, past all memory; a walk of the group costs its
  /// size. `CollectorComponents.AKeptRandomGraphPartedAndLetGoOfBeforeATurnEndsWithinTheRoomOfAWalk` fails without
  /// it.
  static constexpr std::size_t cutsHandedOnPerMember = 8;
  /// Exits that the searches of a bundle's check follow, from each group of its `parted` to the other, and ways that
  /// it lists to search, before the check counts the components of the whole bundle instead: each search may follow
  /// every exit of the bundle, as the count does, so past a few the count costs less than more of them.
  static constexpr std::size_t bundleSearch = 256;
  /// Groups of one, each remembering a holder in the next, along which the loss of a group's last exit is carried, each
  /// coming to hold nothing beyond itself after the one before it, at a count of the holder's storage each: the group
  /// reached past this many forgets its holder instead, whose references to it stay exits, and so ends the path there.
  /// No change makes a path of groups that hold nothing beyond them longer by more than this, so the first exit that
  /// one of them gains later, which is carried up all of that path, undoes what no more than as many changes made, and
  /// where a path leaves at once, each change at its end costs this many counts of storage. A member that leaves alone,
  /// with the few that it alone holds, is within it.
  static constexpr std::size_t rememberedCarried = 4;

  /// Visits the storage of `holder` as `forEachHeld` does, and counts the entries that it is given.
  template <class Visit>
  void visitHeld(PtrInterface const& holder, Visit const& visit) {
    work_.visited += forEachHeld(holder, visit);
  }

  /// How many references to `target` the storage of `holder` holds, by one count of its storage, an entry visited.
  U32 countHeld(PtrInterface const& holder, PtrInterface const& target) {
    ++work_.visited;
    return countHeldIn(holder, target);
  }

  /// Visits the storage of `holder` as `visitHeld` does, and then what the cuts of the turn that it made and that are
  /// not judged yet let go of, as if it held those still, each an entry visited, until `visit` gives false.
  template <class Visit>
  void visitAhead(PtrInterface const& holder, Visit const& visit) {
    bool goes = true;
    visitHeld(holder, [&](PtrInterface const& target) {
      if constexpr (std::is_same_v<decltype(visit(target)), bool>) {
        return goes = visit(target);
      } else {
        visit(target);
      }
    });
    if (!goes || !unjudged_) return;
    unjudged_->forEach(unjudged_->ofHolder, holder, [&](PtrInterface const& target) {
      ++work_.visited;
      if constexpr (std::is_same_v<decltype(visit(target)), bool>) {
        return visit(target);
      } else {
        return visit(target), true;
      }
    });
  }
  /// Gives `visit` each holder of `object` that its node lists, with its count, and then each holder of a cut of it
  /// not judged yet, as many times as it cut it, each with a count of one, until `visit` gives false.
  template <class Visit>
  void forEachHolder(PtrInterface const& object, Visit const& visit) {
    bool goes = true;
    node(object).heldBy.forEach([&](PtrInterface const& holder, U32 count) { return goes = visit(holder, count); });
    if (goes && unjudged_) {
      unjudged_->forEach(unjudged_->ofTarget, object, [&](PtrInterface const& holder) { return visit(holder, 1U); });
    }
  }

  struct Node {
    U32 group;
    /// Where its group lists it.
    U32 slot;
    /// The members whose storage holds it, as many times as each holds it: all of them, or past `holdersListed` a few,
    /// with the count of all.
    HeldBy heldBy;
    /// Its references that its group's storage holds.
    U32 inner() const { return heldBy.size(); }
  };

  struct Group {
    /// Hidden addresses.
    std::vector<std::uintptr_t> members;
    /// How many of its members are held from outside the group.
    U32 heldFromOutside = 0;
    /// Its exits: references that the members' storage holds to copies and records beyond the group, but those that
    /// lead nowhere. A group with none reaches no other, and so a reference into it joins it to nothing.
    U32 exitCount = 0;
    /// Some of those, each by its holder and its target, hidden: all of them where there are as many as `exitCount`.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> exits;
    bool due = false;
    bool dirty = false;
    /// Its nodes' counts of the references within it are those that a walk of its members' storage counted in this
    /// turn, and no member has joined or left since: `endDue` checks it by them, without a walk of its own.
    bool counted = false;
    /// Whether the search of `reachesInBundle` has found it: set and cleared by that search alone, which clears
    /// it before it returns. A mark of the group, not a list of one for every group, so that the search costs what it
    /// finds, however many groups the process holds.
    bool foundInBundle = false;
    /// The bundle that it is in, if any.
    U32 bundle = noBundle;
    /// Of a group of one that left a group where one member alone held it, or of a record's own group, which no storage
    /// but its holder's holds: that member, hidden, or 0. That member's
    /// group reaches it while the member holds it still (`heldStill`), so a write from it is judged as one of that
    /// member's; and while it holds nothing beyond itself, that member's references to it lead nowhere, and are none of
    /// the exits of the member's group.
    /// It stays once that member has ended, and an object that comes to lie at the address then is taken for that
    /// member, which is harmless: only an object grouped there is looked at (`heldOnlyByGroup`), never one that has
    /// ended; a write from the group of one is judged as that object's only while its storage holds the group of one
    /// still, as for the member; and whether its references to the group of one are exits, one rule tells wherever
    /// they are counted or checked (`leadsNowhere`), by which the member's end took out its own, while
    /// `countHeldOnlyBy` counts what the object there holds whenever the rule's answer changes. Nor does the rule
    /// misjudge a stranger: a group that holds nothing beyond itself leads nowhere, whoever holds it.
    /// `CollectorComponents.ANewObjectWhereAnEndedMemberThatAGroupOfOneRemembersLayIsJudgedByWhatItHolds` shows it.
    std::uintptr_t heldOnlyBy = 0;
  };

  static constexpr U32 noBundle = ~U32{0};
  static constexpr U32 noGroup = ~U32{0};
  /// Large groups that hold each other in a cycle, and so are one component, not made one group: each named all of its
  /// `exitCount` when the bundle's check last found them one component (`known`), but a group that a part or a join has
  /// put in it since, or that has come to hold more beyond it, may not, so what holds each from outside the others, and
  /// whether they are still one component, is told by the references between them, without a visit of their storage. A
  /// write that parts them parts the bundle, and one that joins large groups bundles them, moving no member. May name
  /// groups that have left it since, whose `bundle` is another.
  struct Bundle {
    std::vector<U32> groups;
    /// Their members when it was made: each of its groups names as many references beyond it as one group of them all
    /// would.
    std::size_t members = 0;
    /// Whether the next turn checks it.
    bool queued = false;
    /// Whether a write between two of its large groups, or into one of them from a group of one that a member of
    /// another still holds, came while the writes of the turn may have parted it, searching for no way back: its check
    /// searches for one through the groups beyond it.
    bool unsearched = false;
    /// Whether its groups were one component by the exits between them when it was last checked, none of them has
    /// since come to be dirty, to name too few of its exits or to have no member, and its writes have let go of no
    /// more ways between them than `parted` lists (`bundleSearch`): its check then need only search whether each of
    /// `parted` still reaches the other.
    bool known = false;
    /// A member that was held from outside the bundle when it was last checked, and that its other groups name,
    /// hidden, or none, and the references to it that the storage of members of its other groups holds, which
    /// `countExit` and `uncountExit` count: while it stays a member, its count tells whether something beyond the
    /// bundle still holds it. Where none, the next check counts by what the groups name of each other
    /// (`bundleHeldFrom`).
    std::uintptr_t heldFrom = 0;
    U32 heldFromWithin = 0;
    /// Ways between its groups that writes have let go of since its last check, each from a group that held a
    /// reference into the other, and a group that a cut parted from another, both ways: the groups are one component
    /// still where the first of each reaches the second by the exits between them, since every other way that went
    /// through one of them goes through that.
    std::vector<std::pair<U32, U32>> parted;
  };

  /// Another thread that sets `wake_` wakes the event loop through a pipe of its own, since only the loop's thread may
  /// arm its calls.
  class Waker {
  public:
    explicit Waker(Collector& collector) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw ErrnoException(errno, "pipe");
      read_ = OwnedFd(ends[0]);
      write_ = OwnedFd(ends[1]);
      watch_.emplace(read_.get(), FdWatch::readable, [this, &collector] {
        // A wake writes a byte only where none waits to be read, so that at most one waits, and one read of any size
        // empties the pipe.
        char bytes[64];
        while (::read(read_.get(), bytes, sizeof bytes) > 0) continue;
        woken_.clear();
        collector.look();
      });
    }

    void wake() {
      if (!woken_.test_and_set() && ::write(write_.get(), "", 1) < 0) woken_.clear();
    }

  private:
    OwnedFd read_, write_;
    std::atomic_flag woken_;
    std::optional<FdWatch> watch_;
  };

  /// Holds the lock while threads share counts.
  class Guard {
  public:
    explicit Guard(Collector& collector) : lock_(collector.mutex_, std::defer_lock) {
      if (VFPtrInterface::enableThreadSafePointers) lock_.lock();
    }

  private:
    std::unique_lock<std::mutex> lock_;
  };

  Collector() { PtrInterface::kivReleaseWatcherIs(this); }

  /// Makes `changeIt` under the lock, and has the loop turn if that, or a turn since the last change, set `wake_`.
  template <class Change>
  void change(Change const& changeIt) {
    bool wake = false;
    {
      Guard const guard(*this);
      changeIt();
      wake = std::exchange(wake_, false);
    }
    if (wake) schedule();
  }

  void schedule() noexcept {
    if (!VFPtrInterface::enableThreadSafePointers || std::this_thread::get_id() == loopThread_) {
      return turn_.schedule();
    }
    if (Waker* const waker = waker_.load(std::memory_order_acquire)) waker->wake();
  }

  /// Whether what happens to the object changes nothing that the collector must hear of: it is its own doing, or the
  /// object's end has begun.
  static bool ignores(PtrInterface const& object) {
    Unseen const& here = unseen;
    if (checking && here.visiting) {
      std::fputs("the copies' collector: a visit or a count of storage took or let go of a reference\n", stderr);
      std::abort();
    }
    return here.collecting || object.kivEnds();
  }

  /// The node of a grouped object. This, `inGroup`, `staying` and `Leaving::has` are the lookups that the walks and
  /// searches make most, and are inlined wherever they are called: a unit as large as Cuts.cpp reaches the compiler's
  /// limit of growth by inlining, past which it would call them instead.
  [[gnu::always_inline]] Node& node(PtrInterface const& object) { return *nodes_.find(&object); }
  [[gnu::always_inline]] bool inGroup(PtrInterface const& object, U32 group) {
    return object.kivMarked(Mark::grouped) && node(object).group == group;
  }
  /// The node of the object, or none where it is not grouped, and its group, or `noGroup`: one lookup each, which a
  /// caller that needs more of the node or hands the group on makes once.
  Node* nodeOf(PtrInterface const& object) { return object.kivMarked(Mark::grouped) ? &node(object) : nullptr; }
  U32 groupOfObject(PtrInterface const& object) {
    Node const* const at = nodeOf(object);
    return at ? at->group : noGroup;
  }
  /// Whether the object is one that a group may come to have as a member: a copy, or a record.
  static bool mayBeGrouped(PtrInterface const& target) { return target.kivIsCopy() || target.kivIsRecord(); }
  /// Whether a reference that the storage of a member of `group` holds to `target` leads to a copy or a record beyond
  /// the group: one of its exits, unless it leads nowhere (`leadsNowhere`), which this does not tell.
  bool liesBeyond(PtrInterface const& target, U32 group) { return mayBeGrouped(target) && !inGroup(target, group); }

  /// How many of its `exitCount` a group names: a few, or one for each `membersPerExit` members of a large group, or of
  /// its bundle, whose members come to hold more beyond it as more of them leave it or join the bundle.
  std::size_t namesUpTo(Group const& group) const {
    std::size_t const members = group.bundle == noBundle ? 0 : bundles_[group.bundle].members;
    return std::max({fewExits, group.members.size() / membersPerExit, members / membersPerExit});
  }
  bool namesAll(U32 group) const { return groups_[group].exits.size() == groups_[group].exitCount; }

  /// Lists the bundle for the next turn to check, once: a reference let go of into one of its groups lists it, and so
  /// do a group of it that loses its last member, a group that joins it, and a join that makes it.
  void queueBundle(U32 bundle) {
    if (std::exchange(bundles_[bundle].queued, true)) return;
    bundlesQueued_.push_back(bundle);
    wake_ = true;
  }

  /// Whether a reference of `holder` to a target beyond its group, in the group `into` or in none, leads nowhere: to a
  /// group of one that remembers `holder` as the member that holds it, and that holds nothing beyond itself. Such a
  /// reference is no exit.
  bool leadsNowhere(PtrInterface const& holder, U32 into) {
    if (into == noGroup) return false;
    Group const& at = groups_[into];
    return at.exitCount == 0 && at.heldOnlyBy == hidden(&holder);
  }
  /// The storage of `holder`, a member of `group`, comes to hold `target` beyond it, in the group `into` or in none. A
  /// bundled group that names too few from then on has its bundle's next check make every group of it dirty, while it
  /// still names too few, or else count the bundle whole by the exits between its groups. The first exit of a group of
  /// one that remembers its holder makes that holder's references to it exits of the holder's group.
  void exitIs(U32 group, PtrInterface const& holder, PtrInterface const& target, U32 into) {
    if (leadsNowhere(holder, into)) return;
    countExit(group, holder, target);
    if (groups_[group].exitCount == 1) countHeldOnlyBy(group, true);
  }
  void exitIs(U32 group, PtrInterface const& holder, PtrInterface const& target) {
    exitIs(group, holder, target, groupOfObject(target));
  }
  /// The storage of `holder`, a member of `group`, lets go of `target` beyond it, in the group `into` or in none. Where
  /// that parts a bundle, the reference that goes with it tells the bundle's check. The last exit of a group of one
  /// that remembers its holder makes that holder's references to it lead nowhere.
  void exitDel(U32 group, PtrInterface const& holder, PtrInterface const& target, U32 into) {
    if (leadsNowhere(holder, into)) return;
    uncountExit(group, holder, target, into);
    if (groups_[group].exitCount == 0) countHeldOnlyBy(group, false);
  }
  void exitDel(U32 group, PtrInterface const& holder, PtrInterface const& target) {
    exitDel(group, holder, target, groupOfObject(target));
  }
  void countExit(U32 group, PtrInterface const& holder, PtrInterface const& target) {
    if (!target.kivMarked(Mark::grouped)) target.kivMemberMayHoldIs(true);
    Group& at = groups_[group];
    if (namesAll(group) && at.exits.size() < namesUpTo(at)) at.exits.push_back({hidden(&holder), hidden(&target)});
    ++at.exitCount;
    if (at.bundle == noBundle) return;
    Bundle& bundle = bundles_[at.bundle];
    if (!namesAll(group)) bundle.known = false;
    if (bundle.heldFrom == hidden(&target)) ++bundle.heldFromWithin;
  }
  /// Lists for the bundle's check a way between two of its groups that may have gone, or has it count the bundle whole
  /// where it lists as many as it searches.
  void partedWay(U32 bundle, U32 from, U32 to) {
    Bundle& at = bundles_[bundle];
    if (at.parted.size() < bundleSearch) {
      at.parted.emplace_back(from, to);
    } else {
      at.known = false;
    }
    queueBundle(bundle);
  }
  void uncountExit(U32 group, PtrInterface const& holder, PtrInterface const& target, U32 into) {
    Group& at = groups_[group];
    auto const found = std::ranges::find(at.exits, std::pair{hidden(&holder), hidden(&target)});
    if (found != at.exits.end()) {
      *found = at.exits.back();
      at.exits.pop_back();
    }
    --at.exitCount;
    if (at.bundle == noBundle) return;
    if (bundles_[at.bundle].heldFrom == hidden(&target)) --bundles_[at.bundle].heldFromWithin;
    if (into != noGroup && into != group && groups_[into].bundle == at.bundle) partedWay(at.bundle, group, into);
  }

  /// What a search within a group found: that one member still reaches another; that it does not, and what reaches
  /// the other; that it does not, and what it reaches; or nothing, in a few steps.
  enum class Reach { yes, no, ahead, unsure };
  /// How far the two searches of `reaches` had come where they could not tell, so that the searches in step go on from
  /// there rather than take those steps again: what the search back gathered, in `reaching`, of which it has gathered
  /// the holders of the first `stepped`, and what the search forward found, in the lists of `reaches`, up to the one
  /// whose storage it was visiting, at `aheadAt`; with what each spent, in steps and entries.
  struct Begun {
    std::size_t stepped = 0;
    std::size_t aheadAt = 0;
    U64 backSpent = 0;
    U64 aheadSpent = 0;
  };

  /// Members of one group that a check finds leaving it.
  struct Leaving {
    AddressTable<Nothing> at;
    std::vector<PtrInterface const*> order;
    [[gnu::always_inline]] bool has(PtrInterface const& object) { return at.find(&object) != nullptr; }
    void add(PtrInterface const& object) {
      if (at.insert(&object, {}).second) order.push_back(&object);
    }
  };

  /// A cut within a group, with its holder, or none where that has ended since.
  struct Check {
    U32 group;
    /// Of the turn's cuts: those of a group are checked in the order that they came.
    U32 order;
    PtrInterface const* holder;
    PtrInterface const* old;
  };

  /// The cuts of a turn in a group that are not judged yet, which the searches that judge the others count as
  /// references still held: the group with them is one component, and so stays while each cut judged in turn leaves
  /// its holder reaching what it let go of or parts what no longer does. Each holder's, and each target's, by their
  /// places in `ends`, each the other end of a cut, counted from 1; a holder's are judged at once, and its cuts of a
  /// target are then passed over.
  struct Unjudged {
    struct End {
      PtrInterface const* other;
      U32 next;
    };
    AddressTable<U32> ofHolder, ofTarget;
    std::vector<End> ends;

    void add(PtrInterface const& holder, PtrInterface const& target) {
      U32& fromHolder = *ofHolder.insert(&holder, 0).first;
      ends.push_back({&target, fromHolder});
      fromHolder = U32(ends.size());
      U32& toTarget = *ofTarget.insert(&target, 0).first;
      ends.push_back({&holder, toTarget});
      toTarget = U32(ends.size());
    }
    /// Takes the holder's cuts out, to be judged: gives where their list begins, for `unjudged` to put them back.
    U32 judged(PtrInterface const& holder) {
      U32 const* const first = ofHolder.find(&holder);
      U32 const at = first ? *first : 0;
      ofHolder.erase(&holder);
      return at;
    }
    void unjudged(PtrInterface const& holder, U32 first) {
      if (first != 0) ofHolder.insert(&holder, first);
    }
    bool has(PtrInterface const& holder) { return ofHolder.find(&holder) != nullptr; }
    /// Gives `visit` what each cut not judged yet of `holder` let go of, or by `ofTarget`, the holder of each of
    /// `target`, until it gives false; tells whether it did.
    template <class Visit>
    bool forEach(AddressTable<U32>& of, PtrInterface const& object, Visit const& visit) {
      U32 const* const first = of.find(&object);
      for (U32 at = first ? *first : 0; at != 0; at = ends[at - 1].next) {
        PtrInterface const& other = *ends[at - 1].other;
        if (&of == &ofTarget && !has(other)) continue;
        if (!visit(other)) return false;
      }
      return true;
    }
  };

  /// What a search for a way from one group to another found: none; ways through groups, each of which reaches the
  /// other; or that it cannot tell in a few steps.
  enum class Way { none, through, unsure };

  /// What a turn walks: the objects that it takes, with its references to them, the references between them, and
  /// those that lead beyond them to copies and records that it does not enter.
  struct Walk {
    /// Its references, one to each, are the turn's own.
    Graph graph{1};
    std::vector<Reference> taken;
    std::vector<std::pair<U32, PtrInterface const*>> outward;
    /// Of each bundle that the walk meets, whether its groups hold nothing beyond it, once known.
    std::vector<std::optional<bool>> bundleReach;

    void expect(std::size_t more) {
      graph.reserve(more);
      reserveMore(taken, more);
    }
  };

  // The functions of each file, told of where they are defined.

  // The bookkeeping of groups (Groups.cpp).
  void note(PtrInterface const& object);
  void due(U32 group);
  void dirty(U32 group);
  void recount(PtrInterface const& object, bool released = false);
  void freeGroup(U32 index);
  U32 newGroup();
  void join(PtrInterface const& object, U32 group, HeldBy heldBy = {});
  void remove(PtrInterface const& object);
  void exitsOfComponents(Graph& graph, std::vector<U32> const& component, std::vector<U32> const& groupOf,
                         std::vector<std::pair<U32, PtrInterface const*>> const& outward);
  void looseNoMore(PtrInterface const& object);
  std::vector<std::uintptr_t> disband(U32 group);
  void heldOnlyByIs(U32 group, PtrInterface const& holder, U32 references);
  U32 heldOnlyByGroup(U32 group);
  bool heldStill(U32 group);
  void countHeldOnlyBy(U32 group, bool counts, std::optional<U32> references = std::nullopt);
  void heldOnlyByNoMore(U32 group);

  // What writes and references change of the counts, as they happen (Counts.cpp).
  void released(PtrInterface const& object);
  void cut(PtrInterface const& holder, PtrInterface const& old, Node& at);
  void addCut(std::uintptr_t holder, PtrInterface const& target);
  void ended(PtrInterface const& object, U32 group);

  // The judgement of a turn's cuts within a group (Cuts.cpp).
  /// Whether `object` is in the group and not leaving it.
  [[gnu::always_inline]] bool staying(PtrInterface const& object, U32 group, Leaving& leaving) {
    return inGroup(object, group) && !leaving.has(object);
  }
  bool holdsNoneStaying(PtrInterface const& member, U32 group, Leaving& leaving);
  void handOnFromHoldersOfNone(std::vector<Check>& cuts, U32 group, std::vector<U32>& changed);
  void judgeByTarget(std::vector<Check>& cuts, U32 group);
  bool reachTogether(PtrInterface const& target, std::span<PtrInterface const* const> holders, U32 group,
                     AddressTable<Nothing>& reaching);
  Reach reaches(PtrInterface const& from, PtrInterface const& to, U32 group, Leaving& leaving,
                std::vector<PtrInterface const*>& reaching, AddressTable<Nothing>* reachedFrom = nullptr,
                Begun* begun = nullptr);
  void towardsOf(PtrInterface const& member, U32 group, AddressTable<Nothing>& towards);
  void checkCuts(std::vector<U32>& changed);
  bool partBySearches(std::span<Check const> cuts, U32 group, std::vector<U32>& changed);
  bool partInTurn(std::span<Check const> cuts, U32 group, std::vector<U32>& changed);
  std::optional<std::pair<PtrInterface const*, PtrInterface const*>> waysAround(Leaving& leaving,
                                                                                std::span<Check const> cuts, U32 group);
  /// Of `waysMeet`: two members that stay, a way through what leaves or the hub, the first not found to reach the
  /// second, with what the search found; `from` null where each way in was found to reach each way out.
  struct Stuck {
    PtrInterface const* from = nullptr;
    PtrInterface const* to = nullptr;
    Reach found = Reach::yes;
  };
  Stuck waysMeet(std::span<PtrInterface const* const> into, std::span<PtrInterface const* const> outOf,
                 PtrInterface const& hub, U32 group, Leaving& leaving, std::vector<PtrInterface const*>& reaching);
  void partLeaving(Leaving& leaving, U32 group, std::vector<U32>& changed);
  bool walkFrom(std::span<PtrInterface const* const> holders, std::span<Check const> cuts, U32 group,
                std::vector<U32>& changed);
  std::optional<bool> walkToWhatItLetGoOf(PtrInterface const& holder, std::span<Check const> cuts, U32 group,
                                          U64& budget, Graph& graph,
                                          std::vector<std::pair<U32, PtrInterface const*>>& outward);
  bool restStaysWithoutPart(Graph& graph, std::span<Check const> cuts, U32 group);
  PtrInterface const* onlyLetGoOf(PtrInterface const& holder, std::span<Check const> cuts, U32 group);
  bool partOffUnreaching(PtrInterface const& lost, U32 group, U64& budget, std::vector<U32>& changed);
  bool part(PtrInterface const& holder, std::vector<PtrInterface const*> const& olds, U32 group,
            std::vector<U32>& changed, U64* stepsLeft = nullptr);
  bool walkPastPart(PtrInterface const& holder, PtrInterface const& member, U32 group, Leaving& leaving,
                    std::vector<PtrInterface const*>& entered, std::vector<PtrInterface const*> const& toReach,
                    std::vector<U32>& changed);
  Reach searchInStep(PtrInterface const& holder, PtrInterface const& target, U32 group, Leaving& leaving,
                     Begun const* begun, std::vector<PtrInterface const*>& reaching, U64& budget);
  /// The search forward from a holder that `part` runs beside its searches back: what it found, in the order found,
  /// the member whose storage it visits and how many entries of that it has visited, and what it and the searches back
  /// have spent, each apart: its own steps, taken between theirs, are none of theirs.
  struct Forward {
    explicit Forward(PtrInterface const& holder) : holder(&holder) {}
    PtrInterface const* holder;
    std::vector<PtrInterface const*> order;
    AddressTable<Nothing> found;
    std::size_t at = 0;
    U64 done = 0, spent = 0, backSpent = 0;
  };
  bool stepForward(Forward& forward, U32 group, Leaving& leaving);
  void leaveAllBut(Forward& forward, U32 group, Leaving& leaving);
  std::optional<PtrInterface const*> reachesEachOrLeaves(PtrInterface const& from,
                                                         std::vector<PtrInterface const*>& entries,
                                                         AddressTable<Nothing>& listed, U32 group, Leaving& leaving,
                                                         U64 most);
  bool leavesForward(std::span<PtrInterface const* const> side, std::span<PtrInterface const* const> back,
                     PtrInterface const* first, U32 group, Leaving& leaving,
                     std::vector<PtrInterface const*> const& toReach, U64* stepsLeft = nullptr);
  bool partApart(PtrInterface const& member, U32 group, Leaving& leaving, std::vector<PtrInterface const*> const& apart,
                 std::vector<PtrInterface const*> const& toReach, std::vector<U32>& changed);
  bool waysMeetAround(std::vector<PtrInterface const*> const& apart, PtrInterface const& member,
                      PtrInterface const& other, std::vector<PtrInterface const*> const& toReach, U32 group,
                      Leaving& leaving);
  Stuck leavesAhead(PtrInterface const& holder, PtrInterface const& member, U32 group, Leaving& leaving,
                    std::vector<PtrInterface const*> const& reaching, std::vector<PtrInterface const*> const& toReach,
                    AddressTable<Nothing>& reached, std::vector<PtrInterface const*>& back);
  bool heldOnlyAmong(std::vector<PtrInterface const*> const& objects, AddressTable<Nothing>& around);
  void partOffLeaving(Leaving& leaving, U32 group, std::vector<PtrInterface const*>& entered, std::size_t letGoFrom,
                      std::vector<U32>& changed);
  template <class Stays>
  void partOff(Graph& graph, std::vector<std::pair<U32, PtrInterface const*>> const& outward, U32 group,
               std::span<PtrInterface const* const> entered, Stays const& stays, std::vector<U32>& changed);

  // Writes between groups, the joins that they make, and bundles (Joins.cpp).
  void holds(PtrInterface const& holder, PtrInterface const& now, U32 group);
  void joinWhereReachedBack(U32 group, U32 into);
  void holds(PtrInterface const& holder, PtrInterface const& now) { holds(holder, now, node(holder).group); }
  U32 newBundle(std::vector<U32> groups);
  void bundleWith(U32 group, U32 into);
  std::vector<U32> unbundle(U32 bundle);
  template <class Sought>
  Way searchWays(Sought const& sought, U32 reachingTo = noGroup, bool onlyThrough = false);
  Way wayTo(U32 from, U32 to, std::vector<U32>& through, U32 reachingTo = noGroup, bool onlyThrough = false);
  Way throughWays(std::vector<U32>& through);
  bool unite(std::vector<U32> const& joining);
  void merge(std::vector<U32> const& joining);
  void adopt(PtrInterface const& holder, PtrInterface const& record);
  template <class Visit>
  void forEachBetween(U32 group, std::vector<U32> const& groups, Visit const& visit);
  std::pair<std::vector<U32>, U32> componentsByGraph(std::vector<U32> const& groups);
  std::pair<std::vector<U32>, U32> componentsOf(std::vector<U32> const& groups);
  std::optional<std::pair<std::uintptr_t, U32>> bundleHeldFrom(std::vector<U32> const& groups);
  bool reachesInBundle(U32 from, U32 to, std::size_t& steps);
  bool staysBundled(U32 bundle);
  bool reachedFromBeyond(U32 bundle);
  void checkBundles(std::vector<U32>& changed);
  void rebundle(std::vector<U32> groups, std::vector<U32>& changed);

  // The turn (Look.cpp).
  void look();
  static bool take(PtrInterface const& object, std::vector<Reference>& taken);
  void endDue(std::vector<Reference>& ending, std::vector<U32>& counts, std::vector<U32>& changed);
  void regroup(std::vector<Reference>& live, std::vector<Reference>& ending, std::vector<U32>& counts,
               std::vector<U32>& changed);
  std::optional<U32> enter(Walk& walk, PtrInterface const& object);
  void dissolve(Walk& walk, U32 group);
  bool reachesNoFurther(U32 bundle, std::vector<std::optional<bool>>& known);
  void walkLoose(Walk& walk);
  void groupWalked(Walk& walk, std::vector<bool> const& isLive, std::vector<Reference>& live,
                   std::vector<Reference>& ending, std::vector<U32>& counts, std::vector<U32>& changed);
  std::size_t keepLive(std::span<Reference> batch);
  void end(std::vector<Reference>& ending, std::vector<U32> const& counts);
  static void report(U32 copies);

  // The checks of the invariants (Checks.cpp), and the faults that a test puts in on purpose (Faults.cpp).
  void lastInGroup(PtrInterface const& object);
  bool mayHaveParted(U32 group);
  bool groupsAreWhole();
  bool isOneComponent(U32 group);
  void checkGroups(std::vector<U32> const& groups);

  std::thread::id loopThread_;
  std::atomic<Waker*> waker_ = nullptr;
  std::mutex mutex_;
  /// The objects to group when the loop next turns, which a leak checker sees as held until then.
  AddressTable<Nothing, false> noted_;
  AddressTable<Node> nodes_;
  std::vector<Group> groups_;
  std::vector<U32> freeGroups_;
  /// A group that is due, with one of its members, through which a leak checker sees the group as held until the loop
  /// turns: it is one component.
  struct Due {
    U32 group;
    PtrInterface const* member;
  };
  std::vector<Due> due_;
  std::vector<U32> dirty_;
  std::vector<Bundle> bundles_;
  std::vector<U32> freeBundles_;
  /// Bundles that the next turn checks, with some that it need not.
  std::vector<U32> bundlesQueued_;
  /// What the storage of a member let go of within its group, to check when the loop turns: hidden addresses.
  struct Cut {
    /// As `holder`: the holder of a cut handed on has ended. No hidden address is 0, as no object lies at the last
    /// byte of memory.
    static constexpr std::uintptr_t ended = 0;
    /// As `target`, of the cut itself: its target, or its holder, has ended since, and the cut is handed on, the
    /// target's cuts to what it held and the holder's to those that cut it, so that the check passes over it. It lies
    /// in another field than `ended`, and so may be the same number.
    static constexpr std::uintptr_t gone = 0;
    std::uintptr_t holder;
    std::uintptr_t target;
    /// The places, counted from 1, of the cut before it by the same holder and of the one before it of the same
    /// target, or 0.
    U32 nextOfHolder;
    U32 nextOfTarget;
  };
  /// The places, counted from 1, of the last cut by an object and of the last cut of it, or 0.
  struct CutsOf {
    U32 ofHolder = 0;
    U32 ofTarget = 0;
  };
  std::vector<Cut> cuts_;
  /// The lists of the searches and checks, each of which a write or a turn makes a few times, kept with their room
  /// from one to the next; none of them calls another that uses the same list while it still needs it.
  struct Scratch {
    /// Of `reaches`, and the last two of `searchInStep` too, which goes on from where the search forward of `reaches`
    /// stopped.
    AddressTable<Nothing> found;
    AddressTable<Nothing> seen;
    std::vector<PtrInterface const*> ahead;
    /// Of `searchWays`, `wayTo`, `throughWays` and `reachedFromBeyond`.
    std::vector<U32> groups;
    std::vector<std::pair<std::size_t, std::size_t>> ways;
    std::vector<bool> reachingGroups;
    /// The groups that a write joins.
    std::vector<U32> joining;
    /// Of `checkCuts`.
    std::vector<Check> checks;
    /// The cuts of the group that a turn judges, as their holders hand them on.
    std::vector<Check> groupCuts;
    /// Of `checkCuts`, what a group's cuts name, each as a holder, a target or both; then, once `checkCuts` has read
    /// it, of `judgeByTarget`, each target's first cut.
    AddressTable<U32> listed;
    /// Of `checkCuts`: the holders and the targets of a group's cuts, each once, in the order of the cuts.
    std::vector<PtrInterface const*> holders;
    std::vector<PtrInterface const*> olds;
    /// Of `part`: what is left to reach of what the holder let go of, and what its searches gathered.
    std::vector<PtrInterface const*> toReach;
    std::vector<PtrInterface const*> reaching;
    /// Of `bundleHeldFrom`: what the groups name of each other, and for each group, how many of its members held from
    /// outside it may be held from outside them all.
    std::vector<PtrInterface const*> fromOthers;
    std::vector<U32> heldOf;
    /// Of `reachesInBundle`: the groups that a search found.
    std::vector<U32> bundleFound;
    /// Of `cut`: what a member that leaves alone holds beyond itself.
    std::vector<PtrInterface const*> exits;
    /// Of `ended`: the holders that cut a member that ends.
    AddressTable<Nothing> endedCutBy;
    /// Of `partOff`: for each member that leaves, the one other member that holds it alone, where one does; the
    /// members that a path of such holders has come to already; and the path that it walks up at the time.
    std::vector<std::pair<PtrInterface const*, U32>> heldOnlyBy;
    std::vector<bool> remembers;
    std::vector<U32> path;

    /// Once a turn is over, the room that a large turn made its lists take goes; each use empties its list first, but
    /// for `heldOf`, whose every entry each use sets first. The tables of `reaches` hold no more than its few steps,
    /// but for `seen`, which the searches in step go on to fill.
    void trim() {
      auto const giveBackLarge = [](auto&... lists) { ((lists.clear(), giveBackIfLarge(lists)), ...); };
      giveBackLarge(ahead, groups, ways, reachingGroups, joining, checks, groupCuts, holders, olds, toReach, reaching,
                    fromOthers, heldOf, exits, bundleFound, heldOnlyBy, remembers, path);
      seen.giveBackIfLarge();
      listed.giveBackIfLarge();
      endedCutBy.giveBackIfLarge();
    }
  } scratch_;
  /// The holders and the targets of `cuts_`, or addresses where one lay, each with the lists of its cuts.
  AddressTable<CutsOf> cutting_;
  /// While `partInTurn` judges a group's cuts one holder at a time, those that it has not judged yet.
  Unjudged* unjudged_ = nullptr;
  /// The groups that this turn has marked `counted`, whose marks go once it is over.
  std::vector<U32> counted_;
  /// Something is noted, due, dirty, cut or queued, or room may be given back: the loop should turn, which `change`
  /// asks of it, through the pipe of `Waker` from another thread.
  bool wake_ = false;
  CollectorWork work_;
  bool looking_ = false;
  bool lookAgain_ = false;
  DeferredCall turn_{[this] { look(); }};
};

} // namespace Kiv::NboAttrLog::Collection

#pragma GCC visibility pop
