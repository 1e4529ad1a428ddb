// What linking libFru adds to the start of a program.

#include <bench/Figure.h>

#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool runToEnd(std::string& path) {
  char* const arguments[] = {path.data(), nullptr};
  pid_t child = 0;
  int status = 0;
  return posix_spawn(&child, path.c_str(), nullptr, nullptr, arguments, environ) == 0 &&
         waitpid(child, &status, 0) == child && status == 0;
}

/// Times a program that was built beside the benchmark.
Bench::Function start(char const* program) {
  return [program](benchmark::State& state) {
    std::string path = std::filesystem::read_symlink("/proc/self/exe").replace_filename(program);
    for ([[maybe_unused]] auto iteration : state) {
      if (runToEnd(path)) continue;
      state.SkipWithError(("cannot run " + path).c_str());
      break;
    }
  };
}

Bench::Figure const load("load", start("with-fru"), start("without-fru"));

} // namespace
