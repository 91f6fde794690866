/*
 * corvell_messages.h: the library's messages, word for word. Hosts and
 * scripts match on them, so every surface (Corvell.dll, the C library, the
 * corvell tool, the Python package) takes them from here.
 */
#ifndef CORVELL_MESSAGES_H
#define CORVELL_MESSAGES_H

/* A text that ends in a NUL byte, refused for encryption (EncryStr,
 * EncryStrHex): decryption could not tell it from padding. */
#define CORVELL_MESSAGE_LAST_CHAR_NUL "Error: the last char is NULL char."
/* A hex cipher text with a non-hex character in a whole pair (DeCryStrHex). */
#define CORVELL_MESSAGE_NOT_HEX "Error: not a Hex String"
/* A result that could not be stored (any export of Corvell.dll). */
#define CORVELL_MESSAGE_OUT_OF_MEMORY "Out of memory"

/* Refusals of the callers that are given their own output storage or read
 * values strictly; Corvell.dll never gives these. */
#define CORVELL_MESSAGE_PARTIAL_BLOCK \
  "Error: the cipher text does not end on a whole block"
#define CORVELL_MESSAGE_BUFFER_TOO_SMALL "Error: the output buffer is too small"
#define CORVELL_MESSAGE_INVALID_ARGUMENT \
  "Error: a null pointer was given with a length that is not zero"

/* A decrypted value that is not text (corvell_is_text): the sign of a
 * wrong key or of data that was never this library's cipher text. */
#define CORVELL_MESSAGE_NOT_TEXT "Error: the decrypted value is not text"

#endif /* CORVELL_MESSAGES_H */
