// hongyan-send's main: a sendmail call goes to the sendmail mode, anything else to the option mode.

#include "SendmailMode.h"
#include "hongyan-send.h"
#include "platform/Application.h"
#include "platform/CoreDumps.h"

int main(int argc, char** argv) {
  // Before any settings file, password or message is read: none of them may reach a core dump.
  DisableCoreDumps();
  MarkMainThread();
  if (hongyan_send::IsSendmailCall(argc, argv)) return hongyan_send::RunSendmailMode(argc, argv);
  return hongyan_send::RunOptionMode(argc, argv);
}
