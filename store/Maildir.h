#pragma once
// One Maildir folder (tmp/ new/ cur/) and its delivery rule, and the line ends of the files in it.
//
// A message is written in tmp/ under a unique name, synced to disk, renamed into new/ (or cur/) and
// the directory is synced: a process killed at any moment leaves either no message or the whole
// one in new/ and cur/, and at most a leftover file in tmp/, which Clean removes after 36 hours as
// the Maildir convention says.
//
// Files hold the message with LF line ends, as other Maildir readers (mutt, mblaze, Dovecot)
// expect; the message on the wire has CR LF. StoredLineEnds and WireLineEnds convert between the
// two: CR LF, a lone CR and a lone LF are each one line end, the same rule the SMTP data filter
// applies, so the stored bytes are exactly the bytes that travel, with the line ends of the disk.

#include <cstdint>
#include <string>
#include <string_view>

// A message as stored: every line end (CR LF, lone CR, lone LF) becomes LF.
std::string StoredLineEnds(std::string_view message);
// A stored message as sent: every LF becomes CR LF.
std::string WireLineEnds(std::string_view stored);

// How long a leftover file in tmp/ is kept before Clean removes it (36 hours).
constexpr int64_t kStoreTmpLifetime = 36 * 3600;

class TMaildir {
 public:
  explicit TMaildir(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  std::string Tmp() const { return path_ + "/tmp"; }
  std::string New() const { return path_ + "/new"; }
  std::string Cur() const { return path_ + "/cur"; }

  // Makes the folder and its tmp/ new/ cur/ (mode 700) where missing.
  void Create() const;

  // Writes `stored` (already in stored form) into tmp/ under `name`, then moves it into new/, or
  // into cur/ with `flags` (":2,S" for one) when `flags` is not empty. Answers the path in new/ or
  // cur/.
  std::string Deliver(const std::string& name, std::string_view stored,
                      const std::string& flags = "") const;

  // Removes files in tmp/ last changed before `now` - 36 hours.
  void Clean(int64_t now) const;

 private:
  std::string path_;
};
