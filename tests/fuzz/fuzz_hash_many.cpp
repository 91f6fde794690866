// Many text digests against single ones: HashTexts on a batch of texts of
// mixed lengths (most of one block, some longer, empty ones among them),
// on the form a fuzzed choice of processor features selects, writes into
// every output exactly the bytes HashText leaves there for the same text
// and digit count.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "Cpu/cpu_features.h"
#include "SHA1/hash_many.h"
#include "SHA1/hash_text.h"
#include "fuzz_support.h"

using namespace corvell::sha1;
namespace cpu = corvell::cpu;
using fuzz::Bytes;

namespace {

using Out = char[kHexDigits + 1];

// The features each form of HashTexts is chosen by: all, all but the SHA
// extensions, all but AVX-512, AVX2 alone, SSE2 alone, none. A form this
// processor lacks falls to the next it has.
constexpr std::uint32_t kFeatureSets[] = {
    ~0u,           ~cpu::kShaExtensions,
    ~cpu::kAvx512, cpu::kSse2 | cpu::kAvx2 | cpu::kAvx2FullWidth,
    cpu::kSse2,    0u};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto digits = input.ConsumeIntegral<std::int32_t>();
  const std::uint32_t features =
      kFeatureSets[input.ConsumeIntegralInRange<std::size_t>(
          0, sizeof kFeatureSets / sizeof kFeatureSets[0] - 1)];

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
  cpu::Restrict(features);
  HashTexts(texts.data(), texts.size(), digits, many.data());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    HashText(texts[i].data, texts[i].size, digits, single[i]);
  }
  cpu::Restrict(~0u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    FUZZ_CHECK(std::memcmp(many[i], single[i], sizeof(Out)) == 0);
  }
  return 0;
}
