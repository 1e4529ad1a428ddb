// DMA memory as POSIX shared memory.
#include <Kiv/system/OwnedFd.h>
#include <Platform/Dmamem.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

/// A chunk's name may have slashes; that of a shared memory object may not.
Kiv::OwnedFd openChunk(std::string_view name, int flags) {
  std::string object = "/dmamem-";
  for (char const byte : name) object += byte == '/' ? "%2f" : byte == '%' ? "%25" : std::string(1, byte);
  return Kiv::OwnedFd(::shm_open(object.c_str(), flags, S_IRUSR | S_IWUSR));
}

} // namespace

int dmamem_alloc(char const* name, U64 size) {
  if (size > PTRDIFF_MAX) {
    errno = ENOMEM;
    return 0;
  }
  Kiv::OwnedFd const chunk = openChunk(name, O_RDWR | O_CREAT);
  // Unlike ftruncate this never shrinks what another process uses, and a lack of memory shows now, not as a bus error.
  // An empty object could not be mapped.
  return chunk && TEMP_FAILURE_RETRY(::fallocate(chunk.get(), 0, 0, std::max<U64>(size, 1))) == 0;
}

void* dmamem_map(char const* name, int writable, U32 offset, int flags) {
  Kiv::OwnedFd const chunk = openChunk(name, writable ? O_RDWR : O_RDONLY);
  struct stat status = {};
  if (!chunk || ::fstat(chunk.get(), &status) != 0) return nullptr;
  if (offset > status.st_size) {
    errno = EINVAL;
    return nullptr;
  }
  int const protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* const start = ::mmap(nullptr, status.st_size, protection, MAP_SHARED | flags, chunk.get(), 0);
  return start == MAP_FAILED ? nullptr : static_cast<char*>(start) + offset;
}
