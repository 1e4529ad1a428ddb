// The command line of the type compiler.
#include <kivc/Compiler.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr char const* usage =
    "usage: kivc [-I DIR]... [--name Folder/Module] --header OUT.h --source OUT.cpp [--depfile OUT.d] INPUT.kiv";

struct Options {
  std::vector<fs::path> includeDirs;
  std::string name, header, source, depfile, input;
};

Options parseOptions(std::vector<std::string> const& arguments) {
  Options options;
  std::map<std::string, std::string*> const named = {{"--name", &options.name},
                                                     {"--header", &options.header},
                                                     {"--source", &options.source},
                                                     {"--depfile", &options.depfile}};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string const& argument = arguments[i];
    bool const valueFollows = i + 1 < arguments.size();
    if (argument == "-I" && valueFollows) {
      options.includeDirs.emplace_back(arguments[++i]);
    } else if (named.contains(argument) && valueFollows) {
      *named.at(argument) = arguments[++i];
    } else if (!argument.starts_with('-') && options.input.empty()) {
      options.input = argument;
    } else {
      throw std::runtime_error(usage);
    }
  }
  if (options.input.empty() || options.header.empty() || options.source.empty()) throw std::runtime_error(usage);
  if (options.name.empty()) options.name = fs::path(options.input).stem();
  // The declarations that were installed with this program.
  options.includeDirs.push_back(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "include");
  return options;
}

std::optional<kivc::Source> read(fs::path const& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file || fs::is_directory(path)) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return kivc::Source{path, text.str()};
}

/// A file that already holds `text` keeps its time stamp, so that nothing is compiled again for it.
void update(std::string const& path, std::string const& text) {
  if (auto const old = read(path); old && old->text == text) return;
  std::ofstream file(path, std::ios::binary);
  if (!(file << text).flush()) throw std::runtime_error("cannot write " + path);
}

std::string escapedForMake(std::string const& path) {
  std::string escaped;
  for (char const c : path) escaped.append(c == ' ' || c == '#' ? "\\" : c == '$' ? "$" : "") += c;
  return escaped;
}

void run(Options const& options) {
  auto source = read(options.input);
  if (!source) throw std::runtime_error("cannot read " + options.input);
  kivc::Output const output = kivc::compile(options.name, std::move(*source), [&](std::string const& name) {
    for (fs::path const& dir : options.includeDirs) {
      if (auto found = read(dir / (name + ".kiv"))) return found;
    }
    return std::optional<kivc::Source>();
  });
  update(options.header, output.header);
  update(options.source, output.source);
  if (options.depfile.empty()) return;

  std::string rule = escapedForMake(options.header) + " " + escapedForMake(options.source) + ":";
  for (std::string const& input : output.inputs) rule += " " + escapedForMake(input);
  update(options.depfile, rule + "\n");
}

} // namespace

int main(int argc, char** argv) {
  try {
    run(parseOptions({argv + 1, argv + argc}));
    return 0;
  } catch (kivc::Error const& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (std::exception const& error) {
    std::fprintf(stderr, "kivc: %s\n", error.what());
  }
  return 1;
}
