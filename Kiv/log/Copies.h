// The copies that a mount has made, once the log has let go of them.
#pragma once

#include <Kiv/object/Entity.h>

#include <vector>

namespace Kiv::NboAttrLog {

/// The log has let go of `released`: a session has ended, a mount has let go of its top, a sweep has taken members
/// out, or the peer has released an id. It takes the caller's references with them.
///
/// Copies hold each other as their sources do, so a copy that nobody reaches may still be held, by another that names
/// it back. Every copy among `released`, and every copy that they reach, goes unless something else reaches it: this
/// process's code, a tree that is still mounted, or an id that a session still has. What stays is left exactly as it
/// was. The cost is in proportion to the copies reached; the walk stops at whatever is not such a copy.
void releaseCopies(std::vector<Entity::Ptr> released);
void releaseCopies(Entity::Ptr released);

} // namespace Kiv::NboAttrLog
