#pragma once
// hongyan-send's progress bar on standard error, in the manner of curl's: a row of "#" as wide as
// the terminal and the share sent, redrawn in place while the message text goes, and ended with a
// line break.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class TIdComponent;
class TIdMessage;

// Whether to draw the bar: --progress and --no-progress decide; otherwise only on a terminal.
bool WantsProgressBar(bool forced, bool refused, bool stderrIsTerminal);

// The expected size of the text of `message` with the files at `paths` attached in base64 (the
// bar's 100%; an estimate, kept within the bar).
int64_t ExpectedTextSize(const TIdMessage& message, const std::vector<std::string>& paths);

class TProgressBar {
 public:
  // `columns` is the width of the line (the terminal's, or 80).
  TProgressBar(std::ostream& out, int64_t expected, int columns);
  // A bar left unfinished (the send failed) still ends its line, so that the error starts on one.
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // Redraws when the shown share (in tenths of a percent) changed.
  void Update(int64_t done);
  // The message went: draws 100% and ends the line (once; nothing when nothing was drawn).
  void Finish();
  // Draws from the write work events of `client` while the message text goes.
  void Follow(TIdComponent& client);

  // The line the bar shows for `done` bytes (without the leading carriage return).
  std::string Line(int64_t done) const;

 private:
  std::ostream& out_;
  int64_t expected_;
  int columns_;
  int shown_ = -1;  // tenths of a percent last drawn
};

// The terminal's width from COLUMNS, else 80.
int TerminalColumns();
