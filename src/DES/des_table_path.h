// The table path's combined lookup, for the test that holds its table to
// the standard's S-boxes and P (the table is derived at compile time in
// des_table_path.cpp, which the library uses through des.h).
#pragma once

#include <cstdint>

namespace corvell::des::table_path {

// S-box s (0..7) applied to a 6-bit group, its four result bits placed
// where box s writes into the 32-bit S-box output (box 0 in the top four
// bits) and that word permuted by P. Bit n of a half block is bit 31 - n
// of the word.
std::uint32_t SBoxPermuted(unsigned s, std::uint8_t group);

}  // namespace corvell::des::table_path
