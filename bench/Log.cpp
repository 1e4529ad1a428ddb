// What the attribute log costs: a change on its way to another process, and the mount of a large tree and its end.

#include <bench/Figure.h>
#include <tests/support/Mirror.h>

#include <Fru/Fru.h>
#include <Fru/HwPci.h>
#include <Fru/InvLocalBus.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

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

constexpr U32 endpointsOnBus = 100'000;
/// Far longer than freeing the copies of a large tree takes. Copies that are still there by then stay for good.
constexpr Kiv::Seconds patienceForCopies = 30;

/// A bus with `count` endpoints, each of which names the bus as what it belongs to: the bus holds its endpoints, and
/// each of them holds the bus, as the inventory joins them.
Inventory::LocalBus::Ptr busOfNamingEndpoints(U32 count) {
  auto bus = Kiv::make<Inventory::LocalBus>("bus");
  for (U32 id = 0; id < count; ++id) bus->targetIs(id)->associatedEntityIs(bus);
  return bus;
}

/// The code that joined them parts them again; until then they keep each other.
void part(Inventory::LocalBus::Ptr const& bus) {
  for (auto const& [id, endpoint] : bus->targetIterator()) endpoint->associatedEntityIs(nullptr);
}

/// Mounts `top` with both ends in this process, lets go of the mirror and both ends, and serves the loop until every
/// object that the mount made is gone. Gives the seconds since letting go, or none if some outlived the patience.
std::optional<double> endOfMount(Kiv::Entity::Ptr const& top) {
  U32 const before = Kiv::VFPtrInterface::liveObjects();
  std::optional<Support::MirroredPair> pair(std::in_place);
  pair->mirror(top);
  auto const start = Clock::now();
  pair.reset();
  bool const gone =
      Kiv::EventLoop::runUntil([&] { return Kiv::VFPtrInterface::liveObjects() <= before; }, patienceForCopies);
  if (!gone) return std::nullopt;
  return secondsSince(start);
}

// Each copy of an endpoint and the copy of the bus hold each other, so that counting references alone frees nothing.
void endMountOfNamingEndpoints(benchmark::State& state) {
  auto const bus = busOfNamingEndpoints(endpointsOnBus);
  // The first mount makes what the process keeps for good, such as the records of the types.
  [[maybe_unused]] static bool const warm = [] {
    auto const small = busOfNamingEndpoints(1);
    Support::MirroredPair().mirror(small);
    Kiv::EventLoop::runUntilIdle();
    part(small);
    return true;
  }();
  for ([[maybe_unused]] auto iteration : state) {
    auto const seconds = endOfMount(bus);
    if (!seconds) {
      state.SkipWithError(Kiv::format("the copies outlived the end of their mount by %g s", patienceForCopies).c_str());
      break;
    }
    state.SetIterationTime(*seconds);
  }
  part(bus);
  state.SetItemsProcessed(state.iterations() * endpointsOnBus);
}

void makeAndFreeNamingEndpoints(benchmark::State& state) {
  for ([[maybe_unused]] auto iteration : state) {
    auto const start = Clock::now();
    part(busOfNamingEndpoints(endpointsOnBus));
    state.SetIterationTime(secondsSince(start));
  }
  state.SetItemsProcessed(state.iterations() * endpointsOnBus);
}

Bench::Figure const mountEnd100k("mount-end-100k", endMountOfNamingEndpoints, makeAndFreeNamingEndpoints,
                                 Bench::Timing::manual);

} // namespace

namespace {

constexpr U32 keptMembers = 100'000;

/// A tree whose members name their owner and a neighbour, mounted twice in this process: one mount stays, and the
/// other has ended while this end's code kept its top, as a monitor keeps the last state of a source that went away.
struct KeptTree {
  KeptTree() : source(Kiv::make<Fru::Bogon>("bogon")) {
    for (U32 id = 0; id < keptMembers; ++id) source->connectionHackIs(id)->associatedEntityIs(source);
    for (U32 id = 0; id < keptMembers; ++id) {
      source->connectionHack(id)->otherEndpointIs(source->connectionHack((id + 1) % keptMembers));
    }
    mounted = pair.mirror(source);
    {
      Support::MirroredPair ended;
      kept = ended.mirror(source);
    }
    Kiv::EventLoop::runUntilIdle();
  }

  static KeptTree& get() {
    static KeptTree tree;
    return tree;
  }

  Fru::Bogon::Ptr const source;
  Support::MirroredPair pair;
  Fru::Bogon::Ptr mounted;
  Fru::Bogon::Ptr kept;
};

/// Each turn takes a member, reads what it names, lets go of both, and serves the event loop once.
void readOncePerTurn(benchmark::State& state, Fru::Bogon::Ptr const& top) {
  U32 id = 0;
  for ([[maybe_unused]] auto iteration : state) {
    id = (id + 7919) % keptMembers;
    benchmark::DoNotOptimize(top->connectionHack(id)->otherEndpoint()->id());
    Kiv::EventLoop::runOnce();
  }
  state.SetItemsProcessed(state.iterations());
}

Bench::Figure const keptRead100k(
    "kept-read-100k", [](benchmark::State& state) { readOncePerTurn(state, KeptTree::get().kept); },
    [](benchmark::State& state) { readOncePerTurn(state, KeptTree::get().mounted); });

/// Each turn takes the top and a member through it, reads what the member names, lets go of both, and serves the
/// event loop once.
void readThroughTopOncePerTurn(benchmark::State& state, Fru::Bogon::Ptr const& held) {
  U32 id = 0;
  for ([[maybe_unused]] auto iteration : state) {
    id = (id + 7919) % keptMembers;
    {
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a reference of its own is what the row costs
      Fru::Bogon::Ptr const top = held;
      auto const member = top->connectionHack(id);
      benchmark::DoNotOptimize(member->otherEndpoint()->id());
    }
    Kiv::EventLoop::runOnce();
  }
  state.SetItemsProcessed(state.iterations());
}

Bench::Figure const keptTopRead100k(
    "kept-top-read-100k", [](benchmark::State& state) { readThroughTopOncePerTurn(state, KeptTree::get().kept); },
    [](benchmark::State& state) { readThroughTopOncePerTurn(state, KeptTree::get().mounted); });

/// Takes over the tree's hold on the top, the only one of this process's code. Each turn lets go of it and takes the
/// top back through a weak pointer before serving the event loop once: meanwhile only what else holds the top keeps it,
/// of a kept tree its members, which name it. The tree gets its hold back at the end.
void relockOncePerTurn(benchmark::State& state, Fru::Bogon::Ptr& held) {
  if (!held) return state.SkipWithError("an earlier run lost the top");
  Fru::Bogon const* const original = held.ptr();
  Kiv::WeakPtr<Fru::Bogon> const weak(held);
  Fru::Bogon::Ptr top = std::exchange(held, nullptr);
  for ([[maybe_unused]] auto iteration : state) {
    top = nullptr;
    top = weak.lock();
    if (top.ptr() != original) {
      state.SkipWithError("the weak pointer did not give the top back");
      break;
    }
    Kiv::EventLoop::runOnce();
  }
  held = std::move(top);
  state.SetItemsProcessed(state.iterations());
}

Bench::Figure const keptTopRelock100k(
    "kept-top-relock-100k", [](benchmark::State& state) { relockOncePerTurn(state, KeptTree::get().kept); },
    [](benchmark::State& state) { relockOncePerTurn(state, KeptTree::get().mounted); });

} // namespace

namespace {

/// Takes over the tree's hold on the top, the only one of this process's code, and moves it within the tree once a turn
/// of the event loop: to a member taken through the top, letting go of the top, and in the next turn back to the top,
/// which the member names, letting go of the member. Meanwhile only what the code holds and what that reaches keep the
/// rest. The tree gets its hold back at the end. Each move is an item.
void moveHoldOncePerTurn(benchmark::State& state, Fru::Bogon::Ptr& held) {
  if (!held) return state.SkipWithError("an earlier run lost the top");
  Fru::Bogon const* const original = held.ptr();
  Fru::Bogon::Ptr top = std::exchange(held, nullptr);
  U32 id = 0;
  for ([[maybe_unused]] auto iteration : state) {
    id = (id + 7919) % keptMembers;
    Fru::ConnectionEndpoint::Ptr member = top->connectionHack(id);
    top = nullptr;
    Kiv::EventLoop::runOnce();
    top = Kiv::dynamicCast<Fru::Bogon>(member->associatedEntity());
    member = nullptr;
    if (top.ptr() != original) {
      state.SkipWithError("the member did not give the top back");
      break;
    }
    Kiv::EventLoop::runOnce();
  }
  held = std::move(top);
  state.SetItemsProcessed(2 * state.iterations());
}

Bench::Figure const keptHoldMove100k(
    "kept-hold-move-100k", [](benchmark::State& state) { moveHoldOncePerTurn(state, KeptTree::get().kept); },
    [](benchmark::State& state) { moveHoldOncePerTurn(state, KeptTree::get().mounted); });

/// Members that a tree to be cut holds beyond the 100,000 that each cut finds there: it is made anew, outside the time,
/// once that many are gone.
constexpr U32 spareMembers = 10'000;
constexpr U32 membersToCut = keptMembers + spareMembers;

/// A bogon whose members name only it.
Fru::Bogon::Ptr bogonOfNamingMembers(U32 count) {
  auto bogon = Kiv::make<Fru::Bogon>("bogon");
  for (U32 id = 0; id < count; ++id) bogon->connectionHackIs(id)->associatedEntityIs(bogon);
  return bogon;
}

/// A tree that each turn cuts a member out of. It is made anew, outside the time, before it holds fewer than 100,000.
struct TreeToCut {
  using Make = Fru::Bogon::Ptr (*)();
  /// What the code that made the tree does before it lets go of it.
  using Part = void (*)(Fru::Bogon const&);
  TreeToCut(Make make, Part part) : make(make), part(part) {}

  Make const make;
  Part const part;
  Fru::Bogon::Ptr top;
  U32 cut = 0;
  U32 id = 0;
};

/// Kept copies of such a tree, whose mount has ended.
Fru::Bogon::Ptr keptCopiesToCut() {
  static Fru::Bogon::Ptr const source = bogonOfNamingMembers(membersToCut);
  Support::MirroredPair ended;
  return ended.mirror(source);
}

/// The code that joined the members of a tree of its own to their top parts them again.
void partMembers(Fru::Bogon const& bogon) {
  for (auto const& [id, member] : bogon.connectionHackIterator()) member->associatedEntityIs(nullptr);
}

/// What is left of kept copies goes by itself once the code lets go of their top.
TreeToCut keptTreeToCut(keptCopiesToCut, [](Fru::Bogon const&) {});
TreeToCut ownTreeToCut([] { return bogonOfNamingMembers(membersToCut); }, partMembers);

/// Each turn cuts one member out of the tree, lets go of it and serves the event loop once, so that the turn frees it.
/// Only that is timed.
void cutOncePerTurn(benchmark::State& state, TreeToCut& tree) {
  for ([[maybe_unused]] auto iteration : state) {
    if (!tree.top || tree.cut == spareMembers) {
      if (tree.top) tree.part(*tree.top);
      tree.top = nullptr;
      Kiv::EventLoop::runUntilIdle();
      tree.top = tree.make();
      tree.cut = 0;
      Kiv::EventLoop::runUntilIdle();
    }
    tree.id = (tree.id + 7919) % membersToCut;
    ++tree.cut;
    auto const start = Clock::now();
    bool const found = bool(tree.top->connectionHackDel(tree.id));
    Kiv::EventLoop::runOnce();
    state.SetIterationTime(secondsSince(start));
    if (!found) {
      state.SkipWithError("a member to cut was not there");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

Bench::Figure const keptCut100k(
    "kept-cut-100k", [](benchmark::State& state) { cutOncePerTurn(state, keptTreeToCut); },
    [](benchmark::State& state) { cutOncePerTurn(state, ownTreeToCut); }, Bench::Timing::manual);

} // namespace
