#pragma once
// What hongyan-send keeps of its sends (the store, store/): a message that fails for now waits in
// the outbox, a message the server took can leave a copy in sent/, and every attempt leaves a line
// in the send log. Both modes send through SendAndKeep; the queue commands (--flush, --queue-list,
// --queue-remove) run in RunQueueCommand and send each queued message's bytes as they stand, the
// way the sendmail mode sends a finished message.

#include <functional>
#include <string>
#include <vector>

#include "SendmailMode.h"
#include "hongyan-send.h"
#include "platform/Settings.h"
#include "store/SendLog.h"

class TIdMessage;
class TIdSMTP;

namespace hongyan_send {

// What the run keeps, from the options and the settings.
struct KeepChoice {
  bool queue = false;     // a temporary failure puts the message in the outbox
  bool saveSent = false;  // a sent message leaves a copy in sent/
  TSendLogOptions log;
};

// --queue / --no-queue, else Queue=auto|never, else on in the sendmail mode only; --save-sent,
// else SaveSent=on|off (default off); Log=PATH|off (default the state folder's hongyan.log);
// Syslog=on|off (default off). UsageError for a setting's unknown word or both queue options.
KeepChoice ChooseKeeping(const Options& o, const THongyanSettings& settings, bool sendmailMode);

// What a delivery saw of the server, for the log and the sent copy.
struct DeliveryReport {
  std::string server;     // host:port
  bool tls = false;       // the session was encrypted
  bool eightBit = false;  // the server took 8-bit text (the message was written for it)
  std::string reply;      // the server's reply to the message text
};

// Notes the session's protection and 8-bit offer once it is open, and the final reply once the
// message text has been taken.
void NoteSession(TIdSMTP& smtp, DeliveryReport& report);
void NoteFinalReply(TIdSMTP& smtp, DeliveryReport& report);

// Connects, sends `message` and says QUIT, filling the report as it goes.
using DeliverFunction = std::function<void(TIdMessage& message, DeliveryReport& report)>;

// Sends `message` with `deliver`, its Date and Message-ID held for the whole run so that the log,
// the outbox and sent/ name the message that travelled. A temporary failure with the outbox on
// queues the message (written as for a server without 8BITMIME, with `mailAgent` as its
// X-Mailer) and answers 0 with one line on standard error; any other failure passes on. With
// `headerWithBcc` (the sendmail mode's header lines before its Bcc field was taken out) the sent
// copy keeps the Bcc field.
int SendAndKeep(const KeepChoice& keep, TIdMessage& message, const std::string& mailAgent,
                const std::vector<std::string>* headerWithBcc, const DeliverFunction& deliver);

// Appends one line to the send log; a log that cannot be written costs a warning, not the send.
void WriteLogQuietly(const KeepChoice& keep, TSendLogEntry entry, const std::string& result,
                     const std::string& reply);

// A failure's reason on one line: every line break (CR LF, CR, LF) a single blank.
std::string OneLine(const std::string& text);

// Whether the options ask for a queue command rather than a send.
bool IsQueueCommand(const Options& o);

// UsageError for more than one queue command, or a --flush value other than "due".
void CheckQueueCommand(const Options& o);

// Runs --flush[=due], --queue-list or --queue-remove ID; answers the exit status. `deliver` sends
// a finished message through the chosen server.
int RunQueueCommand(const Options& o, const THongyanSettings& settings,
                    const DeliverFunction& deliver);

}  // namespace hongyan_send
