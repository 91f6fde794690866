// One text of any length, converted in bounded pieces with the same core
// functions the DLL's exports run, so that the bytes are the DLL's while
// memory stays flat in the text's length.
//
// ECB enciphers every 8-byte block on its own and SHA-1 takes its message
// in pieces, so a text is cut into pieces of whole blocks. What stays
// behind until the input ends is only what the last step needs: the last
// byte (encryption refuses a text that ends in NUL, and pads the last
// block), the last whole block (decryption writes no part of a value it
// then refuses), and a count of the NUL bytes that decryption has made so
// far at the end, dropped if nothing but NULs follows them.
//
// Output goes out before the input ends: a text refused at its end (a
// last NUL, a bad hex pair, part of a block with the strict reading) has
// had its earlier pieces written. Callers that must leave nothing behind
// write to a file that they keep only when the conversion is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TextRules/text_rules.h"
#include "operations.h"
#include "streams.h"

namespace corvell::cli {

struct TextOptions {
  Operation operation = Operation::Hash;
  std::int32_t digits = kDefaultDigits;
  rules::Reading reading = rules::Reading::Strict;
  // A newline after the digits of encrypt-hex and hash.
  bool newline = true;
  // The most input converted by one call, a multiple of 16 (smaller in the
  // fuzz target, so that short inputs cross every boundary).
  std::size_t pieceBytes = 64 * 1024;
};

struct TextReport {
  // Ok, or why the text was refused.
  rules::Status status = rules::Status::Ok;
  // Decryption: the input after the last whole block, which a lenient
  // reading ignores and a strict one refuses.
  std::uint64_t unread = 0;
  // The run could not finish: input, output or memory.
  std::string error;
};

enum class TextResult { Done, Refused, Failed };

// With the strict reading, decrypt-hex takes one "\n" or "\r\n" at the very
// end of its input as the end of the line that encrypt-hex wrote, not as
// cipher text. Output is flushed before any read that may wait, and not at
// the end; `listener` (may be null) is told of every read.
TextResult ConvertText(const TextOptions& options, rules::ByteView key, Source& source,
                       OutBuffer& out, ReadListener* listener, TextReport& report);

}  // namespace corvell::cli
