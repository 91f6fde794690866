// The boundary every export keeps: export table, register convention,
// counted texts, result lifetimes, structured-exception errors, threads.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host.h"

using corvell::test::Hex;
using host::Call;
using host::Lib;
using host::Read;
using host::Text;

namespace {

// Name, ordinal: as hosts bind them.
struct ExportEntry {
  const char* name;
  int ordinal;
};
const ExportEntry kExports[] = {
    {"DeCryStrHex", 1},     {"DeCryStr", 2},
    {"EncryStrHex", 3},     {"EncryStr", 4},
    {"SelectDirectory", 5}, {"HashString", 6},
    {"GetVolumeSerialNumber", 7}, {"GetCurrentUserName", 8},
};

// A module handle is the base address of its mapped image, and VirtualQuery reports the base of
// the mapping that holds an address, so the two are equal just when the address lies in that
// module. An address that cannot be queried counts as outside.
bool InModule(HMODULE module, std::uint32_t address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == 0)
    return false;
  return info.AllocationBase == module;
}

const std::string kKey = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";

}  // namespace

WINE_TEST(ExportsResolveByNameAndOrdinal) {
  HMODULE module = Lib().module;
  CHECK(module != nullptr);
  for (const ExportEntry& e : kExports) {
    FARPROC byName = GetProcAddress(module, e.name);
    // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer whose high word is zero,
    // which is how GetProcAddress tells an ordinal from a name.
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
    // The null test comes first because two failed lookups would compare equal and pass as a
    // match.
    if (byName == nullptr || byName != byOrdinal)
      wt::Fail(__FILE__, __LINE__, std::string("export ") + e.name + " @" +
                                       std::to_string(e.ordinal) + " mismatch");
  }
}

WINE_TEST(EveryTextExportKeepsTheRegisterConvention) {
  // host::Call checks EBX, ESI, EDI, EBP and ESP on every call; this runs
  // each export over inputs that take different paths through it.
  const Text key("secret key");
  // The lengths sit around the 8-byte cipher block: nothing, a part of a block, exactly one block,
  // one byte into a second block, and 1000 bytes, which is 125 full blocks.
  const std::vector<std::string> texts = {"", "a", "12345678", "123456789",
                                          std::string(1000, 'x')};
  for (const std::string& t : texts) {
    const Text text(t);
    // DeCryStr gets these plain texts as if they were cipher text, including lengths that are no
    // multiple of 8; it must still return without raising.
    for (const void* fn : {Lib().EncryStr, Lib().EncryStrHex, Lib().DeCryStr}) {
      CHECK(!Call(fn, text.arg(), key.arg()).raised());
    }
    const host::Outcome hex = Call(Lib().EncryStrHex, text.arg(), key.arg());
    // DeCryStrHex refuses text that is not hex, so it cannot take the raw inputs of the loop
    // above; it gets the hex that EncryStrHex has just made from them.
    const Text cipherHex(Read(hex.text()));
    CHECK(!Call(Lib().DeCryStrHex, cipherHex.arg(), key.arg()).raised());
    // A SHA-1 digest has 40 hex digits, so -5 and 99 lie outside what can be delivered and must
    // still not raise.
    for (std::int32_t digits : {-5, 0, 7, 30, 99}) {
      CHECK(!Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(text.arg()),
                  static_cast<std::uint32_t>(digits))
                 .raised());
    }
  }
  // The user name and the volume's serial number differ from machine to machine, so only the
  // absence of an exception is checked here.
  CHECK(!Call(Lib().GetCurrentUserName, 0).raised());
  CHECK(!Call(Lib().GetVolumeSerialNumber, 'C').raised());
}

WINE_TEST(UnusedRegistersAreIgnored) {
  const Text text("abc");
  const Text key("abcdefgh");
  // Read copies the characters into a string, which matters because the second EncryStrHex call
  // below may replace the result this pointer leads to.
  const std::string want =
      Read(Call(Lib().EncryStrHex, text.arg(), key.arg()).text());
  // The export takes two arguments; the third value is junk that must not change the answer.
  const host::Outcome o =
      Call(Lib().EncryStrHex, reinterpret_cast<std::uintptr_t>(text.arg()),
           reinterpret_cast<std::uintptr_t>(key.arg()), 0xDEADBEEF);
  CHECK_EQ(Read(o.text()), want);
  // The 3 bytes of "abc" are filled with zeros to one block of 8, which gives 16 hex digits.
  CHECK_EQ(want, std::string("FCFBCE44F212DA7E"));  // openssl enc -des-ecb
}

WINE_TEST(NullAndEmptyTextsAreAlike) {
  const Text empty("");
  const Text key("k");
  for (const void* fn : {Lib().EncryStr, Lib().EncryStrHex, Lib().DeCryStr,
                         Lib().DeCryStrHex}) {
    const host::Outcome fromNull = Call(fn, nullptr, key.arg());
    const host::Outcome fromEmpty = Call(fn, empty.arg(), key.arg());
    // An empty result is still a pointer to a NUL, not a null pointer, so a host can read it
    // without a test of its own.
    CHECK(fromNull.text() != nullptr);
    CHECK(fromEmpty.text() != nullptr);
    if (fromNull.text() && fromEmpty.text()) {
      CHECK_EQ(fromNull.text()[0], '\0');
      CHECK_EQ(fromEmpty.text()[0], '\0');
    }
  }
  // A null key, an empty key and eight NULs are the same key block.
  const Text text("payload");
  // A short key is filled up with zero bytes, so "no key", "" and eight NULs all end as the same 8
  // bytes and must give one cipher text.
  const Text nuls(std::string(8, '\0'));
  const std::string a = Read(Call(Lib().EncryStrHex, text.arg(), nullptr).text());
  const std::string b = Read(Call(Lib().EncryStrHex, text.arg(), empty.arg()).text());
  const std::string c = Read(Call(Lib().EncryStrHex, text.arg(), nuls.arg()).text());
  CHECK_EQ(a, b);
  CHECK_EQ(a, c);
}

WINE_TEST(LengthFieldNotFirstNulEndsAText) {
  const Text key(std::string(8, '\0'));
  // The explicit length of 3 is needed: built from the bare literal, the string would stop at the
  // NUL and equal "a".
  const Text embedded(std::string("a\0b", 3));
  const Text plain("a");
  const std::string withNul =
      Read(Call(Lib().EncryStrHex, embedded.arg(), key.arg()).text());
  // Padded to a block, this text is 61 00 62 00 00 00 00 00, while "a" is 61 followed by seven
  // zeros. The different cipher texts show that the byte after the NUL was encrypted.
  CHECK_EQ(withNul, std::string("192C155430933E8F"));  // openssl enc -des-ecb
  CHECK_EQ(Read(Call(Lib().EncryStrHex, plain.arg(), key.arg()).text()),
           std::string("841BD8A42931FCF5"));
  // Round trip of the raw form keeps the embedded NUL.
  const host::Outcome raw = Call(Lib().EncryStr, embedded.arg(), key.arg());
  // Raw cipher text can hold zero bytes, so its length is given instead of being found from a NUL:
  // 3 bytes of text make one block of 8.
  const Text cipher(Read(raw.text(), 8));
  const host::Outcome back = Call(Lib().DeCryStr, cipher.arg(), key.arg());
  CHECK_EQ(Read(back.text(), 3), std::string("a\0b", 3));
  // A text whose length field says 1 ends after "a", whatever follows.
  Text shortened(std::string("ab", 2));
  std::int32_t one = 1;
  // The length is the 4-byte field directly before the characters, with the count in the 4 bytes
  // before that. Writing 1 there leaves the 'b' in memory but outside the text, so the result must
  // equal that of "a".
  std::memcpy(const_cast<char*>(shortened.arg()) - 4, &one, 4);
  CHECK_EQ(Read(Call(Lib().EncryStrHex, shortened.arg(), key.arg()).text()),
           std::string("841BD8A42931FCF5"));
}

WINE_TEST(ArgumentTextsAndCountsAreLeftAlone) {
  Text text("abc");
  Text key("a key of more than eight");
  // A positive count makes the text look shared by three holders, so a release without a matching
  // take would show as 2. The key keeps its -1, the mark of a constant text, which must not be
  // counted at all.
  text.set_count(3);
  for (const void* fn : {Lib().EncryStr, Lib().EncryStrHex, Lib().DeCryStr,
                         Lib().DeCryStrHex}) {
    // The outcome is dropped on purpose: whether the call returns or raises, the arguments must
    // come back unchanged.
    Call(fn, text.arg(), key.arg());
    CHECK_EQ(text.count(), 3);
    CHECK_EQ(key.count(), -1);
    CHECK_EQ(text.length(), 3);
    CHECK_EQ(text.chars(), std::string("abc"));
    CHECK_EQ(text.arg()[3], '\0');
    CHECK_EQ(key.chars(), std::string("a key of more than eight"));
  }
  // Also when the call ends in an error.
  Text bad(std::string("abc\0", 4));
  bad.set_count(7);
  CHECK(Call(Lib().EncryStr, bad.arg(), key.arg()).raised());
  CHECK_EQ(bad.count(), 7);
  CHECK_EQ(bad.length(), 4);
  Text notHex("zz");
  notHex.set_count(2);
  CHECK(Call(Lib().DeCryStrHex, notHex.arg(), key.arg()).raised());
  CHECK_EQ(notHex.count(), 2);
  CHECK_EQ(notHex.chars(), std::string("zz"));
}

namespace {

// Checks everything a host may read from one of the library's errors.
void CheckLibraryError(const host::Outcome& o, const std::string& message) {
  CHECK(o.raised());
  // CHECK does not leave the function, and without an exception there is no record to examine
  // below.
  if (!o.raised()) return;
  const CorvellException& c = o.caught;
  CHECK_EQ(c.code, 0x0EEDFADEu);
  CHECK_EQ(c.flags & 1u, 1u);  // EXCEPTION_NONCONTINUABLE
  CHECK_EQ(c.param_count, 7u);
  // The first parameter repeats the address in the exception record; of the others, this function
  // uses [1], the error object, and [6], the stack pointer at the raise.
  CHECK_EQ(static_cast<std::uint32_t>(c.params[0]), c.address);
  CHECK(InModule(Lib().module, c.address));
  CHECK_EQ(host::ErrorMessage(c), message);
  // The shipped SEH helper reads the same message out of the record.
  CHECK_EQ(std::string(c.message != nullptr ? c.message : "", c.message_length), message);
  // The message in the error object is itself a counted text: its count lies 8 bytes before the
  // characters and must be -1, so that a host treats it as a constant and does not try to free it.
  const auto* object = reinterpret_cast<const CorvellErrorObject*>(c.params[1]);
  CHECK(object != nullptr && object->class_ref != nullptr);
  if (object != nullptr) {
    std::int32_t count;
    std::memcpy(&count, object->message - 8, 4);
    CHECK_EQ(count, -1);
    CHECK_EQ(object->message[message.size()], '\0');
  }
  // ESP at the raise lies on this thread's stack, below the caller's frame.
  NT_TIB* tib = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
  const std::uintptr_t esp = c.params[6];
  // The stack grows downward, so StackBase is its high end and StackLimit its low end. The outcome
  // belongs to a caller still running, so the raise, made deeper in the stack, must have a lower
  // address than it.
  CHECK(esp < reinterpret_cast<std::uintptr_t>(tib->StackBase));
  CHECK(esp > reinterpret_cast<std::uintptr_t>(tib->StackLimit));
  CHECK(esp < reinterpret_cast<std::uintptr_t>(&c));
}

// Errors are compared by the class pointer in their object, not by message. The result is null
// when nothing was raised or the record is too short to hold the object; two nulls compare equal,
// so an equality between classes means something only when both calls are known to have raised.
const void* ClassOf(const host::Outcome& o) {
  if (!o.raised() || o.caught.param_count < 2) return nullptr;
  return reinterpret_cast<const CorvellErrorObject*>(o.caught.params[1])->class_ref;
}

}  // namespace

WINE_TEST(ErrorsLeaveAsStructuredExceptions) {
  const Text key("key");
  // Encryption fills the last block with zeros, and decryption has to drop them again. A NUL at
  // the end of the text could not be told from that filling, which is why such a text is refused.
  const Text endsInNul(std::string("abc\0", 4));
  const Text singleNul(std::string(1, '\0'));
  const Text zz("zz");
  // The first pair is valid hex and the second is not, so the digits must be checked beyond the
  // start of the text.
  const Text badSecondPair("00G0");
  const Text ok("abc");

  for (const void* fn : {Lib().EncryStr, Lib().EncryStrHex}) {
    CheckLibraryError(Call(fn, endsInNul.arg(), key.arg()),
                      "Error: the last char is NULL char.");
    CheckLibraryError(Call(fn, singleNul.arg(), key.arg()),
                      "Error: the last char is NULL char.");
    // The next call on the thread works normally.
    const host::Outcome next = Call(fn, ok.arg(), key.arg());
    CHECK(!next.raised() && next.text() != nullptr);
  }
  CheckLibraryError(Call(Lib().DeCryStrHex, zz.arg(), key.arg()),
                    "Error: not a Hex String");
  CheckLibraryError(Call(Lib().DeCryStrHex, badSecondPair.arg(), key.arg()),
                    "Error: not a Hex String");
  const Text goodHex(Read(Call(Lib().EncryStrHex, ok.arg(), key.arg()).text()));
  CHECK_EQ(Read(Call(Lib().DeCryStrHex, goodHex.arg(), key.arg()).text()),
           std::string("abc"));
  // Both refusals share one class; DeCryStr has no error of its own.
  CHECK(ClassOf(Call(Lib().EncryStr, endsInNul.arg(), key.arg())) ==
        ClassOf(Call(Lib().DeCryStrHex, zz.arg(), key.arg())));
  // The text that encryption refuses is acceptable here: as cipher text, a final zero byte has no
  // special meaning.
  CHECK(!Call(Lib().DeCryStr, endsInNul.arg(), key.arg()).raised());
}

namespace {

// The largest block this 32-bit process can still reserve and commit, at
// least 256 MiB; null when even that fails.
char* LargestBlock(std::size_t& size) {
  // Sizes go from 1536 MiB down to 256 MiB in steps of 32 MiB, 41 tries at most. On success `size`
  // holds the size obtained and the caller must release the block; after a failure it has run on
  // to 224 MiB and describes nothing.
  for (size = 1536u << 20; size >= (256u << 20); size -= 32u << 20) {
    void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p != nullptr) return static_cast<char*>(p);
  }
  return nullptr;
}

}  // namespace

WINE_TEST(OutOfMemoryIsItsOwnErrorClass) {
  // A text in the largest block the address space still has: its hex cipher
  // text needs twice that much in one piece, which no free block can hold.
  std::size_t size = 0;
  char* block = LargestBlock(size);
  CHECK(block != nullptr);
  if (block == nullptr) return;
  // The 9 bytes taken off are the 8-byte header and the closing NUL. For a block of 256 MiB,
  // 268435456 bytes, the length is 268435447, the last character is at offset size - 2 and the NUL
  // at size - 1.
  const std::int32_t header[2] = {-1, static_cast<std::int32_t>(size - 9)};
  std::memcpy(block, header, 8);
  // Without this character the text would end in NUL and be refused as bad input, and the test
  // would not reach the failing allocation.
  block[size - 2] = 'x';  // the last character; the rest stays zero
  const char* text = block + 8;
  const Text key("key");
  const host::Outcome o = Call(Lib().EncryStrHex, text, key.arg());
  CheckLibraryError(o, "Out of memory");
  const host::Outcome refused =
      Call(Lib().EncryStr, Text(std::string(1, '\0')).arg(), key.arg());
  // The null test keeps a missing class from passing as a different one.
  CHECK(ClassOf(o) != nullptr && ClassOf(o) != ClassOf(refused));
  VirtualFree(block, 0, MEM_RELEASE);
  // The next call works.
  const Text small("abc");
  CHECK(!Call(Lib().EncryStrHex, small.arg(), key.arg()).raised());
}

WINE_TEST(ResultsLiveUntilTheSameExportIsCalledAgain) {
  const Text key("lifetime");
  const Text text("first text");
  const Text other("second");
  const char* enc = Call(Lib().EncryStr, text.arg(), key.arg()).text();
  // The 10 characters of "first text" are padded to 16 bytes, and the length is passed because the
  // raw cipher text may contain zeros.
  const std::string encCopy = Read(enc, 16);
  const Text cipher(encCopy);
  const char* dec = Call(Lib().DeCryStr, cipher.arg(), key.arg()).text();
  CHECK_EQ(Read(dec), std::string("first text"));

  // Calls of every other export leave both results alone.
  const char* hex = Call(Lib().EncryStrHex, other.arg(), key.arg()).text();
  const Text hexText(Read(hex));
  const char* decHex = Call(Lib().DeCryStrHex, hexText.arg(), key.arg()).text();
  CHECK_EQ(Read(decHex), std::string("second"));
  // These reads go through the old pointers, not the copies, so an export that shared its result
  // storage with another would be caught here.
  CHECK_EQ(Read(enc, 16), encCopy);
  CHECK_EQ(Read(dec), std::string("first text"));
  CHECK_EQ(Read(hex), hexText.chars());

  // A failing call of another export leaves them too.
  const Text bad(std::string("x\0", 2));
  // The failing export is the one that owns `hex`, so that pointer is not read again after this
  // call; only results of other exports are checked.
  CHECK(Call(Lib().EncryStrHex, bad.arg(), key.arg()).raised());
  CHECK_EQ(Read(enc, 16), encCopy);
  CHECK_EQ(Read(decHex), std::string("second"));
}

namespace {

// Both texts are borrowed from the starting thread, which must keep them alive until it has waited
// for this one. The result is an owned string because the library's own storage belongs to the
// thread that made the call.
struct OtherThreadCall {
  const Text* text;
  const Text* key;
  std::string result;
};

DWORD WINAPI EncryptOnOtherThread(void* arg) {
  auto* job = static_cast<OtherThreadCall*>(arg);
  job->result = Read(Call(Lib().EncryStrHex, job->text->arg(), job->key->arg()).text());
  return 0;
}

}  // namespace

WINE_TEST(ResultsArePerThread) {
  const Text key("threads");
  const Text mine("mine");
  const Text theirs("theirs, and longer than mine");
  const char* result = Call(Lib().EncryStrHex, mine.arg(), key.arg()).text();
  const std::string before = Read(result);
  OtherThreadCall job{&theirs, &key, {}};
  HANDLE thread = CreateThread(nullptr, 0, EncryptOnOtherThread, &job, 0, nullptr);
  // The wait has two jobs: it keeps `job` and the texts alive while the thread uses them, and it
  // makes `job.result` complete before it is read.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // The other text has 28 characters, padded to 32 bytes, which makes 64 hex digits. Being longer
  // than "mine", its result would overwrite this thread's if the two shared storage.
  CHECK_EQ(job.result.size(), 64u);
  CHECK_EQ(Read(result), before);
}

namespace {

// One worker belongs to one thread while the threads run, and the main thread reads `failures`
// only after waiting for them all, so no lock is needed.
struct Worker {
  std::string key;
  std::vector<std::string> texts;
  std::vector<std::string> wantHex;
  int failures = 0;
};

// Each pass takes a text through all four cipher exports and compares hex, raw and both decrypted
// forms. With 4 texts and 300 rounds a thread makes 4800 calls, so the sixteen threads overlap for
// long enough to disturb any shared state.
DWORD WINAPI EncryptDecryptLoop(void* arg) {
  auto* w = static_cast<Worker*>(arg);
  const Text key(w->key);
  for (int round = 0; round < 300; ++round) {
    for (std::size_t i = 0; i < w->texts.size(); ++i) {
      const Text text(w->texts[i]);
      const std::string hex = Read(Call(Lib().EncryStrHex, text.arg(), key.arg()).text());
      const Text hexText(hex);
      const std::string back = Read(Call(Lib().DeCryStrHex, hexText.arg(), key.arg()).text());
      const host::Outcome raw = Call(Lib().EncryStr, text.arg(), key.arg());
      // Two hex digits stand for one byte, so half the hex length is the exact length of the raw
      // cipher text, zeros included.
      const Text rawText(Read(raw.text(), hex.size() / 2));
      const std::string rawBack = Read(Call(Lib().DeCryStr, rawText.arg(), key.arg()).text());
      if (hex != w->wantHex[i] || back != w->texts[i] || rawBack != w->texts[i] ||
          Hex(rawText.chars()) != hex) {
        ++w->failures;
      }
    }
  }
  return 0;
}

}  // namespace

WINE_TEST(SixteenThreadsWithTheirOwnKeys) {
  // The vector gets its final size here because the threads receive pointers to its elements;
  // growing it later would move them.
  std::vector<Worker> workers(16);
  for (std::size_t t = 0; t < workers.size(); ++t) {
    Worker& w = workers[t];
    w.key = "key #" + std::to_string(t * 7919);
    for (int i = 0; i < 4; ++i) {
      // The tails are 0, 13, 26 and 39 letters long, with a different letter for each thread.
      // Thread 2 with i = 1 gets "thread 2 text " and 13 times 'c', 27 bytes that are padded to
      // 32.
      w.texts.push_back("thread " + std::to_string(t) + " text " +
                        std::string(static_cast<std::size_t>(i * 13), 'a' + static_cast<char>(t)));
    }
    // Expected answers, computed before any other thread runs.
    const Text key(w.key);
    for (const std::string& s : w.texts) {
      w.wantHex.push_back(Read(Call(Lib().EncryStrHex, Text(s).arg(), key.arg()).text()));
    }
  }
  std::vector<HANDLE> threads;
  for (Worker& w : workers) {
    threads.push_back(CreateThread(nullptr, 0, EncryptDecryptLoop, &w, 0, nullptr));
  }
  // TRUE waits for every handle, not for the first. One call can wait for at most 64 handles,
  // which limits how far the number of workers can be raised.
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE h : threads) CloseHandle(h);
  for (std::size_t t = 0; t < workers.size(); ++t) {
    if (workers[t].failures != 0) {
      wt::Fail(__FILE__, __LINE__, "thread " + std::to_string(t) + ": " +
                                       std::to_string(workers[t].failures) + " wrong answers");
    }
  }
}

namespace {

// The 16 KiB text leaves 32 KiB of hex and 16 KiB of raw cipher text in this thread's storage.
// Nothing here releases them, so they can only go when the thread ends.
DWORD WINAPI ShortLivedThread(void* arg) {
  const Text* text = static_cast<const Text*>(arg);
  const Text key("churn");
  Call(Lib().EncryStrHex, text->arg(), key.arg());
  Call(Lib().EncryStr, text->arg(), key.arg());
  return 0;
}

// The threads run one after another, so their results do not add up while they are alive and the
// later measurement sees only what outlived them. Closing each handle keeps thread objects from
// piling up and spoiling the figure.
void RunShortLivedThreads(int count, const Text& text) {
  for (int i = 0; i < count; ++i) {
    HANDLE h = CreateThread(nullptr, 0, ShortLivedThread,
                            const_cast<Text*>(&text), 0, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}

}  // namespace

WINE_TEST(ThreadChurnLeavesMemoryFlat) {
  // Each thread leaves about 48 KiB of results behind: 3000 threads would
  // grow the process by some 140 MiB if a thread's storage outlived it.
  const Text text(std::string(16 * 1024, 'q'));
  RunShortLivedThreads(200, text);  // warm up heaps and thread caches
  const std::uint64_t before = host::PrivateBytes();
  RunShortLivedThreads(3000, text);
  const std::uint64_t after = host::PrivateBytes();
  // The difference is taken as signed because memory may also shrink; an unsigned one would wrap
  // to a huge value and fail the test.
  const std::int64_t growth = static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
  // The limit of 16 MiB over 3000 threads allows about 5.5 KiB for each, far below the 48 KiB a
  // thread would leave if its results were kept.
  if (growth > 16 * 1024 * 1024) {
    wt::Fail(__FILE__, __LINE__, "private memory grew by " + std::to_string(growth) + " bytes");
  }
  std::printf("  private memory: %llu -> %llu bytes\n",
              static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
}

namespace {

// The entry points travel with the job because the thread must call the second copy of the
// library, not the one Lib() gives.
struct SlotCall {
  const void* hashString;
  const void* encryStrHex;
  const Text* text;
  const Text* key;
  std::string digits;
  std::string hex;
};

DWORD WINAPI CallBothOnOtherThread(void* arg) {
  auto* job = static_cast<SlotCall*>(arg);
  job->digits = Read(Call(job->hashString, reinterpret_cast<std::uint32_t>(job->text->arg()), 30).text());
  job->hex = Read(Call(job->encryStrHex, job->text->arg(), job->key->arg()).text());
  return 0;
}

}  // namespace

// The thread's result block is read from the thread block's first 64 TLS
// slots directly, and through TlsGetValue for a higher index: a copy of the
// library loaded once this process holds 64 indexes gets one of those, and
// its results must be the same, per thread and lasting as before.
WINE_TEST(ResultsWithATlsIndexBeyondTheFirst64) {
  std::vector<DWORD> held;
  // The indexes stay held while the copy is loaded, so that none below 64 is free for it to
  // receive.
  for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES; index = TlsAlloc()) {
    held.push_back(index);
    if (index >= 64) break;
  }
  CHECK(!held.empty() && held.back() >= 64);
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  // Loading the same path again would only return the module already in use. A copy under another
  // name is mapped as a module of its own and allocates its own index; the process id keeps
  // parallel runs apart.
  const std::string path = std::string(dir) + "corvell-tls-" +
                           std::to_string(GetCurrentProcessId()) + ".dll";
  CHECK(CopyFileA(host::DllPath().c_str(), path.c_str(), FALSE) != 0);
  HMODULE module = LoadLibraryA(path.c_str());
  CHECK(module != nullptr);
  if (module != nullptr) {
    const void* hashString = reinterpret_cast<const void*>(GetProcAddress(module, "HashString"));
    const void* encryStrHex = reinterpret_cast<const void*>(GetProcAddress(module, "EncryStrHex"));
    const Text key("high slot");
    const Text text("user@example.org");
    const Text other("another text, longer than one block");
    // The expected values come from the platform's digest and from the library copy loaded
    // earlier, so they do not depend on the slot under test.
    const std::string wantDigits = host::PlatformDigest(text.arg(), static_cast<std::size_t>(text.length()));
    const std::string wantHex = Read(Call(Lib().EncryStrHex, text.arg(), key.arg()).text());
    const std::string wantOtherHex = Read(Call(Lib().EncryStrHex, other.arg(), key.arg()).text());

    const char* digits = Call(hashString, reinterpret_cast<std::uint32_t>(text.arg()), 30).text();
    const char* hex = Call(encryStrHex, text.arg(), key.arg()).text();
    CHECK_EQ(Read(digits), wantDigits);
    CHECK_EQ(Read(hex), wantHex);
    SlotCall job{hashString, encryStrHex, &other, &key, {}, {}};
    HANDLE thread = CreateThread(nullptr, 0, CallBothOnOtherThread, &job, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CHECK_EQ(job.digits, host::PlatformDigest(other.arg(), static_cast<std::size_t>(other.length())));
    CHECK_EQ(job.hex, wantOtherHex);
    // The other thread's calls left this thread's results alone.
    CHECK_EQ(Read(digits), wantDigits);
    CHECK_EQ(Read(hex), wantHex);
    FreeLibrary(module);
  }
  // The file can be deleted only after the module is unloaded, since Windows keeps a mapped image
  // from being removed.
  DeleteFileA(path.c_str());
  // Giving the indexes back leaves low slots free again for whatever runs later in this process.
  for (DWORD index : held) TlsFree(index);
}
