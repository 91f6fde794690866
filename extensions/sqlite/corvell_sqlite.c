/*
 * corvell_sqlite.c: the corvell functions as a SQLite loadable extension
 * over the C library (corvell_c.h), with the names and arguments of the
 * PostgreSQL extension. TEXT and BLOB arguments are taken as their bytes;
 * a NULL argument gives NULL; any other type is refused. Raw results are
 * BLOBs, hex cipher texts and digests TEXT. A refusal is an SQL error with
 * the library's message; a result longer than the connection's length
 * limit is SQLITE_TOOBIG.
 *
 * A key argument that is a constant of the statement (a literal or a bound
 * parameter) is made ready (corvell_key_create) once, on its second row, and
 * kept as the argument's auxiliary data, which SQLite holds from row to row
 * only for such arguments and hands back to forget_key when it lets go. A
 * key that changes from row to row goes to the single calls.
 *
 * A row allocates nothing for a short value: its result is made in this
 * frame and copied by SQLite into the result register it keeps from row to
 * row (SQLITE_TRANSIENT), and any plain text left here is wiped.
 */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <stdint.h>
#include <string.h>

#include "CApi/corvell_c_keyed.h"
#include "corvell_c.h"
#include "corvell_sql_args.h"

enum operation { ENCRYPT, ENCRYPT_HEX, DECRYPT, DECRYPT_HEX, HASH, DECRYPT_ERROR,
                 DECRYPT_HEX_ERROR, KEY_CHECK_VALUE, IS_TEXT, REKEY_HEX };

/* Each function's operation and name, the user data of its registration. */
static const struct function {
  const char *name;
  enum operation op;
  int least, most; /* argument counts */
} functions[] = {
    {"corvell_encrypt", ENCRYPT, 2, 2},
    {"corvell_encrypt_hex", ENCRYPT_HEX, 2, 2},
    {"corvell_decrypt", DECRYPT, 2, 3},
    {"corvell_decrypt_hex", DECRYPT_HEX, 2, 3},
    {"corvell_hash", HASH, 1, 2},
    {"corvell_decrypt_error", DECRYPT_ERROR, 2, 4},
    {"corvell_decrypt_hex_error", DECRYPT_HEX_ERROR, 2, 4},
    {"corvell_key_check_value", KEY_CHECK_VALUE, 1, 1},
    {"corvell_is_text", IS_TEXT, 1, 2},
    {"corvell_rekey_hex", REKEY_HEX, 3, 5},
};

/* The bytes of a TEXT or BLOB argument of SQLite type `type`; 0 after
 * reporting any other type. */
static int bytes_of(sqlite3_context *context, const struct function *f, sqlite3_value *value,
                    int type, const char *what, const void **data, size_t *length) {
  if (type == SQLITE_BLOB) {
    *data = sqlite3_value_blob(value);
  } else if (type == SQLITE_TEXT) {
    *data = sqlite3_value_text(value);
  } else {
    char *message = sqlite3_mprintf("%s: the %s must be TEXT or BLOB, not %s", f->name, what,
                                    type == SQLITE_INTEGER ? "INTEGER" : "REAL");
    sqlite3_result_error(context, message, -1);
    sqlite3_free(message);
    return 0;
  }
  *length = (size_t)sqlite3_value_bytes(value);
  return 1;
}

/* An INTEGER argument, limited to the range of int32_t; 0 after reporting
 * any other type. */
static int integer_of(sqlite3_context *context, const struct function *f, sqlite3_value *value,
                      int type, const char *what, int32_t *out) {
  if (type != SQLITE_INTEGER) {
    char *message = sqlite3_mprintf("%s: the %s must be an INTEGER", f->name, what);
    sqlite3_result_error(context, message, -1);
    sqlite3_free(message);
    return 0;
  }
  sqlite3_int64 n = sqlite3_value_int64(value);
  *out = n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : (int32_t)n;
  return 1;
}

/* The text check a name chooses: 'bytes', 'utf-8' or 'none'
 * (CORVELL_SQL_CHECK_NONE), TEXT only (asking a BLOB for its text would
 * turn it into TEXT). */
static int check_of(sqlite3_context *context, const struct function *f, sqlite3_value *value,
                    int type, int allow_none, int *out) {
  if (type == SQLITE_TEXT) {
    const char *name = (const char *)sqlite3_value_text(value);
    size_t length = (size_t)sqlite3_value_bytes(value);
    if (corvell_sql_text_check(name, length, allow_none, out)) return 1;
  }
  char *message = sqlite3_mprintf("%s: the text check must be 'bytes', 'utf-8'%s", f->name,
                                  allow_none ? " or 'none'" : "");
  sqlite3_result_error(context, message, -1);
  sqlite3_free(message);
  return 0;
}

/* The auxiliary data of a key argument: a copy of its bytes, and from its
 * second row on the key made ready from them. */
struct cached_key {
  corvell_key *key;
  size_t length;
  unsigned char bytes[];
};

/* Zeroes the bytes in a way the compiler keeps: the barrier tells it they
 * are read afterwards. */
static void wipe(void *data, size_t length) {
#if defined(__GNUC__)
  memset(data, 0, length);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile unsigned char *p = data;
  while (length-- > 0) *p++ = 0;
#endif
}

static void forget_key(void *data) {
  struct cached_key *cached = data;
  corvell_key_destroy(cached->key);
  wipe(cached->bytes, cached->length);
  sqlite3_free(cached);
}

/* A row's key: made ready, or (when `ready` is NULL) its bytes only. */
struct row_key {
  const corvell_key *ready;
  const void *bytes;
  size_t length;
};

/*
 * The key of argument `arg`: the ready key when SQLite kept this argument's
 * copy from an earlier row and it holds the same bytes (made now if this is
 * the second row), else the bytes alone, and a copy is left for the next
 * row. Without memory for a copy or a key the single calls serve.
 */
static struct row_key key_of(sqlite3_context *context, int arg, const void *key,
                             size_t length) {
  struct row_key row = {NULL, key, length};
  struct cached_key *cached = sqlite3_get_auxdata(context, arg);
  if (cached != NULL && corvell_sql_same_key(cached->bytes, cached->length, key, length)) {
    if (cached->key == NULL && corvell_key_create(key, length, &cached->key) != CORVELL_OK) {
      cached->key = NULL;
    }
    row.ready = cached->key;
    return row;
  }
  cached = sqlite3_malloc64(sizeof *cached + length + 1);
  if (cached != NULL) {
    cached->key = NULL;
    cached->length = length;
    if (length > 0) memcpy(cached->bytes, key, length); /* an empty BLOB key may be NULL */
    sqlite3_set_auxdata(context, arg, cached, forget_key); /* forgets the last copy */
  }
  return row;
}

static corvell_operation operation_of(enum operation op) {
  switch (op) {
    case ENCRYPT: return CORVELL_OP_ENCRYPT;
    case ENCRYPT_HEX: return CORVELL_OP_ENCRYPT_HEX;
    case DECRYPT: case DECRYPT_ERROR: return CORVELL_OP_DECRYPT;
    case DECRYPT_HEX: case DECRYPT_HEX_ERROR: return CORVELL_OP_DECRYPT_HEX;
    default: return CORVELL_OP_HASH;
  }
}

static corvell_status run(enum operation op, const void *value, size_t length,
                          const struct row_key *key, int strict, int32_t digits, void *out,
                          size_t capacity, size_t *out_length) {
  if (op == HASH) return corvell_hash(value, length, digits, out, capacity, out_length);
  if (key->ready != NULL) {
    return corvell_key_convert(key->ready, operation_of(op), value, length, strict, out,
                               capacity, out_length);
  }
  switch (op) {
    case ENCRYPT:
      return corvell_encrypt(value, length, key->bytes, key->length, out, capacity, out_length);
    case ENCRYPT_HEX:
      return corvell_encrypt_hex(value, length, key->bytes, key->length, out, capacity,
                                 out_length);
    case DECRYPT: case DECRYPT_ERROR:
      return corvell_decrypt(value, length, key->bytes, key->length, strict, out, capacity,
                             out_length);
    default:
      return corvell_decrypt_hex(value, length, key->bytes, key->length, strict, out, capacity,
                                 out_length);
  }
}

/* The longest result a row makes in its own frame: that of a plain text
 * of 1 KiB in hex. A longer one goes into a buffer of SQLite's, handed over
 * with the result. */
#define STACK_RESULT 2048

/* 1 after reporting SQLITE_TOOBIG when a result of `length` bytes would be
 * longer than the connection's length limit, else 0. */
static int over_limit(sqlite3_context *context, size_t length) {
  sqlite3 *db = sqlite3_context_db_handle(context);
  if (length <= (size_t)sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) return 0;
  sqlite3_result_error_toobig(context);
  return 1;
}

/* Storage for a result of `capacity` bytes: `stack` (STACK_RESULT bytes)
 * when it fits there, else a new buffer of SQLite's (one byte more, so that
 * an empty result is not a null pointer); NULL after reporting why there is
 * none: a result longer than the connection's length limit, or no memory. */
static char *result_room(sqlite3_context *context, size_t capacity, char *stack) {
  if (over_limit(context, capacity)) return NULL;
  if (capacity <= STACK_RESULT) return stack;
  char *out = sqlite3_malloc64(capacity + 1);
  if (out == NULL) sqlite3_result_error_nomem(context);
  return out;
}

/* The result at `out` as TEXT or BLOB: SQLite copies it from the row's
 * frame, or takes over its own buffer. */
static void give_result(sqlite3_context *context, char *out, size_t length, const char *stack,
                        int text) {
  sqlite3_destructor_type keep = out == stack ? SQLITE_TRANSIENT : sqlite3_free;
  if (text) {
    sqlite3_result_text(context, out, (int)length, keep);
  } else {
    sqlite3_result_blob(context, out, (int)length, keep);
  }
}

/* Lets go of result storage SQLite was not given: its first `length`
 * bytes wiped, and freed unless it is the row's frame. */
static void drop_result(char *out, size_t length, const char *stack) {
  if (out == NULL) return;
  wipe(out, length);
  if (out != stack) sqlite3_free(out);
}

/* The longest plain text corvell_rekey_hex keeps on the stack: that of
 * 2048 hex digits, whose result fits in STACK_RESULT. */
#define REKEY_STACK_PLAIN (STACK_RESULT / 2)

/* The outcome of a re-encryption: the refusal's message (an empty one when
 * it was reported already), or the result at `out`. */
static void rekey_result(sqlite3_context *context, const char *message, char *out,
                         size_t out_length, const char *stack) {
  if (message == NULL && over_limit(context, out_length)) message = "";
  if (message != NULL) {
    drop_result(out, 0, stack); /* a cipher text, or nothing written */
    if (*message != '\0') sqlite3_result_error(context, message, -1);
  } else {
    give_result(context, out, out_length, stack, 1);
  }
}

/*
 * corvell_rekey_hex(data, old_key, new_key[, strict[, check]]): the hex
 * cipher text decrypted under the old key, checked to be text (unless the
 * check is 'none'), encrypted in hex under the new key, in one call. A value
 * that does not read or is not text is an error, so an UPDATE meeting one
 * changes nothing. With both keys made ready, one call of the library does
 * it all; otherwise the single calls and the text check, one after another.
 */
static void rekey_hex(sqlite3_context *context, const struct function *f, int argc,
                      sqlite3_value **argv, const int *types) {
  const void *value, *old_key, *new_key;
  size_t length, old_length, new_length, plain_length = 0, out_length = 0;
  int32_t strict = 1;
  int check = CORVELL_TEXT_BYTES;
  if (!bytes_of(context, f, argv[0], types[0], "value", &value, &length) ||
      !bytes_of(context, f, argv[1], types[1], "old key", &old_key, &old_length) ||
      !bytes_of(context, f, argv[2], types[2], "new key", &new_key, &new_length) ||
      (argc > 3 && !integer_of(context, f, argv[3], types[3], "strict flag", &strict)) ||
      (argc > 4 && !check_of(context, f, argv[4], types[4], 1, &check))) {
    return;
  }
  struct row_key old_row = key_of(context, 1, old_key, old_length);
  struct row_key new_row = key_of(context, 2, new_key, new_length);
  /* The plain text, never a result: on the stack for the short values of
   * nearly every row, no allocation; wiped either way. */
  char stack_plain[REKEY_STACK_PLAIN];
  char stack_out[STACK_RESULT];
  size_t plain_capacity = corvell_decrypt_hex_size(length);
  char *plain = stack_plain;
  if (plain_capacity > sizeof stack_plain &&
      (plain = sqlite3_malloc64(plain_capacity)) == NULL) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const char *message = NULL;
  char *out = NULL;
  if (old_row.ready != NULL && new_row.ready != NULL) {
    /* The result is at most twice the plain text's capacity, and checked
     * against the length limit once its length is known. */
    size_t capacity = 2 * plain_capacity;
    out = plain == stack_plain ? stack_out : sqlite3_malloc64(capacity + 1);
    if (out == NULL) {
      sqlite3_free(plain);
      sqlite3_result_error_nomem(context);
      return;
    }
    int is_text = 0;
    corvell_status status = corvell_key_rekey_hex(
        old_row.ready, new_row.ready, value, length, strict != 0,
        check == CORVELL_SQL_CHECK_NONE ? CORVELL_KEYED_NO_CHECK : check, plain, plain_capacity,
        out, capacity, &out_length, &is_text); /* wipes the plain text */
    if (plain != stack_plain) sqlite3_free(plain);
    message = status != CORVELL_OK ? corvell_message(status)
              : !is_text           ? CORVELL_MESSAGE_NOT_TEXT
                                   : NULL;
    rekey_result(context, message, out, out_length, stack_out);
    return;
  }
  corvell_status status = run(DECRYPT_HEX, value, length, &old_row, strict != 0, 0, plain,
                              plain_capacity, &plain_length);
  message = status != CORVELL_OK ? corvell_message(status) : NULL;
  if (message == NULL && check >= 0 &&
      !corvell_is_text(plain, plain_length, (corvell_text_encoding)check, NULL)) {
    message = CORVELL_MESSAGE_NOT_TEXT;
  }
  if (message == NULL) {
    size_t capacity = corvell_encrypt_hex_size(plain_length);
    out = result_room(context, capacity, stack_out);
    if (out == NULL) message = ""; /* reported */
    if (out != NULL) {
      status = run(ENCRYPT_HEX, plain, plain_length, &new_row, 0, 0, out, capacity, &out_length);
      if (status != CORVELL_OK) message = corvell_message(status);
    }
  }
  wipe(plain, plain_length);
  if (plain != stack_plain) sqlite3_free(plain);
  rekey_result(context, message, out, out_length, stack_out);
}

static void call(sqlite3_context *context, int argc, sqlite3_value **argv) {
  const struct function *f = sqlite3_user_data(context);
  int types[5]; /* no function takes more arguments */
  for (int i = 0; i < argc; ++i) {
    types[i] = sqlite3_value_type(argv[i]);
    if (types[i] == SQLITE_NULL) return; /* NULL gives NULL */
  }
  if (f->op == REKEY_HEX) {
    rekey_hex(context, f, argc, argv, types);
    return;
  }
  const void *value = NULL, *key = NULL;
  size_t length = 0, key_length = 0;
  int32_t digits = 30, strict = 1;
  int check = CORVELL_TEXT_BYTES;
  int is_key = f->op == KEY_CHECK_VALUE;
  if (!bytes_of(context, f, argv[0], types[0], is_key ? "key" : "value", &value, &length)) {
    return;
  }
  if (is_key) {
    char out[CORVELL_KEY_CHECK_LENGTH];
    size_t n = 0;
    corvell_status status = corvell_key_check_value(value, length, out, sizeof out, &n);
    if (status != CORVELL_OK) {
      sqlite3_result_error(context, corvell_message(status), -1);
      return;
    }
    sqlite3_result_text(context, out, (int)n, SQLITE_TRANSIENT);
    return;
  }
  if (f->op == IS_TEXT) {
    if (argc > 1 && !check_of(context, f, argv[1], types[1], 0, &check)) return;
    sqlite3_result_int(context, corvell_is_text(value, length, (corvell_text_encoding)check, NULL));
    return;
  }
  if (f->op == HASH) {
    if (argc > 1 && !integer_of(context, f, argv[1], types[1], "digit count", &digits)) return;
  } else if (!bytes_of(context, f, argv[1], types[1], "key", &key, &key_length)) {
    return;
  }
  if (argc > 2 && !integer_of(context, f, argv[2], types[2], "strict flag", &strict)) return;
  if (argc > 3 && !check_of(context, f, argv[3], types[3], 1, &check)) return;

  struct row_key row = {NULL, NULL, 0};
  if (f->op != HASH) row = key_of(context, 1, key, key_length);
  size_t capacity = corvell_sql_capacity(operation_of(f->op), length, digits);
  char stack_out[STACK_RESULT];
  char *out = result_room(context, capacity, stack_out);
  if (out == NULL) return;
  size_t out_length = 0;
  corvell_status status = run(f->op, value, length, &row, strict != 0, digits, out, capacity,
                              &out_length);
  /* A decryption's result is plain text: wiped wherever SQLite does not
   * take it over. */
  int plain = f->op == DECRYPT || f->op == DECRYPT_HEX || f->op == DECRYPT_ERROR ||
              f->op == DECRYPT_HEX_ERROR;
  if (f->op == DECRYPT_ERROR || f->op == DECRYPT_HEX_ERROR) {
    const char *message = NULL;
    if (status != CORVELL_OK) {
      message = corvell_message(status);
    } else if (check >= 0 &&
               !corvell_is_text(out, out_length, (corvell_text_encoding)check, NULL)) {
      message = CORVELL_MESSAGE_NOT_TEXT;
    }
    drop_result(out, out_length, stack_out);
    if (message != NULL) sqlite3_result_text(context, message, -1, SQLITE_STATIC);
    return; /* NULL: the value reads */
  }
  if (status != CORVELL_OK) {
    drop_result(out, 0, stack_out); /* nothing written */
    sqlite3_result_error(context, corvell_message(status), -1);
    return;
  }
  give_result(context, out, out_length, stack_out, f->op == ENCRYPT_HEX || f->op == HASH);
  if (plain && out == stack_out) wipe(stack_out, out_length);
}

/* The entry point that `.load corvell` and load_extension() look for; the
 * only symbol the module exports. */
#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int sqlite3_corvell_init(sqlite3 *db, char **error, const sqlite3_api_routines *api) {
  (void)error;
  SQLITE_EXTENSION_INIT2(api);
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
    for (int argc = functions[i].least; argc <= functions[i].most; ++argc) {
      int rc = sqlite3_create_function(db, functions[i].name, argc,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                       (void *)&functions[i], call, NULL, NULL);
      if (rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}
