// The least that a register access through a library can cost: a virtual call, a bounds check, one load or store.
#pragma once

#include <cstdint>
#include <memory>

namespace Reference {

class Window {
public:
  /// Over `size` bytes of the caller's memory.
  static std::unique_ptr<Window> over(void* memory, std::uint32_t size);
  virtual ~Window() = default;

  virtual void read(std::uint32_t addr, std::uint32_t* data) = 0;
  virtual void write(std::uint32_t addr, std::uint32_t data) = 0;
};

} // namespace Reference
