// A small test harness for the 32-bit Wine test host: registered cases run
// one after another, failures are counted from any thread, and the run ends
// with "N passed, N failed" so that a run in which nothing ran is visible.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace wt {

struct Case {
  const char* name;
  void (*fn)();
};

std::vector<Case>& Registry();

struct Register {
  Register(const char* name, void (*fn)()) { Registry().push_back({name, fn}); }
};

// Records a failure of the running case; safe from any thread.
void Fail(const char* file, int line, const std::string& message);

template <typename T>
std::string Show(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
inline std::string Show(const std::string& value) { return '"' + value + '"'; }
inline std::string Show(std::uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

int RunAll(const char* filter);

}  // namespace wt

#define WINE_TEST(name)                                   \
  static void name();                                     \
  static ::wt::Register wt_register_##name(#name, name);  \
  static void name()

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) ::wt::Fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
  } while (0)

#define CHECK_EQ(got, want)                                                   \
  do {                                                                        \
    const auto& wt_got = (got);                                               \
    const auto& wt_want = (want);                                             \
    if (!(wt_got == wt_want))                                                 \
      ::wt::Fail(__FILE__, __LINE__,                                          \
                 std::string(#got " == " #want ": got ") + ::wt::Show(wt_got) + \
                     ", want " + ::wt::Show(wt_want));                        \
  } while (0)
