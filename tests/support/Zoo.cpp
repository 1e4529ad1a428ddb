// The hand-written part of the test types.
#include <tests/support/Zoo.h>

namespace Zoo {

// Keys wrap at eight: key 10 reads bit 2.
bool Byte::bit(U8 key) const { return value_ >> key % 8 & 1; }
// The bit is cleared first, so that false can overwrite true: 5 with key 9 set becomes 7.
void Byte::bitIs(U8 key, bool value) { value_ = (value_ & ~(1 << key % 8)) | value << key % 8; }
bool Byte::bitDel(U8 key) {
  bool const old = bit(key);
  bitIs(key, false);
  return old;
}

void Animal::handleKeeper() {
  // Counted before the throw, so a refused keeper counts too.
  ++greetings_;
  if (refusesKeepers) Kiv::throwInternalException(Kiv::format("no keeper for %s", name().c_str()));
}
Kiv::String8 Animal::feed(U32 grams, Keeper::Ptr const& by) {
  return Kiv::format("%u g from %s", grams, by ? by->name().c_str() : "nobody");
}
bool Animal::hungry() const { return meal_.grams() == 0; }
// True adds one, false nothing.
void Animal::bellIs(bool value) { greetings_ += value; }

// Inverse of `writeTill` for the same drawer: writing 97 to drawer 3 stores 100, which reads back
// as 97.
void Park::readTill(U32 drawer, U32* amount) { *amount = till_ - drawer; }
void Park::writeTill(U32 drawer, U32 amount) { till_ = amount + drawer; }

void Warden::handleAnimal(Kiv::Name name) { diary_ = diary_ + " animal:" + name; }
void Warden::handleAge(Kiv::Name label) { diary_ = diary_ + " age:" + label; }
// Replaces the diary, so earlier entries are lost.
void Warden::handleInitialized() { diary_ = "start"; }

} // namespace Zoo
