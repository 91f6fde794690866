// Which DES paths touch memory at addresses made from the key or the data:
// run under valgrind's memcheck, with the key and the blocks marked
// undefined, memcheck reports every load or store whose address, and every
// branch whose direction, depends on them. The bitsliced batches and the
// making of their key masks must cause no such report; the table path and
// the nibble-table key schedule, which index tables by secret values, must
// cause some, which shows that the check sees such accesses at all.
//
// Valgrind models a processor with AVX2 but without AVX-512, so the 512-bit
// batch and the bit-gather key schedule are not run here (their claims rest
// on their code: des.h). Exit 77 (skipped) when not run under valgrind.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Cpu/cpu_features.h"
#include "DES/des.h"
#include "DES/des_bitslice.h"

namespace {

using namespace corvell;

// The errors memcheck reports while `run` runs on secrets marked undefined
// by `mark`.
template <typename Mark, typename Run>
unsigned ErrorsOf(Mark mark, Run run) {
  mark();
  const unsigned before = VALGRIND_COUNT_ERRORS;
  run();
  return VALGRIND_COUNT_ERRORS - before;
}

alignas(64) std::uint8_t g_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
alignas(64) des::CipherKeys g_keys;
alignas(64) des::bitslice::KeyMasks g_masks;
alignas(64) std::uint8_t g_blocks[8 * 512];
alignas(64) std::uint8_t g_out[8 * 512];

// Makes everything defined again, so that one case's results do not carry
// into the next.
void Define() {
  VALGRIND_MAKE_MEM_DEFINED(g_key, sizeof g_key);
  VALGRIND_MAKE_MEM_DEFINED(&g_keys, sizeof g_keys);
  VALGRIND_MAKE_MEM_DEFINED(&g_masks, sizeof g_masks);
  VALGRIND_MAKE_MEM_DEFINED(g_blocks, sizeof g_blocks);
  VALGRIND_MAKE_MEM_DEFINED(g_out, sizeof g_out);
}

}  // namespace

int main() {
  if (!RUNNING_ON_VALGRIND) {
    std::printf("SKIPPED: run under valgrind's memcheck (ctest does, where it is installed)\n");
    return 77;
  }
  for (unsigned i = 0; i < sizeof g_blocks; ++i) g_blocks[i] = static_cast<std::uint8_t>(i * 7);
  int failures = 0;
  const auto expect = [&](bool ok, const char* what, unsigned errors) {
    std::printf("%s: %s (%u reports)\n", ok ? "ok  " : "FAIL", what, errors);
    if (!ok) ++failures;
  };

  // The key masks from round keys that are secret, built with AVX2 where
  // the processor model has it and by the portable code.
  unsigned e = 0;
  for (const bool wide : {true, false}) {
    if (wide && !cpu::Has(cpu::kAvx2)) {
      std::printf("skip: bitsliced key masks, AVX2: not in the processor model\n");
      continue;
    }
    if (!wide) cpu::Restrict(cpu::kSse2);
    Define();
    des::PrepareCipherKeysFromKey(des::CipherDirection::Encrypt, g_key, g_keys);
    e = ErrorsOf([] { VALGRIND_MAKE_MEM_UNDEFINED(&g_keys, sizeof g_keys); },
                 [] { des::bitslice::PrepareKeyMasks(g_keys, g_masks); });
    cpu::Restrict(~0u);
    expect(e == 0, wide ? "bitsliced key masks, AVX2: no access by key"
                        : "bitsliced key masks, portable: no access by key", e);
  }

  // Each bitsliced batch this processor model runs, on secret masks and
  // secret blocks.
  for (const des::bitslice::Path path : des::bitslice::kPaths) {
    if (!des::bitslice::Runs(path)) {
      std::printf("skip: batch, %s: not run by valgrind's processor model\n",
                  des::bitslice::PathName(path));
      continue;
    }
    Define();
    des::PrepareCipherKeysFromKey(des::CipherDirection::Encrypt, g_key, g_keys);
    des::bitslice::PrepareKeyMasks(g_keys, g_masks);
    e = ErrorsOf(
        [] {
          VALGRIND_MAKE_MEM_UNDEFINED(&g_masks, sizeof g_masks);
          VALGRIND_MAKE_MEM_UNDEFINED(g_blocks, sizeof g_blocks);
        },
        [path] { des::bitslice::CryptBatch(path, g_masks, g_blocks, g_out); });
    char what[96];
    std::snprintf(what, sizeof what, "batch, %s: no access by key or data",
                  des::bitslice::PathName(path));
    expect(e == 0, what, e);
  }

  // The paths that do index by secrets: the check must see it.
  Define();
  des::PrepareCipherKeysFromKey(des::CipherDirection::Encrypt, g_key, g_keys);
  e = ErrorsOf([] { VALGRIND_MAKE_MEM_UNDEFINED(g_blocks, 8); },
               [] { des::CryptBlock(g_keys, g_blocks, g_out); });
  expect(e > 0, "table path: accesses by data are seen", e);
  if (cpu::Has(cpu::kAvx512Bitalg)) {
    std::printf("skip: nibble-table key schedule: the processor model has AVX-512\n");
  } else {
    Define();
    e = ErrorsOf([] { VALGRIND_MAKE_MEM_UNDEFINED(g_key, sizeof g_key); },
                 [] { des::PrepareCipherKeysFromKey(des::CipherDirection::Encrypt, g_key, g_keys); });
    expect(e > 0, "nibble-table key schedule: accesses by key are seen", e);
  }
  Define();
  return failures == 0 ? 0 : 1;
}
