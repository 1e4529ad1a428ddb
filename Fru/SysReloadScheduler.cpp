// Carrying out a scheduled reload: first the peer's, if it is asked for, then our own.
#include <Fru/SysReloadScheduler.h>
#include <Kiv/system/Log.h>
#include <Kiv/system/Trace.h>
#include <Platform/Cell.h>

#include <cstdlib>
#include <ctime>

KIV_TRACE_FACILITY("SystemReload");

namespace System::Reload {

namespace {

constexpr S32 secondsForPeer = 60;

/// The seconds that the peer was given when it was asked to power off; 0 while nobody waits for it.
/// All reactors of the process share it.
S32 peerWait = 0;

constinit Kiv::LogHandle
    reloadFailed("SYS_SCHEDULED_RELOAD_FAILED", Kiv::logError, "Reload scheduled to occur at %s failed%s",
                 "An error occurred while trying to restart the system. Scheduled reload may not function properly",
                 Kiv::ContactSupport, 0.0, 1.0, false);

/// Neither infinity nor NaN ever is.
bool isDue(Status const& status) { return status.reloadTime() <= Kiv::now(); }

/// The two supervisors are the cells 1 and 2.
Kiv::String8 peerName() { return Kiv::format("Supervisor%d", static_cast<U16>(3 - Cell::cellId())); }

/// Empty if the locale's text is too long.
Kiv::String8 localTimeText() {
  std::time_t const time = std::time(nullptr);
  std::tm const* fields = std::localtime(&time);
  char text[40];
  return {text, fields ? std::strftime(text, sizeof text, "%c", fields) : 0};
}

Kiv::String8 command(char const* variable, char const* fallback) {
  char const* value = std::getenv(variable);
  return value ? value : fallback;
}

/// False if the restart command failed.
bool restart() {
  auto const shutdown = command("SHUTDOWN_CMD", "sudo shutdown -r now ");
  auto const watchdog = command("WATCHDOGKILL_CMD", "sudo watchdog -k ");
  // NOLINTBEGIN(cert-env33-c): they are shell commands
  if (std::system(shutdown.c_str()) != 0) return false;
  [[maybe_unused]] int const ignored = std::system(watchdog.c_str());
  // NOLINTEND(cert-env33-c)
  return true;
}

bool coversPeer(ReloadReactor const& reactor) {
  auto const redundancy = reactor.kelmoRedSupStatus();
  bool const alone = redundancy && redundancy->peerState() == Redundancy::notInserted;
  return reactor.status()->all() && Cell::cellType() == "supervisor" && !alone;
}

/// A peer that we could not see going off, or could not wait for, would stay off.
bool canReloadPeer(ReloadReactor const& reactor) {
  return reactor.powerFuse() && reactor.kelmoRedSupStatus() && reactor.clock();
}

/// Takes back the request to keep the peer off, if there is one.
void letPeerOn(ReloadReactor const& reactor) {
  if (auto const fuse = reactor.powerFuse()) fuse->powerOffRequestedDel(peerName());
}

bool isPeerBack(ReloadReactor const& reactor) {
  auto const redundancy = reactor.kelmoRedSupStatus();
  return redundancy && redundancy->peerState() != Redundancy::poweredOff &&
         redundancy->peerState() != Redundancy::unknown;
}

void arm(Kiv::Clock::NotifieeConst& alarm, Kiv::Seconds time, char const* handler) {
  alarm.timeMinIs(time);
  KIV_TRACE_AS(handler, 7, "Time before reload( in sec )" << alarm.timeMin() - Kiv::now());
}

} // namespace

void ReloadReactor::handleInitialized() {
  KIV_TRACE(8, "handleInitialization enter");
  Kiv::Seconds const time = Kiv::required(status(), "the reload reactor's status")->reloadTime();
  arm(*Kiv::required(clock_.watcher(), "the reload reactor's clock"), time, __func__);
  initializedIs(true);
  KIV_TRACE(8, "handleInitialization exit");
}

void ReloadReactor::handleReload() {
  KIV_TRACE(8, "handleReload enter");
  if (!initialized()) {
    KIV_TRACE(8, "handleReload exit: uninitialized");
    return;
  }
  auto const wanted = Kiv::required(config(), "the reload reactor's config");
  status()->allIs(wanted->all());
  status()->reasonIs(wanted->reason());
  status()->reloadTimeIs(wanted->reloadTime());
  if (auto const alarm = clock_.watcher()) arm(*alarm, wanted->reloadTime(), __func__);

  // The reload that switched the peer off is over. This comes last, since the peer's answer may come at once.
  if (std::exchange(peerWait, 0) != 0) letPeerOn(*this);
  KIV_TRACE(8, "handleReload exit");
}

void ReloadReactor::handleClock() {
  auto const timeText = localTimeText();
  KIV_TRACE(8, "handleClock enter");
  if (!initialized() || !isDue(*status())) {
    KIV_TRACE(8, "handleClock exit: uninitialized");
    return;
  }

  if (coversPeer(*this)) {
    if (peerWait == 0 && canReloadPeer(*this)) {
      auto const alarm = clock_.watcher();
      peerWait = secondsForPeer;
      KIV_TRACE(0, "Power off peer supervisor");
      powerFuse()->powerOffRequestedIs(peerName(), "user configuration");
      KIV_TRACE(8, "Waiting for peer to reload ");
      // An observer of the fuse may have ended the wait already.
      if (peerWait != 0) alarm->timeMinIs(Kiv::now() + peerWait);
      KIV_TRACE(8, __PRETTY_FUNCTION__ << " exit2");
      return;
    }
    if (peerWait == 0 || !isPeerBack(*this)) {
      KIV_TRACE(0, "Failed to reload peer supervisor ");
      Kiv::log(reloadFailed, timeText, " to reload peer supervisor");
    }
  }

  bool const peerWasAsked = std::exchange(peerWait, 0) != 0;
  status()->reloadTimeIs(Kiv::infinity);
  if (!restart()) {
    Kiv::log(reloadFailed, timeText, "");
    // Since this system goes on running, a peer that is still held off would stay off.
    if (peerWasAsked) letPeerOn(*this);
    KIV_TRACE(8, "handleClock exit: reload failed");
    return;
  }
  KIV_TRACE(8, "handleClock exit");
}

void ReloadReactor::handlePeerState() {
  KIV_TRACE(8, __PRETTY_FUNCTION__ << " enter");
  if (!initialized() || !status()->all() || !isDue(*status()) || !powerFuse() || !kelmoRedSupStatus()) return;

  auto const state = kelmoRedSupStatus()->peerState();
  bool const heldOff = !powerFuse()->powerOffRequested(peerName()).empty();
  if (heldOff && state == Redundancy::poweredOff) {
    KIV_TRACE(0, "Power on other supervisor");
    powerFuse()->powerOffRequestedDel(peerName());
  } else if (!heldOff && (state == Redundancy::inserted || state == Redundancy::running)) {
    KIV_TRACE(0, "Other supervisor has been powered on");
    handleClock();
  }
}

} // namespace System::Reload
