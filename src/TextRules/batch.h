// Many values under one key: each value's result and refusal exactly what
// Convert and Check give it alone, with the blocks of many short values
// laid side by side so that they share the bitsliced batches and one key
// schedule.
//
// The results go into one area the caller owns, sized by BatchCapacity:
// value i's result starts at the sum of the ResultCapacity of the values
// before it, refused or not, and takes at most its own ResultCapacity.
// Nothing allocates. The Key must have been made ready by PrepareAll when
// more than one thread may use it at once (des_key.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "TextRules/converter.h"
#include "TextRules/text_rules.h"

namespace corvell::rules {

struct BatchResult {
  Status status;       // Ok, or the value's refusal (nothing written)
  std::uint64_t offset;  // where the value's result starts in the area
  std::size_t length;  // the result's length when status is Ok, else 0
};

// The size of the area for `count` values: the sum of their capacities.
std::uint64_t BatchCapacity(Operation operation, const ByteView* values,
                            std::size_t count, std::int32_t digits);

// Converts `count` values into `out`, which holds BatchCapacity bytes and
// overlaps none of them, writing one result for each. `key` may be null for
// Hash. Values must not be null with a length that is not 0.
void ConvertBatch(Operation operation, des::Key* key, const ByteView* values,
                  std::size_t count, std::int32_t digits, Reading reading,
                  std::uint8_t* out, BatchResult* results);

// The digests of `count` texts, each ClampDigits(digits) digits at
// out + i * ClampDigits(digits): the one place a batch of values is hashed.
void HashValues(const ByteView* values, std::size_t count, std::int32_t digits,
                std::uint8_t* out);

}  // namespace corvell::rules
