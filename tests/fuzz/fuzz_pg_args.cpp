// The PostgreSQL extension's argument handling (extensions/postgresql/
// corvell_pg_args.c, everything of corvell_pg.c but the server's glue),
// driven as the server drives it: one to three call sites, each of one of
// the ten functions with a key cache of its own, called row after row with
// keys drawn from four (so that they repeat, alternate and change), values
// that are texts or cipher texts made under those keys, whole or damaged
// (a byte changed, cut, lengthened, odd hex, lower case, a non-hex
// character), under the right key or another; strict flags, digit counts
// in and out of range (and any int32), text check words right and wrong. A
// call's limit of a result is the server's, or one near the capacity the
// call needs; the header before a result's data has any size up to 15
// bytes; and now and then an allocation of the kept keys or of the results
// fails.
//
// Checked, row by row: every answer is the C library's single calls' for
// that row's arguments, the same bytes, or the same error (SQLSTATE and
// message, word for word) in the order the functions document (the word,
// the keys, the limit, memory, the value); an allocation that fails is
// 53200 "out of memory" and leaves the next rows right. The kept keys
// follow their policy: a slot holds a copy of its last key, made ready once
// a second row in a row brings the same bytes, and keeps that copy and key
// for as long as the rows bring them. Every block the code gives
// back was its own, is wiped (zero) before it goes, and none is left but
// the result and the slots' copies, which forgetting the keys gives back;
// nothing is written into a result's header. Besides, at any length and
// digit count, the capacity against the server's own limit, and the
// SQLSTATE and message of every library status.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "corvell_c.h"
#include "corvell_pg_args.h"
#include "fuzz_support.h"

namespace {

using Text = std::string;

// The server's numbers: MaxAllocSize - VARHDRSZ, the longest value's data.
constexpr std::size_t kServerHeader = 4;
constexpr std::size_t kServerLimit = 0x3fffffff - kServerHeader;

// The extension's SQLSTATEs and messages, word for word.
const char kBadValue[] = "22023";
const char kTooLarge[] = "54000";
const char kOutOfMemory[] = "53200";
const char kTooLargeMessage[] = "Error: the result would pass the 1 GB limit of a value";
const char kCheckMessage[] = "the text check must be 'bytes', 'utf-8' or 'none'";
const char kEncodingMessage[] = "the encoding must be 'bytes' or 'utf-8'";
const char kNotTextMessage[] = "Error: the decrypted value is not text";
const char kOutOfMemoryMessage[] = "out of memory";

Text Hex(const Text& t) {
  static const char digits[] = "0123456789abcdef";
  Text h;
  for (unsigned char c : t) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// ------------------------------------------------------------ the memory
// Every block is an exactly sized heap block filled with zeros, so that
// AddressSanitizer sees a step past it and a given-back block shows what
// was left in it. Allocation number `fail_at` of a call (1 for its first)
// and every later one fail; 0 fails none.
struct Memory {
  explicit Memory(const char* what) : name(what) {}
  const char* name;
  std::map<void*, std::size_t> live;
  int count = 0;
  int fail_at = 0;
  // The part of every block that must be zero when the code gives it back:
  // from `wiped_from` (the results' header is the glue's).
  std::size_t wiped_from = 0;
};

void* Allocate(void* context, std::size_t size) {
  auto& m = *static_cast<Memory*>(context);
  ++m.count;
  if (m.fail_at != 0 && m.count >= m.fail_at) return nullptr;
  void* block = std::malloc(size);
  FUZZ_CHECK(block != nullptr);
  std::memset(block, 0, size);
  m.live.emplace(block, size);
  return block;
}

void Release(void* context, void* block) {
  auto& m = *static_cast<Memory*>(context);
  const auto it = m.live.find(block);
  if (it == m.live.end()) {
    std::fprintf(stderr, "%s: a block given back that is not one of its own\n", m.name);
    FUZZ_CHECK(false);
  }
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = m.wiped_from; i < it->second; ++i) {
    if (bytes[i] != 0) {
      std::fprintf(stderr, "%s: a block of %zu bytes given back with byte %zu not wiped\n",
                   m.name, it->second, i);
      FUZZ_CHECK(false);
    }
  }
  m.live.erase(it);
  std::free(block);
}

// The target's own release of a result it was given.
void Drop(Memory& m, void* block) {
  FUZZ_CHECK(m.live.erase(block) == 1);
  std::free(block);
}

// ------------------------------------------------------------- the model
enum Function {
  kEncrypt, kEncryptHex, kDecrypt, kDecryptHex, kHash, kDecryptError, kDecryptHexError,
  kRekeyHex, kKeyCheckValue, kIsText, kFunctions
};
const char* const kNames[kFunctions] = {
    "encrypt", "encrypt_hex", "decrypt", "decrypt_hex", "hash", "decrypt_error",
    "decrypt_hex_error", "rekey_hex", "key_check_value", "is_text"};

corvell_operation OperationOf(Function f) {
  switch (f) {
    case kEncrypt: return CORVELL_OP_ENCRYPT;
    case kEncryptHex: return CORVELL_OP_ENCRYPT_HEX;
    case kDecrypt: case kDecryptError: return CORVELL_OP_DECRYPT;
    case kHash: return CORVELL_OP_HASH;
    default: return CORVELL_OP_DECRYPT_HEX;
  }
}

// What a call answers: an error, or a value (the result's bytes; the
// rejects' message, `null` for none; "0" or "1" for is_text).
struct Answer {
  Text sqlstate;  // empty: no error
  Text message;
  Text value;
  bool null = false;
  bool operator==(const Answer& o) const {
    return sqlstate == o.sqlstate && message == o.message && value == o.value &&
           null == o.null;
  }
};

Answer Error(const char* sqlstate, const Text& message) {
  Answer a;
  a.sqlstate = sqlstate;
  a.message = message;
  return a;
}

Answer Value(Text value) {
  Answer a;
  a.value = std::move(value);
  return a;
}

Answer Refusal(corvell_status status) {
  if (status == CORVELL_OUT_OF_MEMORY) return Error(kOutOfMemory, kOutOfMemoryMessage);
  return Error(kBadValue, corvell_message(status));
}

std::size_t CapacityOf(corvell_operation op, std::size_t length, std::int32_t digits) {
  switch (op) {
    case CORVELL_OP_ENCRYPT: return corvell_encrypt_size(length);
    case CORVELL_OP_ENCRYPT_HEX: return corvell_encrypt_hex_size(length);
    case CORVELL_OP_DECRYPT: return corvell_decrypt_size(length);
    case CORVELL_OP_DECRYPT_HEX: return corvell_decrypt_hex_size(length);
    case CORVELL_OP_HASH: return corvell_hash_size(digits);
  }
  return SIZE_MAX;
}

// One single call of the C library.
corvell_status Single(corvell_operation op, const Text& in, const Text& key, bool strict,
                      std::int32_t digits, Text& out) {
  const std::size_t capacity = CapacityOf(op, in.size(), digits);
  std::vector<char> buffer(capacity + 1);
  std::size_t length = 0;
  corvell_status status = CORVELL_OK;
  switch (op) {
    case CORVELL_OP_ENCRYPT:
      status = corvell_encrypt(in.data(), in.size(), key.data(), key.size(), buffer.data(),
                               capacity, &length);
      break;
    case CORVELL_OP_ENCRYPT_HEX:
      status = corvell_encrypt_hex(in.data(), in.size(), key.data(), key.size(), buffer.data(),
                                   capacity, &length);
      break;
    case CORVELL_OP_DECRYPT:
      status = corvell_decrypt(in.data(), in.size(), key.data(), key.size(), strict,
                               buffer.data(), capacity, &length);
      break;
    case CORVELL_OP_DECRYPT_HEX:
      status = corvell_decrypt_hex(in.data(), in.size(), key.data(), key.size(), strict,
                                   buffer.data(), capacity, &length);
      break;
    case CORVELL_OP_HASH:
      status = corvell_hash(in.data(), in.size(), digits, buffer.data(), capacity, &length);
      break;
  }
  out.assign(buffer.data(), status == CORVELL_OK ? length : 0);
  return status;
}

// The check a word names, as the extension documents its words: -1 for
// 'none', or false.
bool CheckOf(const Text& word, int& check) {
  if (word == "bytes") return check = CORVELL_TEXT_BYTES, true;
  if (word == "utf-8" || word == "utf8") return check = CORVELL_TEXT_UTF8, true;
  if (word == "none") return check = -1, true;
  return false;
}

bool Passes(const Text& plain, int check) {
  return check < 0 || corvell_is_text(plain.data(), plain.size(),
                                      static_cast<corvell_text_encoding>(check), nullptr) != 0;
}

// The policy of one slot of a call site's kept keys.
struct Slot {
  bool held = false;
  Text bytes;
  bool ready = false;
  // Whether the last call replaced the copy or made the key ready: if not,
  // the slot must hold the very same copy and key object as before it.
  bool changed = false;
};

struct Site {
  Function function;
  corvell_pg_key_cache cache{};
  Slot model[CORVELL_PG_KEY_SLOTS];
  corvell_pg_cached_key before[CORVELL_PG_KEY_SLOTS]{};  // the slots after the last call
};

// One row's arguments.
struct Row {
  Text value, key, new_key, word;
  bool strict = false;
  std::int32_t digits = 0;
  std::size_t header = 0, limit = kServerLimit;
  int kept_fail_at = 0, results_fail_at = 0;
};

// The model's count of allocations, as Memory counts them.
struct Counter {
  int fail_at, count = 0;
  bool Fails() { return fail_at != 0 && ++count >= fail_at; }
  bool Next() { return !Fails(); }
};

// The key step for slot `i`: false when its copy could not be allocated.
bool KeyStep(Slot& slot, const Text& key, Counter& kept) {
  if (slot.held && slot.bytes == key) {
    slot.changed = !slot.ready;
    slot.ready = true;
    return true;
  }
  slot = Slot();
  slot.changed = true;
  if (!kept.Next()) return false;
  slot.held = true;
  slot.bytes = key;
  return true;
}

// A result of `op` as the extension makes it: the limit, then memory, then
// the value.
bool Apply(corvell_operation op, const Text& in, const Text& key, bool strict,
           std::int32_t digits, const Row& row, Counter& results, Text& out, Answer& error) {
  const std::size_t capacity = CapacityOf(op, in.size(), digits);
  if (capacity == SIZE_MAX || capacity > row.limit) {
    error = Error(kTooLarge, kTooLargeMessage);
    return false;
  }
  if (!results.Next()) {
    error = Error(kOutOfMemory, kOutOfMemoryMessage);
    return false;
  }
  const corvell_status status = Single(op, in, key, strict, digits, out);
  if (status != CORVELL_OK) {
    error = Refusal(status);
    return false;
  }
  return true;
}

Answer Model(Site& site, const Row& row) {
  Counter kept{row.kept_fail_at};
  Counter results{row.results_fail_at};
  const Answer oom = Error(kOutOfMemory, kOutOfMemoryMessage);
  Answer error;
  for (Slot& slot : site.model) slot.changed = false;
  Text out;
  int check = -1;
  switch (site.function) {
    case kEncrypt: case kEncryptHex: case kDecrypt: case kDecryptHex: case kHash: {
      const corvell_operation op = OperationOf(site.function);
      if (op != CORVELL_OP_HASH && !KeyStep(site.model[0], row.key, kept)) return oom;
      const bool decrypts = op == CORVELL_OP_DECRYPT || op == CORVELL_OP_DECRYPT_HEX;
      if (!Apply(op, row.value, row.key, decrypts && row.strict,
                 op == CORVELL_OP_HASH ? row.digits : 0, row, results, out, error)) {
        return error;
      }
      return Value(out);
    }
    case kDecryptError: case kDecryptHexError: {
      if (!CheckOf(row.word, check)) return Error(kBadValue, kCheckMessage);
      if (!KeyStep(site.model[0], row.key, kept)) return oom;
      Answer a;
      if (!Apply(OperationOf(site.function), row.value, row.key, row.strict, 0, row, results,
                 out, error)) {
        if (error.sqlstate != kBadValue) return error;
        a.value = error.message;
      } else if (!Passes(out, check)) {
        a.value = kNotTextMessage;
      } else {
        a.null = true;
      }
      return a;
    }
    case kRekeyHex: {
      if (!CheckOf(row.word, check)) return Error(kBadValue, kCheckMessage);
      if (!KeyStep(site.model[0], row.key, kept)) return oom;
      if (!KeyStep(site.model[1], row.new_key, kept)) return oom;
      Text plain;
      if (!Apply(CORVELL_OP_DECRYPT_HEX, row.value, row.key, row.strict, 0, row, results,
                 plain, error)) {
        return error;
      }
      if (!Passes(plain, check)) return Error(kBadValue, kNotTextMessage);
      if (!Apply(CORVELL_OP_ENCRYPT_HEX, plain, row.new_key, false, 0, row, results, out,
                 error)) {
        return error;
      }
      return Value(out);
    }
    case kKeyCheckValue: {
      char kcv[CORVELL_KEY_CHECK_LENGTH];
      std::size_t length = 0;
      const corvell_status status = corvell_key_check_value(row.key.data(), row.key.size(), kcv,
                                                            sizeof kcv, &length);
      if (status != CORVELL_OK) return Refusal(status);
      return Value(Text(kcv, length));
    }
    default: {  // kIsText
      if (!CheckOf(row.word, check)) return Error(kBadValue, kCheckMessage);
      if (check < 0) return Error(kBadValue, kEncodingMessage);
      return Value(Passes(row.value, check) ? "1" : "0");
    }
  }
}

// ------------------------------------------------------ the code under test
// An exactly sized heap copy of an argument. An empty one is a pointer to
// nothing as the server passes it, or, for some inputs, null (which the
// contract allows as well).
struct Arg {
  std::vector<char> bytes;
  bool null;
  Arg(const Text& t, bool null_if_empty) : bytes(t.begin(), t.end()), null(null_if_empty) {}
  const char* data() const {
    static const char kNothing = 0;
    if (!bytes.empty()) return bytes.data();
    return null ? nullptr : &kNothing;
  }
  std::size_t size() const { return bytes.size(); }
};

struct Memories {
  Memory kept{"the kept keys' memory"};
  Memory results{"the results' memory"};
};

Answer Run(Site& site, const Row& row, Memories& m, bool null_if_empty) {
  m.kept.count = 0;
  m.kept.fail_at = row.kept_fail_at;
  m.results.count = 0;
  m.results.fail_at = row.results_fail_at;
  m.results.wiped_from = row.header;
  const corvell_pg_call call = {
      site.function == kHash ? nullptr : &site.cache, {Allocate, Release, &m.kept},
      {Allocate, Release, &m.results}, row.header, row.limit};
  const Arg value(row.value, null_if_empty), key(row.key, null_if_empty),
      new_key(row.new_key, null_if_empty), word(row.word, null_if_empty);
  corvell_pg_result result{};
  corvell_pg_error error{};
  Answer a;
  bool gives_result = false;
  switch (site.function) {
    case kEncrypt: case kEncryptHex: case kDecrypt: case kDecryptHex: case kHash:
      error = corvell_pg_args_convert(&call, OperationOf(site.function), value.data(),
                                      value.size(), key.data(), key.size(), row.strict,
                                      row.digits, &result);
      gives_result = true;
      break;
    case kDecryptError: case kDecryptHexError: {
      const char* message = "(not written)";
      error = corvell_pg_args_decrypt_error(&call, site.function == kDecryptHexError,
                                            value.data(), value.size(), key.data(), key.size(),
                                            row.strict, word.data(), word.size(), &message);
      if (error.message == nullptr) {
        FUZZ_CHECK(message == nullptr || std::strcmp(message, "(not written)") != 0);
        if (message == nullptr) a.null = true;
        else a.value = message;
      }
      break;
    }
    case kRekeyHex:
      error = corvell_pg_args_rekey_hex(&call, value.data(), value.size(), key.data(),
                                        key.size(), new_key.data(), new_key.size(), row.strict,
                                        word.data(), word.size(), &result);
      gives_result = true;
      break;
    case kKeyCheckValue: {
      char kcv[CORVELL_KEY_CHECK_LENGTH + 1];
      kcv[CORVELL_KEY_CHECK_LENGTH] = '#';
      std::size_t length = 0;
      error = corvell_pg_args_key_check_value(key.data(), key.size(), kcv, &length);
      FUZZ_CHECK(kcv[CORVELL_KEY_CHECK_LENGTH] == '#' && length <= CORVELL_KEY_CHECK_LENGTH);
      if (error.message == nullptr) a.value.assign(kcv, length);
      break;
    }
    default: {
      int is_text = 7;
      error = corvell_pg_args_is_text(value.data(), value.size(), word.data(), word.size(),
                                      &is_text);
      FUZZ_CHECK(is_text == 0 || is_text == 1);
      if (error.message == nullptr) a.value = is_text ? "1" : "0";
      break;
    }
  }
  FUZZ_CHECK((error.sqlstate == nullptr) == (error.message == nullptr));
  if (error.message != nullptr) {
    FUZZ_CHECK(std::strlen(error.sqlstate) == 5);
    a.sqlstate = error.sqlstate;
    a.message = error.message;
  }
  // Nothing left in the results' memory but the result.
  if (gives_result && error.message == nullptr) {
    FUZZ_CHECK(result.block != nullptr && m.results.live.count(result.block) == 1);
    FUZZ_CHECK(result.data == static_cast<char*>(result.block) + row.header);
    const std::size_t size = m.results.live[result.block];
    FUZZ_CHECK(row.header + result.length <= size);
    for (std::size_t i = 0; i < row.header; ++i) {
      FUZZ_CHECK(static_cast<const char*>(result.block)[i] == 0);
    }
    a.value.assign(result.data, result.length);
    Drop(m.results, result.block);
  } else if (gives_result) {
    FUZZ_CHECK(result.block == nullptr);
  }
  FUZZ_CHECK(m.results.live.empty());
  return a;
}

void Report(const Site& site, const Row& row, const Answer& got, const Answer& want) {
  const auto show = [](const char* what, const Answer& a) {
    std::fprintf(stderr, "  %s: sqlstate '%s' message '%s' value %s%s\n", what,
                 a.sqlstate.c_str(), a.message.c_str(), Hex(a.value).c_str(),
                 a.null ? " (null)" : "");
  };
  std::fprintf(stderr,
               "corvell_pg_args %s: value %s key %s new key %s word '%s' strict %d digits %d "
               "header %zu limit %zu kept fails at %d results at %d\n",
               kNames[site.function], Hex(row.value).c_str(), Hex(row.key).c_str(),
               Hex(row.new_key).c_str(), row.word.c_str(), row.strict, row.digits, row.header,
               row.limit, row.kept_fail_at, row.results_fail_at);
  show("got", got);
  show("want", want);
}

// The slots hold what the policy says: the last key's bytes, ready once a
// second row in a row brought them, and the same copy and key object as
// long as the rows bring the same key (a key made ready again on every row
// would give the right answers at the cost the cache is there to save).
void CheckSlots(Site& site) {
  for (int i = 0; i < CORVELL_PG_KEY_SLOTS; ++i) {
    const corvell_pg_cached_key& got = site.cache.slots[i];
    const Slot& want = site.model[i];
    FUZZ_CHECK((got.bytes != nullptr) == want.held);
    FUZZ_CHECK((got.key != nullptr) == want.ready);
    if (want.held) {
      FUZZ_CHECK(Text(got.bytes, got.length) == want.bytes);
    } else {
      FUZZ_CHECK(got.length == 0);
    }
    if (!want.changed) {
      FUZZ_CHECK(got.bytes == site.before[i].bytes && got.key == site.before[i].key);
    }
    site.before[i] = got;
  }
}

// ------------------------------------------------------------ the inputs
struct Inputs {
  FuzzedDataProvider& in;
  Text keys[4];

  Text Bytes(std::size_t most) { return in.ConsumeRandomLengthString(most); }

  Text Key() { return keys[in.ConsumeIntegralInRange<int>(0, 3)]; }

  // A text to encrypt: any bytes, text, or text with a multi-byte letter.
  Text Plain() {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return Bytes(40);
      case 1: return "customer " + std::to_string(in.ConsumeIntegral<std::uint16_t>());
      case 2: return "Zo\xc3\xab " + Bytes(12);
      default: return Text(in.ConsumeIntegralInRange<std::size_t>(0, 40), 'a');
    }
  }

  // A cipher text made under one of the keys, raw or hex, then damaged or not.
  Text Cipher(bool hex) {
    const Text plain = Plain();
    Text cipher;
    Single(hex ? CORVELL_OP_ENCRYPT_HEX : CORVELL_OP_ENCRYPT, plain, Key(), false, 0, cipher);
    if (cipher.empty()) cipher = Bytes(24);  // the plain text ended in NUL
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {  // a byte changed
        if (!cipher.empty()) {
          cipher[in.ConsumeIntegralInRange<std::size_t>(0, cipher.size() - 1)] =
              static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
        }
        break;
      }
      case 1: cipher.resize(cipher.size() - std::min<std::size_t>(
                                cipher.size(), in.ConsumeIntegralInRange<std::size_t>(1, 9)));
        break;
      case 2: cipher += Bytes(9); break;
      case 3:
        for (char& c : cipher) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        break;
      case 4: {  // a character that is no hex digit
        static const char kNot[] = "Zg x-\0";
        if (!cipher.empty()) {
          cipher[in.ConsumeIntegralInRange<std::size_t>(0, cipher.size() - 1)] =
              kNot[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kNot - 1)];
        }
        break;
      }
      case 5: cipher = Bytes(48); break;
      default: break;  // whole
    }
    return cipher;
  }

  Text Word() {
    static const char* const kWords[] = {"bytes", "utf-8", "utf8", "none", "BYTES", "byte",
                                         "utf-8 ", "UTF8", "non", "", "latin-1", "bytes\0"};
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: return Bytes(8);
      case 1: return Text(kWords[11], 6);  // "bytes" and a NUL
      default: return kWords[in.ConsumeIntegralInRange<std::size_t>(0, 10)];
    }
  }

  std::int32_t Digits() {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeIntegral<std::int32_t>();
    return in.ConsumeIntegralInRange<std::int32_t>(-3, 33);
  }

  Row RowFor(Function f) {
    Row row;
    switch (f) {
      case kEncrypt: case kEncryptHex: case kHash: case kIsText: row.value = Plain(); break;
      case kDecrypt: case kDecryptError: row.value = Cipher(false); break;
      default: row.value = Cipher(true); break;
    }
    row.key = Key();
    row.new_key = Key();
    row.word = Word();
    row.strict = in.ConsumeBool();
    row.digits = Digits();
    return row;
  }

  // Memory that fails now and then, and a limit near what the call needs.
  void Conditions(Site& site, Row& row, std::size_t header) {
    row.header = header;
    const int fails = in.ConsumeIntegralInRange<int>(0, 15);
    if (fails == 1) row.kept_fail_at = in.ConsumeIntegralInRange<int>(1, 2);
    if (fails == 2) row.results_fail_at = in.ConsumeIntegralInRange<int>(1, 2);
    if (in.ConsumeIntegralInRange<int>(0, 3) != 0) return;
    // The capacities the call needs, worked out by the library's sizes.
    std::size_t need = 0;
    const corvell_operation op = OperationOf(site.function);
    if (site.function == kRekeyHex && in.ConsumeBool()) {
      Text plain;
      Single(CORVELL_OP_DECRYPT_HEX, row.value, row.key, row.strict, 0, plain);
      need = corvell_encrypt_hex_size(plain.size());
    } else {
      need = CapacityOf(op, row.value.size(), op == CORVELL_OP_HASH ? row.digits : 0);
    }
    const int delta = in.ConsumeIntegralInRange<int>(-3, 3);
    if (need > kServerLimit) return;
    row.limit = delta < 0 && need < static_cast<std::size_t>(-delta) ? 0 : need + delta;
  }
};

// Capacities at any length against the server's own limit.
void CheckCapacity(FuzzedDataProvider& in) {
  static const corvell_operation kOps[] = {CORVELL_OP_ENCRYPT, CORVELL_OP_ENCRYPT_HEX,
                                           CORVELL_OP_DECRYPT, CORVELL_OP_DECRYPT_HEX,
                                           CORVELL_OP_HASH};
  const corvell_operation op = kOps[in.ConsumeIntegralInRange<int>(0, 4)];
  std::size_t length = in.ConsumeIntegral<std::size_t>();
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: length %= 4096; break;
    // Around the longest texts whose results fit (the regression test's
    // 536870904 for encrypt_hex).
    case 1: length = 536870904 + length % 32 - 16; break;
    case 2: length = kServerLimit + length % 32 - 16; break;
    default: break;
  }
  const std::int32_t digits = in.ConsumeIntegral<std::int32_t>();
  const std::size_t want = CapacityOf(op, length, digits);
  std::size_t got = 0;
  const corvell_pg_error error =
      corvell_pg_args_capacity(op, length, digits, kServerLimit, &got);
  FUZZ_CHECK(got == want);
  if (want == SIZE_MAX || want > kServerLimit) {
    FUZZ_CHECK(error.message != nullptr && std::strcmp(error.sqlstate, kTooLarge) == 0 &&
               std::strcmp(error.message, kTooLargeMessage) == 0);
  } else {
    FUZZ_CHECK(error.message == nullptr && error.sqlstate == nullptr);
  }
}

// Every library status's SQLSTATE and message.
void CheckRefusals() {
  for (int s = CORVELL_OK; s <= CORVELL_OUT_OF_MEMORY; ++s) {
    const auto status = static_cast<corvell_status>(s);
    const corvell_pg_error got = corvell_pg_args_refusal(status);
    if (status == CORVELL_OK) {
      FUZZ_CHECK(got.message == nullptr && got.sqlstate == nullptr);
      continue;
    }
    const Answer want = Refusal(status);
    FUZZ_CHECK(got.message != nullptr && got.sqlstate != nullptr);
    FUZZ_CHECK(want.sqlstate == got.sqlstate && want.message == got.message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  CheckRefusals();
  Inputs inputs{in, {}};
  for (Text& key : inputs.keys) key = inputs.Bytes(12);
  // Now and then two keys alike but for the bytes past the eighth, which
  // give the same answers but are other keys to keep.
  if (in.ConsumeBool()) inputs.keys[1] = inputs.keys[0] + "+";
  const std::size_t header = in.ConsumeBool() ? kServerHeader
                                              : in.ConsumeIntegralInRange<std::size_t>(0, 15);
  const bool null_if_empty = in.ConsumeBool();
  std::vector<Site> sites(in.ConsumeIntegralInRange<std::size_t>(1, 3));
  for (Site& site : sites) {
    site.function = static_cast<Function>(in.ConsumeIntegralInRange<int>(0, kFunctions - 1));
  }
  Memories memories;
  for (int rows = 0; rows < 24 && in.remaining_bytes() != 0; ++rows) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
      CheckCapacity(in);
      continue;
    }
    Site& site = sites[in.ConsumeIntegralInRange<std::size_t>(0, sites.size() - 1)];
    Row row = inputs.RowFor(site.function);
    inputs.Conditions(site, row, header);
    const Answer want = Model(site, row);
    const Answer got = Run(site, row, memories, null_if_empty);
    if (!(got == want)) {
      Report(site, row, got, want);
      FUZZ_CHECK(got == want);
    }
    CheckSlots(site);
    std::size_t held = 0;
    for (const Site& s : sites) {
      for (const Slot& slot : s.model) held += slot.held ? 1 : 0;
    }
    FUZZ_CHECK(memories.kept.live.size() == held);
  }
  // The end of the statement: every slot's key destroyed and its copy wiped
  // and given back.
  for (Site& site : sites) {
    corvell_pg_memory kept = {Allocate, Release, &memories.kept};
    corvell_pg_args_forget_keys(&site.cache, &kept);
    for (Slot& slot : site.model) slot = Slot();
    for (Slot& slot : site.model) slot.changed = true;
    CheckSlots(site);
  }
  FUZZ_CHECK(memories.kept.live.empty());
  return 0;
}
