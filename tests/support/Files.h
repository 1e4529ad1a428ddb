// Whole files, in one call.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace Support {

/// Raises if the file cannot be opened.
inline std::string readFile(std::filesystem::path const& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return (std::ostringstream() << file.rdbuf()).str();
}

/// Replaces the file's content, and raises if that fails.
inline void writeFile(std::filesystem::path const& path, std::string_view bytes) {
  if (!(std::ofstream(path, std::ios::binary) << bytes << std::flush)) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

} // namespace Support
