// The short path with AVX-512 VBMI: DES blocks two at a time in one 512-bit
// register, the S-boxes looked up in registers (vpermi2b) and P as a bit
// gather (vpshufbitqmb), so that no load or store has an address made from
// the key or the data. Same bytes as the table path (des.h, CryptBlocks).
// It takes about 1.7 times the table path's time for two blocks
// (docs/speed.md), so Key::Crypt (des_ecb.cpp) does not take it: it is
// built and held to the reference by the tests, for a caller that prefers
// no secret-indexed access to speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DES/des.h"

namespace corvell::des::short_vbmi {

// True when the processor has what the path runs on (AVX-512 with VBMI
// and BITALG) and cpu::Restrict has not switched it off.
bool Runs();

// CryptBlocks on this path: `count` consecutive 8-byte blocks, each on its
// own (ECB), in the direction `keys` was prepared for. `in` and `out` hold
// 8 * count bytes and are the same storage or do not overlap. Only where
// Runs() is true.
void CryptBlocks(const CipherKeys& keys, const std::uint8_t* in,
                 std::size_t count, std::uint8_t* out);

}  // namespace corvell::des::short_vbmi
