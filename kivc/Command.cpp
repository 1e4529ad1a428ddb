// The command line of the type compiler: its options, and the files that it reads and writes.
#include <kivc/Command.h>
#include <kivc/Compiler.h>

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

struct Options {
  std::vector<fs::path> includeDirs;
  std::string name, header, source, depfile, input;
};

template <class... Arguments>
[[noreturn]] void refuse(fmt::format_string<Arguments...> message, Arguments&&... arguments) {
  throw std::runtime_error(fmt::format(message, std::forward<Arguments>(arguments)...) + "\n" + usage);
}

Options parseOptions(std::vector<std::string> const& arguments) {
  Options options;
  std::map<std::string, std::string*> const named = {{"--name", &options.name},
                                                     {"--header", &options.header},
                                                     {"--source", &options.source},
                                                     {"--depfile", &options.depfile}};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string const& argument = arguments[i];
    bool const takesValue = argument == "-I" || named.contains(argument);
    if (takesValue && i + 1 == arguments.size()) refuse("'{}' wants a value after it", argument);
    if (argument == "-I") {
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
  if (options.name.empty()) options.name = fs::path(options.input).stem();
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

/// A file that already holds `text` keeps its time stamp, so that nothing is compiled again for it.
void update(std::string const& path, std::string const& text) {
  if (auto const old = read(path); old && old->text == text) return;
  std::ofstream file(path, std::ios::binary);
  if (!(file << text).flush()) throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
}

std::string escapedForMake(std::string const& path) {
  std::string escaped;
  for (char const c : path) escaped.append(c == ' ' || c == '#' ? "\\" : c == '$' ? "$" : "") += c;
  return escaped;
}

} // namespace

void runCommand(std::vector<std::string> const& arguments) {
  Options const options = parseOptions(arguments);
  auto source = read(options.input);
  if (!source) throw std::runtime_error(fmt::format("cannot read {}: {}", options.input, whyNotRead(options.input)));
  Output const output = compile(options.name, std::move(*source), [&](std::string const& name) {
    for (fs::path const& dir : options.includeDirs) {
      if (auto found = read(dir / (name + ".kiv"))) return found;
    }
    return std::optional<Source>();
  });
  update(options.header, output.header);
  update(options.source, output.source);
  if (options.depfile.empty()) return;

  std::string rule = escapedForMake(options.header) + " " + escapedForMake(options.source) + ":";
  for (std::string const& input : output.inputs) rule += " " + escapedForMake(input);
  update(options.depfile, rule + "\n");
}

} // namespace kivc
