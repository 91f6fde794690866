/*
 * Loads the DLL under test, calls its exports with arguments in registers and turns what comes
 * back into strings the tests can compare. Lib resolves the exports once; a test then builds its
 * arguments with Text, passes an export and their pointers to Call, and copies the answer out of
 * the Outcome with Read or ErrorMessage. PlatformDigest stands apart from the DLL and supplies
 * expected digests from CryptoAPI.
 */
#include "host.h"

#include <wincrypt.h>

#include <cstring>

namespace host {

// Keeps the program's path up to and including its last separator. Without one, npos + 1 wraps to
// 0, the folder is empty and the bare file name is returned.
std::string DllPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  dir = dir.substr(0, dir.find_last_of("\\/") + 1);
  return dir + "Corvell.dll";
}

// Succeeds as soon as the module loads. An export that is not found stays null and fails only when
// a case passes it to Call.
bool LoadLibraryExports(Library& lib) {
  lib.module = LoadLibraryA(DllPath().c_str());
  if (lib.module == nullptr) return false;
  auto get = [&](const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(lib.module, name));
  };
  // GetProcAddress matches names by exact case, so the spellings here must stay as they are.
  lib.DeCryStrHex = get("DeCryStrHex");
  lib.DeCryStr = get("DeCryStr");
  lib.EncryStrHex = get("EncryStrHex");
  lib.EncryStr = get("EncryStr");
  lib.SelectDirectory = get("SelectDirectory");
  lib.HashString = get("HashString");
  lib.GetVolumeSerialNumber = get("GetVolumeSerialNumber");
  lib.GetCurrentUserName = get("GetCurrentUserName");
  return true;
}

const Library& Lib() {
  static Library lib;
  static bool loaded = false;
  if (!loaded) {
    // Set before the attempt, so a failed load is reported once and later callers get a Library of
    // null pointers.
    loaded = true;
    if (!LoadLibraryExports(lib)) {
      wt::Fail(__FILE__, __LINE__, "LoadLibrary(" + DllPath() + ") failed");
    }
  }
  return lib;
}

// Rounds the byte size up to whole 32-bit words, which also aligns the header, and adds a spare
// word: 13 bytes would take (13 + 3) / 4 + 1 = 5 words. chars_ points into this storage, so it
// must not be resized.
Text::Text(const std::string& bytes)
    : storage_((CORVELL_TEXT_STORAGE(bytes.size()) + 3) / 4 + 1) {
  chars_ = const_cast<char*>(corvell_text(
      storage_.data(), bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

std::int32_t Text::count() const {
  std::int32_t value;
  std::memcpy(&value, chars_ - 8, 4);
  return value;
}

std::int32_t Text::length() const {
  std::int32_t value;
  std::memcpy(&value, chars_ - 4, 4);
  return value;
}

void Text::set_count(std::int32_t count) { std::memcpy(chars_ - 8, &count, 4); }

// Goes by the length field, not the first NUL, so embedded NULs are kept.
std::string Text::chars() const { return std::string(chars_, length()); }

Outcome Call(const void* fn, std::uint32_t eax, std::uint32_t edx,
             std::uint32_t ecx) {
  Outcome outcome;
  if (fn == nullptr) {
    wt::Fail(__FILE__, __LINE__, "export not resolved");
    // Marked as raised with EAX left at 0, so a caller sees a failed call and a null text.
    outcome.caught.raised = 1;
    return outcome;
  }
  RegCall call{};
  call.eax = eax;
  call.edx = edx;
  call.ecx = ecx;
  reg_call(fn, &call);
  outcome.caught = call.caught;
  // After an exception there is no return value or register state to check; EAX stays 0.
  if (call.caught.raised) return outcome;
  outcome.eax = call.result;
  CHECK(call.esp_ok != 0);
  CHECK_EQ(call.ebx, REG_CALL_EBX);
  CHECK_EQ(call.esi, REG_CALL_ESI);
  CHECK_EQ(call.edi, REG_CALL_EDI);
  CHECK_EQ(call.ebp, REG_CALL_EBP);
  return outcome;
}

Outcome Call(const void* fn, const char* a, const char* b) {
  return Call(fn, reinterpret_cast<std::uintptr_t>(a),
              reinterpret_cast<std::uintptr_t>(b));
}

std::string Read(const char* result) {
  return result == nullptr ? std::string() : std::string(result);
}

// For results that may hold NULs, such as raw cipher texts; the caller must know that size bytes
// are there.
std::string Read(const char* result, std::size_t size) {
  return result == nullptr ? std::string() : std::string(result, size);
}

std::string Unhex(const std::string& hex) {
  const std::vector<std::uint8_t> bytes = corvell::test::FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

std::string ErrorMessage(const CorvellException& caught) {
  std::int32_t length = 0;
  const char* message = corvell_error_message(caught.code, caught.param_count,
                                              caught.params, &length);
  return message == nullptr ? std::string() : std::string(message, length);
}

std::string PlatformDigest(const void* bytes, std::size_t size) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[20] = {};
  DWORD length = sizeof digest;
  // The chain stops at the first failure and leaves later handles at 0, so the clean-up below
  // releases just what was created.
  bool ok = CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                                 CRYPT_VERIFYCONTEXT) &&
            CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash);
  // CryptHashData takes a 32-bit length: feed long texts in pieces.
  const auto* at = static_cast<const BYTE*>(bytes);
  // A size of 0 skips the loop, so a null pointer is not read and the digest is that of the empty
  // text. 100,000,000 bytes take six rounds: five of 16,777,216 and one of 16,113,920.
  for (std::size_t done = 0; ok && done < size;) {
    const DWORD chunk = static_cast<DWORD>(size - done < (1u << 24) ? size - done : (1u << 24));
    ok = CryptHashData(hash, at + done, chunk, 0);
    done += chunk;
  }
  ok = ok && CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0);
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  CHECK(ok);
  // 15 of the 20 digest bytes make the 30 digits that HashString gives at most.
  return corvell::test::Hex(digest, 15);
}

}  // namespace host
