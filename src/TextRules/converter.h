// One text converted by the value rules (text_rules.h), fed in pieces and
// finished once, with the results written into storage the caller owns.
//
// A Converter is made for an operation, a key (none for Hash) and a
// reading. Feed takes the whole units of the input (8-byte blocks, or 16
// hex digits for DecryptHex) except what the end may still need: the last
// byte (encryption refuses a text that ends in NUL and pads its last
// block), the last whole block, and for DecryptHex two characters more (a
// line ending a caller may take off before Finish). The caller keeps the
// bytes Feed did not take and presents them again, with what follows, to
// the next Feed or to Finish, which checks the last part and converts it.
//
// Decryption drops every NUL at the end of the text: the Converter holds
// back the NUL bytes at the end of what it has converted, and a later Step
// that has something else to write says how many NULs go first. Pieces fed
// one by one give exactly the bytes of the whole text converted at once.
//
// A Converter keeps no pointer to the caller's input or output between
// calls, allocates nothing and wipes nothing of its own: the key's material
// lives in the des::Key, which wipes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des_key.h"
#include "SHA1/sha1.h"
#include "TextRules/text_rules.h"

namespace corvell::rules {

// The key object that converters and batches take: made from the key text,
// it keeps every form of the key that many values need and wipes them when
// it ends (des_key.h). Any des::Key serves as well.
using Key = des::HeldKey;

// What one Feed or Finish did.
struct Step {
  Status status = Status::Ok;  // Ok, or the refusal the input met
  std::size_t consumed = 0;    // Feed: the input bytes it took
  std::uint64_t zeros = 0;     // NUL bytes the caller writes first
  std::size_t length = 0;      // then the bytes written at `out`
};

class Converter {
 public:
  // `key` must outlive the Converter; it may be null for Hash, and `digits`
  // counts only for Hash.
  Converter(Operation operation, des::Key* key, Reading reading,
            std::int32_t digits)
      : operation_(operation), reading_(reading), digits_(digits), key_(key) {}

  // How many of `have` input bytes at hand the next Feed takes.
  std::size_t Ready(std::size_t have) const;

  // Output bytes a Feed that takes `count` bytes writes at most.
  static std::uint64_t FeedCapacity(Operation operation, std::uint64_t count);

  // NUL bytes held back so far; the next Step's `zeros` is at most this.
  std::uint64_t held() const { return held_; }

  // Converts the first Ready(input.size) bytes of `input` into `out`, which
  // holds FeedCapacity of them and does not overlap the input. On a refusal
  // (a non-hex pair for DecryptHex) nothing is written and the text is done.
  Step Feed(ByteView input, std::uint8_t* out);

  // Checks and converts the text's last part, every byte since the last
  // Feed took its share, into `out`, which holds
  // ResultCapacity(operation, last.size, digits) bytes and does not overlap
  // it. On a refusal nothing is written.
  Step Finish(ByteView last, std::uint8_t* out);

  // As Finish, for a whole text that Check already accepted and that no
  // Feed has seen; returns the result's length.
  std::size_t FinishAccepted(ByteView value, std::uint8_t* out);

 private:
  // The bytes written for `whole` decrypted bytes at `out`, the NULs at
  // their end held back.
  Step Decrypted(const std::uint8_t* out, std::size_t whole);

  Operation operation_;
  Reading reading_;
  std::int32_t digits_;
  des::Key* key_;
  std::uint64_t held_ = 0;
  bool fed_ = false;  // a Hash engine has started
  sha1::TSHA1 engine_;  // Reset on the first Feed of Hash
};

}  // namespace corvell::rules
