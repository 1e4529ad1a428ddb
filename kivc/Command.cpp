// The command line of the type compiler: its options, and the files that it reads and writes.
#include <kivc/Command.h>
#include <kivc/Compiler.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace kivc {

namespace {

namespace fs = std::filesystem;

constexpr char const* usage =
    "usage: kivc [-I DIR]... [--name Folder/Module] --header OUT.h --source OUT.cpp [--depfile OUT.d] INPUT.kiv";

constexpr char const* help = R"(
Compiles the declarations of INPUT.kiv into a header and a source of C++.
  -I DIR            a folder in which to look for an imported module Folder/Module, as DIR/Folder/Module.kiv;
                    after these, kivc looks among the declarations that were installed with it
  --name NAME       the module's name, as other modules import it and as its header is included; by default the
                    name of INPUT.kiv without its folder and ".kiv"
  --header OUT.h    where the header goes
  --source OUT.cpp  where the source goes
  --depfile OUT.d   where a rule for make goes, which names every file that was read
  --help            prints this and does nothing else
)";

struct Options {
  std::vector<fs::path> includeDirs;
  std::string name, header, source, depfile, input;
  bool nameGiven = false;
};

template <class... Arguments>
[[noreturn]] void refuse(fmt::format_string<Arguments...> message, Arguments&&... arguments) {
  throw std::runtime_error(fmt::format(message, std::forward<Arguments>(arguments)...) + "\n" + usage);
}

/// Whether `text` can stand as a C++ name: letters, digits and '_', and not a digit first.
bool isCppName(std::string_view text) {
  return !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

/// A module's name is its header's path without ".h", which the source includes as `<Name.h>`, and its last part
/// names the function that registers its types.
void checkModuleName(Options const& options) {
  std::string_view const name = options.name;
  std::string_view const last = name.substr(name.rfind('/') + 1);
  std::string const source = options.nameGiven ? "" : fmt::format(", named after {},", options.input);
  if (!isCppName(last)) {
    refuse("the module '{}'{} cannot be compiled: its last part must be a C++ name, of letters, digits and '_' and "
           "not a digit first; give --name Folder/Module",
           name, source);
  }
  if (name.starts_with('/') || name.find("//") != name.npos ||
      std::ranges::any_of(name, [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '>' || c == '\\'; })) {
    refuse("the module '{}'{} cannot be included as <{}.h>: its folders must be relative, each named, and hold no "
           "'>', '\\' or control character",
           name, source, name);
  }
}

/// The file that `path` leads to, through links: as far as the system can tell, and else `path` as written. A path
/// is taken from the current folder first, so that a name alone of a file that is not there yet is the same as a path
/// through the folder; and a link whose target is not there yet leads on to where that target will be.
fs::path resolved(fs::path const& path) {
  std::error_code failed;
  fs::path whole = fs::absolute(path, failed);
  if (failed) return path.lexically_normal();
  // As many links in a row as the system follows.
  for (int links = 0; links < 40 && fs::is_symlink(whole, failed); ++links) {
    fs::path const target = fs::read_symlink(whole, failed);
    if (failed) break;
    whole = whole.parent_path() / target;
  }
  fs::path real = fs::weakly_canonical(whole, failed);
  return failed || real.empty() ? whole.lexically_normal() : real;
}

/// The same file written twice, or written over the input, would lose one of them.
void checkFilesDiffer(Options const& options) {
  std::pair<char const*, std::string const*> const files[] = {{"--header", &options.header},
                                                              {"--source", &options.source},
                                                              {"--depfile", &options.depfile},
                                                              {"INPUT.kiv", &options.input}};
  for (auto a = std::begin(files); a != std::end(files); ++a) {
    for (auto b = a + 1; b != std::end(files); ++b) {
      if (a->second->empty() || b->second->empty()) continue;
      if (resolved(*a->second) == resolved(*b->second)) {
        refuse("{} and {} name the same file, {}; give each its own", a->first, b->first, *b->second);
      }
    }
  }
}

std::optional<Options> parseOptions(std::vector<std::string> const& arguments) {
  Options options;
  std::map<std::string, std::string*> const named = {{"--name", &options.name},
                                                     {"--header", &options.header},
                                                     {"--source", &options.source},
                                                     {"--depfile", &options.depfile}};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string const& argument = arguments[i];
    bool const takesValue = argument == "-I" || named.contains(argument);
    if (takesValue && i + 1 == arguments.size()) refuse("'{}' wants a value after it", argument);
    if (argument == "--help") {
      return std::nullopt;
    } else if (argument == "-I") {
      options.includeDirs.emplace_back(arguments[++i]);
    } else if (takesValue) {
      *named.at(argument) = arguments[++i];
    } else if (argument.starts_with('-')) {
      refuse("unknown option '{}'", argument);
    } else if (!options.input.empty()) {
      refuse("'{}' is a second INPUT.kiv after '{}': kivc compiles one at a time", argument, options.input);
    } else {
      options.input = argument;
    }
  }
  if (options.header.empty()) refuse("no --header OUT.h is given");
  if (options.source.empty()) refuse("no --source OUT.cpp is given");
  if (options.input.empty()) refuse("no INPUT.kiv is given");
  options.nameGiven = !options.name.empty();
  if (!options.nameGiven) options.name = fs::path(options.input).stem();
  // The declarations that were installed with this program.
  options.includeDirs.push_back(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "include");
  return options;
}

std::optional<Source> read(fs::path const& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file || fs::is_directory(path)) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return Source{path, text.str()};
}

/// Why `read` gave nothing for `path`, told right after it: the system's reason, unless the path names a folder.
std::string whyNotRead(fs::path const& path) {
  int const reason = errno;
  std::error_code ignored;
  return fs::is_directory(path, ignored) ? "it is a folder" : std::strerror(reason);
}

[[noreturn]] void cannotWrite(std::string const& path, int reason) {
  throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(reason)));
}

/// Writes each new text first to a file of its own beside its path, and only once all are written do they take their
/// paths, one after the other, so that a file whose text cannot be written leaves none of the others behind. A
/// file that already holds its text keeps its time stamp, so that nothing is compiled again for it.
class Outputs {
public:
  Outputs() = default;
  Outputs(Outputs const&) = delete;
  Outputs& operator=(Outputs const&) = delete;
  ~Outputs() {
    for (Pending const& pending : pending_) ::unlink(pending.temporary.c_str());
  }

  void add(std::string const& path, std::string const& text) {
    if (auto const old = read(path); old && old->text == text) return;
    std::error_code ignored;
    if (fs::is_directory(path, ignored)) cannotWrite(path, EISDIR);
    // A link stays, and the file that it leads to changes, as where the file is written in place.
    std::string const target = fs::is_symlink(path, ignored) ? resolved(path).string() : path;
    Pending& pending = pending_.emplace_back(Pending{target, {}});
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
      pending.temporary = fmt::format("{}.new-{}-{}", target, ::getpid(), attempt);
      fd = ::open(pending.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) {
        int const reason = errno;
        pending_.pop_back();
        cannotWrite(path, reason);
      }
    }
    for (std::string_view rest = text; !rest.empty();) {
      ssize_t const written = ::write(fd, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        int const reason = errno;
        ::close(fd);
        cannotWrite(path, reason);
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0) cannotWrite(path, errno);
  }

  void commit() {
    while (!pending_.empty()) {
      Pending const& pending = pending_.front();
      if (::rename(pending.temporary.c_str(), pending.path.c_str()) != 0) cannotWrite(pending.path, errno);
      pending_.erase(pending_.begin());
    }
  }

private:
  struct Pending {
    std::string path, temporary;
  };
  std::vector<Pending> pending_;
};

std::string escapedForMake(std::string const& path) {
  std::string escaped;
  for (char const c : path) escaped.append(c == ' ' || c == '#' ? "\\" : c == '$' ? "$" : "") += c;
  return escaped;
}

} // namespace

void runCommand(std::vector<std::string> const& arguments, std::ostream& out) {
  std::optional<Options> const wanted = parseOptions(arguments);
  if (!wanted) {
    out << usage << "\n" << help;
    return;
  }
  Options const& options = *wanted;
  auto source = read(options.input);
  if (!source) throw std::runtime_error(fmt::format("cannot read {}: {}", options.input, whyNotRead(options.input)));
  checkModuleName(options);
  checkFilesDiffer(options);
  Output const output = compile(options.name, std::move(*source), [&](std::string const& name) {
    for (fs::path const& dir : options.includeDirs) {
      if (auto found = read(dir / (name + ".kiv"))) return found;
    }
    return std::optional<Source>();
  });
  Outputs outputs;
  outputs.add(options.header, output.header);
  outputs.add(options.source, output.source);
  if (!options.depfile.empty()) {
    std::string rule = escapedForMake(options.header) + " " + escapedForMake(options.source) + ":";
    for (std::string const& input : output.inputs) rule += " " + escapedForMake(input);
    outputs.add(options.depfile, rule + "\n");
  }
  outputs.commit();
}

} // namespace kivc
