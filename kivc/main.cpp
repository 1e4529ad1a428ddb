// The type compiler's program: what stops it goes to standard error.
#include <kivc/Command.h>
#include <kivc/Source.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  try {
    kivc::runCommand({argv + 1, argv + argc}, std::cout);
    return 0;
  } catch (kivc::Error const& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (std::exception const& error) {
    std::fprintf(stderr, "kivc: %s\n", error.what());
  }
  return 1;
}
