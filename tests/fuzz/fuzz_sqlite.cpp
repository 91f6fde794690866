// The SQLite extension, built from its source into this target and
// registered on an in-memory database: random calls of its functions, each
// argument of every SQLite type (TEXT, BLOB, INTEGER, REAL, NULL) and bound
// as a parameter, read from a column row by row, or switching between two
// parameters from row to row; keys drawn from a few, so that they repeat
// and alternate; cipher texts made under those keys, whole or damaged, so
// that some read and some do not; option words, digit counts and strict
// flags right and wrong; now and then a short length limit. A statement
// holds one or two calls, each with arguments of its own, and runs again
// with other keys bound after its first run.
//
// Checked: every answer against the C library's single calls, row by row,
// for the arguments that row gives: the same type and bytes, NULL for a NULL
// argument, or the same refusal message (the library's, or the extension's
// own for an argument of a wrong type), so that the key the extension keeps
// from row to row gives each key its own answers.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "corvell_c.h"
#include "fuzz_support.h"

extern "C" int sqlite3_corvell_init(sqlite3* db, char** error, const sqlite3_api_routines* api);

namespace {

using Text = std::string;

// What each argument is for.
enum class Role { Value, Cipher, HexCipher, Key, Strict, Digits, Check };

struct Function {
  const char* name;
  int least, most;
  Role roles[5];
};

// The functions as the extension's users call them.
const Function kFunctions[] = {
    {"corvell_encrypt", 2, 2, {Role::Value, Role::Key}},
    {"corvell_encrypt_hex", 2, 2, {Role::Value, Role::Key}},
    {"corvell_decrypt", 2, 3, {Role::Cipher, Role::Key, Role::Strict}},
    {"corvell_decrypt_hex", 2, 3, {Role::HexCipher, Role::Key, Role::Strict}},
    {"corvell_hash", 1, 2, {Role::Value, Role::Digits}},
    {"corvell_decrypt_error", 2, 4, {Role::Cipher, Role::Key, Role::Strict, Role::Check}},
    {"corvell_decrypt_hex_error", 2, 4,
     {Role::HexCipher, Role::Key, Role::Strict, Role::Check}},
    {"corvell_key_check_value", 1, 1, {Role::Key}},
    {"corvell_is_text", 1, 2, {Role::Value, Role::Check}},
    {"corvell_rekey_hex", 3, 5,
     {Role::HexCipher, Role::Key, Role::Key, Role::Strict, Role::Check}},
};
enum Index { kEncrypt, kEncryptHex, kDecrypt, kDecryptHex, kHash, kDecryptError,
             kDecryptHexError, kKeyCheckValue, kIsText, kRekeyHex };

// An SQL value, and what a function returns.
struct Value {
  int type = SQLITE_NULL;  // SQLITE_INTEGER, _FLOAT, _TEXT, _BLOB or _NULL
  Text bytes;              // TEXT and BLOB
  sqlite3_int64 integer = 0;
  double real = 0;
  bool operator==(const Value& o) const {
    return type == o.type && bytes == o.bytes && integer == o.integer &&
           (type != SQLITE_FLOAT || real == o.real);
  }
};

Value OfType(int type, Text bytes) {
  Value v;
  v.type = type;
  v.bytes = std::move(bytes);
  return v;
}

// What a row of a call gives: a value, or a refusal with its message.
struct Answer {
  bool refused = false;
  Text message;
  Value value;
  // The C library's capacity for the call: a length limit below it may
  // refuse the call as too big before it runs.
  std::size_t capacity = 0;
};

Answer Refusal(Text message) {
  Answer a;
  a.refused = true;
  a.message = std::move(message);
  return a;
}

Answer Give(Value value, std::size_t capacity) {
  Answer a;
  a.value = std::move(value);
  a.capacity = capacity;
  return a;
}

const char* TypeName(int type) { return type == SQLITE_INTEGER ? "INTEGER" : "REAL"; }

// ---------------------------------------------------------------- the model
// The argument rules the extension's documentation gives, each answer from
// the C library's single calls.

bool BytesOf(const Function& f, const Value& v, const char* what, Text& out, Text& message) {
  if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
    out = v.bytes;
    return true;
  }
  message = Text(f.name) + ": the " + what + " must be TEXT or BLOB, not " + TypeName(v.type);
  return false;
}

bool IntegerOf(const Function& f, const Value& v, const char* what, std::int32_t& out,
               Text& message) {
  if (v.type != SQLITE_INTEGER) {
    message = Text(f.name) + ": the " + what + " must be an INTEGER";
    return false;
  }
  out = static_cast<std::int32_t>(
      std::clamp<sqlite3_int64>(v.integer, INT32_MIN, INT32_MAX));
  return true;
}

// Only TEXT names a text check, its bytes exactly as written (a NUL in
// them is a misspelling); a BLOB word is refused like a misspelling.
bool CheckOf(const Function& f, const Value& v, bool allowNone, int& out, Text& message) {
  if (v.type == SQLITE_TEXT) {
    const Text& word = v.bytes;
    if (word == "bytes") return out = CORVELL_TEXT_BYTES, true;
    if (word == "utf-8" || word == "utf8") return out = CORVELL_TEXT_UTF8, true;
    if (allowNone && word == "none") return out = -1, true;
  }
  message = Text(f.name) + ": the text check must be 'bytes', 'utf-8'" +
            (allowNone ? " or 'none'" : "");
  return false;
}

bool IsText(const Text& t, int check) {
  return corvell_is_text(t.data(), t.size(), static_cast<corvell_text_encoding>(check),
                         nullptr) != 0;
}

// One single call of the C library; false with the status's message.
enum class Call { Encrypt, EncryptHex, Decrypt, DecryptHex, Hash };

bool Single(Call call, const Text& in, const Text& key, bool strict, std::int32_t digits,
            Text& out, std::size_t& capacity, Text& message) {
  switch (call) {
    case Call::Encrypt: capacity = corvell_encrypt_size(in.size()); break;
    case Call::EncryptHex: capacity = corvell_encrypt_hex_size(in.size()); break;
    case Call::Decrypt: capacity = corvell_decrypt_size(in.size()); break;
    case Call::DecryptHex: capacity = corvell_decrypt_hex_size(in.size()); break;
    case Call::Hash: capacity = corvell_hash_size(digits); break;
  }
  std::vector<char> buffer(capacity + 1);
  std::size_t length = 0;
  corvell_status status = CORVELL_OK;
  switch (call) {
    case Call::Encrypt:
      status = corvell_encrypt(in.data(), in.size(), key.data(), key.size(), buffer.data(),
                               capacity, &length);
      break;
    case Call::EncryptHex:
      status = corvell_encrypt_hex(in.data(), in.size(), key.data(), key.size(), buffer.data(),
                                   capacity, &length);
      break;
    case Call::Decrypt:
      status = corvell_decrypt(in.data(), in.size(), key.data(), key.size(), strict,
                               buffer.data(), capacity, &length);
      break;
    case Call::DecryptHex:
      status = corvell_decrypt_hex(in.data(), in.size(), key.data(), key.size(), strict,
                                   buffer.data(), capacity, &length);
      break;
    case Call::Hash:
      status = corvell_hash(in.data(), in.size(), digits, buffer.data(), capacity, &length);
      break;
  }
  if (status != CORVELL_OK) {
    message = corvell_message(status);
    return false;
  }
  out.assign(buffer.data(), length);
  return true;
}

Answer Model(const Function& f, const std::vector<Value>& args) {
  for (const Value& v : args) {
    if (v.type == SQLITE_NULL) return Give(Value(), 0);
  }
  const int argc = static_cast<int>(args.size());
  const auto index = static_cast<Index>(&f - kFunctions);
  Text value, key, message, out;
  std::int32_t strict = 1, digits = 30;
  int check = CORVELL_TEXT_BYTES;
  std::size_t capacity = 0;

  if (index == kRekeyHex) {
    Text newKey;
    if (!BytesOf(f, args[0], "value", value, message) ||
        !BytesOf(f, args[1], "old key", key, message) ||
        !BytesOf(f, args[2], "new key", newKey, message) ||
        (argc > 3 && !IntegerOf(f, args[3], "strict flag", strict, message)) ||
        (argc > 4 && !CheckOf(f, args[4], true, check, message))) {
      return Refusal(message);
    }
    Text plain;
    std::size_t plainCapacity = 0;
    if (!Single(Call::DecryptHex, value, key, strict != 0, 0, plain, plainCapacity, message)) {
      Answer a = Refusal(message);
      a.capacity = plainCapacity;
      return a;
    }
    Answer a;
    if (check >= 0 && !IsText(plain, check)) {
      a = Refusal(CORVELL_MESSAGE_NOT_TEXT);
    } else if (!Single(Call::EncryptHex, plain, newKey, false, 0, out, capacity, message)) {
      a = Refusal(message);
    } else {
      a = Give(OfType(SQLITE_TEXT, out), 0);
    }
    a.capacity = std::max(plainCapacity, capacity);
    return a;
  }

  const bool isKey = index == kKeyCheckValue;
  if (!BytesOf(f, args[0], isKey ? "key" : "value", value, message)) return Refusal(message);
  if (isKey) {
    char kcv[CORVELL_KEY_CHECK_LENGTH];
    std::size_t n = 0;
    const corvell_status status =
        corvell_key_check_value(value.data(), value.size(), kcv, sizeof kcv, &n);
    if (status != CORVELL_OK) return Refusal(corvell_message(status));
    return Give(OfType(SQLITE_TEXT, Text(kcv, n)), 0);
  }
  if (index == kIsText) {
    if (argc > 1 && !CheckOf(f, args[1], false, check, message)) return Refusal(message);
    Value v;
    v.type = SQLITE_INTEGER;
    v.integer = IsText(value, check) ? 1 : 0;
    return Give(v, 0);
  }
  if (index == kHash) {
    if (argc > 1 && !IntegerOf(f, args[1], "digit count", digits, message)) {
      return Refusal(message);
    }
  } else if (!BytesOf(f, args[1], "key", key, message)) {
    return Refusal(message);
  }
  if (argc > 2 && !IntegerOf(f, args[2], "strict flag", strict, message)) return Refusal(message);
  if (argc > 3 && !CheckOf(f, args[3], true, check, message)) return Refusal(message);

  const bool error = index == kDecryptError || index == kDecryptHexError;
  const Call call = index == kEncrypt                                 ? Call::Encrypt
                    : index == kEncryptHex                            ? Call::EncryptHex
                    : index == kDecrypt || index == kDecryptError     ? Call::Decrypt
                    : index == kDecryptHex || index == kDecryptHexError ? Call::DecryptHex
                                                                      : Call::Hash;
  const bool ok = Single(call, value, key, strict != 0, digits, out, capacity, message);
  if (error) {
    // The message the value would be refused with, or NULL when it reads.
    if (ok && check >= 0 && !IsText(out, check)) message = CORVELL_MESSAGE_NOT_TEXT;
    Answer a = Give(ok && message.empty() ? Value() : OfType(SQLITE_TEXT, message), capacity);
    return a;
  }
  if (!ok) {
    Answer a = Refusal(message);
    a.capacity = capacity;
    return a;
  }
  const bool text = call == Call::EncryptHex || call == Call::Hash;
  return Give(OfType(text ? SQLITE_TEXT : SQLITE_BLOB, out), capacity);
}

// ------------------------------------------------------------ the database

constexpr int kSites = 2;    // calls in one statement
constexpr int kArgs = 5;     // arguments of a call at most
constexpr int kRows = 6;     // rows of the table at most
constexpr int kKeys = 4;     // keys the values are drawn from

struct Database {
  sqlite3* db = nullptr;
  sqlite3_stmt* clear = nullptr;
  sqlite3_stmt* insert = nullptr;
  int defaultLimit = 0;
};

Database& Db() {
  static Database d = [] {
    Database n;
    FUZZ_CHECK(sqlite3_auto_extension(reinterpret_cast<void (*)()>(sqlite3_corvell_init)) ==
               SQLITE_OK);
    FUZZ_CHECK(sqlite3_open(":memory:", &n.db) == SQLITE_OK);
    Text columns;
    for (int c = 0; c < kSites * kArgs; ++c) columns += ", c" + std::to_string(c);
    FUZZ_CHECK(sqlite3_exec(n.db, ("CREATE TABLE r(i INTEGER PRIMARY KEY" + columns + ")").c_str(),
                            nullptr, nullptr, nullptr) == SQLITE_OK);
    Text marks;
    for (int c = 0; c < kSites * kArgs; ++c) marks += ", ?";
    FUZZ_CHECK(sqlite3_prepare_v2(n.db, "DELETE FROM r", -1, &n.clear, nullptr) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_prepare_v2(n.db, ("INSERT INTO r VALUES (?" + marks + ")").c_str(), -1,
                                  &n.insert, nullptr) == SQLITE_OK);
    n.defaultLimit = sqlite3_limit(n.db, SQLITE_LIMIT_LENGTH, -1);
    return n;
  }();
  return d;
}

void Bind(sqlite3_stmt* statement, int index, const Value& v) {
  int rc = SQLITE_OK;
  // A pointer that is never null, so that an empty TEXT or BLOB stays one.
  const char* bytes = v.bytes.empty() ? "" : v.bytes.data();
  const int n = static_cast<int>(v.bytes.size());
  switch (v.type) {
    case SQLITE_INTEGER: rc = sqlite3_bind_int64(statement, index, v.integer); break;
    case SQLITE_FLOAT: rc = sqlite3_bind_double(statement, index, v.real); break;
    case SQLITE_TEXT: rc = sqlite3_bind_text(statement, index, bytes, n, SQLITE_TRANSIENT); break;
    case SQLITE_BLOB: rc = sqlite3_bind_blob(statement, index, bytes, n, SQLITE_TRANSIENT); break;
    default: rc = sqlite3_bind_null(statement, index); break;
  }
  FUZZ_CHECK(rc == SQLITE_OK);
}

Value Column(sqlite3_stmt* statement, int column) {
  Value v;
  v.type = sqlite3_column_type(statement, column);
  switch (v.type) {
    case SQLITE_INTEGER: v.integer = sqlite3_column_int64(statement, column); break;
    case SQLITE_FLOAT: v.real = sqlite3_column_double(statement, column); break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      v.bytes.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      if (n != 0) v.bytes.assign(p, n);
      break;
    }
    default: break;
  }
  return v;
}

// ------------------------------------------------------------- the inputs

// Where an argument comes from: a parameter bound once, the table's column
// (a value a row), or one of two parameters by the row's parity.
enum class Source { Bound, Column, Switching };

struct Argument {
  Role role;
  Source source;
  Value values[kRows];  // Column: one a row; Bound: [0]; Switching: [1] odd rows, [0] even
  int parameter = 0;    // Bound, Switching: the first parameter's number
  int column = 0;       // Column
};

struct Site {
  const Function* function;
  int argc;
  Argument args[kArgs];
};

struct Maker {
  FuzzedDataProvider& in;
  Text keys[kKeys];

  Text SomeBytes(std::size_t most) { return in.ConsumeRandomLengthString(most); }

  Text Encrypted(const Text& plain, const Text& key, bool hex) {
    Text out;
    std::size_t capacity = 0;
    Text message;
    if (!Single(hex ? Call::EncryptHex : Call::Encrypt, plain, key, false, 0, out, capacity,
                message)) {
      return plain;
    }
    // Damage of the kinds a stored value meets, now and then.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:  // cut short
        if (!out.empty()) {
          out.resize(out.size() - in.ConsumeIntegralInRange<std::size_t>(
                                      1, std::min<std::size_t>(out.size(), 9)));
        }
        break;
      case 1: out += SomeBytes(3); break;  // bytes added
      case 2:  // a byte changed
        if (!out.empty()) {
          out[in.ConsumeIntegralInRange<std::size_t>(0, out.size() - 1)] ^=
              in.ConsumeIntegral<char>();
        }
        break;
      case 3:  // small letters
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        break;
      default: break;
    }
    return out;
  }

  Text BytesFor(Role role) {
    switch (role) {
      case Role::Key:
        return in.ConsumeBool() ? SomeBytes(10)
                                : keys[in.ConsumeIntegralInRange<int>(0, kKeys - 1)];
      case Role::Cipher:
      case Role::HexCipher: {
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) return SomeBytes(40);
        const Text plain = SomeBytes(30);
        return Encrypted(plain, keys[in.ConsumeIntegralInRange<int>(0, kKeys - 1)],
                         role == Role::HexCipher);
      }
      case Role::Check: {
        static const char* const kWords[] = {"bytes", "utf-8", "utf8", "none", "BYTES", "",
                                             "utf-8 ", "byte"};
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return SomeBytes(8);
        Text word = kWords[in.ConsumeIntegralInRange<int>(0, 7)];
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0) word += Text(1, '\0') + SomeBytes(3);
        return word;
      }
      default:
        return SomeBytes(48);
    }
  }

  sqlite3_int64 IntegerFor(Role role) {
    static const sqlite3_int64 kEdges[] = {0, 1, -1, 2, 29, 30, 31, INT32_MAX, INT32_MIN,
                                           sqlite3_int64{1} << 32, INT64_MAX, INT64_MIN};
    if (in.ConsumeBool()) return kEdges[in.ConsumeIntegralInRange<int>(0, 11)];
    return role == Role::Digits ? in.ConsumeIntegralInRange<sqlite3_int64>(-3, 33)
                                : in.ConsumeIntegral<sqlite3_int64>();
  }

  Value ValueFor(Role role) {
    const bool integerRole = role == Role::Strict || role == Role::Digits;
    Value v;
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0: v.type = SQLITE_NULL; return v;
      case 1: v.type = SQLITE_INTEGER; v.integer = IntegerFor(role); return v;
      case 2: {
        static const double kReals[] = {0.0, 1.0, -1.5, 30.0, 1e300};
        v.type = SQLITE_FLOAT;
        v.real = kReals[in.ConsumeIntegralInRange<int>(0, 4)];
        return v;
      }
      case 3:  // a type that is not the role's
        v.type = integerRole ? SQLITE_TEXT : role == Role::Check ? SQLITE_BLOB : SQLITE_INTEGER;
        if (v.type == SQLITE_INTEGER) v.integer = in.ConsumeIntegral<sqlite3_int64>();
        else v.bytes = integerRole ? "1" : "bytes";
        return v;
      default: break;
    }
    if (integerRole) {
      v.type = SQLITE_INTEGER;
      v.integer = IntegerFor(role);
    } else {
      v.type = role == Role::Check || in.ConsumeBool() ? SQLITE_TEXT : SQLITE_BLOB;
      v.bytes = BytesFor(role);
    }
    return v;
  }
};

// The argument's value on row `row` (from 1).
const Value& ValueOn(const Argument& a, int row) {
  switch (a.source) {
    case Source::Column: return a.values[row - 1];
    case Source::Switching: return a.values[row % 2];
    default: return a.values[0];
  }
}

// What a failed check shows: the statement, the row, and each call's
// arguments and expected answer.
void Describe(const Text& sql, int limit, int pass, int row, const Site* site, int sites,
              const Answer* want, const Text& what) {
  std::fprintf(stderr, "fuzz: %s\nfuzz: length limit %d, run %d, row %d: %s\n", sql.c_str(),
               limit, pass + 1, row, what.c_str());
  for (int s = 0; s < sites; ++s) {
    const Answer& a = want[s];
    std::fprintf(stderr, "fuzz: call %d, expected %s\n", s + 1,
                 a.refused ? ("a refusal: " + a.message).c_str()
                           : ("a value of type " + std::to_string(a.value.type) + ", " +
                              std::to_string(a.value.bytes.size()) + " bytes").c_str());
    for (int j = 0; j < site[s].argc; ++j) {
      const Value& v = ValueOn(site[s].args[j], row);
      std::fprintf(stderr, "fuzz:   argument %d: type %d, %zu bytes, integer %lld\n", j + 1,
                   v.type, v.bytes.size(), static_cast<long long>(v.integer));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Database& d = Db();
  FuzzedDataProvider in(data, size);
  Maker make{in, {}};
  std::size_t longest = 0;
  for (Text& key : make.keys) {
    key = make.SomeBytes(10);
    longest = std::max(longest, key.size());
  }
  const int rows = in.ConsumeIntegralInRange<int>(1, kRows);
  const int sites = in.ConsumeIntegralInRange<int>(1, kSites);
  const bool again = in.ConsumeBool();
  const bool limited = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  const int limitSlack = in.ConsumeIntegralInRange<int>(0, 64);

  Site site[kSites];
  int parameters = 0;
  Text sql = "SELECT ";
  for (int s = 0; s < sites; ++s) {
    Site& c = site[s];
    c.function = &kFunctions[in.ConsumeIntegralInRange<int>(0, std::size(kFunctions) - 1)];
    c.argc = in.ConsumeIntegralInRange<int>(c.function->least, c.function->most);
    sql += Text(s == 0 ? "" : ", ") + c.function->name + "(";
    for (int j = 0; j < c.argc; ++j) {
      Argument& a = c.args[j];
      a.role = c.function->roles[j];
      a.source = static_cast<Source>(in.ConsumeIntegralInRange<int>(0, 2));
      const int count = a.source == Source::Column ? rows : a.source == Source::Switching ? 2 : 1;
      for (int k = 0; k < count; ++k) {
        a.values[k] = make.ValueFor(a.role);
        longest = std::max(longest, a.values[k].bytes.size());
      }
      sql += j == 0 ? "" : ", ";
      if (a.source == Source::Column) {
        a.column = s * kArgs + j;
        sql += "c" + std::to_string(a.column);
      } else if (a.source == Source::Bound) {
        a.parameter = ++parameters;
        sql += "?" + std::to_string(a.parameter);
      } else {
        a.parameter = parameters + 1;
        parameters += 2;
        sql += "CASE i % 2 WHEN 1 THEN ?" + std::to_string(a.parameter) + " ELSE ?" +
               std::to_string(a.parameter + 1) + " END";
      }
    }
    sql += ")";
  }
  sql += " FROM r ORDER BY i";

  // The rows: each column argument's value a row.
  FUZZ_CHECK(sqlite3_step(d.clear) == SQLITE_DONE);
  sqlite3_reset(d.clear);
  for (int row = 1; row <= rows; ++row) {
    sqlite3_clear_bindings(d.insert);
    sqlite3_bind_int(d.insert, 1, row);
    for (int s = 0; s < sites; ++s) {
      for (int j = 0; j < site[s].argc; ++j) {
        const Argument& a = site[s].args[j];
        if (a.source == Source::Column) Bind(d.insert, 2 + a.column, a.values[row - 1]);
      }
    }
    FUZZ_CHECK(sqlite3_step(d.insert) == SQLITE_DONE);
    sqlite3_reset(d.insert);
  }

  sqlite3_stmt* statement = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(d.db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK);
  // A length limit no argument passes, now and then, so that some results
  // are too big.
  sqlite3_limit(d.db, SQLITE_LIMIT_LENGTH,
                limited ? static_cast<int>(longest) + limitSlack : d.defaultLimit);
  const int limit = sqlite3_limit(d.db, SQLITE_LIMIT_LENGTH, -1);  // SQLite's least is 1

  for (int pass = 0; pass < (again ? 2 : 1); ++pass) {
    if (pass == 1) {
      // The same statement again, with other keys bound.
      sqlite3_reset(statement);
      for (int s = 0; s < sites; ++s) {
        for (int j = 0; j < site[s].argc; ++j) {
          Argument& a = site[s].args[j];
          if (a.role != Role::Key || a.source == Source::Column) continue;
          for (int k = 0; k < (a.source == Source::Switching ? 2 : 1); ++k) {
            a.values[k] = OfType(in.ConsumeBool() ? SQLITE_TEXT : SQLITE_BLOB,
                                 make.keys[in.ConsumeIntegralInRange<int>(0, kKeys - 1)]);
          }
        }
      }
    }
    for (int s = 0; s < sites; ++s) {
      for (int j = 0; j < site[s].argc; ++j) {
        const Argument& a = site[s].args[j];
        if (a.source == Source::Bound) Bind(statement, a.parameter, a.values[0]);
        if (a.source == Source::Switching) {
          Bind(statement, a.parameter, a.values[1]);      // odd rows
          Bind(statement, a.parameter + 1, a.values[0]);  // even rows
        }
      }
    }
    bool stopped = false;
    for (int row = 1; row <= rows && !stopped; ++row) {
      // What each call gives.
      Answer want[kSites];
      for (int s = 0; s < sites; ++s) {
        std::vector<Value> args;
        for (int j = 0; j < site[s].argc; ++j) args.push_back(ValueOn(site[s].args[j], row));
        want[s] = Model(*site[s].function, args);
      }
      const auto length = static_cast<std::size_t>(limit);
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        for (int s = 0; s < sites; ++s) {
          const Value got = Column(statement, s);
          // A value no longer than the limit: one longer must be refused.
          const Answer& a = want[s];
          const bool right = !a.refused && a.value == got && a.value.bytes.size() <= length;
          if (!right) {
            Describe(sql, limit, pass, row, site, sites, want,
                     "call " + std::to_string(s + 1) + " gave a value of type " +
                         std::to_string(got.type) + ", " + std::to_string(got.bytes.size()) +
                         " bytes");
          }
          FUZZ_CHECK(right);
        }
        continue;
      }
      // A refusal: the message of one of the calls that refuse this row
      // (SQLite may call a function whose arguments are all constants
      // before the others), or too big: a result longer than the limit
      // must be, and one whose capacity in the C library is larger may be.
      FUZZ_CHECK(rc == SQLITE_ERROR || rc == SQLITE_TOOBIG);
      const Text message = sqlite3_errmsg(d.db);
      bool explained = false;
      for (int s = 0; s < sites; ++s) {
        const Answer& a = want[s];
        // A message as long as the limit or longer SQLite may not keep: it
        // gives an empty one, or its own for the status, instead.
        const bool cut = a.message.size() >= length;
        if (a.refused && (message == a.message ||
                          (cut && (message.empty() || message == sqlite3_errstr(rc))))) {
          explained = true;
        }
        const bool tooBig = a.value.bytes.size() > length || a.capacity > length;
        if (tooBig && rc == SQLITE_TOOBIG) explained = true;
      }
      if (!explained) {
        Describe(sql, limit, pass, row, site, sites, want,
                 "refused (" + std::to_string(rc) + ") with \"" + message + "\"");
      }
      FUZZ_CHECK(explained);
      stopped = true;
    }
    if (!stopped) FUZZ_CHECK(sqlite3_step(statement) == SQLITE_DONE);
  }
  sqlite3_finalize(statement);
  sqlite3_limit(d.db, SQLITE_LIMIT_LENGTH, d.defaultLimit);
  return 0;
}
