// HashString through the DLL: digit counts, counted texts with NULs, long
// texts in flat memory, and calls on several threads. Digests of texts the
// table does not list come from the platform's own SHA-1 (CryptoAPI), an
// implementation independent of the library's.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host.h"

using host::Call;
using host::Lib;
using host::PlatformDigest;
using host::Read;
using host::Text;

namespace {

// The text pointer goes in EAX and the digit count in EDX, where a negative count travels as its
// bit pattern: -1 arrives as 0xFFFFFFFF. The result is copied before returning, so later calls
// cannot change what the test compares.
std::string HashString(const char* text, std::int32_t digits) {
  const host::Outcome o = Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(text),
                               static_cast<std::uint32_t>(digits));
  CHECK(!o.raised());
  // Read turns null into an empty string, so without this check a null result would pass the cases
  // that want "".
  CHECK(o.text() != nullptr);
  return Read(o.text());
}

// The text is a std::string so that it can hold NULs and carry its own length; the wanted digits
// are plain characters and need neither.
struct HashCase {
  std::string text;
  std::int32_t digits;
  const char* want;
};

}  // namespace

WINE_TEST(HashStringDigitCountsAndTexts) {
  const std::string abc30 = "A9993E364706816ABA3E25717850C2";
  const std::string million(1000000, 'a');
  // Counts of 0 and below want an empty string, and counts above 30 want the same thirty digits as
  // 30 itself. The text with a NUL inside is built with an explicit length of 3; from the literal
  // alone the string would end at the NUL and be just "a".
  const HashCase cases[] = {
      {"abc", 30, "A9993E364706816ABA3E25717850C2"},
      {"abc", 8, "A9993E36"},
      {"abc", 1, "A"},
      {"abc", 0, ""},
      {"abc", -1, ""},
      {"abc", INT32_MIN, ""},
      {"abc", 31, "A9993E364706816ABA3E25717850C2"},
      {"abc", 40, "A9993E364706816ABA3E25717850C2"},
      {"abc", 2147483647, "A9993E364706816ABA3E25717850C2"},
      {"", 30, "DA39A3EE5E6B4B0D3255BFEF956018"},
      {"a", 30, "86F7E437FAA5A7FCE15D1DDCB9EAEA"},
      {std::string("a\0b", 3), 30, "4A3DEC2D1F8245280855C42DB0EE42"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 30,
       "84983E441C3BD26EBAAE4AA1F95129"},
      {std::string(2048, 'a'), 30, "DC28591E574D1EAC79AD07B7A4D01D"},
      {std::string(2049, 'a'), 30, "E2C9EFD6D15DD93800100F4F0555F1"},
      {million, 30, "34AA973CD4C4DAA4F61EEB2BDBAD27"},  // FIPS 180
  };
  for (const HashCase& c : cases) {
    const Text text(c.text);
    const std::string got = HashString(text.arg(), c.digits);
    if (got != c.want) {
      wt::Fail(__FILE__, __LINE__, "HashString(" + std::to_string(c.text.size()) +
                                       " bytes, " + std::to_string(c.digits) + ") = \"" + got +
                                       "\", want \"" + c.want + "\"");
    }
  }
  // Null and an empty counted text are the same text, and a count of 0
  // still returns a pointer to a NUL byte.
  CHECK_EQ(HashString(nullptr, 30), std::string("DA39A3EE5E6B4B0D3255BFEF956018"));
  const Text abc("abc");
  const host::Outcome zero = Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(abc.arg()), 0);
  CHECK(zero.text() != nullptr && zero.text()[0] == '\0');
  // The call must leave its argument as it was: the count still -1 and the characters unchanged.
  CHECK_EQ(abc.count(), -1);
  CHECK_EQ(abc.chars(), std::string("abc"));
}

WINE_TEST(HashStringAgreesWithThePlatformDigest) {
  std::string bytes;
  // Steps by 1 up to 140, then by 97 (237, 334 and so on to 4117). The dense part takes the end of
  // the text through every position in a 64-byte SHA-1 block, including those where the padding
  // spills into another block.
  for (int length = 0; length <= 4200; length += (length < 140 ? 1 : 97)) {
    bytes.resize(static_cast<std::size_t>(length));
    // Only the low eight bits are kept, so NULs turn up inside the texts: at length 39, index 7
    // gives 7 * 31 + 39 = 256, which is stored as 0.
    for (int i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 31 + length);
    const Text text(bytes);
    const std::string got = HashString(text.arg(), 30);
    const std::string want = PlatformDigest(bytes.data(), bytes.size());
    if (got != want) {
      wt::Fail(__FILE__, __LINE__, "length " + std::to_string(length) + ": got " + got +
                                       ", want " + want);
    }
  }
}

namespace {

// Shared between the test, which sets stop, and the sampling thread, which raises peak. The flag
// is volatile so that the loop reads it afresh on each pass.
struct Sampler {
  volatile LONG stop = 0;
  std::uint64_t peak = 0;
};

// Keeps the largest reading until told to stop; the sleep leaves the processor to the hashing
// thread between readings.
DWORD WINAPI SamplePeak(void* arg) {
  auto* s = static_cast<Sampler*>(arg);
  while (!s->stop) {
    const std::uint64_t now = host::PrivateBytes();
    if (now > s->peak) s->peak = now;
    Sleep(1);
  }
  return 0;
}

}  // namespace

WINE_TEST(HashStringOfAHundredMegabytesInFlatMemory) {
  const std::size_t size = 100u * 1000u * 1000u;
  // The 9 extra bytes are the 8-byte header and a closing NUL, which needs no write because
  // VirtualAlloc returns zeroed pages.
  char* block = static_cast<char*>(
      VirtualAlloc(nullptr, size + 9, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  CHECK(block != nullptr);
  if (block == nullptr) return;
  // The same header that Text reads back, laid out by hand: the count (-1) 8 bytes before the
  // characters, the length 4 bytes before. Filling the block in place avoids holding a second 100
  // MB copy in a std::string.
  const std::int32_t header[2] = {-1, static_cast<std::int32_t>(size)};
  std::memcpy(block, header, 8);
  char* chars = block + 8;
  // A cycle of 23 letters does not line up with 64-byte blocks, so neighbouring blocks differ and
  // a skipped or repeated one changes the digest.
  for (std::size_t i = 0; i < size; ++i) chars[i] = static_cast<char>('a' + i % 23);
  // Computed before the baseline, so that CryptoAPI's own allocations fall outside the measured
  // span.
  const std::string want = PlatformDigest(chars, size);

  // The sampler thread runs before the baseline is taken, so that its own
  // stack and bookkeeping are not counted as the call's.
  Sampler sampler;
  HANDLE thread = CreateThread(nullptr, 0, SamplePeak, &sampler, 0, nullptr);
  Sleep(50);
  const std::uint64_t before = host::PrivateBytes();
  // Restarts the peak at the baseline, dropping what was sampled earlier.
  sampler.peak = before;
  const std::string got = HashString(chars, 30);
  sampler.stop = 1;
  // The thread holds a pointer to sampler on this stack, so it must end before the peak is read
  // and before the function returns.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  VirtualFree(block, 0, MEM_RELEASE);

  CHECK_EQ(got, want);
  const std::uint64_t growth = sampler.peak - before;
  std::printf("  private memory %llu bytes before, peak %llu bytes during the call\n",
              static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(sampler.peak));
  // A call that copied the text would show growth of about 100 million bytes; 1 MiB leaves room
  // for small buffers only.
  if (growth > 1024u * 1024) {
    wt::Fail(__FILE__, __LINE__, "memory grew by " + std::to_string(growth) + " bytes");
  }
}

namespace {

// One per thread, so the counters need no lock. texts and want run in parallel by index.
struct HashWorker {
  std::vector<std::string> texts;
  std::vector<std::string> want;
  int failures = 0;
};

DWORD WINAPI HashLoop(void* arg) {
  auto* w = static_cast<HashWorker*>(arg);
  for (int round = 0; round < 200; ++round) {
    for (std::size_t i = 0; i < w->texts.size(); ++i) {
      const Text text(w->texts[i]);
      // Kept as the library's own pointer; the HashString helper would copy the digits before the
      // next export had a chance to disturb them.
      const char* result =
          Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(text.arg()), 30).text();
      // Another export on this thread leaves the result alone.
      const Text other("other");
      Call(Lib().EncryStrHex, other.arg(), other.arg());
      if (Read(result) != w->want[i]) ++w->failures;
    }
  }
  return 0;
}

}  // namespace

WINE_TEST(HashStringOnEightThreadsAtOnce) {
  // Sized once and not grown afterwards, because each thread keeps a pointer to its element.
  std::vector<HashWorker> workers(8);
  for (std::size_t t = 0; t < workers.size(); ++t) {
    for (int i = 0; i < 5; ++i) {
      // Thread 0 gets 0, 333, 666, 999 and 1332 times 'A', thread 7 gets 7000 to 8332 times 'H'.
      // No two threads share a text, so a digest that strayed from another thread counts as wrong.
      std::string s(static_cast<std::size_t>(t * 1000 + static_cast<std::size_t>(i) * 333),
                    static_cast<char>('A' + t));
      workers[t].texts.push_back(s);
      workers[t].want.push_back(PlatformDigest(s.data(), s.size()));
    }
  }
  std::vector<HANDLE> threads;
  for (HashWorker& w : workers) threads.push_back(CreateThread(nullptr, 0, HashLoop, &w, 0, nullptr));
  // The failure counts are read only after every thread has ended. One wait takes at most 64
  // handles, which bounds the number of workers.
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  for (std::size_t t = 0; t < workers.size(); ++t) {
    if (workers[t].failures != 0) {
      wt::Fail(__FILE__, __LINE__, "thread " + std::to_string(t) + ": " +
                                       std::to_string(workers[t].failures) + " wrong digests");
    }
  }
}
