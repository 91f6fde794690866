// The cores' faster paths as the 32-bit build compiles them (eight vector
// registers, 32-bit integer registers), held to the plain ones: the
// bitsliced DES paths and the direct key schedule against the table path
// for every set of processor features this machine can stand in for, the
// SHA extensions against the portable compression and the platform's
// SHA-1, and the DLL's exports on long texts against the core.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cpu/cpu_features.h"
#include "DES/des.h"
#include "DES/des_bitslice.h"
#include "support/des_reference.h"
#include "support/table_path_forms.h"
#include "DES/des_text.h"
#include "SHA1/hash_text.h"
#include "SHA1/sha1.h"
#include "SHA1/sha1_compress.h"
#include "host.h"

using corvell::test::Hex;
using host::Call;
using host::Lib;
using host::Read;
using host::Text;
namespace des = corvell::des;
namespace sha1 = corvell::sha1;
namespace cpu = corvell::cpu;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic bytes; `printable` keeps them off NUL (and off the end of a
// text that encryption refuses).
Bytes Pattern(std::size_t n, std::uint32_t seed, bool printable = false) {
  Bytes bytes(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(printable ? ' ' + (x >> 24) % 95 : x >> 24);
  }
  return bytes;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The feature sets to run each check with: all of this processor's, AVX2
// below AVX-512 (at full width, and as if it were split), SSE2 only, and
// none.
const std::uint32_t kFeatureSets[] = {
    ~0u, cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth,
    cpu::kSse2 | cpu::kAvx2, cpu::kSse2, 0u};

// Block by block on the table path, with the round keys of the reference
// schedule: what every text function must give.
Bytes ModelCipher(const std::uint8_t key[8], const Bytes& text) {
  des::reference::RoundKeyTable table;
  des::reference::BuildRoundKeys(key, table);
  des::CipherKeys keys;
  des::reference::PrepareCipherKeys(des::CipherDirection::Encrypt, table, keys);
  Bytes padded = text;
  padded.resize(des::PaddedLength(text.size()), 0);
  Bytes out(padded.size());
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    des::CryptBlock(keys, padded.data() + i, out.data() + i);
  }
  return out;
}

// Lengths in blocks around one and two batches of every bitsliced path.
std::vector<std::size_t> BlockCounts() {
  std::vector<std::size_t> counts = {1, 2, 3};
  for (std::size_t batch : {64, 128, 256, 512}) {
    for (std::size_t base : {batch / 4, batch, 2 * batch}) {
      counts.push_back(base - 1);
      counts.push_back(base);
      counts.push_back(base + 1);
    }
  }
  return counts;
}

}  // namespace

WINE_TEST(BitslicedPathsMatchTheTablePathIn32Bits) {
  for (des::bitslice::Path path : des::bitslice::kPaths) {
    if (!des::bitslice::Runs(path)) {
      std::printf("  skipped %s: this processor lacks its instructions\n",
                  des::bitslice::PathName(path));
      continue;
    }
    const std::size_t blocks = des::bitslice::BatchBlocks(path);
    for (std::uint32_t trial = 0; trial < 8; ++trial) {
      const Bytes key = Pattern(8, 100 + trial);
      const Bytes in = Pattern(8 * blocks, 200 + trial);
      for (des::CipherDirection direction :
           {des::CipherDirection::Encrypt, des::CipherDirection::Decrypt}) {
        des::CipherKeys keys;
        des::PrepareCipherKeysFromKey(direction, key.data(), keys);
        Bytes want(in.size());
        des::CryptBlocks(keys, in.data(), blocks, want.data());
        des::bitslice::KeyMasks masks;
        des::bitslice::PrepareKeyMasks(keys, masks);
        Bytes got(in.size());
        des::bitslice::CryptBatch(path, masks, in.data(), got.data());
        CHECK_EQ(Hex(got), Hex(want));
      }
    }
  }
}

// The 32-bit table path's forms (the exchanges with GFNI or as words; one
// to seven blocks side by side) against the reference.
WINE_TEST(TablePathFormsMatchTheReferenceIn32Bits) {
  for (const corvell::test::TablePathForm& form : corvell::test::kTablePathForms) {
    if (!cpu::Has(form.needs)) {
      std::printf("  skipped the table path's form \"%s\": this processor lacks its "
                  "instructions\n", form.name);
      continue;
    }
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
      for (const std::string& fault : corvell::test::TablePathFaults(form, seed)) {
        wt::Fail(__FILE__, __LINE__, fault);
      }
    }
  }
}

WINE_TEST(KeyScheduleAndTextFunctionsOnEveryFeatureSetIn32Bits) {
  for (std::uint32_t features : kFeatureSets) {
    cpu::Restrict(features);
    for (std::uint32_t trial = 0; trial < 64; ++trial) {
      const Bytes key = Pattern(8, 300 + trial);
      des::reference::RoundKeyTable table;
      des::reference::BuildRoundKeys(key.data(), table);
      for (des::CipherDirection direction :
           {des::CipherDirection::Encrypt, des::CipherDirection::Decrypt}) {
        des::CipherKeys want;
        des::reference::PrepareCipherKeys(direction, table, want);
        des::CipherKeys got;
        des::PrepareCipherKeysFromKey(direction, key.data(), got);
        CHECK(std::memcmp(&got, &want, sizeof got) == 0);
      }
    }
    for (std::size_t blocks : BlockCounts()) {
      for (std::size_t tail : {0, 5}) {
        const std::size_t length = 8 * blocks + tail;
        const Bytes key = Pattern(8, static_cast<std::uint32_t>(length));
        const Bytes text = Pattern(length, static_cast<std::uint32_t>(length) + 1, true);
        const Bytes want = ModelCipher(key.data(), text);

        Bytes cipher(want.size());
        des::EncryptTextWithKey(key.data(), 8, text.data(), length, cipher.data());
        CHECK_EQ(Hex(cipher), Hex(want));

        std::string hex(2 * want.size(), '#');
        des::EncryptTextHexWithKey(key.data(), 8, text.data(), length, hex.data());
        CHECK_EQ(hex, Hex(want));

        Bytes plain(want.size());
        CHECK_EQ(des::DecryptTextWithKey(key.data(), 8, want.data(), want.size(),
                                         plain.data()),
                 length);
        CHECK(std::memcmp(plain.data(), text.data(), length) == 0);

        Bytes fromHex(want.size());
        CHECK_EQ(des::DecryptHexTextWithKey(key.data(), 8, hex.data(), hex.size(),
                                            fromHex.data()),
                 length);
        CHECK(std::memcmp(fromHex.data(), text.data(), length) == 0);
      }
    }
  }
  cpu::Restrict(~0u);
}

// The SHA-1 paths' feature sets: beside the common ones, all features but
// AVX-512 VBMI, where a build that takes the AVX-512 one pass for short
// texts takes the SSE one instead.
const std::uint32_t kHashFeatureSets[] = {~0u, ~cpu::kAvx512Vbmi, cpu::kSse2,
                                          0u};

WINE_TEST(Sha1PathsMatchThePlatformIn32Bits) {
  if (sha1::ShaExtensionsUsable()) {
    for (std::uint32_t trial = 0; trial < 200; ++trial) {
      const std::size_t blocks = 1 + trial % 4;
      const Bytes data = Pattern(64 * blocks, 400 + trial);
      std::uint32_t fast[5];
      sha1::TSHA1 portable{};
      const Bytes start = Pattern(20, 500 + trial);
      std::memcpy(fast, start.data(), 20);
      std::memcpy(portable.HashWords, start.data(), 20);
      sha1::CompressShaExtensions(fast, data.data(), blocks);
      for (std::size_t b = 0; b < blocks; ++b) {
        std::memcpy(portable.Schedule, data.data() + 64 * b, 64);
        portable.Transform();
      }
      CHECK(std::memcmp(fast, portable.HashWords, sizeof fast) == 0);
    }
  }
  // The AVX-512 one pass, which the 32-bit HashText does not take, called
  // directly where the processor allows it.
  if (cpu::Has(sha1::kShortHexAvx512Features)) {
    for (std::size_t n = 0; n <= sha1::kShortMessageBytes; ++n) {
      const Bytes text = Pattern(n, static_cast<std::uint32_t>(700 + n));
      char digits[sha1::kHexDigits + 1];
      sha1::HashShortHexAvx512(n == 0 ? nullptr : text.data(),
                               static_cast<std::uint32_t>(n), digits);
      CHECK_EQ(std::string(digits), host::PlatformDigest(text.data(), n));
    }
  } else {
    std::printf("skipped: the AVX-512 one pass (no AVX-512 VBMI here)\n");
  }
  for (std::uint32_t features : kHashFeatureSets) {
    cpu::Restrict(features);
    for (std::size_t n : {0, 1, 15, 16, 55, 56, 63, 64, 65, 119, 120, 128, 2049, 100000}) {
      const Bytes text = Pattern(n, static_cast<std::uint32_t>(n));
      char digits[sha1::kHexDigits + 1];
      sha1::HashText(text.data(), text.size(), 30, digits);
      CHECK_EQ(std::string(digits), host::PlatformDigest(text.data(), text.size()));
    }
  }
  cpu::Restrict(~0u);
}

// The DLL decides its paths by itself; its long-text results must be what
// the core gives on the plain paths.
WINE_TEST(ExportsOnLongTextsMatchThePlainCore) {
  const Bytes key = Pattern(8, 77);
  const Text keyText(Str(key));
  for (std::size_t blocks : BlockCounts()) {
    const std::size_t length = 8 * blocks + 3;
    const Bytes plain = Pattern(length, static_cast<std::uint32_t>(blocks), true);
    cpu::Restrict(0);
    const Bytes want = ModelCipher(key.data(), plain);
    char digits[sha1::kHexDigits + 1];
    sha1::HashText(plain.data(), plain.size(), 30, digits);
    cpu::Restrict(~0u);

    const Text text(Str(plain));
    const host::Outcome raw = Call(Lib().EncryStr, text.arg(), keyText.arg());
    CHECK(!raw.raised());
    CHECK_EQ(Hex(Read(raw.text(), want.size())), Hex(want));

    const host::Outcome hex = Call(Lib().EncryStrHex, text.arg(), keyText.arg());
    CHECK(!hex.raised());
    CHECK_EQ(Read(hex.text()), Hex(want));

    const Text hexText(Hex(want));
    const host::Outcome back = Call(Lib().DeCryStrHex, hexText.arg(), keyText.arg());
    CHECK(!back.raised());
    CHECK_EQ(Read(back.text()), Str(plain));

    const host::Outcome digest =
        Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(text.arg()), 30);
    CHECK(!digest.raised());
    CHECK_EQ(Read(digest.text()), std::string(digits));
  }
}

// Texts of every length from 0 to 129, around the one-block path for texts
// of up to 55 bytes: the core on every feature set and the DLL's HashString
// against the platform's SHA-1. Each text ends where a page that cannot be
// read begins, so reading one byte past its end faults, and each of up to
// 55 bytes also starts where such a page ends.
WINE_TEST(ShortHashTextsAtPageEdgesIn32Bits) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  // The middle of three pages is readable: texts end at its end, and the
  // one-pass lengths also start at its start.
  auto* area = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  CHECK(area != nullptr);
  DWORD old;
  CHECK(VirtualProtect(area, page, PAGE_NOACCESS, &old));
  CHECK(VirtualProtect(area + 2 * page, page, PAGE_NOACCESS, &old));
  for (std::size_t n = 0; n <= 129; ++n) {
    const Bytes text = Pattern(n, static_cast<std::uint32_t>(1000 + n));
    const std::string want = host::PlatformDigest(text.data(), n);
    for (std::uint8_t* at : {area + 2 * page - n, area + page}) {
      if (at == area + page && n > sha1::kShortMessageBytes) continue;
      std::memcpy(at, text.data(), n);
      for (std::uint32_t features : kHashFeatureSets) {
        cpu::Restrict(features);
        char digits[sha1::kHexDigits + 1];
        sha1::HashText(at, n, 30, digits);
        CHECK_EQ(std::string(digits), want);
      }
    }
    cpu::Restrict(~0u);
    const Text counted(Str(text));
    const host::Outcome digest =
        Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(counted.arg()), 30);
    CHECK(!digest.raised());
    CHECK_EQ(Read(digest.text()), want);
  }
  VirtualFree(area, 0, MEM_RELEASE);
}
