// Text encryption with DES in ECB mode, as the library's text exports do it.
//
// Key block: the key's first 8 bytes, followed by NUL bytes up to 8.
// Padded text: the text followed by 0..7 NUL bytes up to a multiple of 8.
// Cipher text: each 8-byte block of the padded text enciphered on its own.
// Decryption takes whole 8-byte blocks only and drops every trailing NUL.
// Hex form: two capital digits per byte, high four bits first; small letters
// are read as well.
//
// These functions never allocate: the caller provides output storage of the
// size stated with each function. Each function that takes a Key uses it
// for as many blocks as the text has (its path chosen by Key::Crypt); each
// *WithKey function makes a Key from the key text on its own stack and
// wipes it, and the stack its callees used, before it returns. `key` may be
// null when `keyLength` is 0, and a text may be null when its length is 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des_key.h"

namespace corvell::des {

// The text's length rounded up to a multiple of 8 (0 stays 0).
constexpr std::uint64_t PaddedLength(std::uint64_t length) {
  return (length + 7) / 8 * 8;
}

// Number of bytes decryption writes before trailing NULs are dropped.
constexpr std::uint64_t WholeBlockLength(std::uint64_t length) {
  return length / 8 * 8;
}

// True when the text is not empty and its last byte is NUL: such a text is
// refused for encryption, since decryption could not tell it from padding.
inline bool EndsWithNul(const std::uint8_t* text, std::size_t length) {
  return length > 0 && text[length - 1] == 0;
}

// True when every whole pair of the hex text is two hex digits; a last, odd
// character is not examined.
bool IsHexCipherText(const char* hex, std::size_t length);

// Encrypts `length` bytes of `text` into `out`, PaddedLength(length) bytes.
// `out` may be the same storage as `text`.
void EncryptText(Key& key, const std::uint8_t* text, std::size_t length,
                 std::uint8_t* out);
void EncryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                        const std::uint8_t* text, std::size_t length,
                        std::uint8_t* out);

// As EncryptTextWithKey, writing 2 * PaddedLength(length) hex digits into
// `out` (no terminator), which does not overlap `text`.
void EncryptTextHex(Key& key, const std::uint8_t* text, std::size_t length,
                    char* out);
void EncryptTextHexWithKey(const std::uint8_t* key, std::size_t keyLength,
                           const std::uint8_t* text, std::size_t length,
                           char* out);

// Decrypts the whole blocks of `cipher` into `out` (WholeBlockLength(length)
// bytes) and returns the length that remains once every trailing NUL is
// dropped. `out` may be the same storage as `cipher`.
std::size_t DecryptText(Key& key, const std::uint8_t* cipher,
                        std::size_t length, std::uint8_t* out);
std::size_t DecryptTextWithKey(const std::uint8_t* key, std::size_t keyLength,
                               const std::uint8_t* cipher, std::size_t length,
                               std::uint8_t* out);

// Decodes the whole pairs of a hex text that IsHexCipherText accepted and
// decrypts their whole blocks into `out`, WholeBlockLength(length / 2)
// bytes; returns the length left once every trailing NUL is dropped. The
// digits are decoded into `out`, which does not overlap `hex`, and
// deciphered there.
std::size_t DecryptHexText(Key& key, const char* hex, std::size_t length,
                           std::uint8_t* out);
std::size_t DecryptHexTextWithKey(const std::uint8_t* key,
                                  std::size_t keyLength, const char* hex,
                                  std::size_t length, std::uint8_t* out);

}  // namespace corvell::des
