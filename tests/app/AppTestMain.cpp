// Entry point of the window tests: the process-wide state a program fixes at start-up, and the
// application object the window needs (offscreen unless a platform is chosen).
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/Application.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  MarkMainThread();
  InitSystemLocale("zh_TW");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
