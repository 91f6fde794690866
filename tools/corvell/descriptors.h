// Descriptors and what the files behind them are: the standard descriptors
// made safe at start, a file's identity (whatever its name) and state (to
// tell whether it changed while it was read), and the few calls on
// descriptors that differ between POSIX and Windows (the C runtime's
// descriptors there), each in descriptors_posix.cpp or descriptors_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvell::cli {

// Opens each of descriptors 0, 1 and 2 that is closed on the null device,
// so that no file the tool opens later gets its number (and, say, the
// warnings meant for descriptor 2 land in the output), and puts all three
// in binary mode on Windows. Call it before anything else.
void PrepareStandardDescriptors();

// True when descriptor `fd` (0, 1 or 2) was closed when the tool started:
// reading or writing it is then an error, not the null device's silence.
bool WasClosedAtStart(int fd);

bool IsTerminal(int fd);

// What a regular file is, whatever its name: the device and inode on
// POSIX, the volume serial and file index on Windows. Two names of one
// file (hard links, symbolic links, "." and "..") have one identity;
// anything but a regular file has none.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

// The identity of the file `path` names (through symbolic links); unknown
// when there is none.
FileIdentity IdentifyPath(const std::string& path);
FileIdentity IdentifyDescriptor(int fd);

// What a regular input looked like when it was opened, to tell at the end
// whether it changed while it was read: a file cut or rewritten under the
// tool gives no answer.
struct FileState {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool sizeIsContent = true;  // false for the kernel's files (/proc, /sys)
};

FileState StateOf(int fd);

// Empty when the file `fd` (opened as `opened`) is as it was, and, when
// `atEnd` says the reads have reached its end at `position`, that end is
// the size it had; else the reason, as a message about `name`.
std::string ChangedSince(int fd, const FileState& opened, bool atEnd, std::uint64_t position,
                         const std::string& name);

// The calls the other I/O files make, alike on both systems.

// Records that standard descriptor `fd` was closed at start.
void MarkClosedAtStart(int fd);
// "cannot WHAT NAME: <strerror>".
std::string Failure(const char* what, const std::string& name, int error);
// "" and "-" name the standard streams.
bool IsStandardStream(const std::string& path);
// A file opened for reading, binary; -1 (and errno) when it cannot be.
int OpenForReading(const std::string& path);
int CloseFd(int fd);
void RemoveFile(const std::string& path);
// The descriptor's offset.
std::uint64_t PositionOf(int fd);
// Flushes the data written through `fd` to the disk; a descriptor that
// cannot be flushed (a pipe, a device) counts as flushed. False and errno.
bool FlushToDisk(int fd);
// One read or write of at most `count` bytes: the bytes moved, 0 at the
// end of the input, -1 and errno on failure. A Windows pipe whose writer
// has gone reads as its end; one whose reader has gone fails with EPIPE.
long ReadSome(int fd, void* buffer, std::size_t count);
long WriteSome(int fd, const void* bytes, std::size_t count);
// After EAGAIN: waits until `fd` can be read (or written).
void WaitUntilReady(int fd, bool writing);
// True when a read of `fd` would return at once.
bool ReadWouldNotWait(int fd);

}  // namespace corvell::cli
