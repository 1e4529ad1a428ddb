// Mirrors for tests: both ends of a connection in one process, or the other end in a second process.
#pragma once

#include <Kiv/log/Connection.h>
#include <Kiv/tree/Dir.h>

#include <array>
#include <functional>
#include <optional>

namespace Support {

using Kiv::NboAttrLog::Access;
using Kiv::NboAttrLog::Connection;
using Kiv::NboAttrLog::Mount;

/// Two connected stream sockets. With `tiny` the kernel holds as few bytes as it can.
std::array<Kiv::OwnedFd, 2> socketPair(bool tiny = false);

/// Runs the event loop until `done`, and tells whether that came; where it gives up, it says why on standard error.
/// Where only this process can make `done` come, as between both ends of a `MirroredPair`, it gives up once the loop
/// has had nothing to do for some turns in a row, which look ahead about 5 s for a timer. While a `PeerProcess` may
/// still act, it waits for as long as something moves: a session of this process begins, takes in or writes records,
/// or sends what it has written; it gives up once nothing has moved for a minute, so a peer that works that long
/// without sending is too slow for it. A loop that keeps serving without any of that gives up after a minute too.
bool eventually(std::function<bool()> const& done);

/// Runs `body` in a copy of this process made for it, and tells whether it ended without a failure; its EXPECTs count
/// there. A copy that waits for good, as a thread that waits for a lock of its own, is killed and fails: one that has
/// used no processor time for 30 s while it lives, however long a loaded machine makes it take otherwise.
bool endsInChild(std::function<void()> const& body);

/// Mounts a tree, waits as `eventually` does until all of it has arrived, and gives its top. Raises if it does not
/// come: at once where the peer refuses it or the connection ends.
Kiv::Entity::Ptr mountAndWait(Connection& connection, Kiv::Name const& name, Access access, Kiv::Dir::Ptr const& into);
template <class T = Kiv::Entity>
Kiv::Ptr<T> mounted(Connection& connection, Kiv::Name const& name, Access access = Access::readOnly,
                    Kiv::Dir::Ptr const& into = nullptr) {
  return Kiv::required(Kiv::dynamicCast<T>(mountAndWait(connection, name, access, into)), "a top of that type");
}

/// The constructor values and logged attributes of all entities in some trees, one a line. A mirror has the same text
/// as its source. What lies in other trees counts as null, as it does in the log.
std::string describe(std::vector<Kiv::Entity::Ptr> const& tops);

/// Both ends in this process.
///
///     MirroredPair pair;
///     auto const copy = pair.mirror(dir);
///     dir->speedIs(5);
///     pair.settle();
class MirroredPair {
public:
  explicit MirroredPair(U32 bufferSize = Connection::defaultBufferSize);

  /// Offers the tree at one end, mounts it at the other, and gives the mirror.
  template <class T>
  Kiv::Ptr<T> mirror(Kiv::Ptr<T> const& top, Access access = Access::readOnly, Kiv::Dir::Ptr const& into = nullptr) {
    Kiv::Name const name = Kiv::format("tree%u", ++trees_);
    source->offerIs(name, top, access);
    return mounted<T>(*proxy, name, access, into);
  }

  /// Until all changes have arrived. Raises if the connection has ended with an error.
  void settle() const;
  void cut() const;
  /// With whatever was on its way lost. Unless `tiny`, the sockets hold as much as the kernel lets them.
  void reconnect(bool tiny = true) const;

  Kiv::Ptr<Connection> const source;
  Kiv::Ptr<Connection> const proxy;

private:
  U32 trees_ = 0;
};

/// A forked process at the other end of a connection. Both ends serve their connection while they wait.
///
///     PeerProcess peer([](PeerProcess& test) {     // Runs in the second process; its EXPECTs count.
///       test.connection().offerIs("fans", fans);
///       test.await();                              // Until the other end's `signal`.
///       fans->speedIs(5);
///     });
///     auto const fans = mounted<Fans>(peer.connection(), "fans");
///     peer.signal();
///     EXPECT_TRUE(eventually([&] { return fans->speed() == 5; }));
///     EXPECT_TRUE(peer.finish());
///
/// The second process begins as a copy of this one. So make it before any other connection, and before the entities
/// that it should not have.
class PeerProcess {
public:
  /// After `body` the second process goes on serving until it is finished. `name` is what its connection is called
  /// there.
  explicit PeerProcess(std::function<void(PeerProcess&)> const& body, U32 bufferSize = Connection::defaultBufferSize,
                       Kiv::Name const& name = "test");
  PeerProcess(PeerProcess const&) = delete;
  PeerProcess& operator=(PeerProcess const&) = delete;
  /// Kills it unless it has been finished.
  ~PeerProcess();

  Connection& connection() const { return *connection_; }
  /// Hands the socket over, for a connection that outlasts the second process.
  Kiv::OwnedFd takeSocket();

  /// Lets the other end's `await` give `text`.
  void signal(std::string const& text = {}) const;
  /// Raises if no signal comes.
  std::string await();

  /// Waits for the end of `body`, and tells whether it went without a failure.
  bool finish();

  /// Whether the other process may still act: it runs, or it is the one that started this one.
  bool mayAct() const;

private:
  [[noreturn]] void runChild(std::function<void(PeerProcess&)> const& body);
  /// Until a signal is there, or none can come.
  std::optional<std::string> nextSignal();

  pid_t child_ = 0;
  Kiv::OwnedFd control_;
  Kiv::Ptr<Connection> connection_;
};

} // namespace Support
