// hongyan-send's queue commands: --flush[=due] sends what waits in the outbox, --queue-list shows
// it as mailq does, --queue-remove ID deletes one message.

#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OutboxSend.h"
#include "TerminalText.h"
#include "message/IdEMailAddress.h"
#include "message/IdFinishedMessage.h"
#include "message/IdHeaderList.h"
#include "message/IdMessage.h"
#include "platform/Text.h"
#include "policy/Failures.h"
#include "store/MailStore.h"

namespace hongyan_send {

namespace {

// Size is that of the queued bytes as stored, and the id is read from the message rebuilt from
// them.
TSendLogEntry FlushLogEntry(const TQueuedMessage& queued, const TIdMessage& message,
                            const DeliveryReport& report) {
  TSendLogEntry entry;
  entry.Time = SystemClock();
  entry.MessageId = MessageIdOf(message);
  entry.Sender = queued.Envelope.Sender;
  entry.Recipients = queued.Envelope.Recipients;
  entry.Size = static_cast<int64_t>(queued.Bytes.size());
  entry.Server = report.server;
  entry.Tls = report.tls;
  return entry;
}

// How one failed try of a queued message ends: it waits (a temporary failure, or one that is no
// fault of the message) or goes to failed/ (a refusal, or its lifetime is over). Answers the
// log's result.
const char* Failed(TOutboxFlush& flush, const TQueuedMessage& queued, const std::exception& e,
                   const std::string& reason) {
  // Permanent and unsendable failures move to failed/ at once. Otherwise TemporaryFailure answers
  // true when the outbox gives up on the message, which also ends in failed/.
  const TFailureKind kind = AnswerFor(e).kind;
  if (kind == TFailureKind::fkPermanent || kind == TFailureKind::fkUnsendable) {
    flush.PermanentFailure(queued, reason);
    std::cerr << "hongyan-send: " << queued.Id
              << " refused, moved to failed/: " << ForTerminal(reason) << '\n';
    return "failed";
  }
  if (flush.TemporaryFailure(queued, reason)) {
    std::cerr << "hongyan-send: " << queued.Id
              << " gave up (queued too long), moved to failed/: " << ForTerminal(reason) << '\n';
    return "failed";
  }
  std::cerr << "hongyan-send: " << queued.Id << " deferred: " << ForTerminal(reason) << '\n';
  return "deferred";
}

// Tries one queued message; answers whether it was sent.
bool TryQueued(TOutboxFlush& flush, const TQueuedMessage& queued, const KeepChoice& keep,
               const DeliverFunction& deliver) {
  TIdMessage message;
  // A message object is rebuilt from the stored bytes and envelope, so the deliverer sends those
  // bytes unchanged.
  FillFinishedMessage(message, queued.Bytes, queued.Envelope.Sender, queued.Envelope.Recipients);
  DeliveryReport report;
  try {
    deliver(message, report);
  } catch (const std::exception& e) {
    const std::string reason = OneLine(TerminalReason(e));
    const char* result = Failed(flush, queued, e, reason);
    // The log line is written after Failed has kept or moved the message, with the result that
    // Failed answered.
    WriteLogQuietly(keep, FlushLogEntry(queued, message, report), result, reason);
    return false;
  }
  flush.Sent(queued);
  WriteLogQuietly(keep, FlushLogEntry(queued, message, report), "sent", report.reply);
  return true;
}

int Flush(const Options& o, const KeepChoice& keep, const DeliverFunction& deliver) {
  TMailStore store;
  std::unique_ptr<TOutboxFlush> flush;
  try {
    // The mode is fmAll unless the value is "due", since CheckQueueCommand has already limited the
    // value to empty or "due". keep.saveSent is passed on to the flush.
    flush = store.Outbox().Flush(*o.flush == "due" ? fmDue : fmAll, keep.saveSent);
  } catch (const EOutboxBusy&) {
    // A flush started while another holds the outbox ends with status 1 and sends nothing.
    std::cerr << "hongyan-send: the outbox is busy: another flush is sending it now\n";
    return 1;
  }
  int sent = 0;
  int tried = 0;
  // Next answers queued messages until it answers none. Each try counts in tried, and each success
  // also counts in sent.
  while (const std::optional<TQueuedMessage> queued = flush->Next()) {
    ++tried;
    if (TryQueued(*flush, *queued, keep, deliver)) ++sent;
  }
  // The timer's flush of an empty outbox says nothing.
  const size_t waiting = store.Outbox().List().size();
  // For example, --flush=due that tried nothing with nothing waiting prints nothing. A plain
  // --flush always prints, even "0 of 0 sent, 0 waiting".
  if (tried > 0 || waiting > 0 || *o.flush != "due") {
    std::cerr << "hongyan-send: flushed the outbox: " << sent << " of " << tried << " sent, "
              << waiting << " waiting\n";
  }
  return 0;
}

std::string Age(int64_t seconds) {
  // The age rounds down within its unit: 59 s gives "0m", 5400 s gives "1h" and 90000 s gives
  // "1d".
  if (seconds < 3600) return std::to_string(seconds / 60) + "m";
  if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
  return std::to_string(seconds / 86400) + "d";
}

int List() {
  TMailStore store;
  const std::vector<TOutboxEntry> entries = store.Outbox().List();
  if (entries.empty()) {
    std::cout << "The outbox is empty.\n";
    return 0;
  }
  // Each age is this Now minus the entry's FirstQueued.
  const int64_t now = store.Outbox().Now();
  for (const TOutboxEntry& entry : entries) {
    std::cout << entry.Id << "  " << entry.Size << " bytes  " << Age(now - entry.State.FirstQueued)
              << "  <" << ForTerminal(entry.Envelope.Sender) << ">\n";
    if (!entry.State.LastError.empty()) {
      // The last error is folded onto one line and passed through ForTerminal, like every stored
      // string printed here.
      std::cout << "    (" << ForTerminal(OneLine(entry.State.LastError)) << ")\n";
    }
    for (const std::string& recipient : entry.Envelope.Recipients) {
      std::cout << "    " << ForTerminal(recipient) << '\n';
    }
  }
  std::cout << "-- " << entries.size() << (entries.size() == 1 ? " message" : " messages")
            << " in the outbox\n";
  return 0;
}

}  // namespace

bool IsQueueCommand(const Options& o) {
  return o.flush.has_value() || o.queueList || o.queueRemove.has_value();
}

void CheckQueueCommand(const Options& o) {
  // Each present command adds 1, so any two together are refused.
  if (static_cast<int>(o.flush.has_value()) + static_cast<int>(o.queueList) +
          static_cast<int>(o.queueRemove.has_value()) >
      1) {
    throw UsageError("give one of --flush, --queue-list and --queue-remove");
  }
  // A bare --flush gives an empty value, which is accepted.
  if (o.flush && !o.flush->empty() && *o.flush != "due") {
    throw UsageError(R"(--flush takes no value or "due", not ")" + *o.flush + "\"");
  }
}

int RunQueueCommand(const Options& o, const THongyanSettings& settings,
                    const DeliverFunction& deliver) {
  CheckQueueCommand(o);
  if (o.queueList) return List();
  if (o.queueRemove) {
    TMailStore store;
    // The confirmation is printed only after Remove returns.
    store.Outbox().Remove(*o.queueRemove);
    std::cerr << "hongyan-send: removed " << ForTerminal(*o.queueRemove) << " from the outbox\n";
    return 0;
  }
  // Queue commands keep with sendmailMode false, so the Queue setting's default is off here.
  // saveSent and the log still follow the options and settings.
  return Flush(o, ChooseKeeping(o, settings, false), deliver);
}

}  // namespace hongyan_send
