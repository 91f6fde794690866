// Memory exhaustion in the 32-bit address space. With every large free
// region reserved, a text whose result cannot be placed makes each
// encryption export raise the library's out-of-memory error, takes and
// leaves no memory, and the next call works; HashString of the same text,
// which needs no memory that grows with the text, still succeeds.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host.h"

using host::Call;
using host::Lib;
using host::Read;
using host::Text;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Reserves address space in blocks of 1 GiB, then of half that size and so
// on down to `minimum`, until no block of `minimum` bytes can be had, and
// gives it all back on destruction. Smaller gaps stay free for the host's
// and the platform's own needs. (Asking for blocks rather than walking the
// address map: Wine shows parts of the free space as reserved.)
class AddressSpaceFiller {
 public:
  explicit AddressSpaceFiller(std::size_t minimum) : minimum_(minimum) {
    for (std::size_t size = std::size_t{1} << 30; size >= minimum; size /= 2) {
      while (void* region = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
        regions_.push_back(region);
        reserved_ += size;
      }
    }
  }
  ~AddressSpaceFiller() {
    for (void* region : regions_) VirtualFree(region, 0, MEM_RELEASE);
  }
  AddressSpaceFiller(const AddressSpaceFiller&) = delete;
  AddressSpaceFiller& operator=(const AddressSpaceFiller&) = delete;

  std::size_t reserved() const { return reserved_; }

  // True while no block of `minimum` bytes can be reserved.
  bool full() const {
    void* probe = VirtualAlloc(nullptr, minimum_, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) return true;
    VirtualFree(probe, 0, MEM_RELEASE);
    return false;
  }

 private:
  std::size_t minimum_;
  std::vector<void*> regions_;
  std::size_t reserved_ = 0;
};

// A constant counted text of `length` characters, all `fill`, in memory of
// its own.
class BigText {
 public:
  BigText(std::size_t length, char fill) : size_(length + 9) {
    block_ = static_cast<char*>(
        VirtualAlloc(nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (block_ == nullptr) return;
    const std::int32_t header[2] = {-1, static_cast<std::int32_t>(length)};
    std::memcpy(block_, header, sizeof header);
    std::memset(block_ + 8, fill, length);
    block_[8 + length] = '\0';
  }
  ~BigText() {
    if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
  }
  BigText(const BigText&) = delete;
  BigText& operator=(const BigText&) = delete;

  const char* arg() const { return block_ == nullptr ? nullptr : block_ + 8; }

 private:
  std::size_t size_;
  char* block_ = nullptr;
};

const void* ClassOf(const host::Outcome& o) {
  if (!o.raised() || o.caught.param_count < 2) return nullptr;
  return reinterpret_cast<const CorvellErrorObject*>(o.caught.params[1])->class_ref;
}

struct Export {
  const char* name;
  const void* fn;
  std::size_t resultMiB;  // what its result needs for the big text
  const Text* smallInput;
  std::string smallWant;  // all bytes of the result for smallInput
};

// The result's first want.size() bytes are `want`, and a NUL follows them.
bool ResultIs(const host::Outcome& o, const std::string& want) {
  return !o.raised() && o.text() != nullptr && Read(o.text(), want.size()) == want &&
         o.text()[want.size()] == '\0';
}

std::string HashString(const char* text) {
  const host::Outcome o = Call(Lib().HashString, reinterpret_cast<std::uintptr_t>(text), 30);
  CHECK(!o.raised());
  return Read(o.text());
}

}  // namespace

WINE_TEST(ResultsThatCannotBePlacedRaiseOutOfMemory) {
  // 64 MiB of 'A': a text for the encryption exports and, as the digits
  // "AA...", a hex cipher text for DeCryStrHex. Every result for it needs
  // at least 32 MiB in one piece; once every free region of 16 MiB or more
  // is reserved, none of them can be placed.
  const std::size_t length = 64 * kMiB;
  const BigText text(length, 'A');
  CHECK(text.arg() != nullptr);
  if (text.arg() == nullptr) return;
  const Text key("exhaust!");
  const Text small("small text");
  const Text refused(std::string(1, '\0'));
  const std::string smallHex = Read(Call(Lib().EncryStrHex, small.arg(), key.arg()).text());
  const Text smallCipher(host::Unhex(smallHex));
  const Text smallCipherHex(smallHex);
  const void* refusalClass = ClassOf(Call(Lib().EncryStr, refused.arg(), key.arg()));
  CHECK(refusalClass != nullptr);

  const Export exports[] = {
      {"EncryStr", Lib().EncryStr, 64, &small, host::Unhex(smallHex)},
      {"EncryStrHex", Lib().EncryStrHex, 128, &small, smallHex},
      {"DeCryStr", Lib().DeCryStr, 64, &smallCipher, small.chars()},
      {"DeCryStrHex", Lib().DeCryStrHex, 32, &smallCipherHex, small.chars()},
  };

  {
    const AddressSpaceFiller filler(16 * kMiB);
    std::printf("  reserved %zu MiB of address space\n", filler.reserved() / kMiB);
    CHECK(filler.full());

    const void* outOfMemoryClass = nullptr;
    for (const Export& e : exports) {
      const std::uint64_t before = host::PrivateBytes();
      const host::Outcome o = Call(e.fn, text.arg(), key.arg());
      const std::uint64_t after = host::PrivateBytes();
      CHECK(o.raised());
      if (!o.raised()) {
        wt::Fail(__FILE__, __LINE__, std::string(e.name) + " returned a result of " +
                                         std::to_string(e.resultMiB) + " MiB");
        continue;
      }
      CHECK_EQ(o.caught.code, 0x0EEDFADEu);
      CHECK_EQ(o.caught.param_count, 7u);
      if (host::ErrorMessage(o.caught) != "Out of memory") {
        wt::Fail(__FILE__, __LINE__, std::string(e.name) + " raised \"" +
                                         host::ErrorMessage(o.caught) + "\"");
      }
      // One class for memory exhaustion, not the class of refused input.
      CHECK(ClassOf(o) != refusalClass);
      if (outOfMemoryClass == nullptr) outOfMemoryClass = ClassOf(o);
      CHECK(ClassOf(o) == outOfMemoryClass);
      // Nothing taken and kept: the failed call may only have given back
      // the slot's earlier, small result.
      if (after > before + 256 * 1024) {
        wt::Fail(__FILE__, __LINE__, std::string(e.name) + ": private memory " +
                                         std::to_string(before) + " -> " + std::to_string(after));
      }
    }

    // The next call of each export works, with the address space still full.
    for (const Export& e : exports) {
      if (!ResultIs(Call(e.fn, e.smallInput->arg(), key.arg()), e.smallWant)) {
        wt::Fail(__FILE__, __LINE__, std::string(e.name) + ": the next call failed");
      }
    }

    // HashString's memory does not grow with the text: it still succeeds.
    const std::uint64_t before = host::PrivateBytes();
    // The first 30 digits of SHA-1 over 2^26 'A's (hashlib and openssl sha1).
    CHECK_EQ(HashString(text.arg()), std::string("D131B06AEF9CE55D73033D51D1CCCB"));
    const std::uint64_t after = host::PrivateBytes();
    CHECK(after <= before + 256 * 1024);
    CHECK(filler.full());
  }

  // With the address space given back, the same calls succeed: what failed
  // was the room for the result, not the text.
  for (const Export& e : exports) {
    const host::Outcome o = Call(e.fn, text.arg(), key.arg());
    if (o.raised() || o.text() == nullptr) {
      wt::Fail(__FILE__, __LINE__, std::string(e.name) + " failed with the address space free: " +
                                       host::ErrorMessage(o.caught));
    }
  }
  // Small calls give the large results' memory back.
  for (const Export& e : exports) {
    CHECK(ResultIs(Call(e.fn, e.smallInput->arg(), key.arg()), e.smallWant));
  }
}
