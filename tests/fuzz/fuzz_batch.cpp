// Many values under one key against the same values one call each: the
// fuzzer chooses the operation, the reading, the digit count, the key and a
// run of values of mixed lengths (refusals among them as they come), and
// every value's status and result from ConvertBatch must be what Check and
// Convert give it alone, its place in the area where the capacities put
// it, and nothing written past the area. Values are exact heap copies, so
// a read past one is seen.
//
// Input: [operation % 5][flags][digits: 1 byte, signed][key length % 17]
// [key], then values, each [length: 2 bytes, little-endian][bytes]; a
// length past the end takes what is left. flags bit 0: strict reading, bit
// 1: PrepareAll first.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "TextRules/batch.h"
#include "TextRules/converter.h"
#include "TextRules/text_rules.h"
#include "fuzz_support.h"

using corvell::rules::BatchResult;
using corvell::rules::ByteView;
using corvell::rules::Key;
using corvell::rules::Operation;
using corvell::rules::Reading;
using corvell::rules::Status;
using fuzz::Bytes;
using fuzz::DataOrNull;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto operation = static_cast<Operation>(data[0] % 5);
  const Reading reading = (data[1] & 1) != 0 ? Reading::Strict : Reading::Lenient;
  const bool prepared = (data[1] & 2) != 0;
  const std::int32_t digits = static_cast<std::int8_t>(data[2]);
  std::size_t at = 3;
  const std::size_t keyLength = data[at++] % 17;
  if (size - at < keyLength) return 0;
  const Bytes keyText(data + at, data + at + keyLength);
  at += keyLength;

  // Each value in a heap block of exactly its size (none for an empty one,
  // whose view has no bytes), made straight from the input.
  std::vector<std::unique_ptr<std::uint8_t[]>> copies;
  std::vector<ByteView> views;
  while (at < size && views.size() < 4096) {
    std::size_t length = data[at++];
    if (at < size) length |= std::size_t{data[at++]} << 8;
    if (length > size - at) length = size - at;
    std::uint8_t* copy = nullptr;
    if (length != 0) {
      copies.emplace_back(new std::uint8_t[length]);
      copy = copies.back().get();
      std::memcpy(copy, data + at, length);
    }
    views.push_back({copy, length});
    at += length;
  }

  const auto capacity = static_cast<std::size_t>(
      corvell::rules::BatchCapacity(operation, views.data(), views.size(), digits));
  Bytes area(capacity + 1, 0xA5);
  std::vector<BatchResult> results(views.size());
  auto key = std::make_unique<Key>(DataOrNull(keyText), keyText.size());
  if (prepared) key->PrepareAll();
  corvell::rules::ConvertBatch(operation, operation == Operation::Hash ? nullptr : key.get(),
                               views.data(), views.size(), digits, reading, area.data(),
                               results.data());
  FUZZ_CHECK(area[capacity] == 0xA5);

  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const Status want = corvell::rules::Check(operation, views[i], reading);
    FUZZ_CHECK(results[i].status == want);
    FUZZ_CHECK(results[i].offset == offset);
    const auto room = static_cast<std::size_t>(
        corvell::rules::ResultCapacity(operation, views[i].size, digits));
    if (want == Status::Ok) {
      Bytes alone(room);
      const std::size_t length = corvell::rules::Convert(
          operation, {DataOrNull(keyText), keyText.size()}, views[i], digits, DataOrNull(alone));
      FUZZ_CHECK(results[i].length == length);
      FUZZ_CHECK(length == 0 || std::memcmp(area.data() + offset, alone.data(), length) == 0);
    } else {
      FUZZ_CHECK(results[i].length == 0);
      for (std::size_t b = 0; b < room; ++b) FUZZ_CHECK(area[offset + b] == 0xA5);
    }
    offset += room;
  }
  FUZZ_CHECK(offset == capacity);
  return 0;
}
