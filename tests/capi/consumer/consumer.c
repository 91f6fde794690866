/* Encrypts the README's example with the installed library and prints the
 * hex cipher text, then a refusal's message. */
#include <stdio.h>

#include <corvell_c.h>

int main(void) {
  char out[32];
  size_t length = 0;
  corvell_status status;
  if (corvell_encrypt_hex("Hello, World!", 13, "key", 3, out, sizeof out, &length) != CORVELL_OK) return 1;
  printf("%.*s\n", (int)length, out);
  status = corvell_encrypt_hex("abc", 4, "key", 3, out, sizeof out, &length);
  printf("%s\n", corvell_message(status));
  return 0;
}
