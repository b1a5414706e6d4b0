#pragma once
// Small helpers shared by the libFuzzer targets of this folder.
#include <cstdio>
#include <cstdlib>
#include <string_view>

//! Stops the run with a message: a broken promise is as much a finding as a
//! crash, and libFuzzer keeps the input that caused it.
[[noreturn]] inline void fuzzFail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) fuzzFail(#cond); \
  } while (0)
