#pragma once
// The mail store: the Maildir folders under $XDG_DATA_HOME/hongyan/ (default
// ~/.local/share/hongyan/): outbox/ (with its queue, see Outbox.h), sent/, failed/ and drafts/.
// Messages go in as bytes with any line ends (what the message writer wrote into a stream) and
// come out with CR LF; on disk they have LF (see Maildir.h). File-system calls only: the window
// and hongyan-send use it alike.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Streams.h"
#include "store/Maildir.h"
#include "store/Outbox.h"

// $XDG_DATA_HOME/hongyan, or ~/.local/share/hongyan when it is unset or not an absolute path.
std::string DefaultStoreRoot();

// All the bytes of `source` from its start (the message the writer wrote into a memory stream).
std::string StreamBytes(TStream& source);

class TMailStore {
 public:
  // Makes the folders where missing and removes leftovers of interrupted writes older than 36
  // hours. `clock` gives the time to the queue and the clean-up.
  explicit TMailStore(std::string root = DefaultStoreRoot(), TStoreClock clock = SystemClock);

  const std::string& Root() const { return root_; }
  TOutbox& Outbox() { return outbox_; }
  const TMaildir& Sent() const { return sent_; }
  const TMaildir& Failed() const { return failed_; }
  const TMaildir& Drafts() const { return drafts_; }

  // Keeps a copy of a message as it travelled in sent/ (in cur/, marked seen). Answers its path.
  std::string SaveSent(std::string_view message);

  // The one draft: Save puts `message` in drafts/ and then removes any earlier draft, so that a
  // stop in between leaves two whole drafts and LoadDraft takes the newer one.
  void SaveDraft(std::string_view message);
  std::optional<std::string> LoadDraft() const;
  void DeleteDraft();

 private:
  std::string root_;
  TMaildir sent_;
  TMaildir failed_;
  TMaildir drafts_;
  TOutbox outbox_;
};
