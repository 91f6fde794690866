// The SHA-1 engine: FIPS 180-1 over a byte stream, keeping the first 15
// bytes of the digest.
#include "SHA1/sha1.h"

#include <cstring>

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

// One 64-byte run of padding: 0x80, then zeros. Finish feeds a prefix of it.
constexpr std::uint8_t kPadding[64] = {0x80};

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
    std::memcpy(Pending + p, in, count);
    return;
  }

  // Complete the pending block and compress it. Every block goes through
  // Pending into Schedule, so Transform never touches the caller's bytes.
  std::memcpy(Pending + p, in, room);
  std::memcpy(Schedule, Pending, sizeof Schedule);
  Transform();

  // Whole blocks straight from the input. Written as a difference, since
  // i + 63 could wrap for counts within 63 of 2^32.
  std::uint32_t i = room;
  for (; count - i > 63; i += 64) {
    std::memcpy(Pending, in + i, sizeof Pending);
    std::memcpy(Schedule, Pending, sizeof Schedule);
    Transform();
  }

  // The 0..63 bytes left over wait at the start of Pending.
  std::memcpy(Pending, in + i, count - i);
}

void TSHA1::Finish() {
  // The message length, taken before the padding adds to the count.
  std::uint8_t length[8];
  StoreBigEndian(CountHigh, length);
  StoreBigEndian(CountLow, length + 4);

  // Pad to 56 bytes into a block (1 to 64 bytes of padding), so that the
  // 8 length bytes end it exactly.
  const std::uint32_t p = (CountLow >> 3) & 63u;
  const std::uint32_t pad = p < 56 ? 56 - p : 120 - p;
  Update(kPadding, pad);
  Update(length, sizeof length);

  // The first 15 digest bytes: H0, H1, H2 most significant byte first, then
  // the top three bytes of H3.
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    const std::uint32_t word = HashWords[i / 4];
    Digest[i] = static_cast<std::uint8_t>(word >> (8 * (3 - i % 4)));
  }

  std::memset(HashWords, 0, sizeof HashWords);
  CountLow = 0;
  CountHigh = 0;
  std::memset(Schedule, 0, sizeof Schedule);
  std::memset(Pending, 0, sizeof Pending);
}

void TSHA1::HexDigest(char out[kHexDigits]) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    out[2 * i] = kDigits[Digest[i] >> 4];
    out[2 * i + 1] = kDigits[Digest[i] & 0x0F];
  }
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
