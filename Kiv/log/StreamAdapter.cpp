// The state that an adapter has whatever its entity holds.
#include <Kiv/log/StreamAdapter.h>

namespace Kiv {

StreamAdapter::StreamAdapter(Kiv_BitSet flags, Entity& entity, EntityId id, NboAttrLog::Out& out,
                             PtrInterface* msgChannel)
    : flags_(Kiv_BitSet::streaming | Kiv_BitSet::flowOutMode), schema_(NboAttrLog::Schema::of(*entity.fwkType())),
      id_(id), out_(&out), msgChannel_(msgChannel) {
  notificationFlagsIs(flags);
  // `entity()` reads the notifier, so it has nothing to refer to before this call; the weak or
  // strong choice is already made by then.
  NotifieeConst::notifierIs(&entity);
}

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(U32 number) {
  // The modes run from 0 to `resynchronizing`, so 2 passes and 3 throws; a mode added after it
  // must move this bound.
  if (number > resynchronizing) throwRangeException("SyncMode");
  return SyncMode{number};
}

void StreamAdapter::notificationFlagsIs(Kiv_BitSet flags) {
  flags_.notificationFlagsIs(flags);
  // Reads `flags_`, not the argument, so it must follow the update.
  isWeakReferenceIs(is(Kiv_BitSet::weak));
}

// Needs the adapter still on its output, since `out_` is null afterwards and the message names its
// peer.
void StreamAdapter::doThrowReadOnly(KivAttr const& attr) const {
  throw ReadOnlyException("attribute " + String8(attr.name()) + " of " + entity().fullName() +
                          " is mounted read-only from " + out_->peerName());
}

} // namespace Kiv
