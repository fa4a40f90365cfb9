// The exam-room window of the real console against the web stand-in: a
// fixture that signs a teacher in through the login window and finds the
// exam-room window and its boxes by their skins.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/standins/web/client.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/program/console_harness.h"

namespace examroom_test {

using console_test::Console;
using console_test::ConsoleFolder;

inline constexpr const char* kLogin = "监考机";
inline constexpr const char* kListSkin = "list_wnd.xml";
inline constexpr const char* kPopSkin = "pop_wnd.xml";
inline constexpr const char* kSchool = "海淀实验中学";

// A desktop and a folder of packages of their own under home: the console
// finds the desktop through the user-dirs file and gets the import folder
// from its folder picker. The environment that tells it so.
inline std::vector<std::string> DesktopAndPickerEnv(const std::string& home, std::string* desktop,
                                                    std::string* chosen) {
  *desktop = home + "/桌面";
  *chosen = home + "/第一场_U盘";
  std::filesystem::create_directories(*desktop);
  std::filesystem::create_directories(*chosen);
  std::filesystem::create_directories(home + "/config");
  std::ofstream(home + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << *desktop << "\"\n";
  return {"XDG_CONFIG_HOME=" + home + "/config", "SITE_UI_FOLDER_PICKER=" + *chosen};
}

// The uploader kits the console exported into a folder (the desktop).
inline std::vector<std::string> UploadKits(const std::string& folder) {
  std::vector<std::string> kits;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind("上传答案包 ", 0) == 0) kits.push_back(e.path().string());
  return kits;
}

class ExamRoom : public ::testing::Test {
 protected:
  void TearDown() override {
    if (console_.Running()) console_.Kill();
  }

  // Starts the stand-in with extra SQL run after its seed; with http, also
  // its plain address (which the exam pages of its packages report to).
  void StartWeb(const std::string& extraSql = "", bool http = false) {
    std::vector<std::string> args;
    if (!extraSql.empty()) {
      const std::string path = sql_.path() + "/extra.sql";
      std::ofstream(path) << extraSql;
      args = {"--seed-sql", path};
    }
    ASSERT_TRUE(web_.Start(args, true, http));
    folder_ = std::make_unique<ConsoleFolder>(web_, console_test::FreePortRange());
    folder_->SetIni("history.ini", "login", "school_id", "1001");
    folder_->SetIni("history.ini", "login", "school_name", kSchool);
  }

  // Starts the console and signs the teacher in (teacher1 unless named);
  // list_ names the exam room.
  void SignIn(const std::vector<std::string>& env = {}, const std::string& teacher = "teacher1") {
    ASSERT_TRUE(console_.Start(*folder_, "ui.sock", env));
    if (onStarted_) {
      ASSERT_NO_FATAL_FAILURE(onStarted_());
    }
    ASSERT_TRUE(console_.WaitWindow(kLogin));
    ASSERT_TRUE(console_test::WaitIni(*folder_, "history.ini", "config", "port"));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "nameEdit", teacher); }));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "pwdEdit", "123456"); }));
    ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
    list_ = console_.WaitWindowWithSkin(kListSkin);
    ASSERT_FALSE(list_.empty());
  }

  // Waits until the exam list's reply has been handled (the mask is gone).
  void WaitListShown() {
    ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));
  }

  std::vector<std::string> ExamTitles() {
    std::vector<std::string> titles;
    if (!console_.Visible(list_, "examList")) return titles;
    for (const auto& row : console_.Rows(list_, "examList")) {
      for (const auto& cell : row) {
        // The first cell that is no status mark is the title.
        if (cell != "未开始" && cell != "进行中" && cell != "已结束") {
          titles.push_back(cell);
          break;
        }
      }
    }
    return titles;
  }

  // The text of the message box that is open now; "" when none opens.
  std::string BoxText() {
    const std::string box = console_.WaitWindowWithSkin(kPopSkin);
    return box.empty() ? "" : console_.Text(box, "msgText");
  }

  // Opens a title-bar menu and picks one of its items. A menu closes when
  // its window loses the focus, which another program on a shared display
  // may take: the button is clicked again until the pick is made.
  void Pick(const std::string& button, const std::string& skin, const std::string& item) {
    ASSERT_TRUE(console_test::WaitUntil([&] {
      if (!console_.Click(list_, button)) return false;
      const std::string menu = console_.WaitWindowWithSkin(skin, 5000);
      return !menu.empty() && console_test::WaitUntil([&] { return console_.Click(menu, item); }, 5000);
    }));
  }

  // The exam number the web service was told the session started under; ""
  // before any start.
  std::string StartedExamNo() {
    for (const auto& call : console_test::CallRecords(web_, "noticeexam"))
      if (console_test::RecordParam(call, "type") == "start") return console_test::RecordParam(call, "exam_no");
    return "";
  }

  // Closes the open box with its confirm (true) or cancel button.
  bool AnswerBox(bool confirm = true) {
    const std::string box = console_.WaitWindowWithSkin(kPopSkin);
    if (box.empty() || !console_.Click(box, confirm ? "confirmBtn" : "cancelBtn")) return false;
    return console_.WaitClosed(box);
  }

  int Tab() {
    // The detail page's return button is shown only on page 1.
    return console_.Visible(list_, "returnListBtn") ? 1 : 0;
  }

  bool WaitDetailPage() {
    return console_test::WaitUntil([&] { return Tab() == 1 && !console_.Visible(list_, "maskWrap"); });
  }

  size_t CallCount(const std::string& call) { return console_test::CallRecords(web_, call).size(); }

  // Ends the console through the exam room: exit, confirm, exit code 0.
  void Exit() {
    ASSERT_TRUE(console_.Click(list_, "closeBtn"));
    ASSERT_EQ(BoxText(), "是否确定退出监考机");
    ASSERT_TRUE(console_.Click(console_.WindowWithSkin(kPopSkin), "confirmBtn"));
    EXPECT_EQ(console_.Wait(), 0);
  }

  // What SignIn does once the console started, before its login window
  // is used (a box the console shows first).
  std::function<void()> onStarted_;
  testsupport::TempDir sql_;
  standin_test::WebStandin web_;
  std::unique_ptr<ConsoleFolder> folder_;
  Console console_;
  std::string list_;
};

}  // namespace examroom_test
