// Setting up and driving the two ends of a connection.
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Out.h>
#include <tests/support/Mirror.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace Support {

using namespace Kiv;
using Kiv::NboAttrLog::Demuxer;

namespace {

/// How long a wait goes on with nothing moving while another process may still act for it. A loaded machine makes the
/// work slow, not still, so a wait gives up only on a stretch in which no session of this process took in or gave out
/// anything.
constexpr Seconds patience = 60;
/// How far a turn of a wait looks ahead for something to become ready: at first hardly at all, and twice as far after
/// each turn in which nothing did, up to `glance`.
constexpr Seconds firstLookAhead = 0.001;
constexpr Seconds glance = 1;
/// Turns in a row in which nothing became ready, after which a wait that only this process can end gives up. Together
/// they look about 5 s ahead, beyond any timer that a test's own work arms with nothing else to do meanwhile, such as
/// the clock's.
constexpr U32 idleTurns = 14;

/// The processes of the tests that may still act for this one: a peer that runs, or the process that started this one.
std::set<PeerProcess const*>& peers() {
  static std::set<PeerProcess const*> all;
  return all;
}

/// Of each session of this process: how many records it has taken in and written, and how many bytes still wait to go.
/// A wait's own work changes none of them, so two ends that only wait for each other are still.
using Progress = std::map<Demuxer const*, std::array<U64, 3>>;

Progress progress() {
  Progress sessions;
  for (auto const& demuxer : globalNboAttrLogDemuxerManager()->nboDemuxerIterator()) {
    sessions[demuxer.ptr()] = {demuxer->received(), demuxer->out()->records(), demuxer->out()->pending().size()};
  }
  return sessions;
}

/// Whether a session has begun or gone on. One that has ended has not moved: an end is what a wait may be for, but it
/// brings nothing else nearer.
bool hasMoved(Progress const& before, Progress const& after) {
  return std::ranges::any_of(after, [&](auto const& session) {
    auto const earlier = before.find(session.first);
    return earlier == before.end() || earlier->second != session.second;
  });
}

/// Runs the event loop until `done`. Gives why it gave up, or nothing once `done`.
///
/// Where only this process can make `done` come, an event loop that has nothing to serve, nothing deferred and no timer
/// due within the turns' look-ahead will not make it come either: the wait gives up after `idleTurns` such turns in a
/// row. Where another process may yet act, or the loop keeps serving something, it waits for as long as something
/// moves.
std::optional<std::string> waitWhileMoving(std::function<bool()> const& done) {
  using Clock = std::chrono::steady_clock;
  auto const secondsSince = [](Clock::time_point time) {
    return std::chrono::duration<Seconds>(Clock::now() - time).count();
  };
  Clock::time_point const start = Clock::now();
  Clock::time_point moved = start;
  Progress last = progress();
  U32 idle = 0;
  Clock::time_point idleSince = start;
  Seconds lookAhead = firstLookAhead;
  while (!done()) {
    if (idle == 0) idleSince = Clock::now();
    bool served = EventLoop::runOnce(lookAhead);
    Progress current = progress();
    // Also what `done` itself served.
    if (hasMoved(last, current)) {
      moved = Clock::now();
      served = true;
    }
    last = std::move(current);
    if (served) {
      idle = 0;
      lookAhead = firstLookAhead;
    } else {
      ++idle;
      lookAhead = std::min(2 * lookAhead, glance);
    }
    if (idle >= idleTurns && std::ranges::none_of(peers(), &PeerProcess::mayAct)) {
      return format("the event loop has had nothing to do for %u turns, %.1f s, of the %.1f s waited, and no other "
                    "process can act",
                    idle, secondsSince(idleSince), secondsSince(start))
          .stdString();
    }
    if (secondsSince(moved) >= patience) {
      return format("nothing has moved for %.0f s of the %.0f s waited", patience, secondsSince(start)).stdString();
    }
  }
  return std::nullopt;
}

void requireNoError(Connection const& connection) {
  if (!connection.error().empty()) throwInternalException(connection.name() + ": " + connection.error());
}

/// Of the test that runs.
U32 failures() {
  testing::TestInfo const* const test = testing::UnitTest::GetInstance()->current_test_info();
  U32 failed = 0;
  for (int i = 0; test && i < test->result()->total_part_count(); ++i) {
    failed += test->result()->GetTestPartResult(i).failed();
  }
  return failed;
}

/// The processor time that a process has used so far, in clock ticks, or nothing once it has gone.
std::optional<unsigned long long> processorTime(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold spaces; the fields that follow it are numbered from the state, the third.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int at = 3; at < 14 && fields >> field; ++at) continue;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

bool receiveAll(int socket, void* bytes, std::size_t size) {
  return size == 0 || ::recv(socket, bytes, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

} // namespace

std::array<OwnedFd, 2> socketPair(bool tiny) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw ErrnoException(errno, "socketpair");
  for (int const end : ends) {
    int const size = 1;
    if (tiny) ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

bool eventually(std::function<bool()> const& done) {
  auto const why = waitWhileMoving(done);
  if (why) std::cerr << "the wait has given up: " << *why << '\n';
  return !why;
}

Entity::Ptr mountAndWait(Connection& connection, Name const& name, Access access, Dir::Ptr const& into) {
  auto const mount = connection.mountIs(name, access, into);
  auto const why =
      waitWhileMoving([&] { return mount->synchronized() || mount->refused() || !connection.connected(); });
  if (!mount->synchronized()) {
    throwInternalException("'" + name + "' has not arrived" + (why ? ": " + *why : "") + ". " + connection.error());
  }
  return mount->entity();
}

MirroredPair::MirroredPair(U32 bufferSize)
    : source(make<Connection>("proxy", OwnedFd(), bufferSize)),
      proxy(make<Connection>("source", OwnedFd(), bufferSize)) {
  reconnect();
}

void MirroredPair::settle() const {
  EventLoop::runUntilIdle();
  requireNoError(*source);
  requireNoError(*proxy);
}

void MirroredPair::cut() const {
  source->socketIs({});
  proxy->socketIs({});
}

void MirroredPair::reconnect(bool tiny) const {
  auto [one, other] = socketPair(tiny);
  source->socketIs(std::move(one));
  proxy->socketIs(std::move(other));
}

bool endsInChild(std::function<void()> const& body) {
  std::fflush(nullptr);
  pid_t const child = ::fork();
  if (child < 0) throw ErrnoException(errno, "fork");
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    U32 const failedBefore = failures();
    try {
      body();
    } catch (std::exception const& exception) {
      ADD_FAILURE() << "in the child: " << exception.what();
    }
    std::fflush(nullptr);
    ::_exit(failures() > failedBefore);
  }
  using Clock = std::chrono::steady_clock;
  auto const stuckAfter = std::chrono::seconds(30);
  std::optional<unsigned long long> used;
  auto movedAt = Clock::now();
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    std::optional<unsigned long long> const now = processorTime(child);
    if (now != used) {
      used = now;
      movedAt = Clock::now();
    } else if (Clock::now() - movedAt > stuckAfter) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the child has used no processor time for 30 s: it waits for good";
      return false;
    }
    ::usleep(20'000);
  }
  if (WIFSIGNALED(status)) ADD_FAILURE() << "the child ended by signal " << WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PeerProcess::PeerProcess(std::function<void(PeerProcess&)> const& body, U32 bufferSize, Name const& name) {
  auto log = socketPair(bufferSize < Connection::defaultBufferSize);
  auto control = socketPair();
  std::fflush(nullptr);
  child_ = ::fork();
  if (child_ < 0) throw ErrnoException(errno, "fork");

  bool const isChild = child_ == 0;
  control_ = std::move(control[isChild]);
  control = {};
  connection_ = make<Connection>(isChild ? name : Name("peer"), std::move(log[isChild]), bufferSize);
  log = {};
  peers().insert(this);
  if (isChild) runChild(body);
}

void PeerProcess::runChild(std::function<void(PeerProcess&)> const& body) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The failures that the test has had before the fork are the first process's to tell.
  U32 const failedBefore = failures();
  try {
    body(*this);
    while (nextSignal()) {
    }
  } catch (std::exception const& exception) {
    ADD_FAILURE() << "in the second process: " << exception.what();
  }
  EXPECT_EQ(connection_->error(), "") << "in the second process";
  std::fflush(nullptr);
  ::_exit(failures() > failedBefore);
}

PeerProcess::~PeerProcess() {
  peers().erase(this);
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

OwnedFd PeerProcess::takeSocket() {
  OwnedFd socket(::dup(connection_->alOut()->descriptor()));
  connection_->socketIs({});
  return socket;
}

void PeerProcess::signal(std::string const& text) const {
  U32 const size = text.size();
  std::string const message = std::string(reinterpret_cast<char const*>(&size), sizeof size) + text;
  ::send(control_.get(), message.data(), message.size(), MSG_NOSIGNAL);
}

std::optional<std::string> PeerProcess::nextSignal() {
  bool ready = false;
  FdWatch const watch(control_.get(), FdWatch::readable, [&] { ready = true; });
  U32 size = 0;
  if (!eventually([&] { return ready; }) || !receiveAll(control_.get(), &size, sizeof size)) return std::nullopt;
  std::string text(size, '\0');
  return receiveAll(control_.get(), text.data(), size) ? std::optional(text) : std::nullopt;
}

std::string PeerProcess::await() {
  auto text = nextSignal();
  if (!text) throwInternalException("the other process has not signalled");
  return *text;
}

bool PeerProcess::finish() {
  ::shutdown(control_.get(), SHUT_WR);
  while (nextSignal()) {
  }
  // Its end of the control socket closes when it exits; one that has not done so by now hangs.
  pollfd control{control_.get(), POLLIN, 0};
  if (::poll(&control, 1, 0) == 0) return false;
  int status = -1;
  ::waitpid(std::exchange(child_, 0), &status, 0);
  peers().erase(this);
  return status == 0;
}

bool PeerProcess::mayAct() const {
  if (child_ == 0) return true;
  siginfo_t state{};
  // Leaves an exit for `finish` to take.
  return ::waitid(P_PID, child_, &state, WEXITED | WNOHANG | WNOWAIT) == 0 && state.si_pid == 0;
}

} // namespace Support
