// Closing what a descriptor entity has been given.
#include <Kiv/system/OwnedFd.h>
#include <Kiv/tree/FileDescriptor.h>

namespace Kiv {

void FileDescriptor::descriptorIs(S32 descriptor) {
  if (descriptor == descriptor_) return;
  // It stays open until the notifiees have had the chance to stop watching it.
  OwnedFd const old(std::exchange(descriptor_, descriptor));
  kivChanged(KivAttrs::descriptor);
}

void FileDescriptor::doClose() { descriptorIs(-1); }

} // namespace Kiv
