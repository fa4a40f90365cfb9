// What the dialog tests share: a console database in a temporary program
// folder (the process-wide object the dialogs use), an owner window that
// records the console messages posted to it, and a reader of the message
// boxes the dialogs raise.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/windows/window_test_support.h"

namespace dlgtest {

// Stands in for the exam-room window.
class OwnerWnd : public CBaseWnd {
 public:
  OwnerWnd() : CBaseWnd(kConsoleWindow) {}
  std::vector<std::pair<WPARAM, LPARAM>> posts;
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m != WM_LISTWND_CB) return false;
    posts.emplace_back(w, l);
    return true;
  }
};

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    ASSERT_TRUE(CDatabase::GetInstance()->Open(folder.path()));
    owner = OpenWnd(ownerWnd);
    ASSERT_NE(owner, 0u);
    g_hListWnd = owner;
  }
  void TearDown() override {
    g_hListWnd = 0;
    CloseWnd(owner);
    CDatabase::GetInstance()->Close();
  }
  testsupport::TempDir folder;
  OwnerWnd ownerWnd;
  HWND owner = 0;
};

// Answers the next message box with its button (confirmBtn or cancelBtn)
// and keeps its text in *text.
inline void AnswerBox(const char* button, std::string* text) {
  WhenShownClick("pop_wnd.xml", button, [text](HWND, CPaintManagerUI& pm) {
    if (text) *text = pm.FindControl("msgText")->GetText();
  });
}

}  // namespace dlgtest
