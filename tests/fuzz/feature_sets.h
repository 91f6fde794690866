// The sets of processor features the fuzz targets run the cores with, so
// that one run walks the portable paths and every faster one the processor
// offers, not only its fastest.
//
// The sets are built from the feature bits this processor reports, whatever
// they are: all of them; none; the first k of them in bit order, for each k
// (the plainest paths first, each set adding one); all but one, for each
// one; and the first k again without the SHA extensions. A feature added to the cores later is picked up without a change
// here; it is named "bit<k>" until it gets a name below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct FeatureSet {
  std::uint32_t features;  // the bits passed to cpu::Restrict
  std::string name;        // FeatureSetName(features)
};

// The sets for a processor with `processor`'s features, "all" first, each
// mask once.
std::vector<FeatureSet> FeatureSetsFor(std::uint32_t processor);

// The features' short names joined by '+' in bit order ("sse2+ssse3"), or
// "none".
std::string FeatureSetName(std::uint32_t features);

// The features a name lists ('+'-separated short names or "bit<k>", in any
// order; "none"), or false for a name it does not know.
bool ParseFeatureSet(const std::string& name, std::uint32_t& features);

// The short names of the features the cores know of that `processor`
// lacks, joined by ", ", or "" when it has them all.
std::string MissingFeatures(std::uint32_t processor);

}  // namespace fuzz
