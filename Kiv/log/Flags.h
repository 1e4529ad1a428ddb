// The state word of a stream adapter.
#pragma once

#include <Kiv/object/Notifiee.h>

namespace Kiv {

class PtrInterface::NotifieeConst::Kiv_BitSet {
public:
  enum Bit : U32 {
    proxy = 0x1,         ///< The entity is a mirror: the peer has the last word on it.
    readOnlyProxy = 0x4, ///< This process may not change it.
    readOnlyPeer = 0x8,  ///< The peer may not change it.
    readingIn = 0x10,    ///< The next change is the one that has just been received.
    muted = 0x20 | 0x100,
    weak = 0x40,              ///< The adapter lets its entity die.
    syncRelay = 0x2000,       ///< A received sync mode is being taken over.
    flowOutMode = 0x100000,   ///< No flow is running.
    keepsUprooted = 0x200000, ///< An item keeps a member taken out of its tree at the peer.
    immediate = 0x400000,     ///< The flow is being flushed.
    unannounced = 0x2000000,  ///< The owner does not announce the member again.
    streaming = 0x4000000,    ///< The adapter is on an output.
    defer = 0x8000000,        ///< Every change goes through the flow.

    /// What a member takes over from its owner.
    role = proxy | readOnlyProxy | readOnlyPeer | weak,
  };

  constexpr Kiv_BitSet(U32 word = 0) : word_(word) {}

  /// The bits that the maker of an adapter chooses; the others are its state.
  static constexpr U32 notificationBitMask() { return 0xFA8FFFFF; }

  constexpr U32 word() const { return word_; }
  constexpr bool any(U32 bits) const { return (word_ & bits) != 0; }
  constexpr void bitsAre(U32 bits, bool set) { word_ = set ? word_ | bits : word_ & ~bits; }
  constexpr void notificationFlagsIs(Kiv_BitSet flags) {
    word_ = (word_ & ~notificationBitMask()) | (flags.word_ & notificationBitMask());
  }

private:
  U32 word_;
};

namespace NboAttrLog {
using Flags = PtrInterface::NotifieeConst::Kiv_BitSet;
}

} // namespace Kiv
