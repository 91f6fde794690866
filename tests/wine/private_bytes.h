// The process's committed private memory, for the 32-bit test programs and
// the bench host, which measure what the library's calls leave behind.
#pragma once

#include <cstdint>

namespace host {

// Committed private memory of the calling process, in bytes: summed over
// its address space with VirtualQuery, so it does not depend on which
// process counters the platform keeps up to date.
std::uint64_t PrivateBytes();

}  // namespace host
