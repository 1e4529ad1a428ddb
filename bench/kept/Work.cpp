// What kept trees cost the copies' collector, turn by turn, and what they cost in memory: for trees of several sizes
// and layouts, the copies that each kind of write has the next turn walk, the bytes that a kept copy takes, the peak
// resident size, and the bytes left once everything has gone, over several keeps.
//
//   build/default/bench/kept-work [-t TURNS] [-l LAYOUT]... [SIZE...]
//                                                          every layout, or those named, at each SIZE (1000 10000
//                                                          100000), each write for TURNS turns (20)
//   valgrind --tool=callgrind --collect-atstart=no build/default/bench/kept-work -c LAYOUT SIZE [TURNS] [WRITE]
//                                                          only the write named WRITE (the layout's last) to LAYOUT,
//                                                          TURNS of them (10), and callgrind collects just those turns
//   bench/kept-work-against OTHER-TREE OTHER-TREE/build/default [ARGUMENT...]
//                                                          the same program built against another tree and its build
//
// Each line of writes gives the turns that it made, and per turn, the copies that the collector took and walked, the
// entries of storage that it visited, and the time of the write and the turn. Each line of memory gives the objects
// that keeping the tree made, the bytes in use that keeping it added per object, the peak resident size of the case
// (each runs in a process of its own, which also holds the source), and the bytes still in use, beyond those before the
// first keep, once the tree and all its copies have gone, after one keep and after six. Where the runtime counts no
// work of its collector, as in older trees, the columns of copies show "-", and so does that of entries where it
// counts no visits.
//
// The layouts: `star`, a directory with a bogon whose endpoints name it and a directory of dependent sets whose map
// the writes key by an endpoint; `ring`, the same where each endpoint also names the next; `rings`, a directory with
// two such rings, which a write joins and parts again, a turn each, as one write; `pci`, a device map whose
// bridge names each device below it and each device the bridge; `bus`, a directory with a bridge and its devices, each
// device's endpoint linked both ways with one of the bus's. The others, `chain`, `graph`, the stars with links among
// their members, `own star`, `remembered`, `bulk`, and those made of bogons alone from `end chain` on, are told of
// where they are made. Those made of aviaries, which older trees' tests lack, are left out where
// KEPT_WORK_WITHOUT_AVIARY is defined, as bench/kept-work-against defines it for such a tree.
//
// A line of -c gives the turns made, the copies that the collector took and walked in them, the copies that went, and,
// where the layout knows them, the members of it that each turn parts from their group or lets go.

#include <tests/support/KeptLayouts.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <Fru/Fru.h>
#include <Fru/HwPci.h>
#include <Fru/InvPci.h>
#include <Fru/Inventory.h>
#include <Kiv/log/Copies.h>
#include <Kiv/tree/Dir.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

// Where the runtime counts no work of its collector, this stands in for the count. A qualified name finds it only if
// the namespace declares none of its own.
namespace Probe {
struct NoWork {};
inline NoWork collectorWork() { return {}; }
} // namespace Probe
namespace Kiv::NboAttrLog {
using namespace Probe; // NOLINT(google-build-using-namespace): the stand-in above
} // namespace Kiv::NboAttrLog

namespace {

using Clock = std::chrono::steady_clock;
using Kiv::EventLoop;

using Count = decltype(Kiv::NboAttrLog::collectorWork());
constexpr bool counted = !std::is_same_v<Count, Probe::NoWork>;
/// Whether a count has the entries of storage visited, which older collectors do not count.
template <class Counts>
constexpr bool visits = requires(Counts const& count) {
  count.visited;
};
constexpr bool visitsCounted = visits<Count>;

/// Copies taken and walked so far, or 0 where nothing counts them.
struct Work {
  double taken = 0;
  double walked = 0;
  /// The entries of storage that the collector's visits were given, where it counts them.
  double visited = 0;

  static Work now() { return of(Kiv::NboAttrLog::collectorWork()); }

private:
  template <class Counts>
  static Work of(Counts const& count) {
    if constexpr (std::is_same_v<Counts, Probe::NoWork>) {
      return {};
    } else if constexpr (visits<Counts>) {
      return {double(count.taken), double(count.walked), double(count.visited)};
    } else {
      return {double(count.taken), double(count.walked)};
    }
  }
};

/// What the allocator has handed out, in its heap and in blocks that it maps on their own.
long long bytesInUse() {
  auto const info = mallinfo2();
  return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/// Mounts `source` in this process and ends the mount while this end's code holds the top; the loop has looked at the
/// copies.
Kiv::Entity::Ptr keep(Kiv::Entity::Ptr const& source) {
  Kiv::Entity::Ptr copy;
  {
    Support::MirroredPair ended;
    copy = ended.mirror(source);
  }
  EventLoop::runUntilIdle();
  return copy;
}

/// A write of this end's code to a kept tree, made once a turn to member `id`, or made once only where it cannot be
/// made again.
struct Write {
  char const* name;
  std::function<void(Kiv::Entity& top, U32 id, U32 size)> write;
  bool once = false;
  /// The most turns that a tree of the size has room for, where it has room for fewer than asked.
  std::function<U32(U32 size)> most = nullptr;
  /// The members of the layout (its nodes, or endpoints where they are the members) that each turn of the write parts
  /// from their group or lets go, where the layout knows them: what figures per member divide by.
  std::function<U32(U32 size)> parts = nullptr;

  /// The turns of it that a tree of `size` takes, of the `turns` asked for.
  U32 turnsAt(U32 size, U32 turns) const {
    U32 const asked = once ? 1 : turns;
    return most ? std::min(asked, most(size)) : asked;
  }
};

/// A layout: how its source is made and parted, and the writes that make sense in it.
struct Layout {
  char const* name;
  std::function<Kiv::Entity::Ptr(U32 size)> make;
  std::function<void(Kiv::Entity& top)> part;
  std::vector<Write> writes;
};

// Star and ring: a directory with a bogon, whose endpoints name it (and, in a ring, the next endpoint), and a
// directory of dependent sets with one set, whose map the writes key by an endpoint.

Fru::Bogon::Ptr bogonIn(Kiv::Entity const& top) {
  return Kiv::dynamicCast<Fru::Bogon>(static_cast<Kiv::Dir const&>(top).entityPtr("bogon"));
}
Inventory::DependentDir::Ptr dependentsIn(Kiv::Entity const& top) {
  return Kiv::dynamicCast<Inventory::DependentDir>(static_cast<Kiv::Dir const&>(top).entityPtr("dependents"));
}

/// A bogon in `top` whose `size` endpoints name it, and also the next in a ring if `ring`. The tests have the same in
/// tests/support/KeptTrees.h, which this program cannot include: it also builds against older trees, which lack that
/// header, and whose collector counts less than the header reads.
void addBogon(Kiv::Dir& top, char const* name, U32 size, bool ring) {
  auto const bogon = Kiv::make<Fru::Bogon>(name);
  top.entityPtrIs(bogon);
  for (U32 id = 0; id < size; ++id) bogon->connectionHackIs(id)->associatedEntityIs(bogon);
  for (U32 id = 0; ring && id < size; ++id) {
    bogon->connectionHack(id)->otherEndpointIs(bogon->connectionHack((id + 1) % size));
  }
}

/// What `addBogon` linked, parted again.
void partBogon(Fru::Bogon const& bogon) {
  for (auto const& [id, endpoint] : bogon.connectionHackIterator()) {
    endpoint->associatedEntityIs(nullptr);
    endpoint->otherEndpointIs(nullptr);
  }
}

Kiv::Entity::Ptr bogonTree(U32 size, bool ring) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  addBogon(*top, "bogon", size, ring);
  auto const dependents = Kiv::make<Inventory::DependentDir>("dependents");
  top->entityPtrIs(dependents);
  dependents->dependentSetIs(1);
  return top;
}

void partBogonTree(Kiv::Entity& top) {
  partBogon(*bogonIn(top));
  dependentsIn(top)->dependentSetMapDelAll();
}

Fru::ConnectionEndpoint::Ptr endpoint(Kiv::Entity const& top, U32 id) { return bogonIn(top)->connectionHack(id); }

Write const clearPeer{"clear peer", [](Kiv::Entity& top, U32 id, U32) { endpoint(top, id)->otherEndpointIs(nullptr); }};
Write const pointElsewhere{"point at another", [](Kiv::Entity& top, U32 id, U32 size) {
                             endpoint(top, id)->otherEndpointIs(endpoint(top, (id + size / 2) % size));
                           }};
Write const clearTop{"clear top link",
                     [](Kiv::Entity& top, U32 id, U32) { endpoint(top, id)->associatedEntityIs(nullptr); }};
Write const addMapEntry{"map add", [](Kiv::Entity& top, U32 id, U32) {
                          auto const dependents = dependentsIn(top);
                          dependents->dependentSetMapIs(endpoint(top, id), dependents->dependentSet(1));
                        }};
/// The key that `map add` entered a turn before.
Write const deleteMapEntry{
    "map del", [](Kiv::Entity& top, U32 id, U32) { dependentsIn(top)->dependentSetMapDel(endpoint(top, id)); }};
Write const cut{"cut", [](Kiv::Entity& top, U32 id, U32) { bogonIn(top)->connectionHackDel(id); }};

// Two rings, each a bogon whose endpoints name it and the next, in one directory.

Fru::Bogon::Ptr ringIn(Kiv::Entity const& top, char const* name) {
  return Kiv::dynamicCast<Fru::Bogon>(static_cast<Kiv::Dir const&>(top).entityPtr(name));
}

Kiv::Entity::Ptr twoRings(U32 size) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  for (char const* const name : {"one", "other"}) addBogon(*top, name, size, true);
  return top;
}

void partTwoRings(Kiv::Entity& top) {
  for (char const* const name : {"one", "other"}) partBogon(*ringIn(top, name));
}

/// A member of one ring names the other ring's in place of its neighbour, which joins the rings, and once the loop has
/// turned, its neighbour again, which parts them: what the part's turn walks is what the write counts.
Write const joinAndPart{"join, part", [](Kiv::Entity& top, U32 id, U32 size) {
                          auto const one = ringIn(top, "one");
                          one->connectionHack(id)->otherEndpointIs(ringIn(top, "other")->connectionHack(id));
                          EventLoop::runOnce();
                          one->connectionHack(id)->otherEndpointIs(one->connectionHack((id + 1) % size));
                        }};

// A PCI device map: a bridge's configuration names each device's below it, and each device's names the bridge.

Hardware::PciDeviceConfigDir& mapOf(Kiv::Entity& top) { return static_cast<Hardware::PciDeviceConfigDir&>(top); }

Write const pciUnplug{"pci unplug", [](Kiv::Entity& top, U32 id, U32) { Support::unplugPciDevice(mapOf(top), id); }};

// A bus: a directory with a bridge and its devices, each device's endpoint linked both ways with one of the bus's.

Kiv::Dir& dirOf(Kiv::Entity& top) { return static_cast<Kiv::Dir&>(top); }

Write const busClearPeer{
    "clear peer", [](Kiv::Entity& top, U32 id, U32) { Support::deviceEnd(dirOf(top), id)->otherEndpointIs(nullptr); }};
Write const busPointElsewhere{"point at another", [](Kiv::Entity& top, U32 id, U32 size) {
                                Support::deviceEnd(dirOf(top), id)
                                    ->otherEndpointIs(
                                        Support::bridgeIn(dirOf(top))->bus()->connection((id + size / 2) % size));
                              }};
Write const busUnplug{"bus unplug",
                      [](Kiv::Entity& top, U32 id, U32) { Support::unplugKeptBusDevice(dirOf(top), id); }};

#ifndef KEPT_WORK_WITHOUT_AVIARY
// A chain and a random graph of aviaries in a directory, each naming others on its perches: in the chain each the
// next and the last the directory, in the graph two to four others at random and every 97th the directory too.

Zoo::Aviary::Ptr aviaryIn(Kiv::Entity const& top, U32 id) {
  return Kiv::dynamicCast<Zoo::Aviary>(static_cast<Kiv::Dir const&>(top).entityPtr(std::to_string(id)));
}

Kiv::Entity::Ptr aviaries(U32 size, std::function<void(Kiv::Dir& top, std::vector<Zoo::Aviary::Ptr> const&)> link) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  std::vector<Zoo::Aviary::Ptr> members;
  for (U32 id = 0; id < size; ++id) {
    members.push_back(Kiv::make<Zoo::Aviary>(std::to_string(id)));
    top->entityPtrIs(members.back());
  }
  link(*top, members);
  return top;
}

void partAviaries(Kiv::Entity& top) {
  for (auto const& [name, member] : static_cast<Kiv::Dir&>(top).entityPtrIterator()) {
    if (auto const aviary = Kiv::dynamicCast<Zoo::Aviary>(member)) aviary->perchDelAll();
  }
}

Kiv::Entity::Ptr chainOf(U32 size) {
  return aviaries(size, [](Kiv::Dir& top, std::vector<Zoo::Aviary::Ptr> const& members) {
    for (U32 id = 0; id + 1 < members.size(); ++id) members[id]->perchIs(0, members[id + 1]);
    members.back()->perchIs(0, Kiv::Ptr<Kiv::Entity>(&top));
  });
}

/// The same graph of a size each time, from a generator of its own.
Kiv::Entity::Ptr randomGraphOf(U32 size) {
  return aviaries(size, [](Kiv::Dir& top, std::vector<Zoo::Aviary::Ptr> const& members) {
    U32 state = 12345;
    auto const next = [&state](U32 below) {
      state = state * 1103515245U + 12345U;
      return (state >> 8) % below;
    };
    for (U32 id = 0; id < members.size(); ++id) {
      U32 const degree = 2 + next(3);
      for (U32 perch = 0; perch < degree; ++perch) members[id]->perchIs(U8(perch), members[next(U32(members.size()))]);
      if (id % 97 == 0) members[id]->perchIs(U8(degree), Kiv::Ptr<Kiv::Entity>(&top));
    }
  });
}

/// The link from the middle of the chain to the next is cut, and once the loop has turned, mended.
Write const cutAndMend{"cut, mend", [](Kiv::Entity& top, U32, U32 size) {
                         auto const middle = aviaryIn(top, size / 2);
                         auto const next = middle->perch(0);
                         middle->perchDel(0);
                         EventLoop::runOnce();
                         middle->perchIs(0, next);
                       }};
Write const repoint{"point at another", [](Kiv::Entity& top, U32 id, U32 size) {
                      aviaryIn(top, id)->perchIs(0, aviaryIn(top, (id + size / 2) % size));
                    }};
Write const clearAndRestore{"clear, restore", [](Kiv::Entity& top, U32 id, U32) {
                              auto const member = aviaryIn(top, id);
                              auto const was = member->perch(1);
                              member->perchDel(1);
                              EventLoop::runOnce();
                              member->perchIs(1, was);
                            }};
/// Member 2 of the chain lets go of member 3, which parts the first three from the rest, and once the loop has
/// turned, names it again.
Write const cutAndMendSecond{"cut 2, mend",
                             [](Kiv::Entity& top, U32, U32) {
                               auto const second = aviaryIn(top, 2);
                               auto const next = second->perch(0);
                               second->perchDel(0);
                               EventLoop::runOnce();
                               second->perchIs(0, next);
                             },
                             false, nullptr, [](U32) { return 3U; }};
#endif
Write const twoBusUnplugs{"two bus unplugs", [](Kiv::Entity& top, U32 id, U32 size) {
                            Support::unplugKeptBusDevice(dirOf(top), id);
                            Support::unplugKeptBusDevice(dirOf(top), (id + size / 2) % size);
                          }};
/// The ends of two devices let go of the bus's, which still name them.
Write const twoEnds{"two ends", [](Kiv::Entity& top, U32 id, U32 size) {
                      for (U32 const device : {id, (id + size / 2) % size}) {
                        Support::deviceEnd(dirOf(top), device)->otherEndpointIs(nullptr);
                      }
                    }};

// Stars with links among their members: in `star, next` members 0 to 7 each name the next, in `chain3` members 0 and
// 1, and in `chains` every member the next within its run of 100, the last of a run nothing; in `held by 3` each
// member of the first quarter is named by one member of each other quarter.

/// A star whose members, from the first, name the next within runs of `length`: `runs` of them, as many as fit.
Kiv::Entity::Ptr starWithRuns(U32 size, U32 length, U32 runs) {
  auto top = bogonTree(size, false);
  auto const bogon = bogonIn(*top);
  for (U32 id = 0; id + 1 < std::min(size, length * runs); ++id) {
    if ((id + 1) % length != 0) bogon->connectionHack(id)->otherEndpointIs(bogon->connectionHack(id + 1));
  }
  return top;
}

/// The member that `from` picks lets go of the one that it names, and once the loop has turned, names it again.
Write letGoAndRestore(std::function<U32(U32 id)> const& from) {
  return {"let go, restore", [from](Kiv::Entity& top, U32 id, U32) {
            auto const member = endpoint(top, from(id));
            auto const was = member->otherEndpoint();
            member->otherEndpointIs(nullptr);
            EventLoop::runOnce();
            member->otherEndpointIs(was);
          }};
}

/// In `star, next` member 3 lets go of 4, in `chain3` member 1 of 2, and in `chains` member 49 of the run that holds
/// the turn's member lets go of member 50 of it.
Write const letGoOfFourth = letGoAndRestore([](U32) { return 3U; });
Write const letGoOfLast = letGoAndRestore([](U32) { return 1U; });
Write const letGoInRun = letGoAndRestore([](U32 id) { return id / 100 * 100 + 49; });

Kiv::Entity::Ptr heldByThree(U32 size) {
  auto top = bogonTree(size, false);
  auto const bogon = bogonIn(*top);
  U32 const quarter = size / 4;
  for (U32 id = 0; id < quarter; ++id) {
    for (U32 holder = 1; holder <= 3; ++holder) {
      bogon->connectionHack(id + holder * quarter)->otherEndpointIs(bogon->connectionHack(id));
    }
  }
  return top;
}

/// The bogon lets go of a member of the first quarter, a different one each turn while fewer turns than a quarter's
/// members pass; its three holders still name it.
Write const cutHeld{"cut held",
                    [](Kiv::Entity& top, U32 id, U32 size) { bogonIn(top)->connectionHackDel(id % (size / 4)); }};

#ifndef KEPT_WORK_WITHOUT_AVIARY
// `own star`: a directory of aviaries, each naming the directory on perch 0.

Kiv::Entity::Ptr ownStarOf(U32 size) {
  return aviaries(size, [](Kiv::Dir& top, std::vector<Zoo::Aviary::Ptr> const& members) {
    for (auto const& member : members) member->perchIs(0, Kiv::Ptr<Kiv::Entity>(&top));
  });
}

/// Two members let go of the directory, and once the loop has turned, name it again.
Write const twoLetGoOfTop{"two let go, back", [](Kiv::Entity& top, U32 id, U32 size) {
                            auto const members = {aviaryIn(top, id), aviaryIn(top, (id + size / 2) % size)};
                            for (auto const& member : members) member->perchDel(0);
                            EventLoop::runOnce();
                            for (auto const& member : members) member->perchIs(0, Kiv::Ptr<Kiv::Entity>(&top));
                          }};

// `remembered`: a directory of two aviaries, the first of which names the first of a chain of aviaries that stand in no
// tree, each naming the next, and the last the directory. Once the last lets go of the directory, the chain leaves its
// group, each aviary a group of one that remembers the one before it, which alone holds it, and the first of them the
// directory's first aviary; while the last holds nothing beyond itself, no reference along the chain is an exit, and
// the first exit that the last gains, or the last that it loses, changes that of each.

Kiv::Entity::Ptr rememberedOf(U32 size) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  auto const first = Kiv::make<Zoo::Aviary>("0");
  top->entityPtrIs(first);
  top->entityPtrIs(Kiv::make<Zoo::Aviary>("1"));
  Zoo::Aviary::Ptr at = first;
  for (U32 id = 0; id < size; ++id) {
    auto const next = Kiv::make<Zoo::Aviary>("c" + std::to_string(id));
    at->perchIs(0, next);
    at = next;
  }
  at->perchIs(0, Kiv::Ptr<Kiv::Entity>(top));
  return top;
}

/// The aviaries of the chain, from the directory's first on.
std::vector<Zoo::Aviary::Ptr> rememberedChain(Kiv::Entity& top) {
  std::vector<Zoo::Aviary::Ptr> chain;
  for (auto at = aviaryIn(top, 0); at; at = Kiv::dynamicCast<Zoo::Aviary>(at->perch(0))) chain.push_back(at);
  return chain;
}

/// Lets go of the chain from its last on, so that no aviary ends within the end of the one before it.
void partRemembered(Kiv::Entity& top) {
  auto const chain = rememberedChain(top);
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) (*at)->perchDelAll();
}

Write const lastLetsGoOfTop{"last lets go",
                            [](Kiv::Entity& top, U32, U32) { rememberedChain(top).back()->perchDel(0); }, true};
/// The last of the chain names the directory's second aviary, its first exit, and once the loop has turned, lets go of
/// it; where it still names the directory, as where this write alone is made, it lets go of that first, a turn before.
Write const exitOfLast{"first exit, none", [](Kiv::Entity& top, U32, U32) {
                         auto const last = rememberedChain(top).back();
                         if (last->perch(0)) {
                           last->perchDel(0);
                           EventLoop::runOnce();
                         }
                         last->perchIs(0, aviaryIn(top, 1));
                         EventLoop::runOnce();
                         last->perchDel(0);
                       }};
#endif

// `bulk`: a ring, whose bogon lets go of all its members at once, which then go; it can be written once only.

Write const deleteAll{"del all", [](Kiv::Entity& top, U32, U32) { bogonIn(top)->connectionHackDelAll(); }, true};

// Shapes of bogons and endpoints alone, which every tree has: a chain of endpoints; stars where some members are held
// by many others; a grid; rings of rings; and a binary tree. In the grid and the binary tree each node is a bogon in a
// directory, which names other nodes through endpoints of its own.

/// `end chain`: the endpoints of a bogon, each naming the next, the last the bogon, which holds them all.
Kiv::Entity::Ptr endChainOf(U32 size) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  auto const bogon = Kiv::make<Fru::Bogon>("bogon");
  top->entityPtrIs(bogon);
  for (U32 id = 0; id < size; ++id) bogon->connectionHackIs(id);
  for (U32 id = 0; id + 1 < size; ++id) bogon->connectionHack(id)->otherEndpointIs(bogon->connectionHack(id + 1));
  bogon->connectionHack(size - 1)->associatedEntityIs(bogon);
  return top;
}

/// Endpoint 2 lets go of endpoint 3, which parts the first three from the rest, and once the loop has turned, names it
/// again.
Write const endCutAndMend{"cut 2, mend",
                          [](Kiv::Entity& top, U32, U32) {
                            auto const second = endpoint(top, 2);
                            auto const next = second->otherEndpoint();
                            second->otherEndpointIs(nullptr);
                            EventLoop::runOnce();
                            second->otherEndpointIs(next);
                          },
                          false, nullptr, [](U32) { return 3U; }};

/// `held by 100`, `held by 1000`: a star whose members fall in runs of one hub and its `holders`, which name the hub;
/// as many runs as fit.
U32 hubs(U32 size, U32 holders) { return size / (holders + 1); }

Kiv::Entity::Ptr heldByMany(U32 size, U32 holders) {
  auto top = bogonTree(size, false);
  auto const bogon = bogonIn(*top);
  for (U32 hub = 0; hub < hubs(size, holders) * (holders + 1); hub += holders + 1) {
    for (U32 holder = hub + 1; holder <= hub + holders; ++holder) {
      bogon->connectionHack(holder)->otherEndpointIs(bogon->connectionHack(hub));
    }
  }
  return top;
}

/// The bogon lets go of the first hub that it still holds, whose holders still name it: nothing parts.
Write cutHub(U32 holders) {
  return {"cut hub",
          [holders](Kiv::Entity& top, U32, U32 size) {
            auto const bogon = bogonIn(top);
            for (U32 hub = 0; hub < hubs(size, holders) * (holders + 1); hub += holders + 1) {
              if (bogon->connectionHackDel(hub)) return;
            }
          },
          false, [holders](U32 size) { return hubs(size, holders); }, [](U32) { return 0U; }};
}

/// A directory of `size` bogons named by their numbers, which `link` has name each other.
Kiv::Entity::Ptr bogonNodes(U32 size, std::function<void(std::vector<Fru::Bogon::Ptr> const& nodes)> const& link) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  std::vector<Fru::Bogon::Ptr> nodes;
  for (U32 id = 0; id < size; ++id) {
    nodes.push_back(Kiv::make<Fru::Bogon>(std::to_string(id)));
    top->entityPtrIs(nodes.back());
  }
  link(nodes);
  return top;
}

Fru::Bogon::Ptr nodeIn(Kiv::Entity const& top, U32 id) { return ringIn(top, std::to_string(id).c_str()); }

void partEndChain(Kiv::Entity& top) { partBogon(*bogonIn(top)); }

void partBogonNodes(Kiv::Entity& top) {
  for (auto const& [name, member] : dirOf(top).entityPtrIterator()) {
    if (auto const bogon = Kiv::dynamicCast<Fru::Bogon>(member)) partBogon(*bogon);
  }
}

/// `grid`: W × W nodes, the most that `size` holds, each naming through endpoints 0 to 3 the node to its right, left,
/// below and above, where it has one.
enum Side : U32 { right, left, below, above };
U32 gridSide(U32 size) {
  U32 side = 1;
  while ((side + 1) * (side + 1) <= size) ++side;
  return side;
}

Kiv::Entity::Ptr gridOf(U32 size) {
  U32 const side = gridSide(size);
  return bogonNodes(side * side, [side](std::vector<Fru::Bogon::Ptr> const& nodes) {
    for (U32 row = 0; row < side; ++row) {
      for (U32 column = 0; column < side; ++column) {
        auto const& node = nodes[row * side + column];
        if (column + 1 < side) node->connectionHackIs(right)->associatedEntityIs(nodes[row * side + column + 1]);
        if (column > 0) node->connectionHackIs(left)->associatedEntityIs(nodes[row * side + column - 1]);
        if (row + 1 < side) node->connectionHackIs(below)->associatedEntityIs(nodes[(row + 1) * side + column]);
        if (row > 0) node->connectionHackIs(above)->associatedEntityIs(nodes[(row - 1) * side + column]);
      }
    }
  });
}

/// The links between the last row and the one above it cleared both ways, and once the loop has turned, set again.
/// What parts are the last row's W nodes, with their endpoints.
Write const clearLastRow{
    "clear row, set",
    [](Kiv::Entity& top, U32, U32 size) {
      U32 const side = gridSide(size);
      U32 const last = (side - 1) * side;
      for (U32 column = 0; column < side; ++column) {
        nodeIn(top, last - side + column)->connectionHack(below)->associatedEntityIs(nullptr);
        nodeIn(top, last + column)->connectionHack(above)->associatedEntityIs(nullptr);
      }
      EventLoop::runOnce();
      for (U32 column = 0; column < side; ++column) {
        nodeIn(top, last - side + column)->connectionHack(below)->associatedEntityIs(nodeIn(top, last + column));
        nodeIn(top, last + column)->connectionHack(above)->associatedEntityIs(nodeIn(top, last - side + column));
      }
    },
    false, nullptr, gridSide};

/// `ring of rings`: rings of `smallRing` endpoints, each a bogon whose endpoints name it and the next, which
/// `ringsJoined` at a time join in a ring, endpoint 0 of each naming the next ring's bogon in place of its own; as many
/// of those as fit.
constexpr U32 smallRing = 10;
constexpr U32 ringsJoined = 100;
U32 loopsOfRings(U32 size) { return std::max(1U, size / (smallRing * ringsJoined)); }

Kiv::Entity::Ptr ringsOfRings(U32 size) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  U32 const loops = loopsOfRings(size);
  for (U32 ring = 0; ring < loops * ringsJoined; ++ring) addBogon(*top, std::to_string(ring).c_str(), smallRing, true);
  for (U32 ring = 0; ring < loops * ringsJoined; ++ring) {
    U32 const next = ring / ringsJoined * ringsJoined + (ring + 1) % ringsJoined;
    nodeIn(*top, ring)->connectionHack(0)->associatedEntityIs(nodeIn(*top, next));
  }
  return top;
}

/// The first ring of the loop that holds the turn's member names its own bogon in place of the next ring's, which
/// parts the loop's rings from each other, and once the loop has turned, the next ring's again.
Write const partRings{"part, join",
                      [](Kiv::Entity& top, U32 id, U32 size) {
                        U32 const first = id / (smallRing * ringsJoined) % loopsOfRings(size) * ringsJoined;
                        auto const join = nodeIn(top, first)->connectionHack(0);
                        join->associatedEntityIs(nodeIn(top, first));
                        EventLoop::runOnce();
                        join->associatedEntityIs(nodeIn(top, first + 1));
                      },
                      false, nullptr, [](U32) { return ringsJoined * smallRing; }};

/// `bundle`: rings, each a bogon whose endpoints name it and the next, of `bundledRing` endpoints or, where more would
/// be needed, as many as `ringsBundled` rings share. Too large to move, they are bundled once endpoint 0 of each ring
/// of the kept copy names the next ring's bogon in place of its own, the last the first's: a search for a way back from
/// the first, which closes the loop, follows the loop to its end, and no more than that many fit in its steps.
constexpr U32 bundledRing = 1000, ringsBundled = 64;
U32 ringOfBundle(U32 size) { return std::max(bundledRing, size / ringsBundled); }
U32 ringsOfBundle(U32 size) { return std::max(1U, size / ringOfBundle(size)); }

Kiv::Entity::Ptr bundledRingsOf(U32 size) {
  auto const top = Kiv::make<Kiv::Dir>("top");
  for (U32 ring = 0; ring < ringsOfBundle(size); ++ring) {
    addBogon(*top, std::to_string(ring).c_str(), ringOfBundle(size), true);
  }
  return top;
}

Write const bundleRings{"bundle",
                        [](Kiv::Entity& top, U32, U32 size) {
                          U32 const rings = ringsOfBundle(size);
                          for (U32 ring = 0; ring < rings; ++ring) {
                            nodeIn(top, ring)->connectionHack(0)->associatedEntityIs(nodeIn(top, (ring + 1) % rings));
                          }
                        },
                        true};

/// An endpoint of the bundled ring that holds the turn's member lets go of the next, which its bogon still holds, and
/// once the loop has turned, names it again: the bundle is queued, and what changed of it is one reference.
Write const cutInBundle{"cut, mend", [](Kiv::Entity& top, U32 id, U32 size) {
                          U32 const ring = ringOfBundle(size);
                          auto const end = nodeIn(top, id / ring % ringsOfBundle(size))->connectionHack(id % ring);
                          auto const next = end->otherEndpoint();
                          end->otherEndpointIs(nullptr);
                          EventLoop::runOnce();
                          end->otherEndpointIs(next);
                        }};

/// `binary tree`: node i has children 2 i + 1 and 2 i + 2, and names through endpoint 0 its parent and through
/// endpoint 1 its sibling; only the directory holds the root.
U32 siblingOf(U32 node) { return node % 2 == 1 ? node + 1 : node - 1; }

Kiv::Entity::Ptr binaryTreeOf(U32 size) {
  return bogonNodes(size, [](std::vector<Fru::Bogon::Ptr> const& nodes) {
    for (U32 node = 1; node < nodes.size(); ++node) {
      nodes[node]->connectionHackIs(0)->associatedEntityIs(nodes[(node - 1) / 2]);
      if (siblingOf(node) < nodes.size()) nodes[node]->connectionHackIs(1)->associatedEntityIs(nodes[siblingOf(node)]);
    }
  });
}

/// Whether `node` is the root's second child or below it.
bool inSecondHalf(U32 node) {
  while (node > 2) node = (node - 1) / 2;
  return node == 2;
}

/// The directory lets go of the root's second child and all below it. Its sibling still names that child, which
/// stays; the rest go, each node with its endpoints.
Write const letGoOfHalf{"let go of half",
                        [](Kiv::Entity& top, U32, U32 size) {
                          for (U32 node = 2; node < size; ++node) {
                            if (inSecondHalf(node)) dirOf(top).entityPtrDel(std::to_string(node).c_str());
                          }
                        },
                        true, nullptr,
                        [](U32 size) {
                          U32 gone = 0;
                          for (U32 node = 3; node < size; ++node) gone += U32(inSecondHalf(node));
                          return gone;
                        }};

std::vector<Layout> const layouts = {
    {"star",
     [](U32 size) { return bogonTree(size, false); },
     partBogonTree,
     {pointElsewhere, clearTop, addMapEntry, deleteMapEntry, cut}},
    {"ring",
     [](U32 size) { return bogonTree(size, true); },
     partBogonTree,
     {clearPeer, pointElsewhere, clearTop, addMapEntry, deleteMapEntry, cut}},
    {"rings", twoRings, partTwoRings, {joinAndPart}},
    {"pci", Support::pciMapOf, [](Kiv::Entity& top) { Support::partPciMap(mapOf(top)); }, {pciUnplug}},
    {"bus",
     Support::busOf,
     [](Kiv::Entity& top) { Support::partBus(dirOf(top)); },
     {busClearPeer, busPointElsewhere, busUnplug, twoBusUnplugs, twoEnds}},
#ifndef KEPT_WORK_WITHOUT_AVIARY
    {"chain", chainOf, partAviaries, {cutAndMend}},
    {"graph", randomGraphOf, partAviaries, {repoint, clearAndRestore}},
#endif
    {"star, next", [](U32 size) { return starWithRuns(size, 9, 1); }, partBogonTree, {letGoOfFourth}},
    {"chain3", [](U32 size) { return starWithRuns(size, 3, 1); }, partBogonTree, {letGoOfLast}},
    {"chains", [](U32 size) { return starWithRuns(size, 100, size / 100); }, partBogonTree, {letGoInRun}},
    {"held by 3", heldByThree, partBogonTree, {cutHeld}},
#ifndef KEPT_WORK_WITHOUT_AVIARY
    {"own star", ownStarOf, partAviaries, {twoLetGoOfTop}},
    {"remembered", rememberedOf, partRemembered, {lastLetsGoOfTop, exitOfLast}},
#endif
    {"bulk", [](U32 size) { return bogonTree(size, true); }, partBogonTree, {deleteAll}},
#ifndef KEPT_WORK_WITHOUT_AVIARY
    {"chain 2", chainOf, partAviaries, {cutAndMendSecond}},
#endif
    {"end chain", endChainOf, partEndChain, {endCutAndMend}},
    {"held 100", [](U32 size) { return heldByMany(size, 100); }, partBogonTree, {cutHub(100)}},
    {"held 1000", [](U32 size) { return heldByMany(size, 1000); }, partBogonTree, {cutHub(1000)}},
    {"grid", gridOf, partBogonNodes, {clearLastRow}},
    {"ring rings", ringsOfRings, partBogonNodes, {partRings}},
    {"half tree", binaryTreeOf, partBogonNodes, {letGoOfHalf}},
    {"bundle", bundledRingsOf, partBogonNodes, {bundleRings, cutInBundle}},
};

constexpr U32 cycles = 6;

/// The member that a write's turn takes: none twice while fewer turns than members pass.
U32 memberOfTurn(U32 turn, U32 size) { return static_cast<U32>(U64(turn) * 7919 % size); }

void printCopies(double value, bool shown = counted) {
  if (shown) {
    std::printf(" %12.1f", value);
  } else {
    std::printf(" %12s", "-");
  }
}

/// Everything about one layout at one size. The process that runs it is its own, so that the peak resident size is
/// that of this case alone.
void measure(Layout const& layout, U32 size, U32 turns) {
  {
    // The first keep makes what the process keeps for good, such as the records of the types.
    auto const small = layout.make(2);
    keep(small);
    EventLoop::runUntilIdle();
    layout.part(*small);
  }
  EventLoop::runUntilIdle();
  auto const source = layout.make(size);
  EventLoop::runUntilIdle();
  long long const baseline = bytesInUse();
  U32 const liveBefore = Kiv::VFPtrInterface::liveObjects();
  auto top = keep(source);
  U32 const copies = Kiv::VFPtrInterface::liveObjects() - liveBefore;
  double const bytesPerCopy = double(bytesInUse() - baseline) / copies;

  U32 turn = 0;
  for (Write const& write : layout.writes) {
    // A deletion of keys takes the members whose keys the write before it entered, right after it.
    if (std::strcmp(write.name, deleteMapEntry.name) == 0) continue;
    bool const pairsWithNext = std::strcmp(write.name, addMapEntry.name) == 0;
    U32 const first = turn;
    U32 const times = write.turnsAt(size, turns);
    if (times == 0) continue;
    Work const before = Work::now();
    double seconds = 0;
    for (U32 n = 0; n < times; ++n) {
      auto const start = Clock::now();
      write.write(*top, memberOfTurn(turn++, size), size);
      EventLoop::runOnce();
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Work const after = Work::now();
    std::printf("%-10s %7u %-17s %5u", layout.name, size, write.name, times);
    printCopies((after.taken - before.taken) / times);
    printCopies((after.walked - before.walked) / times);
    printCopies((after.visited - before.visited) / times, visitsCounted);
    std::printf(" %12.1f\n", seconds / times * 1e6);
    if (!pairsWithNext) continue;
    Write const& next = *(&write + 1);
    Work const beforeNext = Work::now();
    seconds = 0;
    for (U32 n = 0; n < turns; ++n) {
      auto const start = Clock::now();
      next.write(*top, memberOfTurn(first + n, size), size);
      EventLoop::runOnce();
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Work const afterNext = Work::now();
    std::printf("%-10s %7u %-17s %5u", layout.name, size, next.name, turns);
    printCopies((afterNext.taken - beforeNext.taken) / turns);
    printCopies((afterNext.walked - beforeNext.walked) / turns);
    printCopies((afterNext.visited - beforeNext.visited) / turns, visitsCounted);
    std::printf(" %12.1f\n", seconds / turns * 1e6);
  }
  top = nullptr;
  EventLoop::runUntilIdle();

  long long afterFirst = 0;
  for (U32 cycle = 1; cycle <= cycles; ++cycle) {
    top = keep(source);
    top = nullptr;
    EventLoop::runUntilIdle();
    if (cycle == 1) afterFirst = bytesInUse() - baseline;
  }
  long long const afterAll = bytesInUse() - baseline;
  long long const objectsLeft = static_cast<long long>(Kiv::VFPtrInterface::liveObjects()) - liveBefore;
  layout.part(*source);
  std::printf("%-10s %7u memory: %u copies, %.1f B/copy kept, peak RSS %ld KiB, left after 1 keep %lld B, after %u "
              "keeps %lld B, %lld objects\n",
              layout.name, size, copies, bytesPerCopy, peakResidentKiB(), afterFirst, cycles, afterAll, objectsLeft);
}

int runInChild(std::function<void()> const& body) {
  std::fflush(stdout);
  pid_t const child = fork();
  if (child == 0) {
    body();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kept-work: a case ended with status %d\n", status);
    return 1;
  }
  return 0;
}

/// Keeps a tree of the layout, and has callgrind collect only the turns that make the write from it, the write
/// included.
void collectUnplugs(Layout const& layout, Write const& unplug, U32 size, U32 turns) {
  auto const source = layout.make(size);
  auto top = keep(source);
  Work const before = Work::now();
  U32 const liveBefore = Kiv::VFPtrInterface::liveObjects();
  U32 const made = unplug.turnsAt(size, turns);
  for (U32 turn = 0; turn < made; ++turn) {
    CALLGRIND_TOGGLE_COLLECT;
    unplug.write(*top, memberOfTurn(turn, size), size);
    EventLoop::runOnce();
    CALLGRIND_TOGGLE_COLLECT;
  }
  Work const after = Work::now();
  std::printf("%s %u: %u turns, copies taken %.0f, walked %.0f, gone %d", layout.name, size, made,
              after.taken - before.taken, after.walked - before.walked,
              int(liveBefore) - int(Kiv::VFPtrInterface::liveObjects()));
  if (unplug.parts) std::printf(", parts %u members a turn", unplug.parts(size));
  std::printf("\n");
  top = nullptr;
  EventLoop::runUntilIdle();
  layout.part(*source);
}

Layout const* layoutNamed(char const* name) {
  for (Layout const& layout : layouts) {
    if (std::strcmp(layout.name, name) == 0) return &layout;
  }
  return nullptr;
}

/// A count given on the command line, or the end of the program where it is none.
U32 count(char const* text) {
  char* end = nullptr;
  errno = 0;
  long const value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > long{INT_MAX}) {
    std::fprintf(stderr, "kept-work: '%s' is no count\n", text);
    std::exit(2);
  }
  return static_cast<U32>(value);
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "-c") == 0) {
    Layout const* const layout = layoutNamed(argv[2]);
    if (!layout) {
      std::fprintf(stderr, "kept-work: -c takes the name of a layout\n");
      return 2;
    }
    Write const* write = &layout->writes.back();
    for (Write const& other : layout->writes) {
      if (argc > 5 && std::strcmp(other.name, argv[5]) == 0) write = &other;
    }
    collectUnplugs(*layout, *write, count(argv[3]), argc > 4 ? count(argv[4]) : 10);
    return 0;
  }
  U32 turns = 20;
  int first = 1;
  if (argc >= 3 && std::strcmp(argv[1], "-t") == 0) {
    turns = count(argv[2]);
    first = 3;
  }
  std::vector<Layout const*> chosen;
  for (; first + 1 < argc && std::strcmp(argv[first], "-l") == 0; first += 2) {
    chosen.push_back(layoutNamed(argv[first + 1]));
    if (!chosen.back()) {
      std::fprintf(stderr, "kept-work: -l takes the name of a layout\n");
      return 2;
    }
  }
  if (chosen.empty()) {
    for (Layout const& layout : layouts) chosen.push_back(&layout);
  }
  std::vector<U32> sizes;
  for (int at = first; at < argc; ++at) sizes.push_back(count(argv[at]));
  if (sizes.empty()) sizes = {1000, 10'000, 100'000};

  std::printf("%-10s %7s %-17s %5s %12s %12s %12s %12s\n", "tree", "size", "write", "turns", "taken/turn",
              "walked/turn", "visited/turn", "us/turn");
  int status = 0;
  for (U32 const size : sizes) {
    for (Layout const* const layout : chosen) status |= runInChild([&] { measure(*layout, size, turns); });
  }
  return status;
}
