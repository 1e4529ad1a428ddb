// Ending an agent whose device has gone.
#pragma once

#include <Kiv/object/String.h>

#pragma GCC visibility push(hidden)
namespace Fru {

/// From now on SIGBUS, whoever raises it, ends the process in good order.
void catchBusErrors();

/// Sends SIGBUS to this process. It returns only if the agent handles, blocks or ignores that signal itself.
void raiseBusError();

/// Says on standard output what was seen, then raises the bus error.
void assumeDeviceRemoved(Kiv::String8 const& evidence);

} // namespace Fru
#pragma GCC visibility pop
