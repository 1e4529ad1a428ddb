// Interrupts whose mask and status are bits of registers.
#include <Fru/InvIntCtrl.h>
#include <Kiv/Kiv.h>
#include <tests/support/Raises.h>
#include <tests/support/Registers.h>
#include <tests/support/Registration.h>

namespace {

using namespace Fru;

constexpr U32 mask = 0, status = 4;
constexpr U16 line = 5;

struct Controller : IntCtrlImpl {
  explicit Controller(Support::Registers registers) : IntCtrlImpl("controller"), registers(registers) {}
  void doMask() override { registers.bitIs(mask, line, true); }
  void doUnmask() override { registers.bitIs(mask, line, false); }
  void doClear() override { registers.bitIs(status, line, false); }
  U1 readStatus() override { return registers.bit(status, line); }
  void doWait() override {
    Kiv::EventLoop::runUntil([&] { return readStatus() == 1; }, 10);
  }
  Support::Registers registers;
};

struct Interrupt : IntCtrl {
  Interrupt() : IntCtrl("link") {}
  void doMakeImpl() override {
    ++made;
    if (wired) implIs(Kiv::make<Controller>(registers));
  }
  Support::Registers registers;
  bool wired = true;
  int made = 0;
};

TEST(IntCtrl, EveryRequestReachesTheHardware) {
  auto const interrupt = Kiv::make<Interrupt>();
  auto const registers = interrupt->registers;
  for (int time = 0; time < 2; ++time) {
    registers.wordIs(mask, 0x01);
    interrupt->maskedIs(true);
    EXPECT_EQ(registers.word(mask), 0x21U);
  }
  interrupt->maskedIs(false);
  EXPECT_EQ(registers.word(mask), 0x01U);

  Kiv::DeferredCall raise([&] { registers.wordIs(status, 0x60); });
  raise.schedule();
  interrupt->doWait();
  interrupt->clearedIs(true);
  EXPECT_EQ(registers.word(status), 0x40U);
  EXPECT_EQ(interrupt->made, 1);
}

TEST(IntCtrl, TheImplementationOutlivesBeingDroppedDuringAWait) {
  auto const interrupt = Kiv::make<Interrupt>();
  Kiv::WeakPtr<IntCtrlImpl> const controller = interrupt->impl();
  Kiv::DeferredCall drop([&] {
    interrupt->implIs(nullptr);
    EXPECT_TRUE(controller.lock());
    interrupt->registers.bitIs(status, line, true);
  });
  drop.schedule();
  interrupt->doWait();
  EXPECT_FALSE(controller.lock());
  interrupt->maskedIs(true);
  EXPECT_EQ(interrupt->made, 2);
}

TEST(IntCtrl, WhatTheAgentLeftOutRaises) {
  auto const plain = Kiv::make<IntCtrl>("link");
  EXPECT_RAISES(plain->maskedIs(true), Kiv::InternalException, "doMakeImpl not implemented");
  EXPECT_RAISES(plain->clearedIs(false), Kiv::RangeException, "cleared");
  auto const base = Kiv::box(Kiv::make<IntCtrlImpl>("controller"));
  for (std::string const hook : {"doMask", "doUnmask", "doClear", "readStatus", "doWait", "doOpenFile"}) {
    EXPECT_RAISES(base->call(hook.c_str()), Kiv::InternalException, "no " + hook + " here");
  }

  auto const interrupt = Kiv::make<Interrupt>();
  interrupt->wired = false;
  EXPECT_RAISES(interrupt->maskedIs(false), Kiv::InternalException, "missing");
  EXPECT_RAISES(interrupt->clearedIs(true), Kiv::InternalException, "missing");
  EXPECT_RAISES(interrupt->doWait(), Kiv::InternalException, "missing");
  EXPECT_EQ(interrupt->made, 3);
}

TEST(IntCtrl, ReflectionWritesRequestsButCannotReadThem) {
  auto const interrupt = Kiv::make<Interrupt>();
  auto const record = Inventory::intCtrlFactory("link");
  record->fruIntCtrlIs(interrupt);
  auto const handle = Kiv::box(record)->get("fruIntCtrl");
  handle->set("masked", true);
  EXPECT_TRUE(interrupt->registers.bit(mask, line));
  EXPECT_RAISES(handle->get("masked"), Kiv::Exception, "masked");
  interrupt->registers.bitIs(status, line, true);
  EXPECT_EQ(handle->get("impl")->call("readStatus")->strRep(), "1");
}

TEST(IntCtrl, NoAttributeIsLogged) {
  EXPECT_EQ(Support::registered("Fru::IntCtrl"), R"(
258 impl 0x8022101/0x400 0x2
259 masked 0x22002/0x400 0x0
260 cleared 0x22002/0x400 0x0
261 doWait 0x22001/0x400 0x8
262 doMakeImpl 0x22001/0x400 0x8
)");
  EXPECT_EQ(Support::registered("Inventory::IntCtrl"), "\n258 fruIntCtrl 0x8222143/0x400 0x2\n");
  EXPECT_EQ(Kiv::make<IntCtrlImpl>("controller")->fileDescriptorIs("irq")->parentAttrId(), 265);
}

} // namespace
