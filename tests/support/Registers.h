// A bank of registers behind a simulated HAM, for implementations that drive single bits.
#pragma once

#include <Fru/Hal.h>
#include <Fru/Ham.h>

namespace Support {

/// Copies share the bank.
class Registers {
public:
  U32 word(U32 offset) const {
    U32 value = 0;
    ham_->hamImpl()->doRead(offset, &value);
    return value;
  }
  void wordIs(U32 offset, U32 value) const { ham_->hamImpl()->doWrite(offset, value); }

  bool bit(U32 offset, U16 position) const { return Hal::Reg32(word(offset)).bits({position, position}); }
  void bitIs(U32 offset, U16 position, bool high) const {
    Hal::Reg32 reg(word(offset));
    reg.bitsIs({position, position}, high);
    wordIs(offset, reg.value());
  }

private:
  Fru::Ham::Ptr ham_ = Fru::hamFactory("registers", Fru::hamTypeSim, nullptr, 0, 16, "");
};

} // namespace Support
