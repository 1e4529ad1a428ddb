// A timer for each notifiee of a clock.
#include <Kiv/tree/Clock.h>

namespace Kiv {

Seconds Clock::time() const { return now(); }

void Clock::NotifieeConst::timeMinIs(Seconds time) {
  kivTimeMin_ = time;
  kivAsked_ = true;
  kivArm();
}

void Clock::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  Entity::NotifieeConst::isRegisteredNotifieeIs(registered);
  kivArm();
}

void Clock::NotifieeConst::notifierIs(PtrInterface::PtrConst const& notifier) {
  Entity::NotifieeConst::notifierIs(notifier);
  kivArm();
}

void Clock::NotifieeConst::kivArm() const {
  if (kivAsked_) kivTimer_.timeIs(kivTimeMin_);
}

void Clock::NotifieeConst::kivWake() {
  // Returning before `kivAsked_` is cleared keeps the request, so a later registration or change
  // of notifier arms the timer again.
  if (!isRegisteredNotifiee() || !kivRawNotifier()) return;
  // Cleared before `onTime`, which may call `timeMinIs` for its next wake; clearing afterwards
  // would wipe out that request.
  kivAsked_ = false;
  // `onTime` may drop the last other reference, and the handler below still needs this object.
  PtrInterface::PtrConst const alive = this;
  try {
    onTime();
  } catch (...) {
    onNotificationException(Clock::KivAttrs::time.id());
  }
}

} // namespace Kiv
