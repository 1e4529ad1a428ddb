// Gives what a peer sends to an end that offers a tree for writing and mounts one of the peer's. Whatever arrives may
// end the connection, but must neither crash the process nor leave it unable to go on.
//
// The input is what the peer writes, in bursts that "\xff\xfe\xfd\xfc" separates; the event loop runs between them, so
// that later records can name the members that the end has announced meanwhile.
#include <Kiv/log/Connection.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Zoo.h>

#include <sys/socket.h>

#include <cstdlib>
#include <unordered_set>

namespace {

using namespace Kiv;
using NboAttrLog::Access;
using NboAttrLog::Connection;

constexpr std::string_view burstEnd = "\xff\xfe\xfd\xfc";

Zoo::Park::Ptr park() {
  auto const park = Zoo::parkFactory("park");
  auto const leo = park->animalIs("leo", Zoo::meat, nullptr);
  park->animalIs("cub", Zoo::meat, leo)->storyIs("born here");
  park->gateIs(1)->lockedIs(true);
  park->cageIs(Zoo::CageNumber(2), 10);
  park->shopIs("kiosk", "mascot", Zoo::meat, nullptr);
  park->priceIs("entry", 12);
  park->rankIs(leo, 1);
  return park;
}

std::array<OwnedFd, 2> socketPair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  return {OwnedFd(ends[0]), OwnedFd(ends[1])};
}

void require(bool condition) {
  if (!condition) std::abort();
}

/// The entities of a tree, so that they can be found again once they have left it.
void collect(Entity& owner, std::vector<WeakPtr<Entity>>& into) {
  into.emplace_back(Entity::Ptr(&owner));
  void* const self = static_cast<PtrInterface*>(&owner);
  for (KivAttr const* attr : owner.fwkType()->attrsById()) {
    if (!attr->is(Trait::instantiating) || !attr->type()->isEntity()) continue;
    auto const visit = [&](Any const& key) {
      if (auto const child = attr->spec().get(self, &key).as<Entity::Ptr>()) collect(*child, into);
    };
    CollectionOps const* collection = attr->spec().collection;
    if (!collection) visit({});
    for (Any key; collection && (key = collection->after(self, key));) visit(key);
  }
}

/// Calls `visit(attr, key, target)` for each entity that `owner` holds in a stored attribute: a child, or the target of
/// a reference, as a key or as a value. `key` is empty where the attribute is no collection. Only what an inline getter
/// gives is read, for a hand-written one may make what it gives; and a child does not hold its parent.
void eachHeld(Entity& owner, auto const& visit) {
  void* const self = static_cast<PtrInterface*>(&owner);
  for (KivAttr const* attr : owner.fwkType()->attrsById()) {
    AttrSpec const& spec = attr->spec();
    if (!attr->is(Trait::stored) || !attr->is(Trait::inlineGetter) || spec.weak || !spec.get) continue;
    if (attr == &Entity::KivAttrs::parent) continue;
    bool const inKeys = attr->keyType() && attr->keyType()->isEntity();
    bool const inValues = attr->type()->isEntity();
    if (!inKeys && !inValues) continue;
    auto const each = [&](Any const& key) {
      if (inKeys) {
        if (auto const target = key.as<Entity::Ptr>()) visit(*attr, key, *target);
      }
      if (!inValues) return;
      Any const value = spec.get(self, key ? &key : nullptr);
      if (auto const target = value.as<Entity::Ptr>()) visit(*attr, key, *target);
    };
    if (!spec.collection) each({});
    for (Any key; spec.collection && (key = spec.collection->after(self, key));) each(key);
  }
}

/// Whether `from` is `to`, or holds it through what it holds.
bool reaches(Entity& from, Entity const& to) {
  std::vector<Entity*> pending{&from};
  std::unordered_set<Entity const*> seen{&from};
  while (!pending.empty()) {
    Entity& next = *pending.back();
    pending.pop_back();
    if (&next == &to) return true;
    eachHeld(next, [&](KivAttr const&, Any const&, Entity& target) {
      if (seen.insert(&target).second) pending.push_back(&target);
    });
  }
  return false;
}

/// Breaks the cycles that run through this end's own members, as an agent breaks those through its own entities before
/// it lets go of them: it clears each of their references, as a key or a value, whose target holds the member again,
/// itself or through what it holds. Children alone make no cycle, so each cycle through an own member has such a
/// reference. The references of copies stay: among them are those of what the peer had this end adopt, and copies that
/// name only each other are the runtime's to let go of. So is the target of a reference that closes no cycle.
void breakCycles(std::span<WeakPtr<Entity> const> members) {
  struct Link {
    Entity::Ptr holder;
    KivAttr const* attr;
    Any key;
  };
  std::vector<Link> closing;
  std::unordered_set<Entity const*> done;
  for (auto const& weak : members) {
    Entity::Ptr const member = weak;
    if (!member || member->kivIsCopy() || !done.insert(member.get()).second) continue;
    eachHeld(*member, [&](KivAttr const& attr, Any const& key, Entity& target) {
      if (!attr.is(Trait::instantiating) && reaches(target, *member)) closing.push_back({member, &attr, key});
    });
  }
  for (auto const& [holder, attr, key] : closing) {
    void* const self = static_cast<PtrInterface*>(holder.get());
    AttrSpec const& spec = attr->spec();
    if (!spec.collection) {
      Any const null = attr->type()->defaultValue();
      if (spec.set) spec.set(self, &null);
    } else if (spec.del && spec.collection->has(self, key)) {
      spec.del(self, &key);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  kivInitZoo();
  auto sockets = socketPair();
  auto top = park();
  std::vector<WeakPtr<Entity>> own;
  collect(*top, own);
  {
    auto const connection = make<Connection>("peer", std::move(sockets[0]));
    connection->endCallbackIs([] {}); // It ends often, and says why in `error`.
    connection->offerIs("zoo", top, Access::writable);
    connection->mountIs("theirs", Access::writable);

    std::string_view input(reinterpret_cast<char const*>(data), size);
    std::string pending;
    while (connection->connected() && !input.empty()) {
      auto const end = input.find(burstEnd);
      pending += input.substr(0, end);
      input = end == std::string_view::npos ? std::string_view() : input.substr(end + burstEnd.size());
      U32 const taken = connection->demuxer()->handleInput(pending);
      pending.erase(0, taken);
      EventLoop::runUntilIdle();
    }
    // An ended connection says why; and the end goes on over a new one.
    require(connection->connected() || !connection->error().empty());
    connection->socketIs(std::move(socketPair()[0]));
    require(connection->connected());
  }
  // A writable peer may have pointed a member at an ancestor, at itself, or at a copy whose references lead back into
  // the tree. The connection has gone, so the peer can no longer write such a reference again, and a cycle through this
  // end's own members is its to break before it lets go of the tree: among the members that the tree holds now, which
  // the peer may have added, and those that it held at first, which the peer may have taken out.
  std::vector<WeakPtr<Entity>> members;
  for (auto const& made : own) {
    if (Entity::Ptr const entity = made) collect(*entity, members);
  }
  breakCycles(members);
  EventLoop::runUntilIdle();
  // A writable peer may mark what this end offers non-destructing, and so keep it alive after its last reference here.
  // What the peer has marked is let go of; what this end's own code has marked, and whatever else remains, is a leak.
  for (auto const& made : own) {
    Entity::Ptr const entity = made;
    if (entity && !entity->kivOwnNondestructing()) entity->isNondestructingIs(false);
  }
  // What the tree adopted or names goes with it; copies that name only each other go once the loop turns, so that the
  // leak check of this run sees any that stay.
  top = nullptr;
  EventLoop::runUntilIdle();
  return 0;
}
