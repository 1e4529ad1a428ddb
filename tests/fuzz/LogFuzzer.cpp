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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(U8 const* data, std::size_t size) {
  kivInitZoo();
  auto sockets = socketPair();
  auto const top = park();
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
  top->animalDelAll();
  top->shopDelAll();
  top->rankDelAll();
  EventLoop::runUntilIdle();
  // A writable peer may mark what this end offers non-destructing, and so keep it alive after its last reference here.
  // What the peer has marked is let go of; what this end's own code has marked, and whatever else remains, is a leak.
  for (auto const& made : own) {
    Entity::Ptr const entity = made;
    if (entity && !entity->kivOwnNondestructing()) entity->isNondestructingIs(false);
  }
  return 0;
}
