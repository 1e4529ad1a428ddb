// How the collector reads storage: what it visits and counts of an object's storage, whether an object is held from
// outside its group, and the marks of what the collector does on its own thread, which it does not hear of. Only the
// collector of copies includes it, and through Graph.h, a test of the graph.
#pragma once

#include <Kiv/log/copies/Tables.h>

#include <type_traits>
#include <utility>

#pragma GCC visibility push(hidden)

namespace Kiv::NboAttrLog::Collection {

using Mark = PtrInterface::KivWatchMark;

#ifdef KIV_CHECK_INVARIANTS
inline constexpr bool checking = true;
#else
inline constexpr bool checking = false;
#endif

/// What the collector does on this thread that changes nothing that it must hear of: it walks, under its lock, which
/// may take and drop references.
struct Unseen {
  bool collecting = false;
  /// Storage is visited or counted, which takes and lets go of no reference: else the collector, which visits and
  /// counts under its lock, would change what it visits, or wait for itself. The sanitized build checks it.
  bool visiting = false;
};
inline constinit thread_local Unseen unseen [[gnu::tls_model("initial-exec")]];

/// Marks what this thread does as the collector's own while it lives, also where a check raises.
class Collecting {
public:
  Collecting() { unseen.collecting = true; }
  ~Collecting() { unseen.collecting = false; }
  Collecting(Collecting const&) = delete;
  Collecting& operator=(Collecting const&) = delete;
};

/// Whether this process keeps the object by its own nondestructing flag, or its end is put off: either holds it as a
/// reference would.
inline bool keptOrPutOff(PtrInterface const& object) { return object.kivIsKept() || object.kivEndsLater(); }

/// Whether more holds the object than `inside` references, or as a reference would.
inline bool heldFromOutside(PtrInterface const& object, U32 inside) {
  return object.references() > inside || keptOrPutOff(object);
}

/// Gives `visit` each object that the storage of `holder` holds itself: of a copy, not what its records hold, which
/// are holders of their own. A visit that gives a truth value ends the visit of the storage where it gives false, and
/// so a search pays for no more of a large collection than its steps. Gives how many entries the visit of its storage
/// handed on, those of its records included, which is what the visit cost.
template <class Visit>
U64 forEachHeld(PtrInterface const& holder, Visit const& visit) {
  struct Sink final : HeldSink {
    PtrInterface const& holder;
    Visit const& visit;
    U64 entries = 0;
    Sink(PtrInterface const& holder, Visit const& visit) : holder(holder), visit(visit) {}
    void held(PtrInterface const* by, PtrInterface const* target) override {
      if (enough()) return;
      ++entries;
      if (by != &holder || !target) return;
      // What the collector does with it is its own.
      if constexpr (checking) unseen.visiting = false;
      if constexpr (std::is_same_v<decltype(visit(*target)), bool>) {
        if (!visit(*target)) enoughIs(true);
      } else {
        visit(*target);
      }
      if constexpr (checking) unseen.visiting = true;
    }
  } sink(holder, visit);
  if constexpr (!checking) {
    holder.kivVisitHeld(sink);
    return sink.entries;
  }
  bool const visiting = std::exchange(unseen.visiting, true);
  holder.kivVisitHeld(sink);
  unseen.visiting = visiting;
  return sink.entries;
}

/// How many references to `target` the storage of `holder` holds, counted as a visit is made: taking and letting go of
/// no reference, which the sanitized build checks.
inline U32 countHeldIn(PtrInterface const& holder, PtrInterface const& target) {
  if constexpr (!checking) return holder.kivCountHeld(target);
  bool const visiting = std::exchange(unseen.visiting, true);
  U32 const count = holder.kivCountHeld(target);
  unseen.visiting = visiting;
  return count;
}

} // namespace Kiv::NboAttrLog::Collection

#pragma GCC visibility pop
