// The SHA-1 engine: FIPS 180-1 over a byte stream, keeping the first 15
// bytes of the digest.
#include "SHA1/sha1.h"

#include <cstddef>
#include <cstring>

#include "Cpu/cpu_features.h"
#include "SHA1/sha1_compress.h"
#include "Support/hex.h"
#include "Support/secure_wipe.h"

namespace corvell::sha1 {
namespace {

// Initial hash value H0..H4 (FIPS 180-1, section 7).
constexpr std::uint32_t kInitialHash[5] = {
    0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u,
};

// Constants K(t) for steps 0-19, 20-39, 40-59 and 60-79 (FIPS 180-1,
// section 6).
constexpr std::uint32_t kK00 = 0x5A827999u;
constexpr std::uint32_t kK20 = 0x6ED9EBA1u;
constexpr std::uint32_t kK40 = 0x8F1BBCDCu;
constexpr std::uint32_t kK60 = 0xCA62C1D6u;

// The first padding byte: a single 1 bit after the message (FIPS 180-1,
// section 4); zero bytes follow it.
constexpr std::uint8_t kFirstPadByte = 0x80;

inline std::uint32_t Rotl(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The step functions f(B, C, D). The first and third are the forms with one
// operation fewer that give the same bits as the standard's definitions.
inline std::uint32_t Choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return ((c ^ d) & b) ^ d;
}
inline std::uint32_t Parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return b ^ c ^ d;
}
inline std::uint32_t Majority(std::uint32_t b, std::uint32_t c,
                              std::uint32_t d) {
  return ((b | c) & d) | (b & c);
}

// Schedule word t for t < 16. The block was copied into the schedule byte
// for byte, so word t holds bytes 4t..4t+3 in memory order; reading them as
// a big-endian number gives W(t) on a host of either byte order. The value
// is stored back because the later steps expand from it.
inline std::uint32_t Load(std::uint32_t* w, int t) {
  unsigned char bytes[4];
  std::memcpy(bytes, &w[t], 4);
  w[t] = static_cast<std::uint32_t>(bytes[0]) << 24 |
         static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 |
         static_cast<std::uint32_t>(bytes[3]);
  return w[t];
}

// Schedule word t for t >= 16, with s = t mod 16, in the 16-word circular
// buffer (FIPS 180-1, section 8): word s still holds W(t-16), word s+2
// W(t-14), word s+8 W(t-8) and word s+13 W(t-3).
inline std::uint32_t Expand(std::uint32_t* w, int s) {
  w[s] = Rotl(w[(s + 13) & 15] ^ w[(s + 8) & 15] ^ w[(s + 2) & 15] ^ w[s], 1);
  return w[s];
}

// One step: E takes the new value and B is rotated; A, C and D are only
// read. The caller passes the working words in their roles for the step.
inline void Step00(std::uint32_t a, std::uint32_t& b, std::uint32_t c,
                   std::uint32_t d, std::uint32_t& e, std::uint32_t w) {
  e += w + Choose(b, c, d) + kK00 + Rotl(a, 5);
  b = Rotl(b, 30);
}
inline void Step20(std::uint32_t a, std::uint32_t& b, std::uint32_t c,
                   std::uint32_t d, std::uint32_t& e, std::uint32_t w) {
  e += w + Parity(b, c, d) + kK20 + Rotl(a, 5);
  b = Rotl(b, 30);
}
inline void Step40(std::uint32_t a, std::uint32_t& b, std::uint32_t c,
                   std::uint32_t d, std::uint32_t& e, std::uint32_t w) {
  e += w + Majority(b, c, d) + kK40 + Rotl(a, 5);
  b = Rotl(b, 30);
}
inline void Step60(std::uint32_t a, std::uint32_t& b, std::uint32_t c,
                   std::uint32_t d, std::uint32_t& e, std::uint32_t w) {
  e += w + Parity(b, c, d) + kK60 + Rotl(a, 5);
  b = Rotl(b, 30);
}

// Sets every element of a field to zero with plain stores. A memset of
// these few bytes would become a `rep stos` or a library call, either of
// which costs more than a short message's whole digest.
template <typename T, std::size_t N>
inline void ClearField(T (&field)[N]) {
#pragma GCC unroll 64
  for (std::size_t i = 0; i < N; ++i) field[i] = 0;
}

// Copies n < 64 bytes with fixed-size moves: a short text is a few bytes,
// and a call to the C library's memcpy would cost more than the copy.
inline void CopyShort(std::uint8_t* to, const std::uint8_t* from,
                      std::uint32_t n) {
  if (n & 32) { std::memcpy(to, from, 32); to += 32; from += 32; }
  if (n & 16) { std::memcpy(to, from, 16); to += 16; from += 16; }
  if (n & 8) { std::memcpy(to, from, 8); to += 8; from += 8; }
  if (n & 4) { std::memcpy(to, from, 4); to += 4; from += 4; }
  if (n & 2) { std::memcpy(to, from, 2); to += 2; from += 2; }
  if (n & 1) *to = *from;
}

inline void StoreBigEndian(std::uint32_t x, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(x >> 24);
  out[1] = static_cast<std::uint8_t>(x >> 16);
  out[2] = static_cast<std::uint8_t>(x >> 8);
  out[3] = static_cast<std::uint8_t>(x);
}

}  // namespace

void TSHA1::Reset() {
  std::memcpy(HashWords, kInitialHash, sizeof HashWords);
  CountLow = 0;
  CountHigh = 0;
}

void TSHA1::Update(const void* bytes, std::uint32_t count) {
  // Nothing to add; returning here also keeps a null address with a zero
  // count away from memcpy.
  if (count == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(bytes);

  // Fill position, taken before the count grows.
  const std::uint32_t p = (CountLow >> 3) & 63u;

  // 64-bit bit count: count * 8 spans 35 bits. The low 32 go into CountLow
  // with a carry on wrap-around; the top 3 (count >> 29) go into CountHigh.
  const std::uint32_t added = count << 3;
  CountLow += added;
  if (CountLow < added) ++CountHigh;
  CountHigh += count >> 29;

  const std::uint32_t room = 64 - p;
  if (count < room) {
    CopyShort(Pending + p, in, count);
    return;
  }

  // Complete a partly filled block and compress it. With nothing pending,
  // the caller's bytes are compressed where they lie: the blocks and their
  // order are the same as through Pending, so the digest is too.
  std::uint32_t i = 0;
  if (p != 0) {
    CopyShort(Pending + p, in, room);
    CompressBlocks(Pending, 1);
    i = room;
  }

  // Whole blocks straight from the input.
  const std::uint32_t whole = (count - i) / 64;
  if (whole != 0) {
    CompressBlocks(in + i, whole);
    i += 64 * whole;
  }

  // The 0..63 bytes left over wait at the start of Pending.
  CopyShort(Pending, in + i, count - i);
}

void TSHA1::Finish() {
  // The last block is the p pending bytes, 0x80, zeros up to byte 56, then
  // the message length in bits, most significant byte first, taken before
  // anything is added. When 56 or more bytes are pending, the length does
  // not fit and a second block follows (1 to 64 bytes of padding in all, as
  // the standard's rule gives).
  const std::uint32_t p = (CountLow >> 3) & 63u;

#if CORVELL_SHA1_X86
  if (p < 56 && ShaExtensionsUsable()) {
    // The same block, put together in registers, and the digest stored
    // straight from them: 16 bytes, the last of which is the engine's byte
    // of padding after Digest (set to zero).
    static_assert(offsetof(TSHA1, Digest) + 16 == sizeof(TSHA1));
    FinishShaExtensions(HashWords, Pending, p,
                        (std::uint64_t{CountHigh} << 32) | CountLow,
                        reinterpret_cast<std::uint8_t*>(this) +
                            offsetof(TSHA1, Digest));
    ClearWorkingFields();
    return;
  }
#endif
  std::uint8_t length[8];
  StoreBigEndian(CountHigh, length);
  StoreBigEndian(CountLow, length + 4);
  Pending[p] = kFirstPadByte;
  if (p >= 56) {
    std::memset(Pending + p + 1, 0, 63 - p);
    CompressBlocks(Pending, 1);
    std::memset(Pending, 0, 56);
  } else {
    std::memset(Pending + p + 1, 0, 55 - p);
  }
  std::memcpy(Pending + 56, length, sizeof length);
  CompressBlocks(Pending, 1);

  // The first 15 digest bytes: H0, H1, H2 most significant byte first, then
  // the top three bytes of H3.
  StoreBigEndian(HashWords[0], Digest);
  StoreBigEndian(HashWords[1], Digest + 4);
  StoreBigEndian(HashWords[2], Digest + 8);
  Digest[12] = static_cast<std::uint8_t>(HashWords[3] >> 24);
  Digest[13] = static_cast<std::uint8_t>(HashWords[3] >> 16);
  Digest[14] = static_cast<std::uint8_t>(HashWords[3] >> 8);
  ClearWorkingFields();
}

void TSHA1::ClearWorkingFields() {
#if CORVELL_SHA1_X86 && !defined(__SSE2__)
  // Without SSE2 in the baseline (32-bit x86), the compiler clears the
  // fields four bytes at a time; where the processor has it, a fourth of
  // the stores do. The working fields are the engine's first 156 bytes.
  static_assert(offsetof(TSHA1, HashWords) == 0 &&
                offsetof(TSHA1, Digest) == 156);
  if (cpu::Has(cpu::kSse2)) {
    support::ZeroSse2(this, 156);
    return;
  }
#endif
  ClearField(HashWords);
  CountLow = 0;
  CountHigh = 0;
  ClearField(Schedule);
  ClearField(Pending);
}

void TSHA1::CompressBlocks(const std::uint8_t* data, std::size_t blocks) {
#if CORVELL_SHA1_X86
  if (ShaExtensionsUsable()) {
    CompressShaExtensions(HashWords, data, blocks);
    return;
  }
#endif
  for (; blocks != 0; --blocks, data += 64) {
    std::memcpy(Schedule, data, sizeof Schedule);
    Transform();
  }
}

void TSHA1::HexDigest(char out[kHexDigits]) const {
#if CORVELL_SHA1_X86
  // Digest is the engine's last field and is followed by a byte of padding,
  // so the 16 bytes from its start lie within the engine.
  static_assert(offsetof(TSHA1, Digest) + 16 <= sizeof(TSHA1));
  if (cpu::Has(cpu::kSse2)) {
    support::WriteHex15Sse2(Digest, out);
    return;
  }
#endif
  support::WriteHexPlain(Digest, kDigestBytes, out);
}

// The compression function in the alternate method of FIPS 180-1, section 8:
// the schedule lives in the 16 words of Schedule and is expanded in place.
// The 80 steps are written out. Instead of shifting A..E down after each
// step, the roles move on by one word: the word that was E becomes A, A
// becomes B, and so on, so each line names the words in their roles. After
// five steps, and so after 80, the roles are back where they began.
void TSHA1::Transform() {
  std::uint32_t* const w = Schedule;
  std::uint32_t v0 = HashWords[0];
  std::uint32_t v1 = HashWords[1];
  std::uint32_t v2 = HashWords[2];
  std::uint32_t v3 = HashWords[3];
  std::uint32_t v4 = HashWords[4];

  // Steps 0 to 19.
  Step00(v0, v1, v2, v3, v4, Load(w, 0));
  Step00(v4, v0, v1, v2, v3, Load(w, 1));
  Step00(v3, v4, v0, v1, v2, Load(w, 2));
  Step00(v2, v3, v4, v0, v1, Load(w, 3));
  Step00(v1, v2, v3, v4, v0, Load(w, 4));

  Step00(v0, v1, v2, v3, v4, Load(w, 5));
  Step00(v4, v0, v1, v2, v3, Load(w, 6));
  Step00(v3, v4, v0, v1, v2, Load(w, 7));
  Step00(v2, v3, v4, v0, v1, Load(w, 8));
  Step00(v1, v2, v3, v4, v0, Load(w, 9));

  Step00(v0, v1, v2, v3, v4, Load(w, 10));
  Step00(v4, v0, v1, v2, v3, Load(w, 11));
  Step00(v3, v4, v0, v1, v2, Load(w, 12));
  Step00(v2, v3, v4, v0, v1, Load(w, 13));
  Step00(v1, v2, v3, v4, v0, Load(w, 14));

  Step00(v0, v1, v2, v3, v4, Load(w, 15));
  Step00(v4, v0, v1, v2, v3, Expand(w, 0));
  Step00(v3, v4, v0, v1, v2, Expand(w, 1));
  Step00(v2, v3, v4, v0, v1, Expand(w, 2));
  Step00(v1, v2, v3, v4, v0, Expand(w, 3));

  // Steps 20 to 39.
  Step20(v0, v1, v2, v3, v4, Expand(w, 4));
  Step20(v4, v0, v1, v2, v3, Expand(w, 5));
  Step20(v3, v4, v0, v1, v2, Expand(w, 6));
  Step20(v2, v3, v4, v0, v1, Expand(w, 7));
  Step20(v1, v2, v3, v4, v0, Expand(w, 8));

  Step20(v0, v1, v2, v3, v4, Expand(w, 9));
  Step20(v4, v0, v1, v2, v3, Expand(w, 10));
  Step20(v3, v4, v0, v1, v2, Expand(w, 11));
  Step20(v2, v3, v4, v0, v1, Expand(w, 12));
  Step20(v1, v2, v3, v4, v0, Expand(w, 13));

  Step20(v0, v1, v2, v3, v4, Expand(w, 14));
  Step20(v4, v0, v1, v2, v3, Expand(w, 15));
  Step20(v3, v4, v0, v1, v2, Expand(w, 0));
  Step20(v2, v3, v4, v0, v1, Expand(w, 1));
  Step20(v1, v2, v3, v4, v0, Expand(w, 2));

  Step20(v0, v1, v2, v3, v4, Expand(w, 3));
  Step20(v4, v0, v1, v2, v3, Expand(w, 4));
  Step20(v3, v4, v0, v1, v2, Expand(w, 5));
  Step20(v2, v3, v4, v0, v1, Expand(w, 6));
  Step20(v1, v2, v3, v4, v0, Expand(w, 7));

  // Steps 40 to 59.
  Step40(v0, v1, v2, v3, v4, Expand(w, 8));
  Step40(v4, v0, v1, v2, v3, Expand(w, 9));
  Step40(v3, v4, v0, v1, v2, Expand(w, 10));
  Step40(v2, v3, v4, v0, v1, Expand(w, 11));
  Step40(v1, v2, v3, v4, v0, Expand(w, 12));

  Step40(v0, v1, v2, v3, v4, Expand(w, 13));
  Step40(v4, v0, v1, v2, v3, Expand(w, 14));
  Step40(v3, v4, v0, v1, v2, Expand(w, 15));
  Step40(v2, v3, v4, v0, v1, Expand(w, 0));
  Step40(v1, v2, v3, v4, v0, Expand(w, 1));

  Step40(v0, v1, v2, v3, v4, Expand(w, 2));
  Step40(v4, v0, v1, v2, v3, Expand(w, 3));
  Step40(v3, v4, v0, v1, v2, Expand(w, 4));
  Step40(v2, v3, v4, v0, v1, Expand(w, 5));
  Step40(v1, v2, v3, v4, v0, Expand(w, 6));

  Step40(v0, v1, v2, v3, v4, Expand(w, 7));
  Step40(v4, v0, v1, v2, v3, Expand(w, 8));
  Step40(v3, v4, v0, v1, v2, Expand(w, 9));
  Step40(v2, v3, v4, v0, v1, Expand(w, 10));
  Step40(v1, v2, v3, v4, v0, Expand(w, 11));

  // Steps 60 to 79.
  Step60(v0, v1, v2, v3, v4, Expand(w, 12));
  Step60(v4, v0, v1, v2, v3, Expand(w, 13));
  Step60(v3, v4, v0, v1, v2, Expand(w, 14));
  Step60(v2, v3, v4, v0, v1, Expand(w, 15));
  Step60(v1, v2, v3, v4, v0, Expand(w, 0));

  Step60(v0, v1, v2, v3, v4, Expand(w, 1));
  Step60(v4, v0, v1, v2, v3, Expand(w, 2));
  Step60(v3, v4, v0, v1, v2, Expand(w, 3));
  Step60(v2, v3, v4, v0, v1, Expand(w, 4));
  Step60(v1, v2, v3, v4, v0, Expand(w, 5));

  Step60(v0, v1, v2, v3, v4, Expand(w, 6));
  Step60(v4, v0, v1, v2, v3, Expand(w, 7));
  Step60(v3, v4, v0, v1, v2, Expand(w, 8));
  Step60(v2, v3, v4, v0, v1, Expand(w, 9));
  Step60(v1, v2, v3, v4, v0, Expand(w, 10));

  Step60(v0, v1, v2, v3, v4, Expand(w, 11));
  Step60(v4, v0, v1, v2, v3, Expand(w, 12));
  Step60(v3, v4, v0, v1, v2, Expand(w, 13));
  Step60(v2, v3, v4, v0, v1, Expand(w, 14));
  Step60(v1, v2, v3, v4, v0, Expand(w, 15));

  HashWords[0] += v0;
  HashWords[1] += v1;
  HashWords[2] += v2;
  HashWords[3] += v3;
  HashWords[4] += v4;
}

}  // namespace corvell::sha1
