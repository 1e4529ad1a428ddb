// The reload reactor, on time that moves by hand, and once on the real event loop with another process. Its commands
// only write to a pipe.
#include <Fru/SysReloadScheduler.h>
#include <Kiv/Kiv.h>
#include <Platform/Cell.h>
#include <tests/support/Capture.h>
#include <tests/support/Mirror.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>

#include <gmock/gmock.h>

#include <fcntl.h>

using namespace System::Reload;
using Kiv::infinity;
using Kiv::Seconds;
using Redundancy::PeerState;
using testing::ElementsAre;

namespace {

// Read by the strftime below, and put back by each new Switch so that one story does not affect
// the next.
bool strftimeFails = false;

} // namespace

// Takes the place of the C library's, which leaves the buffer undefined when the text does not fit.
extern "C" std::size_t strftime(char* text, std::size_t size, char const* format, std::tm const*) noexcept {
  // The whole buffer is filled with question marks first, so code that used the text in spite of a
  // result of 0 would put them into the log message.
  std::fill_n(text, size, '?');
  // The result is the format in angle brackets, so "%c" gives "<%c>" and the expected messages
  // depend on neither the time zone nor the locale.
  return strftimeFails ? 0 : std::snprintf(text, size, "<%s>", format);
}

namespace {

/// The restart and watchdog commands, which only write their words to a pipe.
struct Commands {
  Commands() {
    int ends[2];
    // Without O_NONBLOCK, take() would hang when no command has run. O_CLOEXEC is not given, so
    // the shells that run the commands inherit the write end.
    EXPECT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    in = Kiv::OwnedFd(ends[0]);
    out = Kiv::OwnedFd(ends[1]);
    exitWith(0);
  }

  // The variables are set anew each time, and a story may do so after the agent has started. The
  // result applies to both commands, but the stories show that after a failing shutdown the
  // watchdog command is not run.
  void exitWith(int result) const {
    for (auto const& [variable, word] : {std::pair("SHUTDOWN_CMD", "shutdown"), {"WATCHDOGKILL_CMD", "+watchdog"}}) {
      // The command reaches the pipe by the number of its write end. The plus sign in the second
      // word shows the order when both have run: "shutdown+watchdog".
      auto const command = Kiv::format("printf %s >/dev/fd/%d; exit %d", word, out.get(), result);
      ASSERT_EQ(::setenv(variable, command.c_str(), 1), 0);
    }
  }

  /// What they have written since the last call.
  std::string take() const {
    char words[100];
    auto const size = ::read(in.get(), words, sizeof words);
    // An empty pipe makes read return -1, which counts as no words.
    return size > 0 ? std::string(words, size) : "";
  }

  Kiv::OwnedFd in, out;
};

// It is well above zero, so a reload set 5 seconds before it is at 995, an ordinary time in the
// past. Events are noted relative to it.
constexpr Seconds start = 1000;

/// A supervisor, and what happened to it at which second.
struct Switch {
  Switch() {
    // Cell type and id are global, so they are set anew for each story. With cell 1 as this
    // supervisor the peer is Supervisor2; a story that sets the id to 2 sees Supervisor1.
    Cell::cellTypeIs("supervisor");
    Cell::cellIdIs(1);
    strftimeFails = false;
    redundancy->peerStateIs(Redundancy::inserted);
    fuseOwner->notifierIs(fuse);
  }

  // A story may call this again after changing a member, for example after removing the fuse. The
  // new reactor then takes the place of the old one.
  void startAgent() {
    reactor = reloadReactorFactory(config, status, fuse, redundancy, Kiv::make<Kiv::Clock>("clock"));
  }

  void schedule(Seconds at, bool all = false) const {
    // The order matters: the reactor takes over "all" when the reload time changes, so setting it
    // second would leave the former value in force.
    config->allIs(all);
    config->reloadTimeIs(start + at);
  }

  void peerIs(PeerState state) {
    redundancy->peerStateIs(state);
    // Collecting at once puts down what the change has caused under the present second.
    collect();
  }

  void waitUntil(Seconds at) {
    // advance(0) first runs what is already due without moving the time. Then it goes on second by
    // second and collects after each, so an event is noted at the second in which it happened. If
    // the given time has been reached, only the first step is done.
    for (time.advance(0), collect(); Kiv::now() < start + at; collect()) time.advance(1);
  }

  void note(Kiv::String8 const& event) { events += Kiv::format("[%g %s]", Kiv::now() - start, event.c_str()); }

  void collect() {
    // The words of the commands are noted before the log messages of the same second. The order
    // between brackets of one second thus says nothing about which of the two came first.
    if (auto const words = commands.take(); !words.empty()) note(words);
    // The exchange empties the log, so each message is noted once.
    for (std::string const& message : std::exchange(log.messages, {})) {
      std::string_view const head = "SYS_SCHEDULED_RELOAD_FAILED/3: Reload scheduled to occur at ";
      // Only the known beginning is cut off. A message of another kind is noted whole and makes
      // the comparison fail visibly.
      note(message.starts_with(head) ? message.substr(head.size()) : message);
    }
  }

  struct FuseOwner : Power::SoftwareFuse::NotifieeConst {
    explicit FuseOwner(Switch& owner) : owner(owner) {}
    void onPowerOffRequested(Kiv::String8 card) override {
      // This is called both when a request is made and when it is withdrawn, so the fuse has to be
      // asked which it was. The reason is present only while the request stands.
      bool const off = notifier()->powerOffRequestedHas(card);
      owner.note(card + (off ? " off" : " on"));
      EXPECT_EQ(notifier()->powerOffRequested(card), off ? "user configuration" : "");
      // The peer's answer arrives while the change to the fuse is still being reported, so the
      // reactor is told of the new peer state before it has finished its own step.
      if (answersAtOnce) owner.redundancy->peerStateIs(off ? Redundancy::poweredOff : Redundancy::running);
    }
    Switch& owner;
    bool answersAtOnce = false;
  };

  // Members are built in this order and destroyed in reverse, so the hand-moved time is in place
  // before any entity is made and until the last one is gone.
  Kiv::ManualTime time{start};
  LogCapture log;
  Commands commands;
  std::string events;
  Config::Ptr config = configFactory("config");
  Status::Ptr status = statusFactory("status");
  Power::SoftwareFuse::Ptr fuse = Kiv::make<Power::SoftwareFuse>("fuse");
  Redundancy::RedundancyStatus::Ptr redundancy = Kiv::make<Redundancy::RedundancyStatus>("redundancy");
  Kiv::Ptr<FuseOwner> fuseOwner = Kiv::make<FuseOwner>(*this);
  // As the last member it is destroyed first, while the entities it was given are still held here.
  ReloadReactor::Ptr reactor;
};

/// The agent is running when a story begins, and goes on for a while after it.
struct Story {
  char const* name;
  // A plain function pointer takes only lambdas without captures, so whatever a story needs has to
  // come from the Switch.
  void (*act)(Switch&);
  char const* events;
};

// On return it is second 20, ten seconds into the wait for the peer. What a story does next is
// therefore noted at 20.
void reloadAllAt10(Switch& s) {
  s.schedule(10, true);
  s.waitUntil(20);
}

// With "all", the peer is asked to switch off when the reload is due, and its return is awaited
// for up to 60 seconds: due at 10, the own restart comes at 70 at the latest. The request is
// withdrawn as soon as the peer reports that it is off. If the wait runs out, the failure is
// logged when the peer is then off or unknown, but not when it is running.
Story const stories[] = {
    {"OwnRestart", [](Switch& s) { s.schedule(10); }, "[10 shutdown+watchdog]"},
    {"APastTimeIsDueAtOnce", [](Switch& s) { s.schedule(-5); }, "[0 shutdown+watchdog]"},
    {"Moved", [](Switch& s) { s.schedule(10), s.waitUntil(9), s.schedule(30); }, "[30 shutdown+watchdog]"},
    {"Cancelled", [](Switch& s) { s.schedule(10), s.waitUntil(9), s.schedule(infinity); }, ""},
    {"NaNIsNeverDue",
     [](Switch& s) {
       s.schedule(10);
       // Comparisons with NaN are false, so such a time is never reached. It also replaces the
       // reload set for 10.
       s.schedule(std::numeric_limits<double>::quiet_NaN(), true);
       // Calling the handler directly shows that the time is checked there too, and not only by
       // the clock that calls it.
       s.reactor->handleClock();
       s.peerIs(Redundancy::running);
     },
     ""},
    {"NothingHappensEarly",
     [](Switch& s) { s.schedule(1000, true), s.reactor->handleClock(), s.peerIs(Redundancy::running); }, ""},
    {"AllCountsOnlyWithANewTime", [](Switch& s) { s.schedule(10), s.config->allIs(true); }, "[10 shutdown+watchdog]"},
    {"AFailingCommandIsLoggedAndNotRepeated", [](Switch& s) { s.commands.exitWith(1), s.schedule(10); },
     "[10 shutdown][10 <%c> failed]"},
    {"ATimeThatCannotBeWrittenIsLeftOut",
     [](Switch& s) { strftimeFails = true, s.commands.exitWith(1), s.schedule(10); }, "[10 shutdown][10  failed]"},
    {"APendingReloadOutlivesTheAgent",
     [](Switch& s) {
       s.schedule(10);
       // Nobody acts when the time passes at 10. The pending reload stays in the status, which is
       // not part of the reactor.
       s.reactor = nullptr;
       s.waitUntil(20);
       // The new config has no reload time set, and this must not wipe out the one that the status
       // still holds.
       s.config = configFactory("empty");
       s.startAgent();
       // The clock wakes the new reactor from the loop, once it is ready, and not while it is being made.
       EXPECT_EQ(s.commands.take(), "");
     },
     "[20 shutdown+watchdog]"},

    {"ThePeerComesBack",
     [](Switch& s) {
       // Off at 20 makes the reactor withdraw its request at once; the return at 30 ends the wait
       // 40 seconds early.
       reloadAllAt10(s), s.peerIs(Redundancy::poweredOff), s.waitUntil(30), s.peerIs(Redundancy::running);
     },
     "[10 Supervisor2 off][20 Supervisor2 on][30 shutdown+watchdog]"},
    {"ThePeerStaysOff", [](Switch& s) { Cell::cellIdIs(2), reloadAllAt10(s), s.peerIs(Redundancy::poweredOff); },
     "[10 Supervisor1 off][20 Supervisor1 on][70 shutdown+watchdog][70 <%c> failed to reload peer supervisor]"},
    {"ThePeerIsLostFromSight", [](Switch& s) { reloadAllAt10(s), s.peerIs(Redundancy::unknown); },
     "[10 Supervisor2 off][70 shutdown+watchdog][70 <%c> failed to reload peer supervisor]"},
    {"ThePeerNeverGoesOff", [](Switch& s) { reloadAllAt10(s), s.peerIs(Redundancy::running); },
     "[10 Supervisor2 off][70 shutdown+watchdog]"},
    {"AFailingCommandLetsAPeerThatIsStillHeldOffOn",
     [](Switch& s) { s.commands.exitWith(1), reloadAllAt10(s), s.peerIs(Redundancy::running); },
     "[10 Supervisor2 off][70 Supervisor2 on][70 shutdown][70 <%c> failed]"},
    {"ThePeerAnswersAtOnce", [](Switch& s) { s.fuseOwner->answersAtOnce = true, reloadAllAt10(s); },
     "[10 Supervisor2 off][10 Supervisor2 on][10 shutdown+watchdog]"},
    {"NoPeer", [](Switch& s) { s.peerIs(Redundancy::notInserted), reloadAllAt10(s); }, "[10 shutdown+watchdog]"},
    {"NoSupervisor", [](Switch& s) { Cell::cellTypeIs("fixed"), reloadAllAt10(s); }, "[10 shutdown+watchdog]"},
    {"CancelledWhileWaitingForThePeer", [](Switch& s) { reloadAllAt10(s), s.schedule(infinity, true); },
     "[10 Supervisor2 off][20 Supervisor2 on]"},
    {"CancelledOnceThePeerIsSwitchedOnAgain",
     [](Switch& s) { reloadAllAt10(s), s.peerIs(Redundancy::poweredOff), s.schedule(infinity, true); },
     "[10 Supervisor2 off][20 Supervisor2 on]"},
    {"MovedWhileWaitingForThePeer", [](Switch& s) { reloadAllAt10(s), s.schedule(100, true); },
     "[10 Supervisor2 off][20 Supervisor2 on][100 Supervisor2 off][160 shutdown+watchdog]"},

    {"NoFuse", [](Switch& s) { s.fuse = nullptr, s.startAgent(), reloadAllAt10(s); },
     "[10 shutdown+watchdog][10 <%c> failed to reload peer supervisor]"},
    {"NoRedundancyStatus", [](Switch& s) { s.reactor->kelmoRedSupStatusDel(), reloadAllAt10(s); },
     "[10 shutdown+watchdog][10 <%c> failed to reload peer supervisor]"},
    {"NoClockAnyMore", [](Switch& s) { s.schedule(10), s.reactor->clockDel(), s.schedule(20); }, ""},
    {"NoConfigAnyMore", [](Switch& s) { s.reactor->configDel(), s.schedule(10); }, ""},
    {"AnotherConfigIsTakenOn",
     [](Switch& s) { s.config = configFactory("other"), s.schedule(10), s.reactor->configIs(s.config); },
     "[10 shutdown+watchdog]"},
    {"Uninitialized", [](Switch& s) { s.schedule(10), s.reactor->initializedIs(false), s.schedule(5); }, ""},
    {"MadeAndCalledByReflection",
     [](Switch& s) {
       auto const arguments = Kiv::argumentList(s.config, s.status, s.fuse, s.redundancy, Kiv::make<Kiv::Clock>("c"));
       auto const reactor = ReloadReactor::_fwkType()->genericIf(arguments.ptr(), false);
       s.reactor = Kiv::unbox<ReloadReactor::Ptr>(reactor);
       s.schedule(10);
       // The first call by reflection comes at 5, before the time set for 10, and does nothing.
       // The time is then changed in the status alone, and the second call acts on it: the handler
       // goes by the status, not by the config.
       s.waitUntil(5);
       reactor->call("handleClock");
       s.status->reloadTimeIs(start + 5);
       reactor->call("handleClock");
     },
     "[5 shutdown+watchdog]"},
    {"AZombieWaitsUntilItIsRevived",
     [](Switch& s) {
       s.schedule(10);
       // While the reactor is a zombie, the time set for 10 passes without effect. It is not lost:
       // the reload follows as soon as the reactor is revived at 20.
       s.reactor->kivDoZombieReactors(true);
       s.waitUntil(20);
       s.reactor->kivDoZombieReactors(false);
     },
     "[20 shutdown+watchdog]"},
};

class Reload : public testing::TestWithParam<Story> {};

TEST_P(Reload, TakesItsCourse) {
  Switch s;
  s.startAgent();
  GetParam().act(s);
  // 200 lies beyond the latest event in the stories, 160, so anything extra or repeated would be
  // noted as well.
  s.waitUntil(200);
  EXPECT_EQ(s.events, GetParam().events);
  // After a reload the status must have gone back to infinity. A time that is still set is allowed
  // only if nothing has happened at all.
  EXPECT_TRUE(s.status->reloadTime() == infinity || s.events.empty());
}

INSTANTIATE_TEST_SUITE_P(, Reload, testing::ValuesIn(stories), [](auto const& story) { return story.param.name; });

/// The reload times that a status has taken, and when.
struct StatusWatch : Status::NotifieeConst {
  // Watching begins here, and the value the status has at this moment is not recorded. The lists
  // therefore hold changes only.
  explicit StatusWatch(Status::PtrConst const& status) { notifierIs(status); }
  void onReloadTime() override {
    times.push_back(notifier()->reloadTime());
    changedAt.push_back(Kiv::now());
  }
  std::vector<Seconds> times, changedAt;
};

TEST(ReloadReactor, RestartsOnTimeWhenAnotherProcessSchedulesItThroughTheLog) {
  constexpr Seconds notice = 0.3;
  // The state database: it holds the configuration, and sees the status that the agent shares.
  Support::PeerProcess database([](Support::PeerProcess& agent) {
    auto const config = configFactory("reload");
    agent.connection().offerIs("config", config);
    auto const status = Support::mounted<Status>(agent.connection(), "status");
    auto const watch = Kiv::make<StatusWatch>(status);
    // This waits for the signal that the other process gives once its reactor exists, so the
    // schedule arrives as a change to a running agent and not as its starting state.
    agent.await();
    // The reason goes first because the new time is what makes the agent copy the configuration.
    config->reasonIs("upgrade");
    config->reloadTimeIs(Kiv::now() + notice);
    // The two changes are the time taken over from the config and the return to infinity when the
    // reload is carried out.
    EXPECT_TRUE(Support::eventually([&] { return watch->times.size() == 2; }));
    EXPECT_THAT(watch->times, ElementsAre(config->reloadTime(), infinity));
    EXPECT_EQ(status->reason(), "upgrade");
  });

  Commands const commands;
  auto const status = statusFactory("status");
  auto const watch = Kiv::make<StatusWatch>(status);
  // The entities cross: this process owns the status and mounts the config, and the other does the
  // reverse. Each offers its own before it mounts the other's.
  database.connection().offerIs("status", status);
  auto const config = Support::mounted<Config>(database.connection(), "config");
  auto const reactor =
      reloadReactorFactory(config, status, Kiv::make<Power::SoftwareFuse>("fuse"),
                           Kiv::make<Redundancy::RedundancyStatus>("redundancy"), Kiv::make<Kiv::Clock>("clock"));
  database.signal();

  std::string words;
  // The words are gathered over several calls because the two commands write separately and one
  // read may catch only the first.
  EXPECT_TRUE(Support::eventually([&] { return (words += commands.take()) == "shutdown+watchdog"; })) << words;
  ASSERT_THAT(watch->times, ElementsAre(config->reloadTime(), infinity));
  // The last change marks the moment of the restart, which must not come before the scheduled
  // time.
  EXPECT_GE(watch->changedAt.back(), config->reloadTime());
  EXPECT_EQ(status->reason(), "upgrade");
  EXPECT_TRUE(database.finish());
}

TEST(ReloadReactor, CopiesTheConfigurationAndTracesItsSteps) {
  // The capture has to exist before the agent starts, or the lines traced during its
  // initialization would be missed.
  TraceCapture traces("SystemReload");
  Switch s;
  s.startAgent();
  EXPECT_THAT(traces.take(), ElementsAre("handleInitialization enter", "Time before reload( in sec )inf",
                                         "handleInitialization exit"));

  s.config->reasonIs("upgrade");
  // The odd fraction shows that the trace keeps microseconds. Six significant digits would print
  // it as 10.
  s.schedule(10.000001, true);
  EXPECT_EQ(std::tuple(s.status->reloadTime(), s.status->reason(), s.status->all()),
            std::tuple(s.config->reloadTime(), "upgrade", true));
  // The record is examined before take(), which hands the messages over and leaves none for the
  // next comparison.
  EXPECT_STREQ(traces.records.at(1).function, "handleReload");
  EXPECT_THAT(traces.take(),
              ElementsAre("handleReload enter", "Time before reload( in sec )10.000001", "handleReload exit"));

  s.waitUntil(20);
  s.peerIs(Redundancy::poweredOff);
  // Being inserted is enough to count as back after being off. The restart itself then appears as
  // one more pass through handleClock.
  s.peerIs(Redundancy::inserted);
  char const* const peerStateEnter = "void System::Reload::ReloadReactor::handlePeerState() enter";
  EXPECT_THAT(traces.take(),
              ElementsAre("handleClock enter", "Power off peer supervisor", "Waiting for peer to reload ",
                          "void System::Reload::ReloadReactor::handleClock() exit2", peerStateEnter,
                          "Power on other supervisor", peerStateEnter, "Other supervisor has been powered on",
                          "handleClock enter", "handleClock exit"));
}

TEST(ReloadReactor, SaysWhatIsMissing) {
  Switch s;
  auto const clock = Kiv::make<Kiv::Clock>("clock");
  using Kiv::InternalException;
  EXPECT_RAISES(reloadReactorFactory(s.config, nullptr, s.fuse, s.redundancy, clock), InternalException, "status");
  EXPECT_RAISES(reloadReactorFactory(s.config, s.status, s.fuse, s.redundancy, nullptr), InternalException, "clock");
  // Config, fuse and redundancy status may be absent when the reactor is made, unlike status and
  // clock. A missing config is an error only once handleReload needs it.
  auto const reactor = reloadReactorFactory(nullptr, s.status, nullptr, nullptr, clock);
  EXPECT_RAISES(reactor->handleReload(), InternalException, "config");
  // This config was never given to the reactor, so a schedule that is due at once leads to
  // nothing.
  s.schedule(0);
  s.waitUntil(1);
  EXPECT_EQ(s.events, "");
}

TEST(SystemReload, RegistersItsIdsAndFlags) {
  // Config and status register the same attributes under the same ids, so one table serves for
  // both.
  for (char const* record : {"System::Reload::Config", "System::Reload::Status"}) {
    EXPECT_EQ(Support::registered(record), R"(
258 reloadTime 0x220143/0x1000400 0x2
259 reason 0x220143/0x1000400 0x2
260 all 0x220143/0x1000400 0x2
)");
  }
  // The rows ending in 0x8 are the methods that can be called by name; those ending in 0x2 are
  // attributes.
  EXPECT_EQ(Support::registered("System::Reload::ReloadReactor"), R"(
130 config 0x8220109/0x400 0x2
131 status 0x8220109/0x40000400 0x2
132 powerFuse 0x8220109/0x40000400 0x2
133 kelmoRedSupStatus 0x8220109/0x400 0x2
134 clock 0x8220109/0x400 0x2
135 handleReload 0x20001/0x400 0x8
136 handlePeerState 0x20001/0x400 0x8
137 handleClock 0x20001/0x400 0x8
138 handleInitialized 0x20001/0x400 0x8
139 initialized 0x220103/0x400 0x2
)");
}

} // namespace
