// hongyan-send's main: a sendmail call goes to the sendmail mode, anything else to the option mode.

#include "SendmailMode.h"
#include "hongyan-send.h"
#include "platform/Application.h"

int main(int argc, char** argv) {
  MarkMainThread();
  if (hongyan_send::IsSendmailCall(argc, argv)) return hongyan_send::RunSendmailMode(argc, argv);
  return hongyan_send::RunOptionMode(argc, argv);
}
