// Keeping a buffer's bytes in step with its size.
#include <Platform/Buf.h>

namespace Hal {

void Buf::handleInitialized() { bytes_.resize(size_); }

void Buf::sizeIs(U32 size) {
  bytes_.resize(size);
  size_ = size;
}

} // namespace Hal
