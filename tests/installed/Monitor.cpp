// A second program of the agent, built from the same declarations: its own controller, found by name, reads a fan.
#include <Cooling.h>
#include <Kiv/Kiv.h>

#include <iostream>

void Cooling::Tachometer::doRead(U32 addr, U32* data) { *data = 2 * addr; }

int main() {
  auto const ham = Fru::hamFactory("tachometer", Fru::hamTypeOther, nullptr, 0, 1024, "");
  ham->hamImplTypeIs("Cooling::Tachometer");
  U32 speed = 0;
  ham->hamImpl()->doRead(480, &speed);
  auto const tray = Kiv::make<Cooling::FanTray>("tray");
  tray->fanIs("right")->speedIs(speed);
  std::cout << tray->fan("right")->speed() << "\n";
}
