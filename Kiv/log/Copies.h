// The copies that a mount has made, once the log has let go of them.
#pragma once

#include <Kiv/object/Entity.h>

#include <vector>

namespace Kiv::NboAttrLog {

class Demuxer;

/// Whether the entity is a copy that may be let go of: made here for a peer, and held by no session. A session that
/// mirrors it holds it through its stream adapter, and so reaches it; one that only relays it to another peer does not,
/// and tells that peer when it ends.
bool isLooseCopy(PtrInterface const& object);

/// The log has let go of `released`: a session has ended, a mount has let go of its top or a directory of one, members
/// have been taken out of a mounted tree or replaced, a reference no longer names them, or the peer has released their
/// ids. It takes the caller's references with them.
///
/// Copies hold each other as their sources do, so a copy that nobody reaches may still be held, by another that names
/// it back. Every copy among `released`, and every copy that they reach, goes unless something else reaches it: this
/// process's code, a tree that is still mounted, or a session that mirrors it. What stays is left exactly as it was.
/// The cost is in proportion to the copies reached; the walk stops at whatever is not a loose copy.
///
/// Given the session, it has the session look again at those of `released` that something still reaches once a mounted
/// tree is synchronized, and when the session ends: a member that the log takes out of a tree may be named by a value
/// that arrives later.
void releaseCopies(std::vector<Entity::Ptr> released, Demuxer* session = nullptr);
void releaseCopies(Entity::Ptr released, Demuxer* session = nullptr);

} // namespace Kiv::NboAttrLog
