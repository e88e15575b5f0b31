// The command line and settings of what hongyan-send keeps: the outbox switches, the queue
// commands, sent copies and the send log, read without running the program.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/OutboxSend.h"
#include "cli/SendmailMode.h"
#include "cli/hongyan-send.h"
#include "store/SendLog.h"

namespace {

using hongyan_send::ChooseKeeping;
using hongyan_send::KeepChoice;
using hongyan_send::Options;
using hongyan_send::UsageError;

// Line turns a list of arguments into an argc/argv pair with the program name in front, as main
// would receive them. argv_ points into the strings held by args_, so a Line must outlive every
// use of argv() and args_ must not change after construction.
struct Line {
  explicit Line(std::vector<std::string> args) : args_(std::move(args)) {
    args_.insert(args_.begin(), "hongyan-send");
    // The pointers are taken only after the program name is inserted, so no later growth of args_
    // can move the strings they point into.
    for (std::string& arg : args_) argv_.push_back(arg.data());
    // The trailing null keeps argv[argc] null as in a real main; argc() counts only args_, so the
    // null is not counted.
    argv_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return argv_.data(); }
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// The Line lives until ParseOptions returns, which keeps argv valid for the whole parse.
Options Parse(std::vector<std::string> args) {
  Line line(std::move(args));
  return hongyan_send::ParseOptions(line.argc(), line.argv());
}

TEST(QueueOptions, WhatEachCommandLineAsksFor) {
  const Options none = Parse({});
  // flush and queueRemove are tested for presence here, so an absent option reads as false while a
  // given one is true even with an empty value.
  EXPECT_FALSE(none.flush || none.queueRemove || none.queueList || none.queue || none.saveSent);
  EXPECT_FALSE(hongyan_send::IsQueueCommand(none));

  const Options flush = Parse({"--flush"});
  // A bare --flush is present with an empty value, which differs from absent: IsQueueCommand
  // answers true for it.
  EXPECT_EQ(flush.flush, std::string());
  EXPECT_TRUE(hongyan_send::IsQueueCommand(flush));
  EXPECT_EQ(Parse({"--flush=due"}).flush, "due");
  EXPECT_EQ(Parse({"--queue-remove", "17.M1P2.host"}).queueRemove, "17.M1P2.host");
  EXPECT_EQ(Parse({"--queue-remove=x"}).queueRemove, "x");
  const Options flags = Parse({"--queue", "--no-queue", "--save-sent", "--queue-list"});
  EXPECT_TRUE(flags.queue && flags.noQueue && flags.saveSent && flags.queueList);
  // A second --flush is not thrown at parse time; the name of the repeated option is kept in
  // repeated, even when its value differs.
  EXPECT_EQ(Parse({"--flush", "--flush=due"}).repeated, "--flush");
}

TEST(QueueOptions, MistakesAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      // --flush takes its value only after "=": the next argument is an argument of its own.
      {{"--flush", "due"}, "unknown argument: due"},
      {{"--queue=1"}, "--queue takes no value"},
      {{"--save-sent=on"}, "--save-sent takes no value"},
      {{"--queue-remove"}, "--queue-remove needs a value"},
  };
  // If Parse does not throw, error stays empty and the comparison fails, naming the arguments that
  // were taken.
  for (const auto& c : cases) {
    std::string error;
    try {
      Parse(c.args);
    } catch (const UsageError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.args);
  }
}

TEST(QueueOptions, TheModeAndTheSendmailPassThrough) {
  const struct {
    std::vector<std::string> args;
    bool sendmail;
  } cases[] = {
      {{"--flush"}, false},
      {{"--flush=due"}, false},
      {{"--flush", "bo@x"}, true},  // a recipient: no value of --flush
      {{"--queue-list"}, false},
      {{"--queue-remove", "-t"}, false},  // "-t" is the id
      {{"-t", "--no-queue", "--save-sent"}, true},
  };
  // IsSendmailCall looks at the raw argv: in "--flush bo@x" the address stands alone and marks a
  // sendmail call, while "--queue-remove -t" consumes "-t" as its id, so no sendmail flag is seen.
  for (const auto& c : cases) {
    Line line(c.args);
    EXPECT_EQ(hongyan_send::IsSendmailCall(line.argc(), line.argv()), c.sendmail)
        << ::testing::PrintToString(c.args);
  }
  // In sendmail mode, options meant for the server pass through in serverOptions in their order
  // and bare addresses become recipients; "-t" appears in neither list.
  Line line({"-t", "--queue", "--save-sent", "bo@x"});
  const hongyan_send::SendmailCall call =
      hongyan_send::ParseSendmailArguments(line.argc(), line.argv());
  EXPECT_EQ(call.serverOptions, (std::vector<std::string>{"--queue", "--save-sent"}));
  EXPECT_EQ(call.recipients, (std::vector<std::string>{"bo@x"}));
}

TEST(KeepSettings, TheOptionWinsOverTheSettingAndTheModeGivesTheDefault) {
  const struct Case {
    std::vector<std::string> args;
    const char* queue;
    const char* saveSent;
    bool sendmailMode;
    bool wantQueue;
    bool wantSaveSent;
  } cases[] = {
      {{}, "", "", true, true, false},
      {{}, "", "", false, false, false},
      {{}, "auto", "on", false, true, true},
      {{}, "NEVER", "Off", true, false, false},
      {{"--no-queue"}, "auto", "", true, false, false},
      {{"--queue", "--save-sent"}, "never", "off", false, true, true},
  };
  // Per row: a given option wins; otherwise the setting word, matched without regard to case
  // ("NEVER", "Off"); otherwise queueing follows sendmail mode and saving sent copies is off. Row
  // four: "NEVER" beats sendmail mode, so queue is false.
  for (const Case& c : cases) {
    THongyanSettings settings;
    settings.Queue = c.queue;
    settings.SaveSent = c.saveSent;
    const KeepChoice keep = ChooseKeeping(Parse(c.args), settings, c.sendmailMode);
    EXPECT_EQ(keep.queue, c.wantQueue) << ::testing::PrintToString(c.args) << c.queue;
    EXPECT_EQ(keep.saveSent, c.wantSaveSent) << ::testing::PrintToString(c.args) << c.saveSent;
  }
}

TEST(KeepSettings, TheLogSettings) {
  THongyanSettings settings;
  // An unset Log gives DefaultSendLogPath with Syslog off; "off" empties the path, and any other
  // word is taken as a file path.
  KeepChoice keep = ChooseKeeping(Parse({}), settings, false);
  EXPECT_EQ(keep.log.Path, DefaultSendLogPath());
  EXPECT_FALSE(keep.log.Syslog);
  settings.Log = "off";
  settings.Syslog = "on";
  keep = ChooseKeeping(Parse({}), settings, false);
  EXPECT_EQ(keep.log.Path, "");
  EXPECT_TRUE(keep.log.Syslog);
  settings.Log = "/var/tmp/mine.log";
  EXPECT_EQ(ChooseKeeping(Parse({}), settings, false).log.Path, "/var/tmp/mine.log");
}

TEST(KeepSettings, UnknownWordsAndClashesAreUsageErrors) {
  const struct {
    const char* key;
    std::string THongyanSettings::*field;
    std::string error;
  } cases[] = {
      {"Queue", &THongyanSettings::Queue, "The setting Queue must be auto or never"},
      {"SaveSent", &THongyanSettings::SaveSent, "The setting SaveSent must be on or off"},
      {"Syslog", &THongyanSettings::Syslog, "The setting Syslog must be on or off"},
  };
  for (const auto& c : cases) {
    THongyanSettings settings;
    // The pointer to member lets one loop put the same bad word in each field; the message is the
    // fixed sentence plus ", not \"sometimes\"". ADD_FAILURE runs only when nothing is thrown.
    settings.*c.field = "sometimes";
    try {
      ChooseKeeping(Parse({}), settings, true);
      ADD_FAILURE() << c.key << " took \"sometimes\"";
    } catch (const ESettingError& e) {
      EXPECT_EQ(e.Message(), c.error + ", not \"sometimes\"") << c.key;
    }
  }
  // Both --queue and --no-queue get through ParseOptions; ChooseKeeping rejects the clash as a
  // UsageError rather than a setting error.
  EXPECT_THROW(ChooseKeeping(Parse({"--queue", "--no-queue"}), THongyanSettings(), true),
               UsageError);
}

}  // namespace
