// The attributes of an orchard that name an entity, one of each kind.
#pragma once

#include <tests/Kiv/log/Orchard.h>

namespace Support {

/// One attribute of each kind that can name an entity.
struct Naming {
  char const* what;
  // The functions are plain pointers, so the lambdas that fill them capture nothing: what `make`
  // leaves behind for `named` and `unmake` to find is in the namer alone.
  void (*make)(Orchards::Orchard& namer, Kiv::Entity::Ptr const& named);
  /// What the attribute names, if anything.
  Kiv::Entity::Ptr (*named)(Orchards::Orchard const& namer);
  /// Lets go of what `make` named, `named`.
  void (*unmake)(Orchards::Orchard& namer, Kiv::Entity::Ptr const& named);
};

// Each kind uses a fixed place: slot 2, or the tree "t0", which `make` asks for by `treeIs` and
// `unmake` leaves standing when it deletes the picker's entry.
inline Naming const namings[] = {
    {"a reference", [](Orchards::Orchard& namer, Kiv::Entity::Ptr const& named) { namer.keeperIs(named); },
     [](Orchards::Orchard const& namer) { return namer.keeper(); },
     [](Orchards::Orchard& namer, Kiv::Entity::Ptr const&) { namer.keeperIs(nullptr); }},
    {"a slot of an array", [](Orchards::Orchard& namer, Kiv::Entity::Ptr const& named) { namer.slotIs(2, named); },
     [](Orchards::Orchard const& namer) { return namer.slot(2); },
     [](Orchards::Orchard& namer, Kiv::Entity::Ptr const&) { namer.slotIs(2, nullptr); }},
    {"an append to a queue", [](Orchards::Orchard& namer, Kiv::Entity::Ptr const& named) { namer.rowEnq(named); },
     [](Orchards::Orchard const& namer) {
       // Reads the front of the queue, while `make` appends: in a row that already held x, this
       // gives x and not what was appended, and `unmake` dequeues x too. So the row must be empty
       // before `make`.
       auto const entry = namer.rowIterator();
       return entry ? entry.value() : nullptr;
     },
     [](Orchards::Orchard& namer, Kiv::Entity::Ptr const&) { namer.rowDeq(); }},
    {"an entry whose value names it",
     [](Orchards::Orchard& namer, Kiv::Entity::Ptr const& named) { namer.pickerIs(namer.treeIs("t0"), named); },
     [](Orchards::Orchard const& namer) { return namer.tree("t0") ? namer.picker(namer.tree("t0")) : nullptr; },
     [](Orchards::Orchard& namer, Kiv::Entity::Ptr const&) { namer.pickerDel(namer.tree("t0")); }},
    {"an entry keyed by it", [](Orchards::Orchard& namer, Kiv::Entity::Ptr const& named) { namer.tagIs(named, 5); },
     [](Orchards::Orchard const& namer) {
       // The entity is the key itself, so it is found by iterating; with several tags, the first
       // one reached answers.
       auto const entry = namer.tagIterator();
       return entry ? entry.key() : nullptr;
     },
     [](Orchards::Orchard& namer, Kiv::Entity::Ptr const& named) { namer.tagDel(named); }},
};

} // namespace Support
