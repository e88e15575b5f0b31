#pragma once
// What the fuzz targets share: the fuzzer's bytes as a string, a failed invariant that stops the
// run with a message (libFuzzer then keeps the input that broke it), and the code pages a target
// runs under.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string FuzzBytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Stops the run: the invariant `what` does not hold.
[[noreturn]] inline void InvariantBroken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline void Require(bool holds, const char* what) {
  if (!holds) InvariantBroken(what);
}

// The locales of the five code pages the core writes in: Big5, GBK, Shift_JIS, UHC, Windows-1252.
inline const char* const kFuzzLocales[] = {"zh_TW", "zh_CN", "ja_JP", "ko_KR", "en_US"};
