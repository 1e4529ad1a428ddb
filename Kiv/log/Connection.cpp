// Offers and mounts, which outlast the sessions that carry them.
#include <Kiv/log/Connection.h>
#include <Kiv/log/ConnectionDir.h>
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Orphan.h>
#include <Kiv/log/Socket.h>
#include <Kiv/object/Adoption.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace Kiv::NboAttrLog {

namespace {

/// How many trees a peer may wait for.
constexpr U32 maxRequests = 1 << 16;
/// What the names of the trees that a peer waits for may hold together, which the number alone leaves at 64 KiB a name:
/// 16 bytes a name for as many trees as a peer may wait for.
constexpr U32 maxRequestBytes = 1 << 20;

/// Raises unless a tree's name is short enough to be asked for.
void requireMountName(Name const& name, char const* what) {
  if (name.size() > maxMountNameSize) {
    throwRangeException(format("the name of %s has %u bytes, more than the %u that a tree's name may have", what,
                               U32(name.size()), maxMountNameSize));
  }
}

void call(Callback callback) {
  try {
    if (callback) callback();
  } catch (...) {
    reportException("a callback of the attribute log");
  }
}

/// Raises unless the name that comes next is as long as a tree's name may be, and lies within the record.
void requireRequestedName(In const& in) {
  if (in.rest().size() < sizeof(U32)) return;
  U32 const size = ByteConnection::In(in.rest()).nextU32();
  if (size > maxMountNameSize) {
    throw AttrLogRecordException(
        format("it names a tree of %u bytes, more than the %u that a tree's name may have", size, maxMountNameSize));
  }
  if (size > in.rest().size() - sizeof size) {
    throw AttrLogRecordException(
        format("it names a tree of %u bytes, and the record holds %zu more", size, in.rest().size() - sizeof size));
  }
}

} // namespace

// The directory may be all that held the top, and would hold it still.
Mount::~Mount() { into_ = nullptr; }

/// What a copy of a writable mirror owes the peer while no session carries it: the items that waited for room, or for
/// another copy to be found again, when its session ended, and those that this end's code writes until the next
/// session finds it again. They are read again as they are sent, as a flow's are. A copy that this end may not change,
/// or that the peer has let go of, owes nothing, but is kept in mind all the same: it is the peer's, and what names it
/// never sends it back as this end's own. It lets the copy die.
class Connection::Owed : public PtrInterface::NotifieeConst {
public:
  Owed(Entity const& copy, bool writable) : writable_(writable) {
    isWeakReferenceIs(true);
    notifierIs(&copy);
  }

  Entity const* copy() const { return static_cast<Entity const*>(kivRawNotifier()); }

  void kivOnChange(KivAttr const& attr, Any const& key) override {
    Entity const* const written = copy();
    bool const owes = written && writable_ && !forgone;
    LoggedAttr const* logged = owes ? Schema::of(*written->fwkType()).find(attr.id()) : nullptr;
    if (logged) items.insert({logged, key});
  }

  std::unordered_set<Item, Item::Hash> items;
  /// A session has brought every mount up to date without finding the copy again: it owes nothing, and what names it
  /// cannot apply at the source.
  bool forgone = false;

private:
  bool const writable_;
};

Connection::Connection(Name name, OwnedFd socket, U32 bufferSize) : name_(std::move(name)), bufferSize_(bufferSize) {
  socketIs(std::move(socket));
  Entity::singleton<ConnectionDir>()->kivConnections_.push_back(this);
}

Connection::~Connection() {
  std::erase(Entity::singleton<ConnectionDir>()->kivConnections_, this);
  close(false);
}

Ptr<Out> Connection::alOut() const { return demuxer_ ? demuxer_->out() : nullptr; }

bool Connection::idle() const {
  if (demuxer_ && (demuxer_->hasWork() || !demuxer_->out()->pending().empty())) return false;
  return std::ranges::none_of(owed_,
                              [](auto const& owed) { return owed.second->copy() && !owed.second->items.empty(); });
}

Connection::Owed const* Connection::owedBy(Entity const& copy) const {
  auto const found = owed_.find(&copy);
  return found != owed_.end() && found->second->copy() == &copy ? found->second.ptr() : nullptr;
}

bool Connection::awaitsFinding(Entity const& copy) const {
  Owed const* owed = owedBy(copy);
  return owed && !owed->forgone;
}

bool Connection::forgoes(Entity const& copy) const {
  Owed const* owed = owedBy(copy);
  return owed && owed->forgone;
}

void Connection::socketIs(OwnedFd socket) {
  close();
  error_ = {};
  if (!socket) return;
  auto demuxer = make<Demuxer>(*this, bufferSize_);
  try {
    demuxer->outSmIs(make<SocketOutSm>(*demuxer, std::move(socket)));
  } catch (...) {
    demuxer->close();
    throw;
  }
  demuxer_ = std::move(demuxer);
  for (auto const& [name, mount] : mounts_) request(name, *mount);
}

void Connection::close(bool owing) {
  auto const demuxer = std::exchange(demuxer_, nullptr);
  if (!demuxer) return;
  if (owing) owe(*demuxer);
  requests_.clear();
  requestBytes_ = 0;
  peerMayWrite_ = false;
  for (auto const& [name, mount] : mounts_) mount->answered_ = mount->synchronized_ = mount->refused_ = false;
  static_cast<SocketOutSm&>(*demuxer->outSm()).close();
  demuxer->close();
}

// A writable mirror's changes reach its source, also those made while the link is down, and those that waited for room
// when it broke: the next session finds the copy again before the source's state of it arrives, and sends them then, as
// changes that wait in a flow, so that the source's state of the same items is passed over until it has taken them in.
// A write that has gone out is not sent again, for the source may have taken it in, or refused it and ended the
// session, which it would end again after each reconnect. What a copy owes from an earlier cut, which no session has
// found again since, it owes still.
void Connection::owe(Demuxer const& demuxer) {
  auto ended = forgetOwedOfEnded();
  demuxer.forEachCopy([&](Entity::KivNboAttrLogSa const& adapter, bool writable) {
    // Only a source's copies, which this end mounts, are kept in mind where they owe nothing.
    if (!writable && mounts_.empty()) return;
    Owed& owed = owedOf(*adapter.kivNotifierEntity(), writable, ended);
    // A copy that the source has let go of owes it nothing, also where this end's code has moved it into a tree since.
    if (owed.forgone) return;
    adapter.forEachWaitingWrite([&](Item const& item) { owed.items.insert(item); });
  });
}

/// How much the copies that a connection keeps in mind may grow, with those that have ended, between two sweeps.
constexpr std::size_t keptInMindGrowth = 2;

void Connection::forgo(Entity const& copy) {
  if (mounts_.empty()) return;
  // The copies that have ended since are swept out once the map has grown by that factor since the last sweep, which
  // keeps it within that many times what lived then, at a constant cost for each copy.
  std::vector<Kiv::Ptr<Owed>> ended;
  if (owed_.size() >= keptInMindGrowth * owedSwept_) {
    ended = forgetOwedOfEnded();
    owedSwept_ = std::max<std::size_t>(owed_.size(), 1);
  }
  Owed& owed = owedOf(copy, false, ended);
  owed.forgone = true;
  auto const dropped = std::exchange(owed.items, {});
}

Connection::Owed& Connection::owedOf(Entity const& copy, bool writable, std::vector<Kiv::Ptr<Owed>>& ended) {
  auto& owed = owed_[&copy];
  // What a copy that has ended since owed, where another has come to lie at its address, is not this one's.
  if (owed && owed->copy() != &copy) ended.push_back(std::exchange(owed, nullptr));
  if (!owed) owed = make<Owed>(copy, writable);
  return *owed;
}

void Connection::handOver(Entity::KivNboAttrLogSa& adapter) {
  if (owed_.empty()) return;
  auto const found = owed_.find(adapter.kivNotifierEntity());
  if (found == owed_.end()) return;
  Kiv::Ptr<Owed> const owed = std::move(found->second);
  owed_.erase(found);
  if (owed->copy() != adapter.kivNotifierEntity() || !adapter.isProxy()) return;
  owed->notifierIs(nullptr);
  for (Item const& item : owed->items) adapter.defer(item);
}

void Connection::handleEnd(String8 const& error) {
  Ptr const alive = this;
  close();
  error_ = error;
  if (!endCallback_ && !error.empty()) {
    std::fprintf(stderr, "The attribute log of '%s' has ended: %s\n", name_.c_str(), error.c_str());
  }
  call(endCallback_);
}

bool Connection::isTop(Entity const& entity) const {
  return std::ranges::any_of(offers_, [&](auto const& offer) { return offer.second.top == &entity; }) ||
         std::ranges::any_of(mounts_, [&](auto const& mount) { return mount.second->entity_ == &entity; });
}

Access Connection::accessOf(Entity const& copy) const {
  for (Entity const* at = &copy; at; at = at->parent().ptr()) {
    auto const mount = std::ranges::find_if(mounts_, [&](auto const& each) { return each.second->entity_ == at; });
    if (mount != mounts_.end()) return mount->second->access_;
  }
  bool const writes =
      std::ranges::any_of(mounts_, [](auto const& each) { return each.second->access_ == Access::writable; });
  return writes ? Access::writable : Access::readOnly;
}

// The offering end.

void Connection::offerIs(Name const& name, Entity::Ptr const& top, Access access) {
  requireMountName(name, "a tree to offer");
  if (!required(top, "the entity to offer")->kivHasAttrLogInterface()) {
    throw TypeException(top->fwkType()->fullName() + String8(" does not travel in the attribute log"));
  }
  if (!offers_.try_emplace(name, Offer{top, access}).second)
    throwNameInUseException("'" + name + "' is offered already");
  auto const request = requests_.extract(name);
  if (request) requestBytes_ -= name.size();
  try {
    if (request) answer(name, request.mapped());
  } catch (Exception const& exception) {
    demuxer_->fail(exception.what());
  }
}

// What the offer's answer raises is about the tree, not the request.
void Connection::handleMountRequest(In& in) {
  Name name;
  Access access;
  try {
    requireRequestedName(in);
    name = in.nextString();
    access = in.nextbool() ? Access::writable : Access::readOnly;
    in.requireEnd();
    if (!offers_.contains(name)) return keepRequest(name, access);
  } catch (...) {
    demuxer_->causeIs("a mount request is refused");
    throw;
  }
  answer(name, access);
}

void Connection::keepRequest(Name const& name, Access access) {
  auto const [request, added] = requests_.try_emplace(name, access);
  request->second = access;
  if (!added) return;
  requestBytes_ += name.size();
  if (requests_.size() > maxRequests) {
    throw AttrLogRecordException(format("the peer waits for too many trees: %u, as many as it may", maxRequests));
  }
  if (requestBytes_ > maxRequestBytes) {
    throw AttrLogRecordException(format("the peer waits for too many trees: their names would hold more than the %u "
                                        "bytes that they may hold together",
                                        maxRequestBytes));
  }
}

void Connection::answer(Name const& name, Access access) {
  auto const& [top, offered] = offers_.at(name);
  bool const writable = access == Access::writable;
  Adapter* adapter = nullptr;
  if (!writable || offered == Access::writable) {
    adapter = demuxer_->announced(*top);
    if (!adapter) {
      Departure departure(*demuxer_, *top, top->fwkType()->parameters());
      adapter = &departure.sendOrphan(Flags::weak | Flags::readOnlyPeer, nullptr, Place{connectionId, name});
    }
    if (adapter->isProxy()) adapter = nullptr; // It is the peer's own.
  }

  Out& out = *demuxer_->out();
  out.nextRecordIs({connectionId, mountAnswerRecord}, [&] { out << name << (adapter ? adapter->entityId() : 0); });
  if (!adapter) return;
  peerMayWrite_ |= writable;
  adapter->mountedIs(writable);
  demuxer_->reportWhenSynchronized(*adapter);
}

// The mounting end.

Ptr<Mount> Connection::mountIs(Name const& name, Access access, Kiv::Ptr<Dir> const& into) {
  requireMountName(name, "a tree to mount");
  auto mount = make<Mount>(access, Entity::Ptr::unchecked(into));
  if (!mounts_.try_emplace(name, mount).second) throwNameInUseException("'" + name + "' is mounted already");
  if (demuxer_) request(name, *mount);
  return mount;
}

void Connection::request(Name const& name, Mount const& mount) {
  Out& out = *demuxer_->out();
  out.nextRecordIs({connectionId, mountRequestRecord}, [&] { out << name << (mount.access_ == Access::writable); });
}

Entity::Ptr Connection::formerTop(Name const& name) const {
  auto const found = mounts_.find(name);
  return found == mounts_.end() ? nullptr : found->second->entity_;
}

void Connection::handleMountAnswer(In& in) {
  Name name;
  try {
    name = in.nextString();
  } catch (...) {
    demuxer_->causeIs("a mount answer is refused");
    throw;
  }
  auto const found = mounts_.find(name);
  if (found == mounts_.end() || found->second->answered_) {
    throw AttrLogRecordException("the peer answers a mount of '" + name + "' that was not asked for");
  }
  Entity::Ptr top;
  Adapter* adapter = nullptr;
  bool reading = true;
  auto const refused = [&](bool unknownTop) {
    // The top comes first, as an orphan bound for the mount.
    demuxer_->causeIs("the answer to the mount of '" + name + "' is refused" +
                      (unknownTop ? ", for its top has not arrived before it" : ""));
  };
  try {
    top = in.nextEntity(*Entity::_fwkType());
    reading = false;
    in.requireEnd();
    adapter = top ? demuxer_->adapterOf(*top) : nullptr;
    if (in.namesLostEntity()) throw AttrLogRecordException("its top is an entity that this end has let go of");
    if (top && !adapter->isProxy()) throw AttrLogRecordException("its top is an entity of this end's own");
  } catch (AttrLogEntityException const&) {
    // Any entity may be a top, so reading one raises only where the id names none.
    refused(reading);
    throw;
  } catch (...) {
    refused(false);
    throw;
  }

  auto const mount = found->second;
  mount->answered_ = true;
  mount->refused_ = !top;
  if (!top) return call(mount->callback_);
  adapter->mountedIs(mount->access_ == Access::writable);
  auto const former = std::exchange(mount->entity_, top);
  // A tree that lies within another mounted tree has its place there.
  auto const parent = top->parent();
  if (mount->into_ && !(parent && demuxer_->adapterOf(*parent))) Adoption::mount(*mount->into_, top, former);
}

void Connection::handleSynchronized(Entity const& top) {
  Ptr const alive = this;
  for (auto const& [name, mount] : mounts_) {
    if (!mount->answered_ || mount->entity_ != &top || std::exchange(mount->synchronized_, true)) continue;
    if (std::ranges::all_of(mounts_, [](auto const& each) { return each.second->synchronized_; })) forgoOwed();
    call(mount->callback_);
  }
}

// Once every mount has all that its source holds, a copy that none has found again is no longer the source's, and owes
// it nothing. What this end's code wrote that names it cannot apply there: the mirror takes the source's state of
// those items instead. The copy is kept in mind while it lives, for such a write may still wait to be sent, in this
// session or, after another cut, in the next.
void Connection::forgoOwed() {
  auto const ended = forgetOwedOfEnded();
  std::vector<Entity::Ptr> lost;
  // The items may hold the last references to other copies, which are let go of once none of this is read.
  std::vector<std::unordered_set<Item, Item::Hash>> forgone;
  for (auto const& [address, owed] : owed_) {
    Entity const* const copy = owed->copy();
    if (!copy || std::exchange(owed->forgone, true)) continue;
    forgone.push_back(std::exchange(owed->items, {}));
    lost.emplace_back(const_cast<Entity*>(copy));
  }
  for (auto const& copy : lost) {
    if (demuxer_) Entity::KivNboAttrLogSa::forgoFinding(*copy, *demuxer_->out());
  }
}

// What an item of a copy that has ended holds may be the last reference to another copy that is owed for, which ends
// as it is let go of: so the caller lets go of it once it has read what is owed, and reads no copy but by `copy()`.
std::vector<Kiv::Ptr<Connection::Owed>> Connection::forgetOwedOfEnded() {
  std::vector<Kiv::Ptr<Owed>> ended;
  for (auto at = owed_.begin(); at != owed_.end();) {
    if (at->second->copy()) {
      ++at;
      continue;
    }
    ended.push_back(std::move(at->second));
    at = owed_.erase(at);
  }
  return ended;
}

} // namespace Kiv::NboAttrLog
