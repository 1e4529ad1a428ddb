// Named chunks of memory that devices can reach. Here they are shared memory, which only other processes reach.
//
// A chunk starts out as zeros and lasts until the machine restarts. On failure both functions leave the cause in errno.
#pragma once

#include <Kiv/object/Scalars.h>

/// Makes sure that the chunk exists and has at least `size` bytes, keeping what it holds. Gives 0 on failure.
int dmamem_alloc(char const* name, U64 size);

/// Maps the chunk for good, and gives the address of its byte `offset`; null on failure. `flags` are further ones for
/// mmap.
void* dmamem_map(char const* name, int writable, U32 offset, int flags);
