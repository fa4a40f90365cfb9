// Requests of the automation listener that wait for a window's thread.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/ui/automation.h"
#include "tests/platform/ui/ui_test_support.h"
#include "tests/support/wait.h"

namespace {

class UiAutomationJobTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestSkins(); }
};

// The window goes while the request's job waits in its queue: the request is
// answered then, not after the time a busy window is given.
TEST_F(UiAutomationJobTest, JobOfAWindowDestroyedBeforeItRanIsAnsweredAtOnce) {
  RecordingWindow w("form.xml", "JobWindow");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  const std::string request = R"({"op":"get","window":)" + std::to_string(h) + R"(,"control":"okBtn"})";
  auto answer = std::async(std::launch::async, [&] { return ui::HandleAutomationRequest(request); });
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    MSG msg;
    return ::PeekMessage(&msg, h, WM_UI_AUTOJOB, WM_UI_AUTOJOB, PM_NOREMOVE) != FALSE;
  }));
  ASSERT_TRUE(::DestroyWindow(h));
  ASSERT_EQ(answer.wait_for(testsupport::kPatience), std::future_status::ready);
  const std::string text = answer.get();
  EXPECT_NE(text.find("\"ok\":false"), std::string::npos) << text;
  EXPECT_NE(text.find("window is gone"), std::string::npos) << text;
}

}  // namespace
