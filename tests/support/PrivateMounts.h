// A machine without hardware, whose system folders a test fills with small files.
//
// A program that uses this starts itself again, before `main`, as root of a user namespace of its own. That lets it
// mount, and takes away every privilege over the real machine.
#pragma once

#include <tests/support/Files.h>

#include <vector>

namespace Support {

/// While one exists, this thread and the processes that it starts find /sys, /dev and /var/run empty, but for
/// /sys/bus/pci/devices, /dev/null and /dev/shm. It raises, and mounts nothing, unless the mounts would be private.
class PrivateMounts {
public:
  PrivateMounts();
  PrivateMounts(PrivateMounts const&) = delete;
  PrivateMounts& operator=(PrivateMounts const&) = delete;
  ~PrivateMounts();

  /// Lays an empty file system over one more folder. `options` are those of tmpfs, such as "size=4k".
  void cover(std::filesystem::path const& folder, char const* options = "");

  /// The port that every device hangs below.
  static constexpr char portAddress[] = "0000:00:02.0";
  static std::filesystem::path portFolder();

  /// Makes a device's folder and its link in /sys/bus/pci/devices, as the kernel lays them out. Returns the link.
  std::filesystem::path plug(std::string const& address);
  void unplug(std::string const& address);

private:
  std::vector<std::filesystem::path> covered_;
};

} // namespace Support
