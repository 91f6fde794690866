// The table path's forms held to the bit-by-bit reference: IP and IP^-1 as
// exchanges of bit groups on words, or with GFNI, around rounds that run
// one to seven blocks side by side. Every count of blocks from 1 to 15
// (each group size the path makes, alone and after one or two groups of
// four), both directions, in place and into separate storage. The check both the
// native tests and the 32-bit tests under Wine run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "DES/des.h"
#include "support/des_reference.h"

namespace corvell::test {

struct TablePathForm {
  const char* name;
  std::uint32_t features;  // what the form is run with
  std::uint32_t needs;     // what the processor must have for it
};

inline constexpr TablePathForm kTablePathForms[] = {
    {"IP and IP^-1 with GFNI", ~0u, cpu::kGfni},
    {"IP and IP^-1 as word exchanges", ~cpu::kGfni, 0u},
    {"no processor features", 0u, 0u},
};

inline std::string HexOf(const std::uint8_t* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Runs `form` (the processor must have form.needs) and returns one message
// for each block that differs from the reference. `seed` varies the keys
// and blocks.
inline std::vector<std::string> TablePathFaults(const TablePathForm& form, std::uint32_t seed) {
  std::vector<std::string> faults;
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  cpu::Restrict(form.features);
  for (std::size_t count = 1; count <= 15; ++count) {
    for (unsigned d = 0; d < 2; ++d) {
      const auto direction = static_cast<des::CipherDirection>(d);
      std::uint8_t key[8];
      for (auto& b : key) b = next();
      std::vector<std::uint8_t> in(8 * count);
      for (auto& b : in) b = next();
      des::CipherKeys keys;
      des::PrepareCipherKeysFromKey(direction, key, keys);
      std::vector<std::uint8_t> separate(in.size(), 0xA5);
      des::CryptBlocks(keys, in.data(), count, separate.data());
      std::vector<std::uint8_t> inPlace = in;
      des::CryptBlocks(keys, inPlace.data(), count, inPlace.data());
      des::reference::RoundKeyTable table;
      des::reference::BuildRoundKeys(key, table);
      for (std::size_t b = 0; b < count; ++b) {
        std::uint8_t want[8];
        des::reference::CryptBlock(direction, table, in.data() + 8 * b, want);
        std::uint8_t one[8];
        des::CryptBlock(keys, in.data() + 8 * b, one);
        const struct {
          const char* how;
          const std::uint8_t* got;
        } results[] = {{"CryptBlocks", separate.data() + 8 * b},
                       {"CryptBlocks in place", inPlace.data() + 8 * b},
                       {"CryptBlock", one}};
        for (const auto& r : results) {
          if (std::memcmp(r.got, want, 8) == 0) continue;
          faults.push_back(std::string(form.name) + ", " + std::to_string(count) +
                           " blocks, direction " + std::to_string(d) + ", key " +
                           HexOf(key, 8) + ", block " + std::to_string(b) + " (" +
                           HexOf(in.data() + 8 * b, 8) + "), " + r.how + ": got " +
                           HexOf(r.got, 8) + ", want " + HexOf(want, 8));
        }
      }
    }
  }
  cpu::Restrict(~0u);
  return faults;
}

}  // namespace corvell::test
