// Key material left behind. After an encryption or decryption call returns,
// neither the key block nor any form of its round keys may remain in the
// library's data sections or in the stack that the call used (the region
// below the caller's stack pointer). The forms searched for are the ones
// the key schedule and the rounds hold: the 6-byte round keys, each round
// key as the 64-bit word it is assembled in, the 6-bit groups the rounds
// combine (CipherKeys), the PC-1 output and the rotated halves C and D. A
// planted copy checks that each search can find what it looks for.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "DES/des.h"
#include "DES/des_bitslice.h"
#include "support/des_reference.h"
#include "support/short_call_stack.h"
#include "DES/des_tables.h"
#include "Support/secure_wipe.h"
#include "host.h"

using host::Call;
using host::Lib;
using host::Read;
using host::Text;
namespace des = corvell::des;

namespace {

struct Needle {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

template <typename T>
std::vector<std::uint8_t> BytesOf(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Every form of the key's material that the library computes.
std::vector<Needle> KeyMaterial(const std::uint8_t key[8]) {
  std::vector<Needle> needles;
  needles.push_back({"key block", std::vector<std::uint8_t>(key, key + 8)});

  des::reference::RoundKeyTable table;
  des::reference::BuildRoundKeys(key, table);
  des::CipherKeys keys;
  des::reference::PrepareCipherKeys(des::CipherDirection::Encrypt, table, keys);
  for (unsigned r = 0; r < 16; ++r) {
    const std::string k = "K" + std::to_string(r + 1);
    needles.push_back({k, std::vector<std::uint8_t>(table.key[r], table.key[r] + 6)});
    std::uint64_t word = 0;
    for (unsigned b = 0; b < 6; ++b) word = (word << 8) | table.key[r][b];
    needles.push_back({k + " as a 64-bit word", BytesOf(word)});
    // Deciphering takes the same groups in the opposite round order.
    needles.push_back({k + " groups (CipherKeys)", BytesOf(keys.round[r])});
    needles.push_back({k + " even groups", BytesOf(keys.round[r][0])});
    needles.push_back({k + " odd groups", BytesOf(keys.round[r][1])});
  }

  // PC-1's 56 bits as one word, then the halves C and D after each round's
  // rotation, each right-aligned in a word.
  std::uint8_t pc1[7];
  des::reference::PermuteBits(key, des::tables::kPermutedChoice1.data(), 56, pc1);
  std::uint64_t joined = 0;
  for (std::uint8_t b : pc1) joined = (joined << 8) | b;
  needles.push_back({"PC-1 output", BytesOf(joined)});
  std::uint32_t c = static_cast<std::uint32_t>(joined >> 28);
  std::uint32_t d = static_cast<std::uint32_t>(joined) & 0x0FFFFFFFu;
  for (unsigned r = 0; r < 16; ++r) {
    const unsigned shift = des::tables::kLeftShifts[r];
    c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFFu;
    d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFFu;
    const std::string round = " of round " + std::to_string(r + 1);
    needles.push_back({"C" + round, BytesOf(c)});
    needles.push_back({"D" + round, BytesOf(d)});
    needles.push_back({"C and D joined" + round, BytesOf((std::uint64_t{c} << 28) | d)});
  }
  // The bitsliced path's key masks (one all-ones or zero word per key bit):
  // the first and last eight bits of the first and last round.
  des::bitslice::KeyMasks masks;
  des::bitslice::PrepareKeyMasks(keys, masks);
  for (unsigned r : {0u, 15u}) {
    for (unsigned first : {0u, 40u}) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&masks.mask[r][first]);
      needles.push_back({"key masks " + std::to_string(first) + "-" +
                             std::to_string(first + 7) + " of round " + std::to_string(r + 1),
                         std::vector<std::uint8_t>(bytes, bytes + 8 * 8)});
    }
  }
  corvell::support::SecureWipe(&masks, sizeof masks);
  corvell::support::SecureWipe(&table, sizeof table);
  corvell::support::SecureWipe(&keys, sizeof keys);
  return needles;
}

// "name at region+offset of size" for every needle found in
// [begin, begin + size). On the stack, size - offset is how far below the
// caller's ESP the find lies.
std::vector<std::string> Find(const std::vector<Needle>& needles, const std::uint8_t* begin,
                              std::size_t size, const std::string& region) {
  // One pass over the region, trying only the needles that start with the
  // byte at hand.
  std::vector<const Needle*> byFirstByte[256];
  for (const Needle& n : needles) byFirstByte[n.bytes[0]].push_back(&n);
  std::vector<std::string> found;
  for (std::size_t i = 0; i < size; ++i) {
    for (const Needle* n : byFirstByte[begin[i]]) {
      const std::size_t width = n->bytes.size();
      if (i + width <= size && std::memcmp(begin + i, n->bytes.data(), width) == 0) {
        found.push_back(n->name + " at " + region + "+" + wt::Show(std::uint32_t(i)) + " of " +
                        wt::Show(std::uint32_t(size)));
      }
    }
  }
  return found;
}

// Searches every section of a loaded module that holds data rather than
// code: .data, .bss, .rdata and the like.
std::vector<std::string> FindInDataSections(HMODULE module, const std::vector<Needle>& needles) {
  std::vector<std::string> found;
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) continue;
    if (!(section->Characteristics & IMAGE_SCN_MEM_READ)) continue;
    const std::string name(reinterpret_cast<const char*>(section->Name),
                           strnlen(reinterpret_cast<const char*>(section->Name), 8));
    for (std::string& f : Find(needles, base + section->VirtualAddress,
                               section->Misc.VirtualSize, name)) {
      found.push_back(std::move(f));
    }
  }
  return found;
}

// The stack below the caller's frame, where the frames of the calls that
// returned lay, copied into storage prepared before those calls: taking
// storage now would run the allocator over the very frames to be read.
class StackSnapshot {
 public:
  StackSnapshot() {
    const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    bytes_.resize(reinterpret_cast<std::uintptr_t>(tib->StackBase) -
                  reinterpret_cast<std::uintptr_t>(tib->StackLimit) + 256 * 1024);
  }

  // From the lowest committed address up to the current ESP, with no call
  // and no stack use of its own.
  __attribute__((always_inline)) inline void Take() {
    const auto* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    std::uintptr_t esp;
    __asm__ volatile("movl %%esp, %0" : "=r"(esp));
    const void* from = tib->StackLimit;
    size_ = esp - reinterpret_cast<std::uintptr_t>(from);
    if (size_ > bytes_.size()) size_ = bytes_.size();
    void* to = bytes_.data();
    std::size_t count = size_;
    __asm__ volatile("cld; rep movsb" : "+S"(from), "+D"(to), "+c"(count) : : "memory");
  }

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
};

// Zeroes the stack below the caller's frame, so that what the next call
// leaves there is all that a search of it can find.
__attribute__((noinline)) void WipeStackBelowCaller() {
  volatile std::uint8_t frames[64 * 1024];
  std::memset(const_cast<std::uint8_t*>(frames), 0, sizeof frames);
  __asm__ volatile("" : : "r"(frames) : "memory");
}

// Leaves the key block and the first round key in a frame below the
// caller's, as a call that did not wipe them would.
__attribute__((noinline)) void LeaveKeyMaterialOnStack(const std::vector<Needle>& needles) {
  volatile std::uint8_t frame[64];
  std::memcpy(const_cast<std::uint8_t*>(frame) + 5, needles[0].bytes.data(), 8);
  std::memcpy(const_cast<std::uint8_t*>(frame) + 21, needles[1].bytes.data(), 6);
  __asm__ volatile("" : : "r"(frame) : "memory");
}

// A deliberately planted copy in this program's own data section.
std::uint8_t g_planted[64];

// A distinctive key, made at run time so that no copy of it sits in this
// program's own data.
std::vector<std::uint8_t> DistinctiveKey() {
  volatile std::uint32_t seed = 0x5AC3963Cu;
  std::uint32_t x = seed;
  std::vector<std::uint8_t> key(8);
  for (std::uint8_t& b : key) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return key;
}

bool Has(const std::vector<std::string>& found, const std::string& prefix) {
  for (const std::string& f : found) {
    if (f.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

void Report(const std::vector<std::string>& found, const std::string& after) {
  for (const std::string& f : found) {
    wt::Fail(__FILE__, __LINE__, after + ": " + f);
  }
}

}  // namespace

WINE_TEST(SearchesForKeyMaterialFindAPlantedCopy) {
  const std::vector<Needle> needles = KeyMaterial(DistinctiveKey().data());
  const HMODULE self = GetModuleHandleA(nullptr);

  CHECK(!Has(FindInDataSections(self, needles), "key block"));
  std::memcpy(g_planted + 13, needles[0].bytes.data(), 8);
  CHECK(Has(FindInDataSections(self, needles), "key block at .bss+"));
  corvell::support::SecureWipe(g_planted, sizeof g_planted);
  CHECK(!Has(FindInDataSections(self, needles), "key block"));

  StackSnapshot stack;
  WipeStackBelowCaller();
  stack.Take();
  CHECK(Find(needles, stack.data(), stack.size(), "stack").empty());
  LeaveKeyMaterialOnStack(needles);
  stack.Take();
  const std::vector<std::string> onStack = Find(needles, stack.data(), stack.size(), "stack");
  CHECK(Has(onStack, "key block at stack+"));
  CHECK(Has(onStack, "K1 at stack+"));
  WipeStackBelowCaller();
}

WINE_TEST(NoKeyMaterialIsLeftAfterACall) {
  const std::vector<std::uint8_t> keyBlock = DistinctiveKey();
  const std::vector<Needle> needles = KeyMaterial(keyBlock.data());
  const Text key(std::string(keyBlock.begin(), keyBlock.end()));
  StackSnapshot stack;
  // One short block, one whole block, whole blocks with a short one after
  // them, and texts long enough for the bitsliced path (two whole batches
  // of the widest path and a padded part batch): the text layer takes a
  // different path for each.
  for (const std::string& plain : {std::string("a"), std::string("8 chars!"),
                                   std::string("three blocks and a short one"),
                                   std::string(8 * 1024 + 8 * 300 + 5, 'x')}) {
    const Text text(plain);
    const std::string hex = Read(Call(Lib().EncryStrHex, text.arg(), key.arg()).text());
    const Text cipher(host::Unhex(hex));
    const Text cipherHex(hex);
    struct Case {
      const char* name;
      const void* fn;
      const Text* input;
    };
    const Case cases[] = {
        {"EncryStr", Lib().EncryStr, &text},
        {"EncryStrHex", Lib().EncryStrHex, &text},
        {"DeCryStr", Lib().DeCryStr, &cipher},
        {"DeCryStrHex", Lib().DeCryStrHex, &cipherHex},
    };
    for (const Case& c : cases) {
      WipeStackBelowCaller();
      const host::Outcome o = Call(c.fn, c.input->arg(), key.arg());
      stack.Take();
      CHECK(!o.raised());
      const std::string after = std::string("after ") + c.name + " of " +
                                std::to_string(plain.size()) + " characters";
      Report(Find(needles, stack.data(), stack.size(), "stack"), after + ", below the caller's ESP");
      Report(FindInDataSections(Lib().module, needles), after + ", in Corvell.dll");
    }
  }
  WipeStackBelowCaller();
}

// The 32-bit build's frames: a run too short for the bitsliced path keeps
// them within the stack wipe Key::Crypt makes for it.
WINE_TEST(ShortCallsStayWithinTheirStackWipe) {
  for (const std::string& fault : corvell::test::ShortCallsBeyondTheirStackWipe()) {
    wt::Fail(__FILE__, __LINE__, fault);
  }
}
