// What the attribute log costs: a change on its way to another process, and the mount of a large tree.

#include <bench/Figure.h>
#include <tests/support/Mirror.h>

#include <Fru/HwPci.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
using Hardware::PciDeviceStatusDir;

constexpr U32 changesPerRound = 20'000;
/// The writer serves its event loop once for every 64 KiB of records, the size of the reference's writes.
constexpr U32 changesPerTurn = 2048;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Counts the changes that arrive, and tells the other process how many there were when the last one comes.
class Counter : public PciDeviceStatusDir::NotifieeConst {
public:
  explicit Counter(Support::PeerProcess& test) : test_(test) {}

  void onErrorPoll() override {
    if (notifier()->errorPoll() != 0) return void(++arrived_);
    test_.signal(std::to_string(std::exchange(arrived_, 0)));
  }

private:
  Support::PeerProcess& test_;
  U32 arrived_ = 0;
};

// Only the changes that arrive count: those that the writer sends while the socket is full merge into one.
void changeObservedElsewhere(benchmark::State& state) {
  auto const dir = Hardware::pciDeviceStatusDirFactory("dir");
  Support::PeerProcess peer([](Support::PeerProcess& test) {
    auto const mirror = Support::mounted<PciDeviceStatusDir>(test.connection(), "dir");
    // It listens for as long as the process serves.
    static Kiv::Ptr<Counter> counter;
    counter = Kiv::make<Counter>(test);
    counter->notifierIs(mirror);
    test.signal();
  });
  peer.connection().offerIs("dir", dir);
  peer.await();

  U64 arrived = 0;
  for ([[maybe_unused]] auto iteration : state) {
    auto const start = Clock::now();
    for (U32 change = 1; change <= changesPerRound; ++change) {
      dir->errorPollIs(change);
      if (change % changesPerTurn == 0) Kiv::EventLoop::runOnce();
    }
    dir->errorPollIs(0);
    arrived += std::stoul(peer.await());
    state.SetIterationTime(secondsSince(start));
  }
  state.SetItemsProcessed(arrived);
}

/// The record of one such change, as long as ours.
std::string records(U32 count) {
  constexpr U32 length = 28;
  std::string record(sizeof length + length, '\x7');
  U32 const prefix = htonl(length);
  std::memcpy(record.data(), &prefix, sizeof prefix);
  std::string all;
  for (U32 i = 0; i < count; ++i) all += record;
  return all;
}

void sendRecordsElsewhere(benchmark::State& state) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return state.SkipWithError("socketpair");
  pid_t const child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::vector<char> buffer(64 << 10);
    U32 filled = 0;
    U32 split = 0;
    for (ssize_t got; (got = ::recv(ends[1], buffer.data() + filled, buffer.size() - filled, 0)) > 0;) {
      filled += got;
      U32 at = 0;
      for (U32 length; filled - at >= sizeof length; at += sizeof length + length) {
        std::memcpy(&length, buffer.data() + at, sizeof length);
        length = ntohl(length);
        if (filled - at < sizeof length + length) break;
        if (++split == changesPerRound) {
          ::send(ends[1], "", 1, 0);
          split = 0;
        }
      }
      std::memmove(buffer.data(), buffer.data() + at, filled - at);
      filled -= at;
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string const bytes = records(changesPerRound);
  for ([[maybe_unused]] auto iteration : state) {
    auto const start = Clock::now();
    for (U32 at = 0; at < bytes.size(); at += 64 << 10) {
      ::send(ends[0], bytes.data() + at, std::min<std::size_t>(64 << 10, bytes.size() - at), 0);
    }
    char done;
    ::recv(ends[0], &done, 1, 0);
    state.SetIterationTime(secondsSince(start));
  }
  state.SetItemsProcessed(state.iterations() * changesPerRound);
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
}

Bench::Figure const mirror("mirror", changeObservedElsewhere, sendRecordsElsewhere, Bench::Timing::manual);

Bench::Function mountStatusRecords(U32 count) {
  return [count](benchmark::State& state) {
    auto const dir = Hardware::pciDeviceStatusDirFactory("status");
    for (U32 number = 0; number < count; ++number) {
      Hardware::PciDeviceAddr const addr(number >> 16, number >> 8 & 0xff, number >> 3 & 0x1f, number & 7, 0, 0);
      dir->pciDeviceStatusIs(Kiv::format("device%06u", number), addr, 0)->badTlpIs(number);
    }
    for ([[maybe_unused]] auto iteration : state) {
      Support::MirroredPair pair;
      benchmark::DoNotOptimize(pair.mirror(dir));
    }
    state.SetItemsProcessed(state.iterations() * count);
  };
}

Bench::Figure const sync100k("sync-100k", mountStatusRecords(100'000), mountStatusRecords(1'000));

} // namespace
