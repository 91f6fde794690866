// A Key's preparation and wiping: the key schedules and the bitsliced key
// masks on first need, and all of it wiped at the end.
#include "DES/des_key.h"

#include <initializer_list>

#include "Support/secure_wipe.h"

namespace corvell::des {

// Each preparation writes straight into the Key, from a frame below that of
// the Crypt that asked for it, where that call's stack wipe reaches what the
// key schedule spills.

void Key::PrepareMasks(CipherDirection direction) {
  const unsigned d = static_cast<unsigned>(direction);
  bitslice::PrepareKeyMasks(Keys(direction), held_[d]);
  ready_ = static_cast<std::uint8_t>(ready_ | kMasksReady[d]);
}

void Key::PrepareAll() {
  for (const CipherDirection direction :
       {CipherDirection::Encrypt, CipherDirection::Decrypt}) {
    const unsigned d = static_cast<unsigned>(direction);
    if ((ready_ & kKeysReady[d]) == 0) PrepareKeys(direction);
    if (held_ != nullptr && (ready_ & kMasksReady[d]) == 0) PrepareMasks(direction);
  }
  support::WipeStackBelowCaller<2048>();
}

void Key::WipeMasks() {
  for (unsigned d = 0; d < 2; ++d) {
    if ((ready_ & kMasksReady[d]) != 0) {
      support::SecureWipe(&held_[d], sizeof held_[d]);
    }
  }
  ready_ = static_cast<std::uint8_t>(ready_ & ~(kMasksReady[0] | kMasksReady[1]));
}

}  // namespace corvell::des
