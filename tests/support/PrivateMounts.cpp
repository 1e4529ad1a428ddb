// Entering the namespaces, and making sure of them before anything is mounted.
#include <tests/support/PrivateMounts.h>

#include <Kiv/object/Exception.h>
#include <Kiv/system/OwnedFd.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

namespace Support {

namespace fs = std::filesystem;

namespace {

// Runs the program again under unshare before main, then lets an object lay tmpfs over system
// folders and take it off in reverse order. The environment variable survives the exec and tells
// the second run that the restart is done. The constructor does not rely on it: it reads the user
// id map, and throws before the first mount if that does not fit.
constexpr char restarted[] = "FRU_TEST_IN_USER_NAMESPACE";
constexpr char pciDevices[] = "/sys/bus/pci/devices";

/// A process with several threads, as an emulated one is, cannot enter a user namespace by itself.
[[gnu::constructor]] void restartInUserNamespace(int count, char** arguments) {
  if (std::getenv(restarted)) return;
  ::setenv(restarted, "1", /*replace=*/1);
  // Resolved before the exec, after which /proc/self/exe would name unshare.
  std::string const program = fs::read_symlink("/proc/self/exe");
  std::vector<char const*> command = {"unshare", "--user", "--map-root-user", "--mount", program.c_str()};
  // The range takes in the null pointer after the last argument, which execvp needs as its end
  // mark.
  command.insert(command.end(), arguments + 1, arguments + count + 1);
  ::execvp(command[0], const_cast<char**>(command.data()));
  std::perror("cannot run unshare");
  ::_exit(EXIT_FAILURE);
}

/// The machine's own user namespace maps every user; ours maps one.
bool inOwnUserNamespace() {
  U64 inside = 0, outside = 0, users = 0;
  std::ifstream("/proc/self/uid_map") >> inside >> outside >> users;
  // A first line of "0 1000 1" gives users 1 and passes; a file that cannot be read leaves 0 and
  // fails.
  return users == 1;
}

void check(int result, Kiv::String8 const& action) {
  if (result != 0) throw Kiv::ErrnoException(errno, "cannot " + action);
}

} // namespace

PrivateMounts::PrivateMounts() {
  if (!inOwnUserNamespace()) Kiv::throwInternalException("refusing to mount outside a user namespace of our own");
  check(::unshare(CLONE_NEWNS), "make a mount namespace");
  check(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make the mounts private");

  // Opened before /dev is covered, since the descriptor still reaches the real device afterwards.
  Kiv::OwnedFd const null(::open("/dev/null", O_PATH | O_CLOEXEC));
  for (char const* folder : {"/sys", "/dev", "/var/run"}) cover(folder);
  fs::create_directories(pciDevices);
  fs::create_directories(portFolder());
  fs::create_directory("/dev/shm");
  // A bind mount needs an existing file to land on.
  writeFile("/dev/null", "");
  check(::mount(Kiv::format("/proc/self/fd/%d", null.get()).c_str(), "/dev/null", nullptr, MS_BIND, nullptr),
        "keep /dev/null");
}

PrivateMounts::~PrivateMounts() {
  // Last covered, first detached, so a folder covered inside another goes before the outer one.
  for (auto folder = covered_.rbegin(); folder != covered_.rend(); ++folder) ::umount2(folder->c_str(), MNT_DETACH);
}

void PrivateMounts::cover(fs::path const& folder, char const* options) {
  check(::mount("tmpfs", folder.c_str(), "tmpfs", 0, options), "cover " + folder.string());
  covered_.push_back(folder);
}

fs::path PrivateMounts::portFolder() { return fs::path("/sys/devices/pci0000:00") / portAddress; }

fs::path PrivateMounts::plug(std::string const& address) {
  fs::path const folder = portFolder() / address;
  fs::path link = fs::path(pciDevices) / address;
  fs::create_directory(folder);
  // The target is relative to the link's own folder: ../../../devices/pci0000:00/0000:00:02.0/ and
  // the address.
  fs::create_directory_symlink(folder.lexically_relative(pciDevices), link);
  return link;
}

void PrivateMounts::unplug(std::string const& address) {
  fs::remove(fs::path(pciDevices) / address);
  fs::remove_all(portFolder() / address);
}

} // namespace Support
