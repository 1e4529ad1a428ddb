// Loading modules with their imports.
#include <kivc/Checker.h>
#include <kivc/Compiler.h>
#include <kivc/Emit.h>
#include <kivc/Parser.h>

#include <set>

namespace kivc {

namespace {

// Loads a module depth first: its text is parsed, its imports are loaded and checked the same way,
// and only then is it checked against a scope of the modules that they make visible. Results stay
// in one map, so a module that two others import is read once, and the loader must outlive the
// emitting.
class Loader {
public:
  explicit Loader(ModuleFinder const& find) : find_(find) {}

  /// Reads and checks a module after all that it imports.
  Module& load(std::string const& name, Source source) {
    // The reference must survive the nested loads below, which insert into the same map; std::map
    // never moves its elements.
    Loaded& loaded = modules_[name];
    Module& module = loaded.module;
    module.name = name;
    module.source = std::make_unique<Source>(std::move(source));
    parse(module);

    for (Word const& import : module.imports) {
      Loaded& imported = need(import);
      loaded.visible.insert(imported.visible.begin(), imported.visible.end());
    }
    Scope scope;
    for (std::string const& visible : loaded.visible) scope.add(modules_.at(visible).module);
    check(module, scope);
    loaded.visible.insert(name);
    return module;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> paths;
    for (auto const& [name, loaded] : modules_) paths.push_back(loaded.module.source->path);
    return paths;
  }

private:
  struct Loaded {
    Module module;
    /// What importing it makes known. It holds its own name once it has been checked.
    std::set<std::string> visible;
  };

  Loaded& need(Word const& import) {
    if (!modules_.contains(import.text)) {
      std::optional<Source> source = find_(import.text);
      if (!source) {
        fail(import.at, "there is no {0}.kiv in any include directory: add -I DIR, where DIR/{0}.kiv is the file",
             import.text);
      }
      load(import.text, std::move(*source));
    }
    Loaded& loaded = modules_.at(import.text);
    // The entry exists from the start of `load`, but gets its own name only after the check. If A
    // imports B and B imports A, A is found here without its name, which ends the recursion.
    if (!loaded.visible.contains(import.text)) fail(import.at, "'{}' imports itself through this", import.text);
    return loaded;
  }

  ModuleFinder const& find_;
  std::map<std::string, Loaded> modules_;
};

} // namespace

Output compile(std::string const& name, Source source, ModuleFinder const& find) {
  Loader loader(find);
  Module const& module = loader.load(name, std::move(source));
  return {emitHeader(module), emitSource(module), loader.paths()};
}

} // namespace kivc
