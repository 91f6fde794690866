// The 32-bit test host: runs every registered case against Corvell.dll.
// Usage: corvell_wine_tests [substring of case names]
#include "harness.h"

int main(int argc, char** argv) { return wt::RunAll(argc > 1 ? argv[1] : nullptr); }
