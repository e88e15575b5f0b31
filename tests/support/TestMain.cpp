// Test entry point: fixes the process-wide state a program fixes at start-up (the main thread and
// the system locale) before any test runs.
#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  MarkMainThread();
  // The audience's locale unless a test sets another one explicitly.
  InitSystemLocale("zh_TW");
  return RUN_ALL_TESTS();
}
