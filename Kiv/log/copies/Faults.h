// Faults that a test puts into the copies' collector on purpose, each of which breaks one rule of its invariants, so
// that the test sees the rule's check fire, and the guard under which a test writes unheard, which breaks the rule
// that the groups are whole. Not installed, as nothing of this folder is: Faults.cpp and the tests include it.
#pragma once

#include <Kiv/object/PtrInterface.h>

#include <string>

namespace Kiv::NboAttrLog {

/// Each breaks one rule, whose check the test of the faults pairs it with by the check's message, and no rule that a
/// check before it guards: they come in the order of the checks.
enum class CopiesFault : U32 {
  notedUnmarked,
  memberMisplaced,
  memberUnmarked,
  groupedInNoGroup,
  recordInNoGroup,
  notedNotListed,
  memberMayHoldUnflagged,
  heldCountWrong,
  notOneComponent,
  exitCountWrong,
  exitNotHeld,
  exitLeadsNowhere,
  exitNamedTwice,
  unheldNotDue,
  remembersWithOthers,
  bundleDoesNotNameGroup,
  innerWrong,
  holderWrong,
  holderUnlisted,
  heldMarkWrong,
  nodeMisplaced,
  freeGroupInUse,
  freeBundleInUse,
  bundleNotQueued,
  bundleOfOne,
  bundleUnheld,
  bundleHeldFromElsewhere,
  bundleHeldFromMiscounted,
  bundleNotOneComponent,
  dueNotListed,
  dirtyNotListed,
  cutHolderElsewhere,
};

/// While one lives, the collector hears of nothing that this thread does to copies: what it writes meanwhile breaks the
/// collector's rules on purpose, and what it undoes meanwhile mends them.
class CopiesUnheard {
public:
  CopiesUnheard();
  ~CopiesUnheard();
  CopiesUnheard(CopiesUnheard const&) = delete;
  CopiesUnheard& operator=(CopiesUnheard const&) = delete;
};

/// Breaks a rule at the group of `member`, which must hold a record and be held from outside by one of its members
/// only, beside the group of `other`, which holds nothing of it, and `outsider`, which is in no group; checks every
/// invariant; mends what it broke; and gives what the check raised, or nothing. Only where threads do not share counts.
std::string checkCopiesWith(CopiesFault fault, PtrInterface const& member, PtrInterface const& other,
                            PtrInterface const& outsider);

} // namespace Kiv::NboAttrLog
