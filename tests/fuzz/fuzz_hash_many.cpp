// Many text digests against single ones: HashTexts on a batch of texts of
// mixed lengths (most of one block, some longer, empty ones among them),
// on the form the input's feature set selects (fuzz_entry.cpp chooses it
// from the first byte, and both calls run under it), writes into every
// output exactly the bytes HashText leaves there for the same text and digit
// count on the same processor.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "SHA1/hash_many.h"
#include "SHA1/hash_text.h"
#include "fuzz_support.h"

using namespace corvell::sha1;
using fuzz::Bytes;

namespace {

using Out = char[kHexDigits + 1];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto digits = input.ConsumeIntegral<std::int32_t>();

  // Each text in storage of its own size, so a read past it is caught.
  std::vector<Bytes> bytes;
  while (input.remaining_bytes() > 0 && bytes.size() < 300) {
    const bool longer = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    bytes.push_back(input.ConsumeBytes<std::uint8_t>(
        input.ConsumeIntegralInRange<std::size_t>(0, longer ? 400 : 56)));
  }
  std::vector<Text> texts;
  for (const Bytes& b : bytes) texts.push_back({fuzz::DataOrNull(b), b.size()});

  std::vector<Out> many(texts.size());
  std::vector<Out> single(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::memset(many[i], static_cast<int>('a' + i % 26), sizeof(Out));
    std::memset(single[i], static_cast<int>('a' + i % 26), sizeof(Out));
  }
  HashTexts(texts.data(), texts.size(), digits, many.data());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    HashText(texts[i].data, texts[i].size, digits, single[i]);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    FUZZ_CHECK(std::memcmp(many[i], single[i], sizeof(Out)) == 0);
  }
  return 0;
}
