// Sharing trees of entities with another process.
//
//   // One process:                               // The other:
//   auto peer = make<Connection>("fan", socket);   auto peer = make<Connection>("fru", socket);
//   peer->offerIs("hardware", hardware);           auto mount = peer->mountIs("hardware", Access::readOnly, system);
//
// Both must run the event loop. docs/attribute-log.md tells the rest.
#pragma once

#include <Kiv/log/Record.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/system/OwnedFd.h>

#include <map>
#include <unordered_map>

namespace Kiv::NboAttrLog {

class Demuxer;
class In;
class Out;

enum class Access { readOnly, writable };

/// The name of an agent's connection to the state database of its own machine.
inline constexpr char localStateServerUrl[] = "kelmo://local";

/// The longest name of a tree that may be offered or mounted; what a peer asks for is held to it.
inline constexpr U32 maxMountNameSize = 4 << 10;

/// The mirror of a tree that the peer offers.
class Mount : public PtrInterface {
public:
  Mount(Access access, Kiv::Ptr<Entity> into) : access_(access), into_(std::move(into)) {}
  ~Mount() override;

  /// The top of the mirror; null until it has arrived, or if it is no `T`. It outlasts the connection, and stays the
  /// same across reconnects unless the peer comes back with another type or other constructor values.
  template <class T = Entity>
  Kiv::Ptr<T> entity() const {
    return dynamicCast<T>(entity_);
  }
  /// Whether all that the tree held has arrived, and the connection still stands.
  bool synchronized() const { return synchronized_; }
  /// Whether the peer has answered that it does not offer the tree with this access.
  bool refused() const { return refused_; }
  /// Is called whenever it has become synchronized, or has been refused.
  void callbackIs(Callback callback) { callback_ = std::move(callback); }

private:
  friend class Connection;
  Access access_;
  Entity::Ptr into_;
  Entity::Ptr entity_;
  Callback callback_;
  bool answered_ = false;
  bool synchronized_ = false;
  bool refused_ = false;
};

/// One end of an attribute log. Each end may both offer and mount. It closes when its last pointer goes.
class Connection : public PtrInterface {
public:
  static constexpr U32 defaultBufferSize = 256 << 10;

  /// `name` stands for the peer in errors. Beyond `bufferSize` bytes of output, changes are only marked.
  explicit Connection(Name name, OwnedFd socket = {}, U32 bufferSize = defaultBufferSize);
  ~Connection() override;

  Name name() const { return name_; }

  /// Lets the peer mount `top` and all below it, under `name`.
  void offerIs(Name const& name, Entity::Ptr const& top, Access access = Access::readOnly);
  /// Asks for the tree that the peer offers under `name`, now or later. The directory `into`, if any, adopts its top,
  /// and keeps it with all that it reaches once the mount has ended, until the entry goes or another top replaces it.
  Kiv::Ptr<Mount> mountIs(Name const& name, Access access = Access::readOnly, Kiv::Ptr<Dir> const& into = nullptr);

  /// Goes on over another connected stream socket, on which all mounts are brought up to date; or, given none, closes.
  /// What this end's code has written to a writable mirror while it was not connected goes to the peer then.
  void socketIs(OwnedFd socket);
  bool connected() const { return bool(demuxer_); }
  /// Whether every change so far has been handed to the socket: the session has nothing left to send, and no copy
  /// owes one anything. What this end's code writes to a writable mirror while the link is down, and what waited for
  /// room, or for another copy to be found again, when it broke, the copy owes until a session has found it again, it
  /// has gone, or every mount has been brought up to date without it; a read-only mirror's writes it does not owe.
  bool idle() const;
  /// Whether the copy is one that the last session had and this one has not found again yet, though it may: what this
  /// end's code wrote that names it waits for it then, and is owed until it has been found, or every mount has been
  /// brought up to date without it.
  bool awaitsFinding(Entity const& copy) const;
  /// Whether the copy is one that a session has brought every mount up to date without, or that the source has let go
  /// of while it lives here: what this end's code wrote that names it cannot apply at the source, and is dropped for
  /// the source's state of the item.
  bool forgoes(Entity const& copy) const;
  /// How this end mounts the tree that the copy stands in. A copy that stands in no mounted tree, the target of a
  /// reference and its members, is written as a writable mirror's where this end mounts any tree writably.
  Access accessOf(Entity const& copy) const;
  /// How many copies the connection keeps in mind, counting those that have ended since it last swept them out.
  std::size_t copiesKeptInMind() const { return owed_.size(); }

  /// Why the connection has ended; empty if it has not, or if one of the ends has simply closed it.
  String8 error() const { return error_; }
  /// Is called when the peer or an error has ended the connection. Without one, errors go to standard error.
  void endCallbackIs(Callback callback) { endCallback_ = std::move(callback); }

  /// These are null while it is not connected.
  Kiv::Ptr<Demuxer> demuxer() const { return demuxer_; }
  Kiv::Ptr<Out> alOut() const;

private:
  friend Demuxer;
  friend Entity::KivNboAttrLogSa;
  struct Offer {
    Entity::Ptr top;
    Access access;
  };
  class Owed;

  /// Ends the session. Unless the connection ends with it, what this end's code writes to the copies of writable
  /// mirrors until the next session finds them again is owed to the peer.
  void close(bool owing = true);
  void owe(Demuxer const& demuxer);
  /// The peer has let go of the copy while it lives here: where this end mounts the peer's trees, the copy stays the
  /// peer's, and what names it cannot apply there.
  void forgo(Entity const& copy);
  /// The next session has found a copy again: what was written to it meanwhile goes to the peer.
  void handOver(Entity::KivNboAttrLogSa& adapter);
  void request(Name const& name, Mount const& mount);
  void answer(Name const& name, Access access);
  void handleMountRequest(In& in);
  /// Keeps a request for a tree that is not offered yet.
  void keepRequest(Name const& name, Access access);
  void handleMountAnswer(In& in);
  void handleSynchronized(Entity const& top);
  void forgoOwed();
  /// Takes out of `owed_` what copies that have ended owed, and gives it, for the caller to let go of last.
  std::vector<Kiv::Ptr<Owed>> forgetOwedOfEnded();
  /// The copy's record in `owed_`, made where it has none, or where the one at its address is of a copy that has ended
  /// since, which is handed to `ended` for the caller to let go of last.
  Owed& owedOf(Entity const& copy, bool writable, std::vector<Kiv::Ptr<Owed>>& ended);
  /// What the copy owes, or null.
  Owed const* owedBy(Entity const& copy) const;
  void handleEnd(String8 const& error);
  bool isTop(Entity const& entity) const;
  bool acceptsOrphans() const { return !mounts_.empty() || peerMayWrite_; }
  Entity::Ptr formerTop(Name const& name) const;

  Name name_;
  U32 bufferSize_;
  Kiv::Ptr<Demuxer> demuxer_;
  std::map<Name, Offer> offers_;
  std::map<Name, Kiv::Ptr<Mount>> mounts_;
  /// What the peer has asked for and has not been offered yet.
  std::map<Name, Access> requests_;
  /// What the names of `requests_` hold.
  U32 requestBytes_ = 0;
  bool peerMayWrite_ = false;
  /// By copy: what it owes while no session carries it; and the source's copies that this end keeps in mind while they
  /// live, which a session has not found again, or whose source has let go of them.
  std::unordered_map<Entity const*, Kiv::Ptr<Owed>> owed_;
  /// How many copies `owed_` held after `forgo` last swept out those that have ended.
  std::size_t owedSwept_ = 0;
  String8 error_;
  Callback endCallback_;
};

} // namespace Kiv::NboAttrLog
