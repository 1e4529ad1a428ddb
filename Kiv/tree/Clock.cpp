// A timer for each notifiee of a clock.
#include <Kiv/tree/Clock.h>

namespace Kiv {

Seconds Clock::time() const { return now(); }

void Clock::NotifieeConst::timeMinIs(Seconds time) {
  timeMin_ = time;
  asked_ = true;
  arm();
}

void Clock::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
  Entity::NotifieeConst::isRegisteredNotifieeIs(registered);
  arm();
}

void Clock::NotifieeConst::notifierIs(PtrInterface::PtrConst const& notifier) {
  Entity::NotifieeConst::notifierIs(notifier);
  arm();
}

void Clock::NotifieeConst::arm() const {
  if (asked_) timer_.timeIs(timeMin_);
}

void Clock::NotifieeConst::wake() {
  if (!isRegisteredNotifiee() || !kivRawNotifier()) return;
  asked_ = false;
  PtrInterface::PtrConst const alive = this;
  try {
    onTime();
  } catch (...) {
    onNotificationException(Clock::KivAttrs::time.id());
  }
}

} // namespace Kiv
