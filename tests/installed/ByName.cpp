// Names no symbol of libFru, and must find its types all the same.
#include <Kiv/Kiv.h>

#include <iostream>

int main() {
  Kiv::KivType const* ham = Kiv::KivType::typeNode("Fru::Ham");
  if (!ham) return 1;
  std::cout << ham->attr("offset")->id() << "\n";
}
