/*
 * corvell._corvell: the five functions of libcorvell.so.1 (corvell_c.h) for
 * Python. A thin binding: it turns arguments into (pointer, length) pairs,
 * gives the library a bytes object of the size the library asks for, and
 * turns a refusal into the exception of its status with the library's own
 * message. Every rule lives in the C library.
 *
 * Arguments are bytes-like objects; a str only with encoding=, which is
 * then also used to decode the results that are texts (decrypt,
 * decrypt_hex), while encrypt_hex's and hash's digits come back as str.
 * Values of 64 KiB or more are converted without the GIL.
 *
 * Many values under one key: a Key object holds the library's corvell_key,
 * and its *_many methods (and hash_many) take a sequence of bytes-like
 * values and return a list, the whole batch converted without the GIL. A
 * refused value's entry is the exception its single call would raise, not
 * raised, so that one bad value does not cost the others' answers.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "corvell_c.h"

/* Binds libcorvell's text functions to Python as module-level calls and as a Key type with batch
   methods. A single call goes through apply: parse reads the options, get_input turns objects into
   pointer and length, convert runs the library into a bytes object of the asked size, and refuse
   raises on failure. Batches go through many or rekey_many, which work in chunks, collect pointers
   with the GIL held, convert without it, and then build one list entry per value. The exception
   classes are shared static state that PyInit__corvell sets up before any call can raise them. */
static PyObject *Error, *LastCharNulError, *NotHexStringError, *PartialBlockError,
    *NotTextError;

/* The order matters: many() uses these values as indexes into its ops table, so a new operation
   needs its place in both. */
enum operation { ENCRYPT, DECRYPT, ENCRYPT_HEX, DECRYPT_HEX, HASH };

/* A value without the GIL from this length on: below it, taking and
 * giving back the lock costs more than other threads gain. */
#define GIL_FREE_LENGTH 65536

/* One argument as the library wants it. The bytes may belong to the caller's object, to `encoded`
   or to `view`, so `data` may be used only until release_input and while the argument itself is
   alive. */
typedef struct Input {
  const char *data;
  Py_ssize_t size;
  PyObject *encoded; /* a str's bytes in the caller's encoding */
  Py_buffer view;    /* another bytes-like object's buffer */
  /* Tells release_input whether `view` was really filled; an unfilled view must not be handed to
     PyBuffer_Release. */
  int has_view;
} Input;

/* Fills `in` from bytes, a str with an encoding, or any other object with a buffer, and returns 0,
   or -1 with an exception set. After 0 the caller owes one release_input. After -1 nothing is
   held, and release_input does no harm because the two ownership fields are set first. */
static int get_input(PyObject *obj, const char *encoding, const char *what, Input *in) {
  in->encoded = NULL;
  in->has_view = 0;
  /* Exact bytes are the cheap case: the pointer is borrowed without a copy or a new reference, so
     the caller's reference to `obj` must last as long as `in`. A subclass of bytes takes the
     buffer path below. */
  if (PyBytes_CheckExact(obj)) {
    in->data = PyBytes_AS_STRING(obj);
    in->size = PyBytes_GET_SIZE(obj);
    return 0;
  }
  if (PyUnicode_Check(obj)) {
    /* A str has no bytes of its own here, and a default encoding would silently choose which bytes
       get encrypted, so one must be named. */
    if (encoding == NULL) {
      PyErr_Format(PyExc_TypeError,
                   "%s is a str: pass bytes, or name the str's encoding with encoding=", what);
      return -1;
    }
    in->encoded = PyUnicode_AsEncodedString(obj, encoding, "strict");
    if (in->encoded == NULL) return -1;
    /* A codec's result is checked before the PyBytes macros below, which read the object's memory
       without testing its type. */
    if (!PyBytes_Check(in->encoded)) {
      Py_CLEAR(in->encoded);
      PyErr_Format(PyExc_TypeError, "encoding %s does not give bytes", encoding);
      return -1;
    }
    in->data = PyBytes_AS_STRING(in->encoded);
    in->size = PyBytes_GET_SIZE(in->encoded);
    return 0;
  }
  /* PyBUF_SIMPLE asks for one contiguous run of bytes, the only form a pointer and a length can
     describe. The view stays held until release_input, which also keeps a bytearray from being
     resized meanwhile. */
  if (PyObject_CheckBuffer(obj) && PyObject_GetBuffer(obj, &in->view, PyBUF_SIMPLE) == 0) {
    in->has_view = 1;
    in->data = (const char *)in->view.buf;
    in->size = in->view.len;
    return 0;
  }
  /* A failed PyObject_GetBuffer has left its own exception, for example for a memoryview with
     gaps; it is replaced so that every unsuitable argument gives the same TypeError. */
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "%s must be bytes-like, not %.100s", what, Py_TYPE(obj)->tp_name);
  return -1;
}

/* Drops whatever get_input took. Both fields are reset, so a second call on the same Input does
   nothing. */
static void release_input(Input *in) {
  Py_CLEAR(in->encoded);
  if (in->has_view) PyBuffer_Release(&in->view);
  in->has_view = 0;
}

/* Raises the exception of a refusal, with the library's message. */
static PyObject *refuse(corvell_status status) {
  /* The result is always NULL, so a caller can return it directly or ignore it and go to its own
     clean-up. Statuses without a class of their own, such as CORVELL_BUFFER_TOO_SMALL, raise the
     base Error. */
  PyObject *type;
  switch (status) {
    case CORVELL_LAST_CHAR_NUL: type = LastCharNulError; break;
    case CORVELL_NOT_HEX_STRING: type = NotHexStringError; break;
    case CORVELL_PARTIAL_BLOCK: type = PartialBlockError; break;
    case CORVELL_OUT_OF_MEMORY: return PyErr_NoMemory();
    default: type = Error; break;
  }
  PyErr_SetString(type, corvell_message(status));
  return NULL;
}

/* The keyword arguments: encoding= (all), strict= (the decryptions),
 * digits= (hash, also its second positional argument). */
typedef struct Options {
  /* Points into the UTF-8 form that the encoding str object caches, so it is valid while the
     call's arguments are. NULL means bytes in and bytes out. */
  const char *encoding;
  int strict;
  int32_t digits;
} Options;

/* Accepts what fits in int32_t and leaves the limit of 0..30 to the library: 31 and -5 pass here
   and give 30 digits and none, while 2147483648 raises OverflowError. Returns 0, or -1 with an
   exception set. */
static int set_digits(PyObject *value, Options *options) {
  int overflow = 0;
  long long digits = PyLong_AsLongLongAndOverflow(value, &overflow);
  /* -1 is also an ordinary value, so only a pending exception marks a failure. A number too large
     for long long sets `overflow` and raises nothing itself; the next test turns it into an error. */
  if (digits == -1 && PyErr_Occurred()) return -1;
  if (overflow != 0 || digits < INT32_MIN || digits > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "digits must be a signed 32-bit integer");
    return -1;
  }
  options->digits = (int32_t)digits;
  return 0;
}

/* Reads the options of a METH_FASTCALL call and checks the positional count, leaving the text and
   the key in `args` for apply. Every option gets its default first, so after a return of 0 the
   whole struct is set. Returns -1 with an exception set. */
static int parse(const char *name, enum operation op, PyObject *const *args, Py_ssize_t nargs,
                 PyObject *kwnames, Options *options) {
  /* Only hashing has no key: its one required argument is the text, and its optional second is the
     digit count. The other operations need exactly a text and a key. */
  const Py_ssize_t least = op == HASH ? 1 : 2, most = 2;
  Py_ssize_t i, nkw = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
  options->encoding = NULL;
  options->strict = 0;
  options->digits = 30;
  if (nargs < least || nargs > most) {
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional arguments (%zd given)", name,
                 op == HASH ? "1 or 2" : "2", nargs);
    return -1;
  }
  if (op == HASH && nargs == 2 && set_digits(args[1], options) < 0) return -1;
  for (i = 0; i < nkw; ++i) {
    /* In this calling convention `args` holds the positional values first and the keyword values
       after them, in the order of `kwnames`. With 2 positional arguments, keyword 0 has its value
       in args[2]. */
    PyObject *key = PyTuple_GET_ITEM(kwnames, i), *value = args[nargs + i];
    if (PyUnicode_CompareWithASCIIString(key, "encoding") == 0) {
      /* None means the same as leaving the keyword out, so a wrapper can pass its own default
         straight on. */
      if (value == Py_None) continue;
      if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "encoding must be a str or None");
        return -1;
      }
      options->encoding = PyUnicode_AsUTF8(value);
      if (options->encoding == NULL) return -1;
    } else if ((op == DECRYPT || op == DECRYPT_HEX) &&
               PyUnicode_CompareWithASCIIString(key, "strict") == 0) {
      options->strict = PyObject_IsTrue(value);
      /* PyObject_IsTrue gives -1 when the object's truth test raises. Passed on, that would count
         as strict, since any value but 0 does. */
      if (options->strict < 0) return -1;
    } else if (op == HASH && nargs == 1 && PyUnicode_CompareWithASCIIString(key, "digits") == 0) {
      /* Reached only when one positional argument was given. With hash(text, 5, digits=6) the test
         on nargs fails and the keyword is reported as unexpected, so the count cannot be set
         twice. */
      if (set_digits(value, options) < 0) return -1;
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
      return -1;
    }
  }
  return 0;
}

/* Gives the room convert needs for the same operation, so the two switches must pair the same
   library functions. `digits` matters only for HASH, and `length` for all the others. SIZE_MAX
   comes through unchanged and is caught by apply's size test. */
static size_t capacity_of(enum operation op, size_t length, int32_t digits) {
  switch (op) {
    case ENCRYPT: return corvell_encrypt_size(length);
    case DECRYPT: return corvell_decrypt_size(length);
    case ENCRYPT_HEX: return corvell_encrypt_hex_size(length);
    case DECRYPT_HEX: return corvell_decrypt_hex_size(length);
    case HASH: return corvell_hash_size(digits);
  }
  return 0;
}

/* Makes the one library call for `op`. It touches no reference count and raises nothing, which is
   what lets apply run it with the GIL released. `key` is not read for HASH, and `strict` only for
   the decryptions. */
static corvell_status convert(enum operation op, const Input *value, const Input *key,
                              const Options *options, char *out, size_t capacity, size_t *length) {
  const size_t n = (size_t)value->size;
  switch (op) {
    case ENCRYPT:
      return corvell_encrypt(value->data, n, key->data, (size_t)key->size, out, capacity, length);
    case DECRYPT:
      return corvell_decrypt(value->data, n, key->data, (size_t)key->size, options->strict, out,
                             capacity, length);
    case ENCRYPT_HEX:
      return corvell_encrypt_hex(value->data, n, key->data, (size_t)key->size, out, capacity,
                                 length);
    case DECRYPT_HEX:
      return corvell_decrypt_hex(value->data, n, key->data, (size_t)key->size, options->strict,
                                 out, capacity, length);
    case HASH: return corvell_hash(value->data, n, options->digits, out, capacity, length);
  }
  return CORVELL_INVALID_ARGUMENT;
}

/* Runs a single call from arguments to result. From the moment `value` is filled, each exit goes
   through `done`, where both inputs are released; `result` is then either the finished object or
   NULL with an exception set. */
static PyObject *apply(const char *name, enum operation op, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames) {
  Options options;
  /* The key starts as a valid empty input because `done` releases it in any case, and hashing
     never fills it. */
  Input value, key = {"", 0, NULL, {0}, 0};
  PyObject *result = NULL;
  size_t capacity, length = 0;
  corvell_status status;

  if (parse(name, op, args, nargs, kwnames, &options) < 0) return NULL;
  /* Nothing is held yet when this fails, so it returns directly; jumping to `done` would add
     nothing. */
  if (get_input(args[0], options.encoding, op == HASH || op == ENCRYPT || op == ENCRYPT_HEX
                                              ? "the text" : "the cipher text", &value) < 0)
    return NULL;
  if (op != HASH && get_input(args[1], options.encoding, "the key", &key) < 0) goto done;

  capacity = capacity_of(op, (size_t)value.size, options.digits);
  /* Python's sizes are signed. The test stops a capacity that would turn negative in the cast
     below, and with it SIZE_MAX, the library's answer for a result that cannot fit. */
  if (capacity > (size_t)PY_SSIZE_T_MAX) {
    refuse(CORVELL_BUFFER_TOO_SMALL);
    goto done;
  }
  /* A null source gives a bytes object with uninitialised contents, which the library fills in
     place and so saves a copy. Nobody else may see the object until it has been cut to the written
     length. */
  result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)capacity);
  if (result == NULL) goto done;
  /* Releasing the GIL is possible here because the argument objects, the encoded copies and the
     views stay held until `done`, so the pointers remain valid while other threads run. */
  if (value.size >= GIL_FREE_LENGTH) {
    Py_BEGIN_ALLOW_THREADS
    status = convert(op, &value, &key, &options, PyBytes_AS_STRING(result), capacity, &length);
    Py_END_ALLOW_THREADS
  } else {
    status = convert(op, &value, &key, &options, PyBytes_AS_STRING(result), capacity, &length);
  }
  if (status != CORVELL_OK) {
    /* The object still holds uninitialised bytes after a refusal, so it is dropped before the
       exception is set. */
    Py_CLEAR(result);
    refuse(status);
    goto done;
  }
  /* Decryption drops trailing zero bytes: 16 hex digits ask for 8 bytes, and a 5-byte text leaves
     3 to cut off. Being shorter than the capacity implies a capacity above 0, so the object is a
     fresh one and not the shared empty bytes. On failure _PyBytes_Resize sets `result` to NULL
     itself. */
  if (length < capacity && _PyBytes_Resize(&result, (Py_ssize_t)length) < 0) goto done;
  /* A raw cipher text is not text in any encoding, so encrypt returns bytes even when encoding= is
     given. */
  if (options.encoding != NULL && op != ENCRYPT) {
    /* Texts in the caller's encoding; digits are ASCII in any of them. */
    PyObject *text = op == DECRYPT || op == DECRYPT_HEX
                         ? PyUnicode_Decode(PyBytes_AS_STRING(result), PyBytes_GET_SIZE(result),
                                            options.encoding, "strict")
                         : PyUnicode_DecodeASCII(PyBytes_AS_STRING(result),
                                                 PyBytes_GET_SIZE(result), "strict");
    /* When decoding failed, `text` is NULL: the bytes are dropped, `result` becomes NULL, and the
       decoder's exception is the outcome of the call. */
    Py_SETREF(result, text);
  }
done:
  release_input(&value);
  release_input(&key);
  return result;
}

/* Each function below only adds its operation and its name. The name becomes a string for the
   messages parse writes, so the C name must be the Python name. */
#define DEFINE(fn, op)                                                                    \
  static PyObject *fn(PyObject *self, PyObject *const *args, Py_ssize_t nargs,            \
                      PyObject *kwnames) {                                                \
    (void)self;                                                                           \
    return apply(#fn, op, args, nargs, kwnames);                                          \
  }
DEFINE(encrypt, ENCRYPT)
DEFINE(decrypt, DECRYPT)
DEFINE(encrypt_hex, ENCRYPT_HEX)
DEFINE(decrypt_hex, DECRYPT_HEX)
DEFINE(hash, HASH)

PyDoc_STRVAR(encrypt_doc,
"encrypt($module, text, key, /, *, encoding=None)\n--\n\n"
"Encrypt text under key as Corvell.dll's EncryStr does; return the raw\n"
"cipher text (bytes, the text's length rounded up to a multiple of 8).\n\n"
"DES in ECB mode over the text followed by zero bytes up to a multiple of 8;\n"
"the key's first 8 bytes, zero-padded, are the DES key. A text that ends in a\n"
"zero byte raises LastCharNulError. With encoding=, a str text or key is\n"
"encoded with it first.");

PyDoc_STRVAR(decrypt_doc,
"decrypt($module, cipher, key, /, *, strict=False, encoding=None)\n--\n\n"
"Decrypt a raw cipher text as Corvell.dll's DeCryStr does and return the\n"
"bytes, every trailing zero byte dropped.\n\n"
"Bytes after the last whole 8-byte block are ignored, as the DLL ignores\n"
"them; with strict=True they raise PartialBlockError. A wrong key gives other\n"
"bytes, never an error. With encoding=, the result is decoded into a str.");

PyDoc_STRVAR(encrypt_hex_doc,
"encrypt_hex($module, text, key, /, *, encoding=None)\n--\n\n"
"Encrypt text as encrypt() does and return the cipher text as capital hex\n"
"digits, as Corvell.dll's EncryStrHex does: bytes, or a str with encoding=.\n\n"
"A text that ends in a zero byte raises LastCharNulError.");

PyDoc_STRVAR(decrypt_hex_doc,
"decrypt_hex($module, hex, key, /, *, strict=False, encoding=None)\n--\n\n"
"Decrypt a hex cipher text (capitals or small letters) as Corvell.dll's\n"
"DeCryStrHex does and return the bytes, every trailing zero byte dropped.\n\n"
"A whole pair holding a character that is not a hex digit raises\n"
"NotHexStringError. A last odd digit and digits after the last whole block\n"
"(16 digits) are ignored, as the DLL ignores them; with strict=True they raise\n"
"PartialBlockError. With encoding=, the result is decoded into a str.");

PyDoc_STRVAR(hash_doc,
"hash($module, text, digits=30, /, *, encoding=None)\n--\n\n"
"Return the first digits capital hex digits of text's SHA-1 digest, as\n"
"Corvell.dll's HashString does: bytes, or a str with encoding=.\n\n"
"digits is a signed 32-bit integer, limited to 0..30: 0 or less gives an\n"
"empty result, more than 30 gives 30.");

/* The migration checks: key_check_value(key) and is_text(value, encoding). */
PyDoc_STRVAR(key_check_value_doc,
"key_check_value($module, key, /)\n--\n\n"
"Return the key's check value: the zero block encrypted under the key, its\n"
"first 3 bytes as 6 capital hex digits (bytes). Keep it beside the data to\n"
"tell the key it was written with, without keeping the key.");

/* Takes a bytes-like key only, since a null encoding makes get_input refuse a str. The 6 digits go
   through a stack buffer because their number is fixed. */
static PyObject *key_check_value(PyObject *self, PyObject *arg) {
  (void)self;
  Input key;
  if (get_input(arg, NULL, "key", &key) < 0) return NULL;
  char out[CORVELL_KEY_CHECK_LENGTH];
  size_t length = 0;
  corvell_status status = corvell_key_check_value(key.data, (size_t)key.size, out, sizeof out, &length);
  /* The library keeps no pointer to the key, so it can be released before the status is looked at,
     and both outcomes share this one release. */
  release_input(&key);
  if (status != CORVELL_OK) return refuse(status);
  return PyBytes_FromStringAndSize(out, (Py_ssize_t)length);
}

PyDoc_STRVAR(is_text_doc,
"is_text($module, value, /, encoding='bytes')\n--\n\n"
"True when value (bytes-like) is text: no control character but TAB, LF and\n"
"CR, and with encoding='utf-8' well-formed UTF-8 too. A value decrypted\n"
"under a wrong key fails it in most cases.");

/* Sorts positional and keyword arguments into given[], then reads the encoding's name, and only
   then takes the value's buffer, so the early returns have nothing to release. */
static PyObject *is_text(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
  (void)self;
  static const char *const names[] = {"value", "encoding"};
  PyObject *given[2] = {NULL, NULL};
  Py_ssize_t nkw = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
  if (nargs < 1 || nargs > 2) {
    PyErr_SetString(PyExc_TypeError, "is_text() takes a value and an optional encoding");
    return NULL;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) given[i] = args[i];
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    const char *name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, i));
    if (name == NULL) return NULL;
    /* Only `encoding` may be given by name, and only when it is not already there by position:
       is_text(v, 'bytes', encoding='utf-8') is refused here instead of letting one of the two win. */
    if (strcmp(name, names[1]) != 0 || given[1] != NULL) {
      PyErr_Format(PyExc_TypeError, "is_text() got an unexpected keyword argument '%s'", name);
      return NULL;
    }
    given[1] = args[nargs + i];
  }
  corvell_text_encoding encoding = CORVELL_TEXT_BYTES;
  if (given[1] != NULL) {
    /* An argument that is no str leaves `name` null and ends in the ValueError below, None
       included. An omitted encoding never gets here and means 'bytes'. */
    const char *name = PyUnicode_Check(given[1]) ? PyUnicode_AsUTF8(given[1]) : NULL;
    if (name != NULL && strcmp(name, "bytes") == 0) {
      encoding = CORVELL_TEXT_BYTES;
    } else if (name != NULL && (strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0)) {
      encoding = CORVELL_TEXT_UTF8;
    } else {
      PyErr_SetString(PyExc_ValueError, "encoding must be 'bytes' or 'utf-8'");
      return NULL;
    }
  }
  Input value;
  if (get_input(given[0], NULL, "value", &value) < 0) return NULL;
  int text = corvell_is_text(value.data, (size_t)value.size, encoding, NULL);
  release_input(&value);
  return PyBool_FromLong(text);
}

/* ---- many values, one key ------------------------------------------------ */

typedef struct KeyObject {
  PyObject_HEAD
  corvell_key *key;
} KeyObject;

/* Declared ahead of its definition near the end, because the methods below need its address to
   check an argument's type while the type's table needs the methods. */
static PyTypeObject KeyType;

/* Builds the object first and the library's key second. A Key gets its key here and no method
   replaces it, which is why threads can share one. */
static PyObject *key_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  static char *names[] = {"key", NULL};
  PyObject *arg;
  Input key;
  KeyObject *self;
  corvell_status status;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Key", names, &arg)) return NULL;
  if (get_input(arg, NULL, "the key", &key) < 0) return NULL;
  /* tp_alloc zeroes the object, so `self->key` is null until the library sets it. */
  self = (KeyObject *)type->tp_alloc(type, 0);
  if (self == NULL) {
    release_input(&key);
    return NULL;
  }
  status = corvell_key_create(key.data, (size_t)key.size, &self->key);
  release_input(&key);
  if (status != CORVELL_OK) {
    /* This runs key_dealloc. The library has left `self->key` null on a refusal, and
       corvell_key_destroy accepts null. */
    Py_DECREF(self);
    return refuse(status);
  }
  return (PyObject *)self;
}

/* Runs when the last reference is gone. A running batch method is called through a reference to
   its Key, so the library's key is not destroyed under it. */
static void key_dealloc(KeyObject *self) {
  corvell_key_destroy(self->key); /* wipes the key's material */
  Py_TYPE(self)->tp_free((PyObject *)self);
}

/* The exception a single call would raise for `status`, as an object. */
static PyObject *refusal_object(corvell_status status) {
  /* Returns a new reference to an exception instance and raises nothing; the caller puts it into
     the result list. NULL means that building the instance itself failed, with that exception set. */
  PyObject *type = status == CORVELL_LAST_CHAR_NUL    ? LastCharNulError
                   : status == CORVELL_NOT_HEX_STRING ? NotHexStringError
                   : status == CORVELL_PARTIAL_BLOCK  ? PartialBlockError
                                                      : Error;
  return PyObject_CallFunction(type, "s", corvell_message(status));
}

/* Values converted by one corvell_many call: enough to fill the library's
 * batches, few enough that the arrays for them stay small and warm. */
#define MANY_CHUNK 2048

/* Converts every value of the sequence under `key` (null for hashing), a
 * chunk at a time, each chunk without the GIL. */
static PyObject *many(const corvell_key *key, enum operation op, PyObject *sequence,
                      int32_t digits, int strict) {
  /* Indexed by enum operation, so the entries must stand in that enum's order. */
  static const corvell_operation ops[] = {CORVELL_OP_ENCRYPT, CORVELL_OP_DECRYPT,
                                          CORVELL_OP_ENCRYPT_HEX, CORVELL_OP_DECRYPT_HEX,
                                          CORVELL_OP_HASH};
  PyObject *fast, *list = NULL;
  Py_ssize_t count, first, i, viewed = 0;
  corvell_value *values = NULL;
  corvell_result *results = NULL;
  Py_buffer *views = NULL;
  char *out = NULL;
  size_t out_capacity = 0;

  /* Gives a list or tuple back as it is and copies any other iterable into a list, so that the
     items can be reached by index below. */
  fast = PySequence_Fast(sequence, "the values must be a sequence of bytes-like objects");
  if (fast == NULL) return NULL;
  count = PySequence_Fast_GET_SIZE(fast);
  values = PyMem_Malloc(MANY_CHUNK * sizeof *values);
  results = PyMem_Malloc(MANY_CHUNK * sizeof *results);
  /* The slots start as NULL and are filled in order. A list that is dropped half filled is still
     freed correctly, and an empty sequence returns this list as it is. */
  list = PyList_New(count);
  if (values == NULL || results == NULL || list == NULL) {
    if (list != NULL) Py_CLEAR(list);
    PyErr_NoMemory();
    goto done;
  }
  for (first = 0; first < count; first += MANY_CHUNK) {
    /* The last chunk takes what is left: 5000 values are converted as 2048, 2048 and 904. */
    const Py_ssize_t n = count - first < MANY_CHUNK ? count - first : MANY_CHUNK;
    size_t size;
    corvell_status status;
    for (i = 0; i < n; ++i) {
      PyObject *item = PySequence_Fast_GET_ITEM(fast, first + i);
      /* Exact bytes need no view: only their address is borrowed. `viewed` therefore counts the
         other values alone, and views[] is filled without gaps whatever the mixture. */
      if (PyBytes_CheckExact(item)) {
        values[i].data = PyBytes_AS_STRING(item);
        values[i].length = (size_t)PyBytes_GET_SIZE(item);
        continue;
      }
      /* Other bytes-like values are held by their buffers for the call. */
      if (views == NULL && (views = PyMem_Malloc(MANY_CHUNK * sizeof *views)) == NULL) {
        PyErr_NoMemory();
        goto fail;
      }
      if (PyUnicode_Check(item) || !PyObject_CheckBuffer(item) ||
          PyObject_GetBuffer(item, &views[viewed], PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "value %zd must be bytes-like, not %.100s", first + i,
                     Py_TYPE(item)->tp_name);
        goto fail;
      }
      values[i].data = views[viewed].buf;
      values[i].length = (size_t)views[viewed].len;
      ++viewed;
    }
    size = corvell_many_size(ops[op], values, (size_t)n, digits);
    /* Also catches SIZE_MAX, and guarantees that `size + 1` below cannot wrap round to 0. */
    if (size > (size_t)PY_SSIZE_T_MAX) {
      refuse(CORVELL_BUFFER_TOO_SMALL);
      goto fail;
    }
    /* The area is kept between chunks and only grows. The extra byte keeps the request above zero
       when all results are empty, as with digits 0, and makes the first chunk allocate in every
       case. */
    if (size + 1 > out_capacity) {
      char *grown = PyMem_Realloc(out, size + 1);
      if (grown == NULL) {
        PyErr_NoMemory();
        goto fail;
      }
      /* `out` changes only after success. When growing fails, it still points at the old area,
         which `done` then frees. */
      out = grown;
      out_capacity = size + 1;
    }
    Py_BEGIN_ALLOW_THREADS
    status = corvell_many(key, ops[op], values, (size_t)n, digits, strict, out, size, results);
    Py_END_ALLOW_THREADS
    for (i = 0; i < viewed; ++i) PyBuffer_Release(&views[i]);
    /* Must be reset before the status is tested: `fail` releases `viewed` buffers, and these have
       just been released. */
    viewed = 0;
    if (status != CORVELL_OK) {
      refuse(status);
      goto fail;
    }
    /* Copies each result out of the shared area before the next chunk overwrites it. A refused
       value becomes an entry of its own and the loop goes on; only a failure to build an entry
       ends the whole call. */
    for (i = 0; i < n; ++i) {
      PyObject *entry = results[i].status == CORVELL_OK
                            ? PyBytes_FromStringAndSize(out + results[i].offset,
                                                        (Py_ssize_t)results[i].length)
                            : refusal_object(results[i].status);
      if (entry == NULL) goto fail;
      /* Hands the reference over to the list, so `entry` must not be released here. */
      PyList_SET_ITEM(list, first + i, entry);
    }
  }
  goto done;
/* Errors inside the loop come here with up to `viewed` buffers still held. The list is cleared so
   that the call returns NULL with the exception and no partial answer. */
fail:
  for (i = 0; i < viewed; ++i) PyBuffer_Release(&views[i]);
  Py_CLEAR(list);
done:
  PyMem_Free(out);
  PyMem_Free(views);
  PyMem_Free(results);
  PyMem_Free(values);
  Py_DECREF(fast);
  return list;
}

/* Shared body of the four methods below. `format` must fit the name table chosen by `op`: the
   decryptions' formats fill `strict`, while the others have no unit for it and leave it 0. The
   empty names make `values` positional only. */
static PyObject *key_many(KeyObject *self, enum operation op, PyObject *args, PyObject *kwargs,
                          const char *format) {
  static char *plain[] = {"", NULL};
  static char *decrypting[] = {"", "strict", NULL};
  PyObject *values;
  int strict = 0;
  const int decrypts = op == DECRYPT || op == DECRYPT_HEX;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, decrypts ? decrypting : plain, &values,
                                   &strict))
    return NULL;
  /* The digit count plays no part in these four operations; 30 only fills the parameter. */
  return many(self->key, op, values, 30, strict);
}

static PyObject *key_encrypt_many(KeyObject *self, PyObject *args, PyObject *kwargs) {
  return key_many(self, ENCRYPT, args, kwargs, "O:encrypt_many");
}
static PyObject *key_decrypt_many(KeyObject *self, PyObject *args, PyObject *kwargs) {
  return key_many(self, DECRYPT, args, kwargs, "O|$p:decrypt_many");
}
static PyObject *key_encrypt_hex_many(KeyObject *self, PyObject *args, PyObject *kwargs) {
  return key_many(self, ENCRYPT_HEX, args, kwargs, "O:encrypt_hex_many");
}
static PyObject *key_decrypt_hex_many(KeyObject *self, PyObject *args, PyObject *kwargs) {
  return key_many(self, DECRYPT_HEX, args, kwargs, "O|$p:decrypt_hex_many");
}

/* Needs no Key, so many() gets a null key, which the library allows for hashing alone. Of
   `options` only `digits` is set and read, the one field set_digits touches. */
static PyObject *hash_many(PyObject *self, PyObject *args, PyObject *kwargs) {
  static char *names[] = {"", "", NULL};
  PyObject *values, *digits_arg = NULL;
  Options options;
  (void)self;
  options.digits = 30;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:hash_many", names, &values, &digits_arg))
    return NULL;
  if (digits_arg != NULL && set_digits(digits_arg, &options) < 0) return NULL;
  return many(NULL, HASH, values, options.digits, 0);
}

/* ---- re-encryption under a new key ---------------------------------------- */

/* Zeroes `length` bytes at `data` in a way the compiler keeps: the barrier
 * tells it the bytes are read afterwards. */
static void wipe(void *data, size_t length) {
  /* The area may still be null when its length is 0, and memset must not be given a null pointer
     even for no bytes. */
  if (length == 0) return;
  memset(data, 0, length);
#if defined(__GNUC__)
  /* Without this the compiler could drop the memset as a dead store, since the memory is usually
     freed right afterwards. */
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  /* Without the GNU barrier, the writes go through a volatile pointer, which the compiler has to
     carry out. */
  volatile unsigned char *p = data;
  while (length-- > 0) *p++ = 0;
#endif
}

/* Makes `*area` hold at least `need` bytes: a new area when the one of
 * `*capacity` bytes is smaller, the old one wiped first when `secret`.
 * 0 (with MemoryError set and no area) when there is no memory. */
static int room_for(char **area, size_t *capacity, size_t need, int secret) {
  /* Unlike PyMem_Realloc, this does not keep the old contents: each chunk fills the area anew. It
     also matters for secrets, as a realloc that moves the block would free the old plain text
     unwiped. */
  if (need <= *capacity) return 1;
  if (secret) wipe(*area, *capacity);
  PyMem_Free(*area);
  *capacity = 0;
  /* On failure the area is null and its capacity already 0, so the caller's final wipe and free
     still work on a matching pair. */
  if ((*area = PyMem_Malloc(need)) == NULL) {
    PyErr_NoMemory();
    return 0;
  }
  *capacity = need;
  return 1;
}

/* The outcome of a value that decrypts but is not text: no status of the
 * library's, as the check is no refusal of a single call. */
#define NOT_TEXT ((corvell_status)-1)

/* What a value of rekey_hex_many is, by the type of its result. */
enum rekey_kind { REKEY_NONE, REKEY_STR, REKEY_BYTES };

/* Converts one chunk without the GIL: the hex cipher texts decrypted under
 * `old` into `plain`, and (unless `new_key` is null: a check only) the texts
 * that read and pass the check encrypted in hex under `new_key` into `out`.
 * results[i] is the outcome of value i; texts and text_results serve the
 * second call. */
static corvell_status rekey_chunk(const corvell_key *old, const corvell_key *new_key,
                                  const corvell_value *values, size_t n, int strict, int check,
                                  char *plain, size_t plain_size, corvell_result *results,
                                  corvell_value *texts, size_t *places, char *out, size_t out_size,
                                  corvell_result *text_results) {
  /* Runs without the GIL, so nothing in this function may touch a Python object or raise; every
     outcome goes back through `results` and the returned status. The returned status concerns the
     batch call as a whole, not single values. */
  corvell_status status = corvell_many(old, CORVELL_OP_DECRYPT_HEX, values, n, 0, strict, plain,
                                       plain_size, results);
  if (status != CORVELL_OK) return status;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (results[i].status != CORVELL_OK) continue;
    const char *text = plain + results[i].offset;
    /* A negative `check` switches the test off; otherwise it is one of the library's encodings and
       the cast is exact. */
    if (check >= 0 &&
        !corvell_is_text(text, results[i].length, (corvell_text_encoding)check, NULL)) {
      results[i].status = NOT_TEXT;
      continue;
    }
    /* The texts that passed are packed together, with `places` remembering where each came from.
       If value 1 of 5 is refused and value 3 is not text, places is {0, 2, 4}, and the outcome of
       packed text 1 later goes to results[2]. */
    texts[count].data = text;
    texts[count].length = results[i].length;
    places[count++] = i;
  }
  /* For a check alone, each good entry keeps its decryption result, whose length rekey_many
     reports. After the second call below, a good entry instead describes digits in `out`, so its
     offset must no longer be applied to `plain`. */
  if (new_key == NULL) return CORVELL_OK;
  status = corvell_many(new_key, CORVELL_OP_ENCRYPT_HEX, texts, count, 0, 0, out, out_size,
                        text_results);
  /* Each encrypted text's outcome into its value's place. */
  for (size_t c = 0; status == CORVELL_OK && c < count; ++c) results[places[c]] = text_results[c];
  return status;
}

/* text_check=: 'bytes', 'utf-8' or 'none'/None (-1); -2 after raising. */
static int text_check_of(PyObject *check_arg) {
  /* Leaving the argument out means 'bytes', while an explicit None switches the check off. That is
     why the two cases are told apart below. */
  int check = CORVELL_TEXT_BYTES;
  if (check_arg != NULL && check_arg != Py_None) {
    const char *name = PyUnicode_Check(check_arg) ? PyUnicode_AsUTF8(check_arg) : NULL;
    if (name != NULL && strcmp(name, "bytes") == 0) {
      check = CORVELL_TEXT_BYTES;
    } else if (name != NULL && (strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0)) {
      check = CORVELL_TEXT_UTF8;
    } else if (name != NULL && strcmp(name, "none") == 0) {
      check = -1;
    } else {
      /* PyUnicode_AsUTF8 may have raised for a str that has no UTF-8 form; the ValueError below
         takes its place. */
      PyErr_Clear();
      PyErr_SetString(PyExc_ValueError, "text_check must be 'bytes', 'utf-8', 'none' or None");
      return -2;
    }
  } else if (check_arg == Py_None) {
    check = -1;
  }
  return check;
}

/* rekey_hex_many, or with a null `new_key` check_hex_many: the list of
 * each value's outcome. */
static PyObject *rekey_many(const corvell_key *old, const corvell_key *new_key,
                            PyObject *sequence, int strict, int check) {
  PyObject *fast, *list = NULL;
  fast = PySequence_Fast(sequence, "the values must be a sequence");
  if (fast == NULL) return NULL;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
  /* One allocation for the arrays of a chunk: the values, their kinds and
   * places, the outcomes of both calls and the buffers of the views. */
  corvell_value *values = PyMem_Malloc(MANY_CHUNK * sizeof *values);
  /* All arrays are requested before any is tested, so one test covers them and both exits can free
     the full set; PyMem_Free accepts null. */
  corvell_value *texts = PyMem_Malloc(MANY_CHUNK * sizeof *texts);
  corvell_result *results = PyMem_Malloc(MANY_CHUNK * sizeof *results);
  corvell_result *text_results = PyMem_Malloc(MANY_CHUNK * sizeof *text_results);
  size_t *places = PyMem_Malloc(MANY_CHUNK * sizeof *places);
  /* The arrays use two numberings. `kinds` goes by position in the chunk, None values included;
     `values` and `results` hold only the values given to the library, and `where` leads from those
     back to the position. For [None, a, b], `given` is 2 and where is {1, 2}. */
  Py_ssize_t *where = PyMem_Malloc(MANY_CHUNK * sizeof *where);
  unsigned char *kinds = PyMem_Malloc(MANY_CHUNK);
  Py_buffer *views = NULL;
  Py_ssize_t viewed = 0, i;
  char *plain = NULL, *out = NULL;
  size_t plain_capacity = 0, out_capacity = 0;
  list = PyList_New(count);
  if (values == NULL || texts == NULL || results == NULL || text_results == NULL ||
      places == NULL || where == NULL || kinds == NULL || list == NULL) {
    PyErr_NoMemory();
    goto fail;
  }
  for (Py_ssize_t first = 0; first < count; first += MANY_CHUNK) {
    const Py_ssize_t n = count - first < MANY_CHUNK ? count - first : MANY_CHUNK;
    size_t given = 0, plain_size, out_size;
    corvell_status status;
    for (i = 0; i < n; ++i) {
      PyObject *item = PySequence_Fast_GET_ITEM(fast, first + i);
      const char *data;
      Py_ssize_t size;
      /* None gets no slot in `values`; its kind alone makes the later loop put None into the list. */
      if (item == Py_None) {
        kinds[i] = REKEY_NONE;
        continue;
      }
      if (PyUnicode_Check(item)) {
        /* Hex digits are ASCII; the UTF-8 of any other str is refused by
         * the library as not hex. No copy for an ASCII str. */
        data = PyUnicode_AsUTF8AndSize(item, &size);
        /* A str with a lone surrogate has no UTF-8 form. That raises and ends the whole call,
           unlike a str that is merely not hex, which gets a refusal as its entry. */
        if (data == NULL) goto fail;
        kinds[i] = REKEY_STR;
      } else if (PyBytes_CheckExact(item)) {
        /* As with the UTF-8 that a str caches, the bytes stay owned by the item and are only
           borrowed here. */
        data = PyBytes_AS_STRING(item);
        size = PyBytes_GET_SIZE(item);
        kinds[i] = REKEY_BYTES;
      } else {
        if (views == NULL && (views = PyMem_Malloc(MANY_CHUNK * sizeof *views)) == NULL) {
          PyErr_NoMemory();
          goto fail;
        }
        if (!PyObject_CheckBuffer(item) ||
            PyObject_GetBuffer(item, &views[viewed], PyBUF_SIMPLE) < 0) {
          PyErr_Clear();
          PyErr_Format(PyExc_TypeError, "value %zd must be a str, bytes-like or None, not %.100s",
                       first + i, Py_TYPE(item)->tp_name);
          goto fail;
        }
        data = views[viewed].buf;
        size = views[viewed].len;
        ++viewed;
        kinds[i] = REKEY_BYTES;
      }
      values[given].data = data;
      values[given].length = (size_t)size;
      where[given++] = i;
    }
    /* `given` may be 0 when every value of the chunk is None; the sizes are then 0 and the library
       converts nothing. */
    plain_size = corvell_many_size(CORVELL_OP_DECRYPT_HEX, values, given, 0);
    /* A text decrypted from h hex digits has at most h / 2 bytes and
     * encrypts into at most h + 16 digits, what encrypt_hex's size of the
     * h digits themselves is: the area holds every text's result. */
    out_size = new_key == NULL ? 0 : corvell_many_size(CORVELL_OP_ENCRYPT_HEX, values, given, 0);
    /* For one value of 32 digits, plain_size is 16 and out_size 64. Its text has at most 16 bytes
       and so encrypts into at most 32 digits, which always fits. Both sizes can be SIZE_MAX, which
       this test refuses before the + 1 below. */
    if (plain_size > (size_t)PY_SSIZE_T_MAX || out_size > (size_t)PY_SSIZE_T_MAX) {
      refuse(CORVELL_BUFFER_TOO_SMALL);
      goto fail;
    }
    /* Only the plain texts are marked secret. `out` receives cipher text, so its old area is freed
       without wiping. */
    if (!room_for(&plain, &plain_capacity, plain_size + 1, 1) ||
        !room_for(&out, &out_capacity, out_size + 1, 0)) {
      goto fail;
    }
    Py_BEGIN_ALLOW_THREADS
    status = rekey_chunk(old, new_key, values, given, strict, check, plain, plain_size,
                         results, texts, places, out, out_size, text_results);
    /* The plain texts are wiped after every chunk, whatever the status. Nothing below reads
       `plain`: the entries are built from the lengths in `results` and the digits in `out`. */
    wipe(plain, plain_size);
    Py_END_ALLOW_THREADS
    for (i = 0; i < viewed; ++i) PyBuffer_Release(&views[i]);
    /* The views are released by now; with the count left standing, `fail` would release them a
       second time. */
    viewed = 0;
    if (status != CORVELL_OK) {
      refuse(status);
      goto fail;
    }
    /* Two loops fill the chunk's slots between them: this one the None values, the next one those
       the library saw. Each slot is set exactly once, as PyList_SET_ITEM requires, since it does
       not release an earlier entry. */
    for (i = 0; i < n; ++i) {
      if (kinds[i] == REKEY_NONE) PyList_SET_ITEM(list, first + i, Py_NewRef(Py_None));
    }
    for (size_t t = 0; t < given; ++t) {
      /* From the packed index to the place in the whole list: with first 2048 and where[t] 3, the
         entry goes to 2051. */
      const Py_ssize_t at = first + where[t];
      const corvell_result *r = &results[t];
      PyObject *entry;
      if (r->status == CORVELL_OK && new_key == NULL) {
        entry = PyLong_FromSize_t(r->length); /* the text's length */
      } else if (r->status == CORVELL_OK) {
        const char *digits = out + r->offset;
        if (kinds[where[t]] == REKEY_STR) {
          /* A maximum character of 127 makes a compact ASCII str with one byte a character, so the
             hex digits can be copied straight in. This is allowed only because the new str has not
             been shared yet. */
          entry = PyUnicode_New((Py_ssize_t)r->length, 127);
          if (entry != NULL) memcpy(PyUnicode_DATA(entry), digits, r->length);
        } else {
          entry = PyBytes_FromStringAndSize(digits, (Py_ssize_t)r->length);
        }
      } else if (r->status == NOT_TEXT) {
        /* NOT_TEXT has to be caught before refusal_object, which knows only the library's statuses
           and would give this value the base Error and an unrelated message. */
        entry = PyObject_CallFunction(NotTextError, "s", CORVELL_MESSAGE_NOT_TEXT);
      } else {
        entry = refusal_object(r->status);
      }
      if (entry == NULL) goto fail;
      PyList_SET_ITEM(list, at, entry);
    }
  }
  goto done;
fail:
  for (i = 0; i < viewed; ++i) PyBuffer_Release(&views[i]);
  Py_CLEAR(list);
done:
  /* Covers the paths that leave before a chunk's own wipe, and the full capacity instead of the
     last chunk's size, which may be smaller. With no area the capacity is 0 and nothing is
     touched. */
  wipe(plain, plain_capacity);
  PyMem_Free(plain);
  PyMem_Free(out);
  PyMem_Free(views);
  PyMem_Free(kinds);
  PyMem_Free(where);
  PyMem_Free(places);
  PyMem_Free(text_results);
  PyMem_Free(results);
  PyMem_Free(texts);
  PyMem_Free(values);
  Py_DECREF(fast);
  return list;
}

/* Strict by default, unlike decrypt_hex_many: a truncated cipher text becomes a refusal instead of
   being rewritten without its last part. */
static PyObject *key_rekey_hex_many(KeyObject *self, PyObject *args, PyObject *kwargs) {
  static char *names[] = {"", "", "strict", "text_check", NULL};
  PyObject *sequence, *new_arg, *check_arg = NULL;
  int strict = 1;
  /* O! takes two arguments, the required type and then the target. It guarantees that `new_arg` is
     a Key, which the cast below relies on. The args tuple keeps that Key alive while the GIL is
     released. */
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO!|$pO:rekey_hex_many", names, &sequence,
                                   &KeyType, &new_arg, &strict, &check_arg))
    return NULL;
  const int check = text_check_of(check_arg);
  if (check == -2) return NULL;
  return rekey_many(self->key, ((KeyObject *)new_arg)->key, sequence, strict, check);
}

/* Has the same defaults as rekey_hex_many, so both refuse the same values; the null new key makes
   rekey_many stop after the check and return lengths. */
static PyObject *key_check_hex_many(KeyObject *self, PyObject *args, PyObject *kwargs) {
  static char *names[] = {"", "strict", "text_check", NULL};
  PyObject *sequence, *check_arg = NULL;
  int strict = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$pO:check_hex_many", names, &sequence,
                                   &strict, &check_arg))
    return NULL;
  const int check = text_check_of(check_arg);
  if (check == -2) return NULL;
  return rekey_many(self->key, NULL, sequence, strict, check);
}

PyDoc_STRVAR(rekey_hex_many_doc,
"rekey_hex_many(values, new_key, /, *, strict=True, text_check='bytes')\n--\n\n"
"Each hex cipher text of values decrypted under this key, checked to be text\n"
"and encrypted in hex under new_key (a Key), as a list: what\n"
"encrypt_hex(decrypt_hex(value, strict=strict)) gives, a str for a str value\n"
"and bytes for a bytes-like one, None for None. A value that does not read is\n"
"the exception decrypt_hex raises, returned; one whose text fails\n"
"is_text(text, text_check) is a NotTextError (text_check 'none' or None\n"
"checks nothing). The plain texts never leave the library's storage, which\n"
"is wiped; the work runs without the GIL.");

PyDoc_STRVAR(check_hex_many_doc,
"check_hex_many(values, /, *, strict=True, text_check='bytes')\n--\n\n"
"What rekey_hex_many would refuse, without encrypting: for each hex cipher\n"
"text of values (str or bytes-like) the length of its text under this key\n"
"when it reads and passes the check, else the exception rekey_hex_many gives\n"
"it (returned, not raised); None for None. A check before any write.");

PyDoc_STRVAR(key_doc,
"Key(key, /)\n--\n\n"
"A key made ready once for many values: the key's first 8 bytes, zero-padded,\n"
"are the DES key. Its *_many methods take a sequence of bytes-like values and\n"
"return a list with each value's answer, exactly what the single call gives;\n"
"a refused value's entry is the exception the single call would raise\n"
"(LastCharNulError, NotHexStringError, PartialBlockError), returned, not\n"
"raised. The work runs without the GIL, and one Key may serve many threads.\n"
"Its key material is wiped when the Key is freed.");

/* The flags tell Python how to call each function, and the double cast hides its real signature
   from the compiler. Both must be changed together, or the function receives the wrong arguments. */
static PyMethodDef key_methods[] = {
    {"encrypt_many", (PyCFunction)(void (*)(void))key_encrypt_many, METH_VARARGS | METH_KEYWORDS,
     "encrypt_many(values, /)\n--\n\nencrypt() of each value under this key, as a list."},
    {"decrypt_many", (PyCFunction)(void (*)(void))key_decrypt_many, METH_VARARGS | METH_KEYWORDS,
     "decrypt_many(values, /, *, strict=False)\n--\n\ndecrypt() of each value, as a list."},
    {"encrypt_hex_many", (PyCFunction)(void (*)(void))key_encrypt_hex_many,
     METH_VARARGS | METH_KEYWORDS,
     "encrypt_hex_many(values, /)\n--\n\nencrypt_hex() of each value, as a list."},
    {"decrypt_hex_many", (PyCFunction)(void (*)(void))key_decrypt_hex_many,
     METH_VARARGS | METH_KEYWORDS,
     "decrypt_hex_many(values, /, *, strict=False)\n--\n\ndecrypt_hex() of each value, as a "
     "list."},
    {"rekey_hex_many", (PyCFunction)(void (*)(void))key_rekey_hex_many,
     METH_VARARGS | METH_KEYWORDS, rekey_hex_many_doc},
    {"check_hex_many", (PyCFunction)(void (*)(void))key_check_hex_many,
     METH_VARARGS | METH_KEYWORDS, check_hex_many_doc},
    {NULL, NULL, 0, NULL},
};

/* There is no base-type flag, so Key cannot be subclassed. It needs no garbage collector support,
   as an instance refers to no Python object. */
static PyTypeObject KeyType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "corvell.Key",
    .tp_basicsize = sizeof(KeyObject),
    .tp_dealloc = (destructor)key_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = key_doc,
    .tp_methods = key_methods,
    .tp_new = key_new,
};

PyDoc_STRVAR(hash_many_doc,
"hash_many(values, digits=30, /)\n--\n\n"
"hash() of each value of a sequence of bytes-like values, as a list, the work\n"
"without the GIL.");

/* METH_FASTCALL functions take an array, a count and the keyword names; METH_VARARGS ones take a
   tuple and a dict. hash_many is the one function here of the second kind, as it uses
   PyArg_ParseTupleAndKeywords. */
static PyMethodDef methods[] = {
    {"encrypt", (PyCFunction)(void (*)(void))encrypt, METH_FASTCALL | METH_KEYWORDS, encrypt_doc},
    {"decrypt", (PyCFunction)(void (*)(void))decrypt, METH_FASTCALL | METH_KEYWORDS, decrypt_doc},
    {"encrypt_hex", (PyCFunction)(void (*)(void))encrypt_hex, METH_FASTCALL | METH_KEYWORDS,
     encrypt_hex_doc},
    {"decrypt_hex", (PyCFunction)(void (*)(void))decrypt_hex, METH_FASTCALL | METH_KEYWORDS,
     decrypt_hex_doc},
    {"hash", (PyCFunction)(void (*)(void))hash, METH_FASTCALL | METH_KEYWORDS, hash_doc},
    {"key_check_value", key_check_value, METH_O, key_check_value_doc},
    {"is_text", (PyCFunction)(void (*)(void))is_text, METH_FASTCALL | METH_KEYWORDS, is_text_doc},
    {"hash_many", (PyCFunction)(void (*)(void))hash_many, METH_VARARGS | METH_KEYWORDS,
     hash_many_doc},
    {NULL, NULL, 0, NULL},
};

/* The size of -1 says that the module keeps its state in static variables, here the exception
   classes and KeyType, and so cannot have independent copies in sub-interpreters. */
static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "corvell._corvell",
    "Corvell's text functions, bound from libcorvell.so.1; use the corvell package.", -1, methods,
    NULL, NULL, NULL, NULL,
};

/* Readies KeyType before it is added, then creates Error before the classes derived from it. On
   any failure the module is dropped and NULL returned with the exception set, so an import either
   has all the names or fails. */
PyMODINIT_FUNC PyInit__corvell(void) {
  PyObject *m = PyModule_Create(&module);
  if (m == NULL) return NULL;
  if (PyType_Ready(&KeyType) < 0 || PyModule_AddObjectRef(m, "Key", (PyObject *)&KeyType) < 0)
    goto fail;
  Error = PyErr_NewExceptionWithDoc(
      "corvell.Error",
      "A value that Corvell's rules refuse; str(error) is the library's message.",
      PyExc_ValueError, NULL);
  /* Tested before it serves as a base: PyErr_NewExceptionWithDoc takes a null base to mean
     Exception, so the classes below would lose their tie to Error and ValueError. */
  if (Error == NULL) goto fail;
  LastCharNulError = PyErr_NewExceptionWithDoc(
      "corvell.LastCharNulError",
      "Encryption of a text that ends in a zero byte (\"" CORVELL_MESSAGE_LAST_CHAR_NUL "\").",
      Error, NULL);
  NotHexStringError = PyErr_NewExceptionWithDoc(
      "corvell.NotHexStringError",
      "A hex cipher text with a non-hex character in a whole pair (\"" CORVELL_MESSAGE_NOT_HEX
      "\").",
      Error, NULL);
  PartialBlockError = PyErr_NewExceptionWithDoc(
      "corvell.PartialBlockError",
      "Strict decryption of input that does not end on a whole block.", Error, NULL);
  NotTextError = PyErr_NewExceptionWithDoc(
      "corvell.NotTextError",
      "A value that decrypts to bytes that are not text (\"" CORVELL_MESSAGE_NOT_TEXT "\"), as\n"
      "a wrong key gives: rekey_hex_many's entry for it.",
      Error, NULL);
  if (LastCharNulError == NULL || NotHexStringError == NULL || PartialBlockError == NULL ||
      NotTextError == NULL)
    goto fail;
  /* The message of a decrypted value that is_text() refuses, for migrations. */
  if (PyModule_AddStringConstant(m, "NOT_TEXT_MESSAGE", CORVELL_MESSAGE_NOT_TEXT) < 0) goto fail;
  /* PyModule_AddObjectRef takes a reference of its own, so the static variables keep theirs and
     stay valid even if a script deletes the names from the module. */
  if (PyModule_AddObjectRef(m, "Error", Error) < 0 ||
      PyModule_AddObjectRef(m, "LastCharNulError", LastCharNulError) < 0 ||
      PyModule_AddObjectRef(m, "NotHexStringError", NotHexStringError) < 0 ||
      PyModule_AddObjectRef(m, "PartialBlockError", PartialBlockError) < 0 ||
      PyModule_AddObjectRef(m, "NotTextError", NotTextError) < 0)
    goto fail;
  return m;
fail:
  Py_DECREF(m);
  return NULL;
}
