/*
 * Draws a text progress bar while a message uploads. ExpectedTextSize estimates the total bytes.
 * TProgressBar redraws one line in place from the client's write work events, holding below 99.9%
 * until Finish draws 100%. The destructor ends a line left mid-way. WantsProgressBar decides
 * whether to draw at all, and TerminalColumns decides the width.
 */
#include "ProgressBar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "message/IdMessage.h"
#include "net/IdComponent.h"

bool WantsProgressBar(bool forced, bool refused, bool stderrIsTerminal) {
  // --no-progress wins over --progress.
  if (refused) return false;
  return forced || stderrIsTerminal;
}

int64_t ExpectedTextSize(const TIdMessage& message, const std::vector<std::string>& paths) {
  // Base64 turns 3 bytes into 4 and ends each 76 characters with CR LF; the headers of the message
  // and of each part add a little.
  int64_t size = 1024;
  for (const std::string& line : message.Body()) size += static_cast<int64_t>(line.size()) + 2;
  for (const std::string& path : paths) {
    struct stat info {};
    const int64_t file = ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
    // For example, a 3000-byte file adds 512 + 1000*4*78/76 = 512 + 4105 = 4617. A file that
    // cannot be stat'ed still adds 512.
    size += 512 + (file + 2) / 3 * 4 * 78 / 76;
  }
  return size;
}

TProgressBar::TProgressBar(std::ostream& out, int64_t expected, int columns)
    : out_(out), expected_(std::max<int64_t>(expected, 1)), columns_(std::max(columns, 20)) {}

std::string TProgressBar::Line(int64_t done) const {
  // The share is kept in tenths of a percent. For example, with 80 columns the width is 72, and
  // half done gives 500 tenths, 36 "#" and " 50.0%".
  const int64_t tenths = std::clamp<int64_t>(done * 1000 / expected_, 0, 1000);
  const int width = columns_ - 8;  // room for " 100.0%"
  const auto filled = static_cast<int>(tenths * width / 1000);
  char share[16];
  std::snprintf(share, sizeof share, " %5.1f%%", static_cast<double>(tenths) / 10);
  return std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), ' ') + share;
}

void TProgressBar::Update(int64_t done) {
  // The size is an estimate: the bar stops short of the end until the text has all gone.
  const int tenths = static_cast<int>(std::clamp<int64_t>(done * 1000 / expected_, 0, 999));
  // shown_ starts at -1, so the first Update always draws, even at 0.
  if (tenths == shown_) return;
  shown_ = tenths;
  out_ << '\r' << Line(std::min<int64_t>(done, expected_ * 999 / 1000)) << std::flush;
}

TProgressBar::~TProgressBar() {
  // shown_ is 1001 after Finish and -1 when nothing was drawn, so only a bar left mid-way gets its
  // line ended.
  if (shown_ >= 0 && shown_ <= 1000) out_ << '\n' << std::flush;
}

void TProgressBar::Finish() {
  if (shown_ < 0 || shown_ > 1000) return;
  shown_ = 1001;
  out_ << '\r' << Line(expected_) << '\n' << std::flush;
}

void TProgressBar::Follow(TIdComponent& client) {
  client.SetOnWorkBegin([this](TComponent*, TWorkMode mode, int64_t) {
    if (mode == wmWrite) Update(0);
  });
  client.SetOnWork([this](TComponent*, TWorkMode mode, int64_t count) {
    if (mode == wmWrite) Update(count);
  });
}

int TerminalColumns() {
  const char* columns = std::getenv("COLUMNS");
  const int value = columns != nullptr ? std::atoi(columns) : 0;
  return value > 0 ? value : 80;
}
