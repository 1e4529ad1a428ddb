// The one kind of window, out of its callers' sight.
#include <bench/reference/Window.h>

#include <stdexcept>

namespace Reference {

namespace {

class MemoryWindow : public Window {
public:
  MemoryWindow(void* memory, std::uint32_t size) : words_(static_cast<std::uint32_t*>(memory)), size_(size) {}

  void read(std::uint32_t addr, std::uint32_t* data) override { *data = word(addr); }
  void write(std::uint32_t addr, std::uint32_t data) override { word(addr) = data; }

private:
  // Addresses count bytes and are rounded down to a whole word: 0x10 and 0x12 both give words_[4].
  std::uint32_t volatile& word(std::uint32_t addr) const {
    if (addr >= size_) throw std::out_of_range("no such register");
    return words_[addr / sizeof *words_];
  }

  // Volatile makes each access a real load or store, which the compiler may not merge or drop when
  // a loop repeats it.
  std::uint32_t volatile* words_;
  std::uint32_t size_;
};

} // namespace

// The window only borrows the memory, which must outlive it.
std::unique_ptr<Window> Window::over(void* memory, std::uint32_t size) {
  return std::make_unique<MemoryWindow>(memory, size);
}

} // namespace Reference
