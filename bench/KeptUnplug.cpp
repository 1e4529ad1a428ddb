// What an unplug costs in a kept tree: a device that leaves a kept PCI device map, or a kept bus, one a turn of the
// event loop, beside the same unplug in a tree of the program's own; two kept trees that one write joins and the next
// parts; all the members of a kept ring cut out at once; and a link in the middle of a long chain through a kept tree
// cut and mended.

#include <bench/Figure.h>
#include <tests/support/KeptLayouts.h>
#include <tests/support/Mirror.h>

#include <Fru/Fru.h>
#include <Fru/HwPci.h>
#include <Fru/InvPci.h>
#include <Kiv/tree/Dir.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using Hardware::PciDeviceConfigDir;
using Support::busOf;
using Support::partBus;
using Support::partPciMap;
using Support::pciMapOf;
using Support::unplugKeptBusDevice;
using Support::unplugOwnBusDevice;
using Support::unplugPciDevice;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr U32 devicesFound = 100'000;
/// Devices that a tree holds beyond the 100,000 that each unplug finds there: it is made anew, outside the time, once
/// that many have gone.
constexpr U32 spareDevices = 10'000;
constexpr U32 devicesToUnplug = devicesFound + spareDevices;

/// Mounts `source` in this process and ends the mount while this end's code holds the top, as a monitor keeps the last
/// state of a source that went away.
template <class T>
Kiv::Ptr<T> kept(Kiv::Ptr<T> const& source) {
  Kiv::Ptr<T> copy;
  {
    Support::MirroredPair ended;
    copy = ended.mirror(source);
  }
  Kiv::EventLoop::runUntilIdle();
  return copy;
}

/// A tree that each turn unplugs a device from. It is made anew, outside the time, before it holds fewer than 100,000.
template <class Top>
struct TreeToUnplug {
  using Make = Kiv::Ptr<Top> (*)();
  /// Tells whether the device was there.
  using Unplug = bool (*)(Top&, U32 id);
  /// What the code that made the tree does before it lets go of it.
  using Part = void (*)(Top&);
  TreeToUnplug(Make make, Unplug unplug, Part part) : make(make), unplug(unplug), part(part) {}

  Make const make;
  Unplug const unplug;
  Part const part;
  Kiv::Ptr<Top> top;
  U32 unplugged = 0;
  U32 id = 0;
};

/// Each turn unplugs one device and serves the event loop once, so that the turn frees it. Only that is timed.
template <class Top>
void unplugOncePerTurn(benchmark::State& state, TreeToUnplug<Top>& tree) {
  for ([[maybe_unused]] auto iteration : state) {
    if (!tree.top || tree.unplugged == spareDevices) {
      if (tree.top) tree.part(*tree.top);
      tree.top = nullptr;
      Kiv::EventLoop::runUntilIdle();
      tree.top = tree.make();
      tree.unplugged = 0;
      Kiv::EventLoop::runUntilIdle();
    }
    tree.id = (tree.id + 7919) % devicesToUnplug;
    ++tree.unplugged;
    auto const start = Clock::now();
    bool const found = tree.unplug(*tree.top, tree.id);
    Kiv::EventLoop::runOnce();
    state.SetIterationTime(secondsSince(start));
    if (!found) {
      state.SkipWithError("a device to unplug was not there");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

Kiv::Ptr<PciDeviceConfigDir> keptPciMap() {
  static PciDeviceConfigDir::Ptr const source = pciMapOf(devicesToUnplug);
  return kept(source);
}

// What is left of kept copies goes by itself once the code lets go of their top.
TreeToUnplug<PciDeviceConfigDir> keptPciMapToUnplug{keptPciMap, unplugPciDevice, [](PciDeviceConfigDir&) {}};
TreeToUnplug<PciDeviceConfigDir> ownPciMapToUnplug{[] { return pciMapOf(devicesToUnplug); }, unplugPciDevice,
                                                   partPciMap};

Bench::Figure const keptPciUnplug100k(
    "kept-pci-unplug-100k", [](benchmark::State& state) { unplugOncePerTurn(state, keptPciMapToUnplug); },
    [](benchmark::State& state) { unplugOncePerTurn(state, ownPciMapToUnplug); }, Bench::Timing::manual);

Kiv::Dir::Ptr keptBus() {
  static Kiv::Dir::Ptr const source = busOf(devicesToUnplug);
  return kept(source);
}

TreeToUnplug<Kiv::Dir> keptBusToUnplug{keptBus, unplugKeptBusDevice, [](Kiv::Dir&) {}};
TreeToUnplug<Kiv::Dir> ownBusToUnplug{[] { return busOf(devicesToUnplug); }, unplugOwnBusDevice, partBus};

Bench::Figure const keptBusUnplug100k(
    "kept-bus-unplug-100k", [](benchmark::State& state) { unplugOncePerTurn(state, keptBusToUnplug); },
    [](benchmark::State& state) { unplugOncePerTurn(state, ownBusToUnplug); }, Bench::Timing::manual);

} // namespace

namespace {

constexpr U32 ringMembers = 100'000;

/// A bogon whose members name it and the next member, in a ring.
Fru::Bogon::Ptr ringOf(U32 members) {
  auto bogon = Kiv::make<Fru::Bogon>("bogon");
  for (U32 id = 0; id < members; ++id) bogon->connectionHackIs(id)->associatedEntityIs(bogon);
  for (U32 id = 0; id < members; ++id) {
    bogon->connectionHack(id)->otherEndpointIs(bogon->connectionHack((id + 1) % members));
  }
  return bogon;
}

/// Two rings of the program's own, and kept copies of each, whose mounts have ended.
struct RingPair {
  RingPair() : one(ringOf(ringMembers)), other(ringOf(ringMembers)), keptOne(kept(one)), keptOther(kept(other)) {}

  static RingPair& get() {
    static RingPair pair;
    return pair;
  }

  Fru::Bogon::Ptr const one;
  Fru::Bogon::Ptr const other;
  Fru::Bogon::Ptr const keptOne;
  Fru::Bogon::Ptr const keptOther;
};

/// Each turn a member of one ring comes to name a member of the other in place of its neighbour, which joins them, and
/// the next turn it names its neighbour again, which parts them. Each turn is an item.
void joinAndPartOncePerTurn(benchmark::State& state, Fru::Bogon const& one, Fru::Bogon const& other) {
  U32 id = 0;
  for ([[maybe_unused]] auto iteration : state) {
    id = (id + 7919) % ringMembers;
    one.connectionHack(id)->otherEndpointIs(other.connectionHack(id));
    Kiv::EventLoop::runOnce();
    one.connectionHack(id)->otherEndpointIs(one.connectionHack((id + 1) % ringMembers));
    Kiv::EventLoop::runOnce();
  }
  state.SetItemsProcessed(2 * state.iterations());
}

Bench::Figure const keptJoinPart100k(
    "kept-join-part-100k",
    [](benchmark::State& state) {
      joinAndPartOncePerTurn(state, *RingPair::get().keptOne, *RingPair::get().keptOther);
    },
    [](benchmark::State& state) { joinAndPartOncePerTurn(state, *RingPair::get().one, *RingPair::get().other); });

} // namespace

namespace {

/// Mounts a ring of the program's own, of 100,000, and ends the mount while this end's code holds the top; the turns
/// after it have let go of all that the mount left.
Fru::Bogon::Ptr keptRing() {
  static Fru::Bogon::Ptr const source = ringOf(ringMembers);
  return kept(source);
}

/// Each iteration keeps the ring anew, outside the time, and `end` has it go; only the turn after that is timed. The
/// turn must free every member.
template <class End>
void ringGoesInOneTurn(benchmark::State& state, End const& end) {
  for ([[maybe_unused]] auto iteration : state) {
    Fru::Bogon::Ptr top = keptRing();
    U32 const live = Kiv::VFPtrInterface::liveObjects();
    end(top);
    auto const start = Clock::now();
    Kiv::EventLoop::runOnce();
    state.SetIterationTime(secondsSince(start));
    if (live - Kiv::VFPtrInterface::liveObjects() < ringMembers) {
      state.SkipWithError("the turn left members of the ring");
      break;
    }
    top = nullptr;
    Kiv::EventLoop::runUntilIdle();
  }
}

// The code cuts all the members out of the kept ring at once, and holds the top on; beside it, the code lets go of the
// top of the same kept ring, which takes the members with it.
Bench::Figure const keptBulkCut100k(
    "kept-bulk-cut-100k",
    [](benchmark::State& state) {
      ringGoesInOneTurn(state, [](Fru::Bogon::Ptr const& top) { top->connectionHackDelAll(); });
    },
    [](benchmark::State& state) { ringGoesInOneTurn(state, [](Fru::Bogon::Ptr& top) { top = nullptr; }); },
    Bench::Timing::manual);

constexpr U32 chainMembers = 100'000;
constexpr U32 middleLink = chainMembers / 2;

/// A bogon whose members each name the next, but for the last, which names the bogon.
Fru::Bogon::Ptr chainOf(U32 members) {
  auto bogon = Kiv::make<Fru::Bogon>("bogon");
  for (U32 id = 0; id < members; ++id) bogon->connectionHackIs(id);
  for (U32 id = 0; id + 1 < members; ++id) bogon->connectionHack(id)->otherEndpointIs(bogon->connectionHack(id + 1));
  bogon->connectionHack(members - 1)->associatedEntityIs(bogon);
  return bogon;
}

/// A chain of the program's own, and kept copies of it, whose mount has ended.
struct ChainPair {
  ChainPair() : own(chainOf(chainMembers)), keptCopy(kept(own)) {}

  static ChainPair& get() {
    static ChainPair pair;
    return pair;
  }

  Fru::Bogon::Ptr const own;
  Fru::Bogon::Ptr const keptCopy;
};

/// Each turn the middle member of the chain lets go of the next, and the next turn names it again. Each turn is an
/// item.
void cutAndMendOncePerTurn(benchmark::State& state, Fru::Bogon const& chain) {
  auto const middle = chain.connectionHack(middleLink);
  auto const next = chain.connectionHack(middleLink + 1);
  for ([[maybe_unused]] auto iteration : state) {
    middle->otherEndpointIs(nullptr);
    Kiv::EventLoop::runOnce();
    middle->otherEndpointIs(next);
    Kiv::EventLoop::runOnce();
  }
  state.SetItemsProcessed(2 * state.iterations());
}

Bench::Figure const keptChain100k(
    "kept-chain-100k", [](benchmark::State& state) { cutAndMendOncePerTurn(state, *ChainPair::get().keptCopy); },
    [](benchmark::State& state) { cutAndMendOncePerTurn(state, *ChainPair::get().own); });

} // namespace
