// IP and IP^-1 on a block held as two 32-bit words, and the words' loads
// and stores, for a path that works on one block's halves as words (the
// table path, des_table_path.cpp). A half block is held with its bit n at
// bit 31 - n of the word, so 4 bytes load as a big-endian word. The table path checks the
// exchanges against the standard's tables at compile time.
#pragma once

#include <cstdint>

namespace corvell::des::block_words {

// Exchanges the bits of `a` under mask << shift with the bits of `b` under
// mask.
constexpr void SwapMove(std::uint32_t& a, std::uint32_t& b, unsigned shift,
                        std::uint32_t mask) {
  const std::uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// IP on a block held as two words (bytes 0-3 in l, 4-7 in r), by five
// exchanges of bit groups instead of 64 single-bit moves; afterwards l is
// the left half and r the right half.
constexpr void InitialPermutation(std::uint32_t& l, std::uint32_t& r) {
  SwapMove(l, r, 4, 0x0F0F0F0Fu);
  SwapMove(l, r, 16, 0x0000FFFFu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(r, l, 8, 0x00FF00FFu);
  SwapMove(l, r, 1, 0x55555555u);
}

// IP^-1: the same exchanges in the opposite order, each undoing itself.
constexpr void FinalPermutation(std::uint32_t& l, std::uint32_t& r) {
  SwapMove(l, r, 1, 0x55555555u);
  SwapMove(r, l, 8, 0x00FF00FFu);
  SwapMove(r, l, 2, 0x33333333u);
  SwapMove(l, r, 16, 0x0000FFFFu);
  SwapMove(l, r, 4, 0x0F0F0F0Fu);
}

inline std::uint32_t Load32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace corvell::des::block_words
