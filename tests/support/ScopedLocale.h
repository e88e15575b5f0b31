#pragma once
// Sets the system locale (and with it the code page) for as long as it lives, and puts the one
// before it back on every way out of the scope: the end of the block, a failed ASSERT, an
// exception.

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/CodePage.h"

class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& locale) : old_(SystemLocaleName()) {
    InitSystemLocale(locale);
  }
  ~ScopedLocale() { Restore(old_); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // Moves on to another locale; the one from before the first still comes back at the end.
  void Set(const std::string& locale) { InitSystemLocale(locale); }

 private:
  static void Restore(const std::string& name) {
    if (!name.empty()) {
      InitSystemLocale(name);
      return;
    }
    // No name: no locale had been found. Take none from the environment either.
    const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i) {
      if (const char* value = std::getenv(variables[i])) saved[i] = value;
      unsetenv(variables[i]);
    }
    InitSystemLocale();
    for (int i = 0; i < 3; ++i) {
      if (saved[i]) setenv(variables[i], saved[i]->c_str(), 1);
    }
  }

  std::string old_;
};
