/*
 * version_check FILE NAME=VALUE ...
 *
 * Reads FILE's version resource with GetFileVersionInfoA and VerQueryValueA,
 * as Explorer and installers do, and holds it against the expected values:
 * NAME is a string of the U.S. English / Unicode block (FileVersion,
 * ProductVersion, FileDescription, InternalName, OriginalFilename,
 * ProductName, LegalCopyright, ...), or one of the fixed fields:
 *   Fixed     the binary file and product version, as a.b.c.d
 *   FileType  DLL or APP
 * Prints one line per value and "N passed, M failed".
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_passed, g_failed;

static void report(int ok, const char *name, const char *got, const char *want) {
  if (ok) {
    ++g_passed;
    printf("ok   %s = \"%s\"\n", name, got);
  } else {
    ++g_failed;
    printf("FAIL %s: got \"%s\", want \"%s\"\n", name, got ? got : "(missing)", want);
  }
}

int main(int argc, char **argv) {
  DWORD ignored = 0, size;
  void *info;
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT fixed_size = 0;
  int i;

  if (argc < 3) {
    fprintf(stderr, "usage: version_check FILE NAME=VALUE ...\n");
    return 2;
  }
  size = GetFileVersionInfoSizeA(argv[1], &ignored);
  info = size ? malloc(size) : NULL;
  if (info == NULL || !GetFileVersionInfoA(argv[1], 0, size, info)) {
    printf("FAIL %s has no version resource (error %lu)\n0 passed, 1 failed\n", argv[1],
           GetLastError());
    return 1;
  }
  if (!VerQueryValueA(info, "\\", (void **)&fixed, &fixed_size) ||
      fixed_size < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD) {
    fixed = NULL;
  }

  for (i = 2; i < argc; ++i) {
    char name[64], got[512] = "";
    const char *want = strchr(argv[i], '=');
    const char *value = NULL;
    if (want == NULL || (size_t)(want - argv[i]) >= sizeof name) {
      fprintf(stderr, "version_check: not NAME=VALUE: %s\n", argv[i]);
      return 2;
    }
    memcpy(name, argv[i], (size_t)(want - argv[i]));
    name[want - argv[i]] = '\0';
    ++want;
    if (strcmp(name, "Fixed") == 0 && fixed != NULL) {
      char product[64];
      snprintf(got, sizeof got, "%lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
               fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
               fixed->dwFileVersionLS & 0xFFFF);
      snprintf(product, sizeof product, "%lu.%lu.%lu.%lu", fixed->dwProductVersionMS >> 16,
               fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
               fixed->dwProductVersionLS & 0xFFFF);
      if (strcmp(got, product) != 0) {
        snprintf(got + strlen(got), sizeof got - strlen(got), " (product %s)", product);
      }
      value = got;
    } else if (strcmp(name, "FileType") == 0 && fixed != NULL) {
      value = fixed->dwFileType == VFT_DLL ? "DLL" : fixed->dwFileType == VFT_APP ? "APP" : "other";
    } else {
      char query[128];
      char *text = NULL;
      UINT length = 0;
      snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
      if (VerQueryValueA(info, query, (void **)&text, &length) && text != NULL) value = text;
    }
    report(value != NULL && strcmp(value, want) == 0, name, value, want);
  }
  free(info);
  printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed != 0;
}
