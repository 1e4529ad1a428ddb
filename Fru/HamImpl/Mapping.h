// The owner of a memory mapping.
#pragma once

#include <cstddef>
#include <sys/mman.h>
#include <utility>

namespace Fru {

/// Unmaps what it holds when it goes, or when another takes its place.
class Mapping {
public:
  Mapping() = default;
  Mapping(void* start, std::size_t size) : start_(start), size_(size) {}
  Mapping(Mapping const&) = delete;
  Mapping& operator=(Mapping&& other) noexcept {
    std::swap(start_, other.start_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~Mapping() {
    if (start_) ::munmap(start_, size_);
  }

private:
  void* start_ = nullptr;
  std::size_t size_ = 0;
};

} // namespace Fru
