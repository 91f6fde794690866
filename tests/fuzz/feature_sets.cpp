#include "feature_sets.h"

#include "Cpu/cpu_features.h"

namespace fuzz {
namespace {

namespace cpu = corvell::cpu;

struct Named {
  std::uint32_t bit;
  const char* name;
};

// The short names of the features cpu_features.h defines.
constexpr Named kNames[] = {
    {cpu::kSse2, "sse2"},
    {cpu::kSsse3, "ssse3"},
    {cpu::kSse41, "sse41"},
    {cpu::kAvx2, "avx2"},
    {cpu::kShaExtensions, "sha"},
    {cpu::kAvx2FullWidth, "avx2full"},
    {cpu::kAvx512, "avx512"},
    {cpu::kAvx512Vbmi, "avx512vbmi"},
    {cpu::kGfni, "gfni"},
    {cpu::kAvx512Bitalg, "avx512bitalg"},
};

// Bit 31 is the kept answer's "asked" flag, never a feature.
constexpr unsigned kFeatureBits = 31;

std::string BitName(unsigned bit) {
  for (const Named& n : kNames) {
    if (n.bit == (1u << bit)) return n.name;
  }
  return "bit" + std::to_string(bit);
}

void AddOnce(std::vector<FeatureSet>& sets, std::uint32_t features) {
  for (const FeatureSet& s : sets) {
    if (s.features == features) return;
  }
  sets.push_back({features, FeatureSetName(features)});
}

}  // namespace

std::vector<FeatureSet> FeatureSetsFor(std::uint32_t processor) {
  std::vector<FeatureSet> sets;
  AddOnce(sets, processor);
  AddOnce(sets, 0);
  std::uint32_t prefix = 0;
  for (unsigned bit = 0; bit < kFeatureBits; ++bit) {
    if ((processor & (1u << bit)) == 0) continue;
    prefix |= 1u << bit;
    AddOnce(sets, prefix);
  }
  for (unsigned bit = 0; bit < kFeatureBits; ++bit) {
    if ((processor & (1u << bit)) != 0) AddOnce(sets, processor & ~(1u << bit));
  }
  // The first k again without the SHA extensions: processors have AVX2, and
  // AVX-512, with or without them, and without them the digests of many
  // texts take the wide vector lanes, a path no set above reaches on a
  // processor that has both.
  prefix = 0;
  for (unsigned bit = 0; bit < kFeatureBits; ++bit) {
    const std::uint32_t b = 1u << bit;
    if ((processor & b) == 0 || b == cpu::kShaExtensions) continue;
    prefix |= b;
    AddOnce(sets, prefix);
  }
  return sets;
}

std::string FeatureSetName(std::uint32_t features) {
  std::string name;
  for (unsigned bit = 0; bit < kFeatureBits; ++bit) {
    if ((features & (1u << bit)) == 0) continue;
    if (!name.empty()) name += '+';
    name += BitName(bit);
  }
  return name.empty() ? "none" : name;
}

bool ParseFeatureSet(const std::string& name, std::uint32_t& features) {
  features = 0;
  if (name == "none") return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('+', start);
    if (end == std::string::npos) end = name.size();
    const std::string token = name.substr(start, end - start);
    bool known = false;
    for (unsigned bit = 0; bit < kFeatureBits && !known; ++bit) {
      if (token == BitName(bit)) {
        features |= 1u << bit;
        known = true;
      }
    }
    if (!known) return false;
    start = end + 1;
  }
  return true;
}

std::string MissingFeatures(std::uint32_t processor) {
  std::string missing;
  for (const Named& n : kNames) {
    if ((processor & n.bit) != 0) continue;
    if (!missing.empty()) missing += ", ";
    missing += n.name;
  }
  return missing;
}

}  // namespace fuzz
