// Switching a reactor's notifiees on and off with it.
#include <Kiv/object/Reactor.h>
#include <Kiv/object/Tables.h>

namespace Kiv {

namespace {

// Constant-initialised, so static initialisers elsewhere can use it in any order. `base` holds the
// function rather than its result, so nothing is looked up for the base type at that point.
constinit TypeSpec const activitySpec{
    .name = "Kiv::ActivityConfig",
    .kind = TypeKind::object,
    .size = sizeof(ActivityConfig),
    .ops = &valueOps<Reference>,
    .record = &recordSlot<ActivityConfig>,
    .base = PtrInterface::_fwkType,
};

constexpr Parameter activeParameter[] = {{"hasNotificationActiveIs", "bool", typeOf<bool>}};
constexpr Parameter zombieParameter[] = {{"on", "bool", typeOf<bool>}};

// Describes a setter as a readable procedure whose `get` performs the call.
constexpr AttrSpec frameworkSwitch(char const* name, std::span<Parameter const> parameters, Operation call) {
  return {.name = name,
          .id = 0,
          .owner = &PtrInterface::kivSpec,
          .shape = Shape::procedure,
          .traits = Trait::readable | Trait::local,
          .introspection = KivAttr::procedure,
          .type = typeOf<VoidPtr>,
          .parameters = parameters,
          .get = call};
}

} // namespace

KivType const* ActivityConfig::_fwkType() { return KivType::of(activitySpec); }

// Reads as null for every reactor, because the getter returns `nullptr` whatever its state.
constinit KivAttr const KivReactor::KivAttrs::kivFwkActivity{{
    .name = "kivFwkActivity",
    .id = 0,
    .owner = &kivSpec,
    .traits = Trait::readable | Trait::reference | Trait::local,
    .type = ActivityConfig::_fwkType,
    .get = operation([](KivReactor& self) { return self.kivFwkActivity(); }),
}};

// The call is virtual, so a derived reactor's override runs when the switch is made through the
// attribute too.
constinit KivAttr const KivReactor::KivAttrs::hasNotificationActiveIs{
    frameworkSwitch("hasNotificationActiveIs", activeParameter,
                    operation([](KivReactor& self, bool active) { self.hasNotificationActiveIs(active); }))};

constinit KivAttr const KivReactor::KivAttrs::kivDoZombieReactors{
    frameworkSwitch("kivDoZombieReactors", zombieParameter,
                    operation([](KivReactor& self, bool zombie) { self.kivDoZombieReactors(zombie); }))};

void KivReactor::hasNotificationActiveIs(bool active) {
  if (active == hasNotificationActive()) return;
  // The flag is stored before the notifiees are told, so a nested call with the same value stops
  // at the test above.
  PtrInterface::hasNotificationActiveIs(active);
  for (WatchBase const* watch : kivWatches_) {
    // A watch stays listed from its construction to its destruction, but has a watcher only while
    // it has a target. With three watches, one of them dropped, two notifiees are switched.
    if (watch->watcher_) watch->watcher_->hasNotificationActiveIs(active);
  }
}

// `Watch::targetIs` hands the reactor's mark to the watcher it makes or retargets, so one that
// comes after this call gets the same state.
void KivReactor::kivDoZombieReactors(bool zombie) {
  if (zombie == kivMarkedForDeletion()) return;
  for (WatchBase const* watch : kivWatches_) {
    if (watch->watcher_) watch->watcher_->kivDoZombieReactors(zombie);
  }
  // Set last: while the notifiees are being told, the reactor's own mark still reads the old
  // value.
  kivMarkedForDeletionIs(zombie);
}

} // namespace Kiv
