#pragma once
// A store in a temporary folder: XDG_DATA_HOME and XDG_STATE_HOME point into it for as long as a
// test runs (never the real home), and a clock that the test moves by hand.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store/MailStore.h"
#include "store/StoreFiles.h"

// Readable failures: an envelope and a queue state as their fields.
inline void PrintTo(const TOutboxEnvelope& envelope, std::ostream* os) {
  *os << "{from \"" << EscapeStoreValue(envelope.Sender) << "\" to";
  for (const std::string& recipient : envelope.Recipients)
    *os << " \"" << EscapeStoreValue(recipient) << "\"";
  *os << " account \"" << EscapeStoreValue(envelope.Account) << "\"}";
}
inline void PrintTo(const TQueueState& state, std::ostream* os) {
  *os << "{attempts " << state.Attempts << " queued " << state.FirstQueued << " last "
      << state.LastAttempt << " due " << state.NextDue << " error \""
      << EscapeStoreValue(state.LastError) << "\"}";
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hongyan-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Keep("XDG_DATA_HOME", dir_ + "/data");
    Keep("XDG_STATE_HOME", dir_ + "/state");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value.has_value())
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Sets an environment variable until the test ends.
  void Keep(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // A store at the default place (under XDG_DATA_HOME) on the test's clock.
  std::unique_ptr<TMailStore> OpenStore() {
    return std::make_unique<TMailStore>(DefaultStoreRoot(), [this] { return now_; });
  }

  // The names in a folder under the store root ("outbox/new").
  static std::vector<std::string> Names(const std::string& folder) {
    return ListStoreDir(DefaultStoreRoot() + "/" + folder);
  }

  static int Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<int>(st.st_mode & 0777);
  }

  std::string dir_;
  int64_t now_ = 1'800'000'000;  // 2027-01-15 08:00 UTC

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
