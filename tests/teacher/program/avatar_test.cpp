// The teacher's picture: a download with a time-out that leaves nothing
// behind when it fails, and a sign-in that goes on with the default picture.
#include <gtest/gtest.h>

#include <filesystem>

#include "teacher/remote/avatardownload.h"
#include "teacher/database/database.h"
#include "tests/teacher/program/console_harness.h"

namespace {

class AvatarDownload : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SITE_CA_FILE", (standin_test::TestCaDir() + "/ca.pem").c_str(), 1); }
  standin_test::TempDir dir_;
};

TEST_F(AvatarDownload, ArrivesWhole) {
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({}, true, false));
  const std::string path = dir_.path() + "/5001.png";
  EXPECT_TRUE(DownloadAvatarFile(web.https_url() + "/files/avatar/5001.png", path, 5));
  EXPECT_GT(std::filesystem::file_size(path), 0u);
}

TEST_F(AvatarDownload, SlowOrFailingServerLeavesNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"slower than the time-out", {"--fault", "delay=4000:/files/avatar/"}},
                        {"error page", {"--fault", "fail:/files/avatar/"}},
                        {"dropped", {"--fault", "drop:/files/avatar/"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin_test::WebStandin web;
    ASSERT_TRUE(web.Start(c.args, true, false));
    const std::string path = dir_.path() + "/5001.png";
    EXPECT_FALSE(DownloadAvatarFile(web.https_url() + "/files/avatar/5001.png", path, 1));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
}

TEST(ConsoleAvatar, SignInGoesOnWithTheDefaultPictureWhenTheAvatarFails) {
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({"--fault", "fail:/files/avatar/"}, true, false));
  console_test::ConsoleFolder folder(web, console_test::FreePortRange());
  folder.SetIni("history.ini", "login", "school_id", "1001");
  folder.SetIni("history.ini", "login", "school_name", "海淀实验中学");
  console_test::Console console;
  ASSERT_TRUE(console.Start(folder));
  ASSERT_TRUE(console.WaitWindow("监考机"));
  ASSERT_TRUE(console_test::WaitIni(folder, "history.ini", "config", "port"));
  ASSERT_TRUE(console.Type("监考机", "nameEdit", "teacher1"));
  ASSERT_TRUE(console.Type("监考机", "pwdEdit", "123456"));
  ASSERT_TRUE(console.Click("监考机", "loginBtn"));
  ASSERT_TRUE(
      console_test::WaitUntil([&] { return folder.Logs().find("RunExamRoomWindow run=1") != std::string::npos; }));
  ASSERT_TRUE(console_test::SignOutOfExamRoom(console));
  ASSERT_TRUE(console.WaitText("监考机", "loginBtn", "登录"));
  ASSERT_TRUE(console.Click("监考机", "closeBtn"));
  ASSERT_EQ(console.Wait(), 0);

  EXPECT_FALSE(std::filesystem::exists(folder.File("PictureDownload/5001.png")));
  CDatabase db;
  ASSERT_TRUE(db.Open(folder.path()));
  const std::vector<UserData> users = db.GetUserRecords();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].user_id, "5001");
  EXPECT_EQ(users[0].picture, "defaultsPicture.jpg");
}

}  // namespace
