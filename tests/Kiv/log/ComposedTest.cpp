// One random walk over the log's mechanisms where they meet: sources of the library's types and of an agent's own,
// each mounted several times over several connections, read-only and writable, live and ended, over links that break
// and come back at once or some steps later; writes of every kind at the sources, at writable mirrors (also while their
// link is down) and at kept copies; kept trees that name each other; members that end; hooks, weak pointers, flags and
// threads that let go. After every step the collector's counts are exact; after every batch the
// loop settles within a bound and each live mirror shows its source; what this end's code holds stays as it was; and
// once everything is let go, nothing stays.
//
// Each case walks its own range of seeds, and tells a failing seed with the story of its steps. COMPOSED_SEED=n walks
// that seed alone (in a case of the setting that it failed in), COMPOSED_SEEDS=n that many in each case, and
// COMPOSED_SKIP=3,17 leaves those steps out: each step draws from a seed of its own, so a failing seed's story can be
// made shorter step by step while it still fails. COMPOSED_TELL=1 tells each step as it goes, for a seed that crashes.
#include <Fru/Fru.h>
#include <Fru/Inventory.h>
#include <Kiv/Kiv.h>
#include <Kiv/log/Copies.h>
#include <tests/Kiv/log/Orchard.h>
#include <tests/Kiv/log/Workshop.h>
#include <tests/support/Capture.h>
#include <tests/support/KeptLayouts.h>
#include <tests/support/KeptSettings.h>
#include <tests/support/KeptTrees.h>
#include <tests/support/Mirror.h>
#include <tests/support/RandomChanges.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using namespace Kiv;
using namespace Support;
using Inventory::DependentDir;

/// The sanitized builds walk each seed many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr U32 defaultSeeds = 20;
#else
constexpr U32 defaultSeeds = 250;
#endif
/// The cases of each setting, each with a range of seeds of its own: together thousands of seeds, each case well within
/// its time.
constexpr U32 shardsPerSetting = 8;
/// The steps of one seed: enough for mounts to start and end several times around writes, few enough that a failing
/// seed reads as a short story.
constexpr U32 stepsPerSeed = 60;
/// A batch, after which the loop must settle, is at most this many steps.
constexpr U32 longestBatch = 6;
/// Turns after which a loop that has not gone idle never will: each turn serves all that is ready, so a settle here
/// takes fewer than 20, and records that go back and forth for good take them all. A loop of copies of copies, which
/// the log ends once it is deep enough, mostly takes a few thousand turns to get there; but where it hands copies that
/// stay new copies to name, rather than each new copy naming the next, it grows deeper by a step in some hundred turns,
/// and the log ends it only far beyond this bound.
constexpr U32 settleTurns = 20000;
/// Objects that a loop of copies of copies adds at each turn at the least, over the second half of the bound: it makes
/// new entities, with their adapters and records, at every step, where records that only go back and forth add none.
constexpr U32 copiesLoopGrowth = 1;
/// Seeds beyond the cases' ranges whose stories showed a fault once, which the first case walks too: a writable mirror
/// that takes in another source's mirror, whose queue's indexes went back and forth between the two sources; mirrors
/// of one source on three links that name each other's members, whose copies of copies go round for far longer than
/// the bound of turns; and several writes at a source in one step, of which one adds an endpoint, the next has it name
/// itself and the last takes it out again, which only a look after each write parts. The sanitized builds, which walk
/// few seeds, leave them out: the second makes millions of copies before the walk ends its links.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::array<U32, 0> rememberedSeeds{};
#else
constexpr std::array<U32, 3> rememberedSeeds{9263, 6789, 25669};
#endif
/// Seeds that fail in one case before it stops: each is told with its replay, and later ones add little.
constexpr U32 failuresToTell = 3;
/// Members of a ring beyond which two kept rings that name each other stay groups of their own, in one bundle.
constexpr U32 bundledRing = 65;
/// How long one step may take before the walk is taken to hang within a turn of the loop, which no bound of turns
/// catches: far beyond the milliseconds that a step takes in the sanitized build, well within a case's timeout.
constexpr std::chrono::seconds stuckAfter{60};
/// The output buffer of a small connection: a change finds less room than an eighth of it more often, and is only
/// marked then, to be flushed in turns.
constexpr U32 smallBuffer = 4096;

enum class Kind { dependents, park, orchard, bogon, ring, pciMap, bus, bench };
constexpr Kind kinds[] = {Kind::dependents, Kind::park,   Kind::orchard, Kind::bogon,
                          Kind::ring,       Kind::pciMap, Kind::bus,     Kind::bench};
constexpr char const* kindNames[] = {"dependents", "park", "orchard", "bogon", "ring", "pciMap", "bus", "bench"};

std::optional<U32> fromEnvironment(char const* name) {
  char const* given = std::getenv(name);
  return given ? std::optional(static_cast<U32>(std::strtoul(given, nullptr, 0))) : std::nullopt;
}

std::unordered_set<U32> skippedSteps() {
  std::unordered_set<U32> steps;
  char const* given = std::getenv("COMPOSED_SKIP");
  for (char* at = const_cast<char*>(given); at && *at;) {
    steps.insert(std::strtoul(at, &at, 10));
    if (*at) ++at;
  }
  return steps;
}

/// Of the test that runs, so far.
U32 failures() {
  testing::TestResult const& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
  U32 failed = 0;
  for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed();
  return failed;
}

/// Where the walk is, for the watchdog to tell.
std::atomic<U32> walkingSeed = 0, walkingStep = 0;
std::atomic<U64> stepsTaken = 0;

/// Ends the process, telling the seed and the step, where no step has begun for `stuckAfter`.
class Watchdog {
public:
  Watchdog()
      : thread_([](std::stop_token stop) {
          U64 last = stepsTaken;
          auto since = std::chrono::steady_clock::now();
          while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stepsTaken != last) {
              last = stepsTaken;
              since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > stuckAfter) {
              std::fprintf(stderr, "seed %u hangs in step %u; run again with COMPOSED_SEED=%u\n", walkingSeed.load(),
                           walkingStep.load(), walkingSeed.load());
              std::abort();
            }
          }
        }) {}

private:
  std::jthread thread_;
};

/// A hook on a copy that hears of its end; it may save the copy then, once, as a hook may keep what ends.
class EndHook : public Entity::NotifieeConst {
public:
  EndHook(bool weak, bool saves) : saves_(saves) { isWeakReferenceIs(weak); }
  void onZeroReferences() override {
    std::scoped_lock const lock(mutex_);
    ++heard;
    if (saves_ && !saved) saved = dynamicCast<Entity const>(notifier());
  }
  U32 heard = 0;
  Entity::PtrConst saved;

private:
  bool saves_;
  std::mutex mutex_;
};

/// One attribute of an entity as this end's code reads it: each logged value, and each target by its address, or, for
/// a story, by its full name.
std::string contentOf(Entity& entity, KivAttr const& attr, bool named = false) {
  auto const targetOf = [&](Any const& held) {
    auto const target = dynamicCast<Entity>(held.as<Reference>());
    if (!named || !target) return format("%p", static_cast<void const*>(held.as<Reference>().ptr())).stdString();
    return ("'" + target->fullName() + "'").stdString();
  };
  std::string text;
  void* const object = static_cast<PtrInterface*>(&entity);
  forEachKey(entity, attr, [&](Any const& key) {
    Any const held = attr.spec().get(object, &key);
    text += std::string(attr.name());
    if (attr.spec().keyType) {
      text += "[" + (attr.keyType()->isCounted() ? targetOf(key) : attr.keyType()->strep(key.data()).stdString()) + "]";
    }
    text += "=" + (attr.type()->isCounted() ? targetOf(held) : attr.type()->strep(held.data()).stdString()) + " ";
  });
  return text;
}

/// All of its storage so: what a look leaves of what this end holds reads the same after it.
std::string contentOf(Entity& entity) {
  std::string text;
  for (KivAttr const* attr : entity.fwkType()->attrsById()) {
    if (!attr->is(Trait::logged) && !attr->is(Trait::instantiating | Trait::fixed)) continue;
    if (attr->spec().shape == Shape::procedure || attr->spec().shape == Shape::accessor) continue;
    text += contentOf(entity, *attr) + "\n";
  }
  return text;
}

/// One connection, both of whose ends are in this process.
struct Link {
  std::unique_ptr<MirroredPair> pair;
  /// Of each source, the offers of it so far: each mount on the link has its own.
  std::vector<U32> offers;
  /// Its sockets are closed, and what writable mirrors' code writes meanwhile is owed until it reconnects.
  bool down = false;
};

struct Mounted {
  U32 source;
  Access access;
  /// Of `links`; the mount has ended once its link has.
  U32 link;
  Ptr<Mount> mount;
  /// While this end's code holds it.
  Entity::Ptr top;
  /// The directory that the mount went into, if any; it keeps the top.
  Dir::Ptr into;
  /// The top, to know it by: only compared, never followed.
  Entity const* topAt;
  bool live() const { return mount != nullptr; }
};

class Walk {
public:
  Walk(U32 seed, bool shared) : seed_(seed), shared_(shared), random_(seed, 3 * smallBuffer) {}

  /// All of it, and whether it held throughout.
  bool run() {
    U32 const before = VFPtrInterface::liveObjects();
    build();
    // Each step draws from its own seed, so that a step left out changes the others little.
    std::mt19937 batches(seed_);
    for (step_ = 0; step_ < stepsPerSeed && ok();) {
      U32 const batch = 1 + batches() % longestBatch;
      for (U32 i = 0; i < batch && step_ < stepsPerSeed && ok(); ++i, ++step_) {
        if (skipped_.contains(step_)) continue;
        random_.reseed(U64(seed_) << 32 | step_);
        walkingSeed = seed_;
        walkingStep = step_;
        ++stepsTaken;
        SCOPED_TRACE(format("step %u", step_).stdString());
        try {
          oneStep();
        } catch (std::exception const& error) {
          ADD_FAILURE() << "the step raised: " << error.what();
        }
        partWhatLeftTheSources();
        checkLinks();
        std::erase_if(heldFrom_, [&](auto const& from) {
          return std::ranges::none_of(held_, [&](auto const& held) { return held.ptr() == from.first; });
        });
        checkCopies("after the step");
      }
      if (ok()) settleAndCompare();
    }
    letGoOfEverything();
    std::string stays;
    for (auto const& weak : std::exchange(seen_, {})) {
      if (auto const entity = weak.lock()) {
        stays += format("  %s, a %.*s, held %u times%s\n", entity->fullName().c_str(),
                        int(entity->fwkType()->fullName().size()), entity->fwkType()->fullName().data(),
                        entity->references() - 1, entity->isNondestructing() ? ", nondestructing" : "")
                     .stdString();
      }
    }
    seenAt_.clear();
    if (ok()) {
      EXPECT_EQ(VFPtrInterface::liveObjects(), before) << "objects stay once everything is let go, among them:\n"
                                                       << stays;
    }
    return ok();
  }

  /// What the process keeps for good, such as the records of the types and the anchors of weak pointers to the first
  /// entities of each, comes first: each kind of source, mounted both ways, kept, held weakly and let go of.
  static void warmUp() {
    Walk walk(0, false);
    for (Kind const kind : kinds) {
      walk.sources_.push_back(walk.sourceOf(kind));
      for (Access const access : {Access::readOnly, Access::writable}) {
        MirroredPair pair;
        pair.source->offerIs("warm", walk.sources_.back(), access);
        auto const top = mounted(*pair.proxy, "warm", access);
        for (auto const& member : membersOf({top})) walk.weak_.emplace_back(member);
      }
    }
    walk.letGoOfEverything();
  }

  std::string story() const {
    std::string text;
    for (auto const& line : story_) text += "  " + line + "\n";
    return text;
  }

private:
  bool ok() const { return failures() == failedBefore_; }
  U64 below(U64 bound) { return random_.below(bound); }
  void tell(std::string const& what) {
    story_.push_back(building_ ? what : format("step %u: %s", step_, what.c_str()).stdString());
    // For a seed that crashes or hangs before its story is told.
    if (tellsAsItGoes_) std::fprintf(stderr, "%s\n", story_.back().c_str());
  }

  // ---- the world

  void build() {
    U32 const count = 2 + below(3);
    for (U32 i = 0; i < count; ++i) {
      Kind const kind = kinds[below(std::size(kinds))];
      sources_.push_back(sourceOf(kind));
      tell(format("source %u is a %s", i, kindNames[static_cast<int>(kind)]).stdString());
    }
    partWhatLeftTheSources();
    building_ = false;
  }

  Entity::Ptr sourceOf(Kind kind) {
    switch (kind) {
      case Kind::dependents: {
        auto const dir = dependents(1 + below(4));
        for (auto const& [key, set] : dir->dependentSetIterator()) {
          if (below(2)) set->dependentEnq(set->singletonDependentIs("named", "dependents", "provider"));
        }
        return dir;
      }
      case Kind::park: {
        auto const park = Zoo::parkFactory("park");
        Zoo::Animal::Ptr mother;
        for (char const* name : {"a", "b", "c"}) mother = park->animalIs(name, Zoo::meat, mother);
        auto const keeper = make<Zoo::Keeper>("k");
        park->staffIs(keeper);
        park->carerIs(park, keeper);
        park->lineEnq(park->animal("a"));
        park->rankIs(park->animal("b"), 3);
        return park;
      }
      case Kind::orchard: {
        auto const orchard = Orchards::orchardFactory("orchard");
        U32 const trees = 1 + below(4);
        for (U32 i = 0; i < trees; ++i) orchard->treeIs(format("t%u", i))->orchardIs(orchard);
        for (U32 i = 0; i < trees; ++i) {
          orchard->tree(format("t%u", i))->nextIs(orchard->tree(format("t%u", (i + 1) % trees)));
        }
        orchard->tagIs(orchard, 1);
        orchard->rowEnq(orchard->tree("t0"));
        orchard->slotIs(1, orchard);
        return orchard;
      }
      case Kind::bogon: return bogonOf(1 + below(6), below(2));
      case Kind::ring: return bogonOf(bundledRing + below(20), true);
      case Kind::pciMap: return pciMapOf(1 + below(4));
      case Kind::bus: return busOf(1 + below(3));
      case Kind::bench: return Workshops::benchFactory("bench");
    }
    return nullptr;
  }

  Link& linkOf(U32 at) { return links_[at]; }

  std::vector<U32> liveLinks() const {
    std::vector<U32> live;
    for (U32 at = 0; at < links_.size(); ++at) {
      if (links_[at].pair) live.push_back(at);
    }
    return live;
  }

  std::vector<Entity::Ptr> liveTops() const {
    std::vector<Entity::Ptr> tops;
    for (auto const& mounted : mounts_) {
      if (mounted.live() && mounted.mount->entity()) tops.push_back(mounted.mount->entity());
    }
    return tops;
  }

  /// What this end's code holds of copies: kept tops, and what it holds otherwise.
  std::vector<Entity::Ptr> keptRoots() const {
    std::vector<Entity::Ptr> roots;
    for (auto const& mounted : mounts_) {
      if (!mounted.live() && mounted.top) roots.push_back(mounted.top);
    }
    for (auto const& held : held_) {
      if (auto entity = dynamicCast<Entity>(held)) roots.push_back(entity);
    }
    return roots;
  }

  /// What live mounts show: their members, and what those name, which follows its source too.
  std::unordered_set<Entity const*> shownLive() const {
    std::unordered_set<Entity const*> shown;
    std::vector<Entity::Ptr> next = liveTops();
    for (auto const& top : next) shown.insert(top.ptr());
    for (U32 at = 0; at < next.size(); ++at) {
      Entity::Ptr const owner = next[at];
      for (KivAttr const* attr : owner->fwkType()->attrsById()) {
        if (!attr->is(Trait::logged) && !attr->is(Trait::instantiating | Trait::fixed)) continue;
        if (attr->spec().shape == Shape::procedure || attr->spec().shape == Shape::accessor) continue;
        forEachKey(*owner, *attr, [&](Any const& key) {
          Any const keyAndValue[] = {key, attr->spec().get(static_cast<PtrInterface*>(owner.ptr()), &key)};
          for (U32 i = 0; i < 2; ++i) {
            KivType const* type = i == 0 ? (attr->spec().keyType ? attr->keyType() : nullptr) : attr->type();
            if (!type || !type->isEntity()) continue;
            auto const target = dynamicCast<Entity>(keyAndValue[i].as<Reference>());
            if (target && shown.insert(target.ptr()).second) next.push_back(target);
          }
        });
      }
    }
    return shown;
  }

  /// What this end's code reaches of copies that no live mount shows.
  std::vector<Entity::Ptr> keptCopies() const {
    auto all = membersOf(keptRoots());
    auto const live = shownLive();
    std::erase_if(all, [&](Entity::Ptr const& entity) { return live.contains(entity.ptr()); });
    return all;
  }

  /// Every copy that this end reaches: of live mounts and kept.
  std::vector<Entity::Ptr> allCopies() const {
    auto copies = membersOf(liveTops());
    for (auto& kept : keptCopies()) copies.push_back(std::move(kept));
    return copies;
  }

  bool isMountTop(Entity const& entity) const {
    return std::ranges::any_of(mounts_, [&](Mounted const& mounted) { return mounted.topAt == &entity; });
  }

  template <class T>
  T const* pick(std::vector<T> const& from) {
    return from.empty() ? nullptr : &from[below(from.size())];
  }

  // ---- the steps

  void oneStep() {
    switch (below(21)) {
      case 0:
      case 1:
      case 2: return writeSource();
      case 3:
      case 4:
      case 5: return writeMirror();
      case 6:
      case 7:
      case 8: return writeKept();
      case 9:
      case 10: return mountOne();
      case 11: return endLink();
      case 12: return reconnect();
      case 13: return hold();
      case 14: return letGo();
      case 15: return weakly();
      case 16: return hook();
      case 17: return flag();
      case 18: return shared_ ? onThreads() : turn();
      case 19: return burst();
      default: return turn();
    }
  }

  /// A change, or a collection cleared, at a member of the tree of `top`, naming what `pool` holds.
  void writeAt(Entity& entity, std::vector<Entity::Ptr> const& pool, std::string const& where) {
    std::vector<KivAttr const*> attrs;
    for (KivAttr const* attr : entity.fwkType()->attrsById()) {
      if (isChangeable(*attr)) attrs.push_back(attr);
    }
    if (attrs.empty()) return;
    KivAttr const& attr = *attrs[below(attrs.size())];
    tell(where + ": " + std::string(attr.name()) + " of " + entity.fullName().stdString());
    try {
      if (attr.spec().keyType && attr.spec().del && below(6) == 0) {
        std::vector<Any> keys;
        forEachKey(entity, attr, [&](Any const& key) { keys.push_back(key); });
        story_.back() += " cleared";
        for (Any const& key : keys) attr.spec().del(static_cast<PtrInterface*>(&entity), &key);
      } else {
        random_.change(entity, attr, pool);
        // Long texts are told by their size.
        std::string now = contentOf(entity, attr, true);
        story_.back() += ": " + (now.size() > 200 ? format("%zu bytes", now.size()).stdString() : now);
        if (tellsAsItGoes_) std::fprintf(stderr, "  %s\n", now.c_str());
      }
      // This end's word keeps it, until this end clears it at the latest once the walk is done.
      if (attr.id() == PtrInterface::KivAttrs::isNondestructing.id()) flagged_.emplace_back(Entity::Ptr(&entity));
    } catch (Exception const&) { // NOLINT(bugprone-empty-catch): a setter may refuse what chance gives it.
      story_.back() += " (refused)";
    }
  }

  void writeSource() {
    U32 const at = below(sources_.size());
    auto pool = membersOf({sources_[at]});
    if (below(8) == 0) pool.push_back(sources_[below(sources_.size())]);
    writeAt(**pick(pool), pool, format("source %u", at).stdString());
    // After each write, not only after the step: a burst may add a member, link it to itself and take it out again,
    // and only a look in between sees it.
    partWhatLeftTheSources();
  }

  void writeMirror() {
    std::vector<U32> writable;
    for (U32 at = 0; at < mounts_.size(); ++at) {
      if (mounts_[at].live() && mounts_[at].access == Access::writable && mounts_[at].mount->entity())
        writable.push_back(at);
    }
    if (writable.empty()) return writeSource();
    U32 const at = *pick(writable);
    auto const members = membersOf({mounts_[at].mount->entity()});
    auto pool = members;
    // Now and then naming what another connection mirrors, of the same source or another: the source gets a copy of
    // that copy, which may come back to the other as a copy of a copy, and so on, until the log ends a connection.
    if (below(10) == 0) {
      for (auto const& other : mounts_) {
        if (!other.live() || other.link == mounts_[at].link) continue;
        for (auto& member : membersOf({other.mount->entity()})) pool.push_back(std::move(member));
        crossed_ = true;
      }
    }
    std::string const where =
        format("writable mount %u%s", at, pool.size() > members.size() ? ", naming what other links mirror too" : "")
            .stdString();
    writeOwning(**pick(members), pool, where, mounts_[at].mount->entity());
  }

  /// A write at a copy. A child that this end's code makes in a kept tree or a mirror is its own, and a cycle through
  /// it keeps the copies that it reaches until the code breaks it.
  void writeOwning(Entity& entity, std::vector<Entity::Ptr> const& pool, std::string const& where,
                   Entity::Ptr const& top) {
    std::unordered_set<Entity const*> before;
    for (auto const& member : membersOf({top})) before.insert(member.ptr());
    writeAt(entity, pool, where);
    for (auto const& member : membersOf({top})) {
      if (!before.contains(member.ptr())) own_.emplace_back(member);
    }
  }

  void writeKept() {
    auto const kept = keptCopies();
    if (kept.empty()) return writeSource();
    Entity::Ptr const entity = *pick(kept);
    // Mostly within its own kept tree; now and then naming another.
    // Up to the top of its mount: a directory that a mount went into is this end's own.
    Entity::Ptr top = entity;
    while (top->parent() && !isMountTop(*top)) top = top->parent();
    auto const pool = below(3) == 0 ? kept : membersOf({top});
    writeOwning(*entity, pool, "kept copy", top);
  }

  void mountOne() {
    U32 const source = below(sources_.size());
    Access const access = below(2) ? Access::writable : Access::readOnly;
    auto const live = liveLinks();
    U32 link = 0;
    if (live.empty() || below(3) == 0) {
      link = links_.size();
      links_.push_back({std::make_unique<MirroredPair>(below(2) ? smallBuffer : Connection::defaultBufferSize),
                        std::vector<U32>(sources_.size())});
    } else {
      link = *pick(live);
    }
    Link& at = linkOf(link);
    // A mount waits for its link, which comes back first.
    if (std::exchange(at.down, false)) {
      tell(format("link %u reconnects", link).stdString());
      at.pair->reconnect();
    }
    // A name mounts once on a connection, so each mount of a source there has an offer of its own.
    Name const name = format("source%u.%u", source, at.offers[source]++);
    at.pair->source->offerIs(name, sources_[source], access);
    Access const granted = access;
    Dir::Ptr const into = below(6) == 0 ? make<Dir>("into") : nullptr;
    tell(format("mount %zu: source %u %s on link %u%s", mounts_.size(), source,
                granted == Access::writable ? "writable" : "read-only", link, into ? " into a directory" : "")
             .stdString());
    auto const mount = at.pair->proxy->mountIs(name, granted, into);
    if (!settle("the mount") || !checkLinks()) return;
    // The log may have ended the connection meanwhile, for copies of copies that another write made.
    if (!links_[link].pair) return;
    ASSERT_TRUE(mount->synchronized()) << "the mount has not arrived: " << at.pair->proxy->error();
    mounts_.push_back(
        {source, granted, link, mount, below(3) ? mount->entity() : nullptr, into, mount->entity().ptr()});
  }

  void endLink() {
    auto const live = liveLinks();
    if (live.empty()) return mountOne();
    U32 const link = *pick(live);
    tell(format("link %u ends", link).stdString());
    end(link);
  }

  void end(U32 link) {
    for (auto& mounted : mounts_) {
      if (mounted.link != link || !mounted.live()) continue;
      mounted.mount = nullptr;
      // Mostly kept; the directory that it went into keeps it too.
      if (below(4) == 0) mounted.top = nullptr;
    }
    links_[link].pair.reset();
  }

  /// A link that is down comes back; else one breaks and comes back at once, or stays down until a later step or the
  /// batch's end brings it back.
  void reconnect() {
    auto const live = liveLinks();
    if (live.empty()) return mountOne();
    U32 const link = *pick(live);
    if (!links_[link].down && below(2) == 0) {
      tell(format("link %u breaks", link).stdString());
      links_[link].pair->cut();
      links_[link].down = true;
      return;
    }
    tell(format("link %u reconnects", link).stdString());
    links_[link].pair->reconnect();
    links_[link].down = false;
  }

  void reconnectAllDown() {
    for (U32 const link : liveLinks()) {
      if (!std::exchange(links_[link].down, false)) continue;
      tell(format("link %u reconnects", link).stdString());
      links_[link].pair->reconnect();
    }
  }

  void hold() {
    // Now and then a record of a kept directory of dependent sets, which holds what it names.
    auto const copies = allCopies();
    if (copies.empty()) return;
    Entity::Ptr const entity = *pick(copies);
    if (auto const dir = dynamicCast<DependentDir>(entity); dir && below(2)) {
      if (dir->dependentSetMapCount() > 0) {
        tell(format("hold a record of the map of %s", dir->fullName().c_str()).stdString());
        keep(dir->kivDependentSetMap(dir->dependentSetMapIterator().key()), *dir);
        return;
      }
    }
    tell(format("hold %s", entity->fullName().c_str()).stdString());
    keep(entity, *entity);
  }

  /// Holds `object`, which `entity` is or holds.
  void keep(Ptr<PtrInterface> const& object, Entity const& entity) {
    for (auto const& mounted : mounts_) {
      Entity::Ptr const top = mounted.live() ? mounted.mount->entity() : mounted.top;
      auto const members = membersOf({top});
      if (std::ranges::any_of(members, [&](auto const& member) { return member.ptr() == &entity; })) {
        heldFrom_.emplace(object.ptr(), mounted.link);
        break;
      }
    }
    held_.push_back(object);
  }

  void letGo() {
    std::vector<std::function<void()>> ways;
    for (U32 at = 0; at < held_.size(); ++at) {
      ways.push_back([this, at] {
        tell("let go of a held object");
        held_.erase(held_.begin() + at);
      });
    }
    for (U32 at = 0; at < mounts_.size(); ++at) {
      if (mounts_[at].top) {
        ways.push_back([this, at] {
          tell(format("let go of the top of mount %u", at).stdString());
          mounts_[at].top = nullptr;
        });
      }
      if (mounts_[at].into) {
        ways.push_back([this, at] {
          tell(format("let go of the directory of mount %u", at).stdString());
          mounts_[at].into = nullptr;
        });
      }
    }
    for (U32 at = 0; at < hooks_.size(); ++at) {
      ways.push_back([this, at] {
        tell("let go of a hook");
        hooks_.erase(hooks_.begin() + at);
      });
    }
    if (auto const way = pick(ways)) (*way)();
  }

  void weakly() {
    if (!weak_.empty() && below(2)) {
      auto const& weak = *pick(weak_);
      auto locked = weak.lock();
      tell(locked ? "lock a weak pointer" : "lock a weak pointer to what has gone");
      if (locked) keep(locked, *locked);
      return;
    }
    auto const copies = allCopies();
    if (copies.empty()) return;
    Entity::Ptr const entity = *pick(copies);
    tell(format("a weak pointer to %s", entity->fullName().c_str()).stdString());
    weak_.emplace_back(entity);
  }

  void hook() {
    auto const copies = allCopies();
    if (copies.empty()) return;
    Entity::Ptr const entity = *pick(copies);
    bool const weak = below(4) != 0, saves = below(2);
    tell(format("a %s hook%s on %s", weak ? "weak" : "strong", saves ? " that saves" : "", entity->fullName().c_str())
             .stdString());
    hooks_.push_back(make<EndHook>(weak, saves));
    hooks_.back()->notifierIs(entity);
  }

  void flag() {
    // A read-only mirror keeps its flag to itself, and would then not show its source.
    auto copies = keptCopies();
    for (auto const& mounted : mounts_) {
      if (mounted.live() && mounted.access == Access::writable) {
        for (auto& member : membersOf({mounted.mount->entity()})) copies.push_back(std::move(member));
      }
    }
    if (copies.empty()) return;
    Entity::Ptr const entity = *pick(copies);
    bool const on = below(2);
    tell(format("%s is %snondestructing", entity->fullName().c_str(), on ? "" : "not ").stdString());
    entity->isNondestructingIs(on);
    flagged_.emplace_back(entity);
  }

  /// Another thread lets go of what this end holds, and locks weak pointers, while the loop turns.
  void onThreads() {
    std::vector<Ptr<PtrInterface>> given, kept;
    for (auto& one : held_) (below(2) ? given : kept).push_back(std::move(one));
    held_ = std::move(kept);
    tell(format("a thread lets go of %zu held objects and locks %zu weak pointers", given.size(), weak_.size())
             .stdString());
    std::atomic<bool> done = false;
    std::jthread thread([&, weak = weak_, given = std::move(given)]() mutable {
      for (U32 pass = 0; pass < 20; ++pass) {
        for (auto const& one : weak) one.lock();
        if (pass == 10) given.clear();
      }
      weak.clear();
      done = true;
    });
    while (!done) EventLoop::runOnce(0.001);
  }

  /// Several writes in a row at writable mirrors or at kept copies, with no turn between them.
  void burst() {
    bool const atMirrors = below(2);
    for (U64 writes = 2 + below(4); writes > 0; --writes) atMirrors ? writeMirror() : writeKept();
  }

  void turn() {
    tell("the loop turns");
    EventLoop::runOnce();
  }

  // ---- the checks

  void checkCopies(char const* when) {
    try {
      NboAttrLog::checkCopies();
    } catch (Exception const& error) {
      ADD_FAILURE() << when << ": " << error.what();
    }
  }

  /// Runs the loop until it is idle, and tells whether it went so within the bound; fails where it did not, but for a
  /// loop of copies of copies where a mirror has named what another connection mirrors, which never settles: the walk
  /// ends the connections then, as the log would once the copies were deep enough, and goes on without them.
  bool settle(char const* what) {
    U32 turns = 0;
    U32 liveHalfWay = 0;
    while (turns < settleTurns && EventLoop::runOnce()) {
      if (++turns == settleTurns / 2) liveHalfWay = VFPtrInterface::liveObjects();
    }
    if (turns < settleTurns) return true;
    U32 const grown = VFPtrInterface::liveObjects() - std::min(liveHalfWay, VFPtrInterface::liveObjects());
    if (crossed_ && grown >= U64(copiesLoopGrowth) * (settleTurns - settleTurns / 2)) {
      tell(format("copies of copies still go round after %u turns, %u objects more in the last %u: every link ends",
                  settleTurns, grown, settleTurns - settleTurns / 2)
               .stdString());
      for (U32 const link : liveLinks()) end(link);
      return settle(what);
    }
    ADD_FAILURE() << "the loop has not gone idle within " << settleTurns << " turns after " << what;
    return false;
  }

  /// Whether no connection has ended with an error, but where a mirror named what another connection mirrors: then
  /// the log may end a connection on which copies of copies would grow without end, and the walk goes on without it.
  bool checkLinks() {
    for (U32 const link : liveLinks()) {
      std::string const errors = (links_[link].pair->proxy->error() + links_[link].pair->source->error()).stdString();
      if (errors.empty()) continue;
      if (crossed_ && errors.find("names a copy of a copy") != std::string::npos) {
        tell(format("the log ends link %u: %s", link, errors.c_str()).stdString());
        end(link);
        continue;
      }
      ADD_FAILURE() << "link " << link << " has ended: " << errors;
      return false;
    }
    return true;
  }

  /// The mounts, live or ended, whose trees hold the entity, for a failure's text.
  std::string whereItStands(Entity const& entity) const {
    std::string text;
    for (U32 at = 0; at < mounts_.size(); ++at) {
      Entity::Ptr const top = mounts_[at].live() ? mounts_[at].mount->entity() : mounts_[at].top;
      auto const members = membersOf({top});
      if (std::ranges::any_of(members, [&](auto const& member) { return member.ptr() == &entity; }))
        text += format("mount %u%s ", at, mounts_[at].live() ? "" : " (ended)").stdString();
    }
    return text.empty() ? "no mount's tree" : text;
  }

  /// What this end holds of kept copies, as it reads now.
  std::vector<std::pair<Entity::Ptr, std::string>> heldContents() {
    auto const live = shownLive();
    std::vector<std::pair<Entity::Ptr, std::string>> contents;
    // Only what stood in a tree of a connection that has ended: a member that has left a live tree may still be a copy
    // of an entity of its source, whose changes reach it.
    for (auto const& root : keptRoots()) {
      auto const from = heldFrom_.find(root.ptr());
      bool const ended = isMountTop(*root) || (from != heldFrom_.end() && !links_[from->second].pair);
      if (ended && !live.contains(root.ptr())) contents.emplace_back(root, contentOf(*root));
    }
    return contents;
  }

  /// So that what stays at the end can be named.
  void see(std::vector<Entity::Ptr> const& entities) {
    for (auto const& entity : entities) {
      if (seenAt_.insert(entity.ptr()).second) seen_.emplace_back(entity);
    }
  }

  void settleAndCompare() {
    see(allCopies());
    see(membersOf(sources_));
    auto const kept = heldContents();
    reconnectAllDown();
    if (!settle("the batch")) return;
    // What left the sources by the writes of writable mirrors is parted too, and that reaches the mirrors.
    partWhatLeftTheSources();
    if (!settle("the sources' code parted what left them")) return;
    checkCopies("once the loop is idle");
    for (auto const& [entity, content] : kept) {
      EXPECT_EQ(contentOf(*entity), content)
          << entity->fullName() << ", which this end holds, has changed; it stands in " << whereItStands(*entity);
    }
    if (!checkLinks()) return;
    for (U32 at = 0; at < mounts_.size(); ++at) {
      Mounted const& mounted = mounts_[at];
      if (!mounted.live()) continue;
      ASSERT_TRUE(mounted.mount->synchronized()) << "mount " << at;
      // A copy of a copy that another connection mirrors reads otherwise at the source than at the mirror.
      if (crossed_) continue;
      // With the other trees that the connection mirrors, so that what names them reads the same at both ends.
      std::vector<Entity::Ptr> mirrors{mounted.mount->entity()}, sources{sources_[mounted.source]};
      for (U32 other = 0; other < sources_.size(); ++other) {
        auto const alsoThere = std::ranges::find_if(mounts_, [&](Mounted const& one) {
          return one.live() && one.link == mounted.link && one.source == other && other != mounted.source;
        });
        if (alsoThere == mounts_.end()) continue;
        mirrors.push_back(alsoThere->mount->entity());
        sources.push_back(sources_[other]);
      }
      EXPECT_EQ(describe(mirrors), describe(sources)) << "mount " << at << " does not show source " << mounted.source;
    }
  }

  // ---- the end

  void letGoOfEverything() {
    // This end's code breaks the cycles through its own entities, as it does at a source.
    // Also what stands below them, which may name what holds them: an endpoint below a bus of this end's own derives
    // what its other end reaches.
    std::vector<Entity::Ptr> own;
    for (auto const& entity : std::exchange(own_, {})) {
      if (auto locked = entity.lock()) own.push_back(std::move(locked));
    }
    for (U32 pass = 0; pass < 2; ++pass) {
      for (auto const& member : membersOf(own)) unlink(*member);
    }
    own.clear();
    for (auto const& entity : flagged_) {
      if (auto const locked = entity.lock()) locked->isNondestructingIs(false);
    }
    flagged_.clear();
    hooks_.clear();
    held_.clear();
    heldFrom_.clear();
    weak_.clear();
    mounts_.clear();
    links_.clear();
    settle("everything is let go");
    checkCopies("once everything is let go");
    // The sources are this end's own: its code parts what it linked, and again what a writable mirror's write linked
    // after they left, and twice, for what a handler derived from the first pass.
    auto members = membersOf(sources_);
    for (auto const& weak : leftSources_) {
      if (auto const member = weak.lock()) members.push_back(member);
    }
    leftSources_.clear();
    for (U32 pass = 0; pass < 2; ++pass) {
      for (auto const& member : members) {
        member->isNondestructingIs(false);
        unlink(*member);
      }
    }
    members.clear();
    sources_.clear();
    sourceMembers_.clear();
    settle("the sources are let go");
    checkCopies("once the sources are let go");
  }

  /// A member that has left a source, by this end's write or a writable mirror's, still names what it named, which may
  /// name it back: this end's code parts it, as an agent parts what it linked. It sees only what was a member at the
  /// look before, so it looks after every write at a source and after every step.
  void partWhatLeftTheSources() {
    std::unordered_set<Entity const*> members;
    std::vector<WeakPtr<Entity>> now;
    for (auto const& member : membersOf(sources_)) {
      members.insert(member.ptr());
      now.emplace_back(member);
    }
    for (auto const& weak : std::exchange(sourceMembers_, std::move(now))) {
      auto const gone = weak.lock();
      if (!gone || members.contains(gone.ptr())) continue;
      for (auto const& member : membersOf({gone})) {
        member->isNondestructingIs(false);
        unlink(*member);
        leftSources_.emplace_back(member);
      }
    }
  }

  /// Clears every reference that is no child, and every key that is an entity.
  static void unlink(Entity& entity) {
    void* const object = static_cast<PtrInterface*>(&entity);
    for (KivAttr const* attr : entity.fwkType()->attrsById()) {
      // Also what the type derives for this process alone, where it may be set.
      AttrSpec const& spec = attr->spec();
      bool const settable = spec.set && spec.shape != Shape::procedure && spec.shape != Shape::accessor &&
                            spec.shape != Shape::enumerator && !attr->is(Trait::instantiating);
      if (!settable || attr->type()->kind() == TypeKind::address) continue;
      bool const keyedByEntity = spec.keyType && attr->keyType()->isEntity();
      if (!attr->type()->isEntity() && !keyedByEntity) continue;
      if (spec.keyType && !spec.del) continue;
      if (!attr->spec().keyType) {
        // Named first, where it can name the entity itself, so that what a handler derives from it is derived anew
        // from nothing: an endpoint derives what its other end reaches so.
        if (entity.fwkType()->isA(attr->type())) {
          Any const self = Any::of(Entity::Ptr(&entity));
          attr->spec().set(object, &self);
        }
        Any const null = Any::of(Entity::Ptr());
        attr->spec().set(object, &null);
        continue;
      }
      std::vector<Any> keys;
      forEachKey(entity, *attr, [&](Any const& key) { keys.push_back(key); });
      for (Any const& key : keys) attr->spec().del(object, &key);
    }
  }

  U32 const seed_;
  bool const shared_;
  U32 const failedBefore_ = failures();
  RandomChanges random_;
  U32 step_ = 0;
  bool building_ = true;
  bool const tellsAsItGoes_ = std::getenv("COMPOSED_TELL") != nullptr;
  /// Whether a writable mirror has named what another connection mirrors.
  bool crossed_ = false;
  /// The steps that COMPOSED_SKIP names, as "3,17", left out to make a failing seed's story shorter.
  std::unordered_set<U32> const skipped_ = skippedSteps();
  std::vector<std::string> story_;

  std::vector<Entity::Ptr> sources_;
  std::vector<Link> links_;
  std::vector<Mounted> mounts_;
  std::vector<Ptr<PtrInterface>> held_;
  std::vector<WeakPtr<Entity>> weak_;
  std::vector<WeakPtr<Entity>> flagged_;
  /// Made by this end's code in kept trees.
  std::vector<WeakPtr<Entity>> own_;
  std::vector<WeakPtr<Entity>> seen_;
  std::unordered_set<Entity const*> seenAt_;
  /// As they were at the last look.
  std::vector<WeakPtr<Entity>> sourceMembers_;
  /// What has left them since.
  std::vector<WeakPtr<Entity>> leftSources_;
  /// The connection of the mount in whose tree each held object stood when this end took it, where it did.
  std::unordered_map<PtrInterface const*, U32> heldFrom_;
  std::vector<Ptr<EndHook>> hooks_;
};

/// A range of seeds, with threads sharing counts or not.
struct Shard {
  U32 index;
  bool shared;
};

class Composed : public SharingFixture<Shard> {};

TEST_P(Composed, EverySeedKeepsTheCountsExactSettlesShowsItsSourcesAndLeavesNothing) {
  U32 const seeds = fromEnvironment("COMPOSED_SEEDS").value_or(defaultSeeds);
  std::optional<U32> const only = fromEnvironment("COMPOSED_SEED");
  // The cases with threads sharing counts walk seeds of their own.
  U32 const first = only ? *only : (GetParam().index + (GetParam().shared ? shardsPerSetting : 0)) * seeds;
  U32 const last = only ? *only + 1 : first + seeds;
  std::vector<U32> walked;
  for (U32 seed = first; seed < last; ++seed) walked.push_back(seed);
  if (!only && GetParam().index == 0 && !GetParam().shared)
    walked.insert(walked.end(), rememberedSeeds.begin(), rememberedSeeds.end());
  Watchdog const watchdog;
  Walk::warmUp();
  U32 failed = 0;
  for (U32 const seed : walked) {
    if (failed == failuresToTell) break;
    SCOPED_TRACE(format("seed %u; run again with COMPOSED_SEED=%u%s", seed, seed,
                        GetParam().shared ? " in a case with threads sharing counts" : "")
                     .stdString());
    Walk walk(seed, GetParam().shared);
    bool const held = walk.run();
    if (!held) {
      ++failed;
      ADD_FAILURE() << "seed " << seed << " failed after:\n" << walk.story();
    }
  }
}

std::vector<Shard> shards() {
  std::vector<Shard> all;
  for (bool const shared : {false, true}) {
    for (U32 index = 0; index < shardsPerSetting; ++index) all.push_back({index, shared});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Walks, Composed, testing::ValuesIn(shards()), [](auto const& info) {
  return format("Seeds%u%s", info.param.index, info.param.shared ? "Shared" : "").stdString();
});

} // namespace
