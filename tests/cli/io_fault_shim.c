/* A library put in front of the C library (LD_PRELOAD) of one run of the
 * corvell tool, to make one of its I/O calls fail or fall short, or to cut
 * its input file at one moment of the run. Driven by the environment:
 *
 *   CORVELL_FAULT=CALL:KIND:N   the N-th call (from 1) of CALL (read
 *                               or pread, write or pwrite, fsync) gets KIND: short (does at
 *                               most half the bytes, at least 1), eintr,
 *                               eagain, enospc or eio (fails with that
 *                               error, doing nothing).
 *   CORVELL_FAULT=cut:N:SIZE    before the N-th I/O event (a read, write,
 *                               fsync or mmap, counted together) the file
 *                               CORVELL_FAULT_FILE is cut to SIZE bytes;
 *                               after an mmap the cut comes once the call
 *                               has mapped, so that the window is cut
 *                               under the reader.
 *   CORVELL_FAULT_COUNTS=PATH   at exit, the number of calls of each kind
 *                               is written to PATH ("read R write W fsync
 *                               F mmap M events E").
 *
 * Only the calls the tool makes itself are seen: the C library's own
 * (stdio's) go around this library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

enum { kRead, kWrite, kFsync, kMmap, kCalls };
static const char* const kNames[kCalls] = {"read", "write", "fsync", "mmap"};

static long g_counts[kCalls];
static long g_events;
static int g_planned = 0;   /* 1: a fault, 2: a cut */
static int g_call = -1;
static long g_at;
static int g_error;         /* 0 for short */
static long long g_cutSize;
static const char* g_cutFile;
static int g_done;

static void Plan(void) {
  static int planned;
  if (planned) return;
  planned = 1;
  const char* plan = getenv("CORVELL_FAULT");
  if (plan == NULL) return;
  char call[16], kind[16];
  long at;
  long long size;
  if (sscanf(plan, "cut:%ld:%lld", &at, &size) == 2) {
    g_planned = 2;
    g_at = at;
    g_cutSize = size;
    g_cutFile = getenv("CORVELL_FAULT_FILE");
    return;
  }
  if (sscanf(plan, "%15[a-z]:%15[a-z]:%ld", call, kind, &at) != 3) return;
  for (int i = 0; i < kCalls; ++i) {
    if (strcmp(call, kNames[i]) == 0) g_call = i;
  }
  static const struct {
    const char* name;
    int error;
  } kinds[] = {{"short", 0}, {"eintr", EINTR}, {"eagain", EAGAIN}, {"enospc", ENOSPC}, {"eio", EIO}};
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    if (strcmp(kind, kinds[i].name) == 0) {
      g_planned = 1;
      g_error = kinds[i].error;
    }
  }
  g_at = at;
}

static void Cut(void) {
  if (g_cutFile != NULL && truncate(g_cutFile, (off_t)g_cutSize) != 0) {
    /* The harness checks the file; nothing to say here. */
  }
}

/* Counts a call; 1 when this one gets the planned fault. */
static int Count(int call, int after) {
  Plan();
  ++g_counts[call];
  ++g_events;
  if (g_done) return 0;
  if (g_planned == 2 && g_events == g_at && !after) {
    g_done = 1;
    Cut();
    return 0;
  }
  if (g_planned == 1 && call == g_call && g_counts[call] == g_at) {
    g_done = 1;
    return 1;
  }
  return 0;
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t))Next("read");
  if (Count(kRead, 0)) {
    if (g_error != 0) {
      errno = g_error;
      return -1;
    }
    if (count > 1) count /= 2;
  }
  return real(fd, buffer, count);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))Next("write");
  if (Count(kWrite, 0)) {
    if (g_error != 0) {
      errno = g_error;
      return -1;
    }
    if (count > 1) count /= 2;
  }
  return real(fd, bytes, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t, off_t))Next("pread");
  if (Count(kRead, 0)) {
    if (g_error != 0) {
      errno = g_error;
      return -1;
    }
    if (count > 1) count /= 2;
  }
  return real(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t, off_t))Next("pwrite");
  if (Count(kWrite, 0)) {
    if (g_error != 0) {
      errno = g_error;
      return -1;
    }
    if (count > 1) count /= 2;
  }
  return real(fd, bytes, count, offset);
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))Next("fsync");
  if (Count(kFsync, 0) && g_error != 0 && g_error != EAGAIN) {
    errno = g_error == EINTR ? EIO : g_error;
    return -1;
  }
  return real(fd);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  static void* (*real)(void*, size_t, int, int, int, off_t);
  if (real == NULL) real = (void* (*)(void*, size_t, int, int, int, off_t))Next("mmap");
  void* mapped = real(address, length, protection, flags, fd, offset);
  Plan();
  ++g_counts[kMmap];
  ++g_events;
  if (!g_done && g_planned == 2 && g_events == g_at && fd >= 0) {
    g_done = 1;
    Cut();
  }
  return mapped;
}

__attribute__((destructor)) static void Report(void) {
  const char* path = getenv("CORVELL_FAULT_COUNTS");
  if (path == NULL) return;
  FILE* file = fopen(path, "w");
  if (file == NULL) return;
  fprintf(file, "read %ld write %ld fsync %ld mmap %ld events %ld\n", g_counts[kRead],
          g_counts[kWrite], g_counts[kFsync], g_counts[kMmap], g_events);
  fclose(file);
}
