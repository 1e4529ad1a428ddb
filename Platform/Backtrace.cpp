// Walking the stack with the unwinder itself: the C library's backtrace functions allocate and lock.
#include <Platform/Backtrace.h>

#include <cerrno>
#include <charconv>
#include <dlfcn.h>
#include <iterator>
#include <link.h>
#include <string_view>
#include <unistd.h>
#include <unwind.h>

namespace Bix {

namespace {

/// A damaged stack may lead in a circle.
constexpr int mostFrames = 64;

void print(std::string_view text) {
  [[maybe_unused]] ssize_t const written = ::write(STDERR_FILENO, text.data(), text.size());
}

_Unwind_Reason_Code printFrame(_Unwind_Context* frame, void* framesLeft) {
  _Unwind_Ptr address = _Unwind_GetIP(frame);
  print("  ");
  if (dl_find_object object = {}; _dl_find_object(reinterpret_cast<void*>(address), &object) == 0) {
    link_map const& file = *object.dlfo_link_map;
    print(*file.l_name ? file.l_name : program_invocation_name);
    address -= file.l_addr;
  }
  char digits[2 * sizeof address];
  print("+0x");
  print({digits, std::to_chars(digits, std::end(digits), address, 16).ptr});
  print("\n");
  return --*static_cast<int*>(framesLeft) > 0 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

} // namespace

void printExpectedBacktrace() {
  print("Expected backtrace:\n");
  int framesLeft = mostFrames;
  _Unwind_Backtrace(printFrame, &framesLeft);
}

} // namespace Bix
