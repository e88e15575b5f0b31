#pragma once
// What the outbox keeps beside each queued message: its envelope (the sender, every recipient
// including Bcc, the account it goes through) and its queue state (attempts, times, the last
// reply). Both live in one small text file, the message's sidecar, which is written before the
// message enters the outbox and replaced whole (a new file renamed over the old) on every change.
//
// The file is lines of "key value"; a value is its bytes as given, with backslash, control
// characters and DEL written as \\, \n, \r, \t and \xHH, so that any address, non-ASCII or odd,
// comes back exactly.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The SMTP envelope of a queued message.
struct TOutboxEnvelope {
  std::string Sender;                   // MAIL FROM (may be empty: the null sender)
  std::vector<std::string> Recipients;  // RCPT TO, each one, Bcc included
  std::string Account;                  // the settings' account the message goes through
  bool operator==(const TOutboxEnvelope&) const = default;
};

// The queue state of a queued message. Times are seconds since the epoch.
struct TQueueState {
  int Attempts = 0;         // delivery attempts made so far
  int64_t FirstQueued = 0;  // when it entered the outbox
  int64_t LastAttempt = 0;  // the last attempt (0: none yet)
  int64_t NextDue = 0;      // the earliest time a `due` flush tries it again
  std::string LastError;    // the last failure: the server's reply or the local reason
  bool operator==(const TQueueState&) const = default;
};

// The sidecar's text for `envelope` and `state`.
std::string FormatQueueFile(const TOutboxEnvelope& envelope, const TQueueState& state);

// Reads a sidecar's text back; EStoreError "Damaged queue file <name>: ..." on anything it did not
// write (no sender line, an unknown key, a bad number or escape).
void ParseQueueFile(std::string_view text, const std::string& name, TOutboxEnvelope& envelope,
                    TQueueState& state);

// `value` with backslash, control characters and DEL escaped (\\, \n, \r, \t, \xHH).
std::string EscapeStoreValue(std::string_view value);
