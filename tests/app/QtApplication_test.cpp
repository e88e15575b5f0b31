// The application hooks over Qt's event loop: what the anti-freeze pumps while a network call
// waits, and the default error box.

#include "FormFixture.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

TEST(QtApplicationHooks, ProcessMessagesRunsEverythingWaitingAndWhatItPostsInTurn) {
  TRecordingDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  std::vector<int> ran;
  Post([&] {
    ran.push_back(1);
    Post([&] { ran.push_back(3); });
  });
  Post([&] { ran.push_back(2); });
  Application::ProcessMessages();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(QtApplicationHooks, OneMessageStepHandlesWaitingWork) {
  TRecordingDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  bool ran = false;
  Post([&] { ran = true; });
  EXPECT_TRUE(Application::HandleOneMessage());
  EXPECT_TRUE(ran);
}

TEST(QtApplicationHooks, ShowExceptionShowsTheMessageAsUnicode) {
  TRecordingDialogs dialogs;
  TQtApplicationHooks hooks(dialogs);
  TApplicationHooksScope installed(hooks);
  Application::ShowException(Exception("Already connected."));
  Application::ShowException(EConvertError(Utf8ToCodePage("'十二' is not a valid integer value")));
  Application::ShowException(std::runtime_error("plain"));
  EXPECT_EQ(dialogs.Errors(),
            (std::vector<std::string>{"Already connected.", "'十二' is not a valid integer value",
                                      "plain"}));
}
