// How the Wine tests reach Corvell.dll: loaded with LoadLibrary, exports
// resolved by name, every call made through reg_call so that the register
// convention is checked on each one, and text arguments built as counted
// texts in storage the test owns.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The tests bind the exports with GetProcAddress and have helpers named
// like them.
#define CORVELL_NO_PROTOTYPES
#include "corvell.h"
#include "reg_call.h"
#include "harness.h"
#include "private_bytes.h"
#include "support/hex.h"

namespace host {

struct Library {
  HMODULE module = nullptr;
  const void* DeCryStrHex = nullptr;
  const void* DeCryStr = nullptr;
  const void* EncryStrHex = nullptr;
  const void* EncryStr = nullptr;
  const void* SelectDirectory = nullptr;
  const void* HashString = nullptr;
  const void* GetVolumeSerialNumber = nullptr;
  const void* GetCurrentUserName = nullptr;
};

// Corvell.dll from the test program's own folder, loaded on first use.
const Library& Lib();
bool LoadLibraryExports(Library& lib);
std::string DllPath();

// A counted text in storage of its own. The count starts at -1 (a constant
// text) and can be set to model a shared host text.
class Text {
 public:
  explicit Text(const std::string& bytes);
  const char* arg() const { return chars_; }
  std::int32_t count() const;
  std::int32_t length() const;
  void set_count(std::int32_t count);
  std::string chars() const;  // the characters by the length field

 private:
  std::vector<std::uint32_t> storage_;
  char* chars_;
};

struct Outcome {
  std::uint32_t eax = 0;
  CorvellException caught{};
  bool raised() const { return caught.raised != 0; }
  const char* text() const { return reinterpret_cast<const char*>(eax); }
};

// Calls `fn` with EAX, EDX, ECX and checks that EBX, ESI, EDI, EBP and ESP
// survived it (or that it left by a structured exception).
Outcome Call(const void* fn, std::uint32_t eax, std::uint32_t edx = 0,
             std::uint32_t ecx = 0);
Outcome Call(const void* fn, const char* a, const char* b);

// Convenience: the text export's result as a string read up to its NUL, or
// `size` bytes of it.
std::string Read(const char* result);
std::string Read(const char* result, std::size_t size);
// The bytes of trusted hex digits (corvell::test::FromHex) as the string a
// Text is built from.
std::string Unhex(const std::string& hex);

// The message carried by a caught library error, or "" if it carries none.
std::string ErrorMessage(const CorvellException& caught);

// The first 30 hex digits (capitals) of SHA-1 over `size` bytes at
// `bytes`, as CryptoAPI computes it: the platform's answer to hold
// HashString against. Any size; a CryptoAPI failure fails the case.
std::string PlatformDigest(const void* bytes, std::size_t size);

}  // namespace host
