// Which saved answer packages a new exam window sends: only the session's
// own, and only those not sent already as they are now.
#include "Student/sentanswers.h"

#include <gtest/gtest.h>

#include "Student/unsentanswers.h"
#include "protocol/command.h"

#include <filesystem>

#include "Student/filemd5.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;

TEST(SentAnswers, OnlyTheSessionsUnsentPackagesAreOwed) {
  TempDir dir;
  struct Case {
    const char* name;
    bool sent;       // marked as sent as it is
    bool rewritten;  // written again after its mark
    bool owed;
  };
  const Case cases[] = {
      {"9001_E2_0_7001_12.zip", false, false, true},
      {"9001_E2_0_7001_13.zip", true, false, false},    // sent before a reload
      {"9001_E2_0_7001_14.zip", true, true, true},      // answered anew since
      {"9001_E1_0_7001_12.zip", false, false, false},   // an earlier session
      {"9001_E20_0_7001_12.zip", false, false, false},  // a number that only starts alike
      {"9002_E2_0_7001_12.zip", false, false, false},   // another exam
      {"9001_E2_0_7001_15.txt", false, false, false},   // not a package
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, std::string("PK-") + c.name);
    if (c.sent) MarkAnswerSent(path, FileMd5Hex(path, 32));
    if (c.rewritten) dir.Write(c.name, std::string("PK-again-") + c.name);
  }
  std::vector<std::string> owed;
  for (const Case& c : cases) {
    if (c.owed) owed.push_back(dir.File(c.name));
  }
  EXPECT_EQ(UnsentSessionAnswers(dir.path(), "9001", "E2"), owed);
  // Nothing was removed: the other sessions' packages stay for an export.
  for (const Case& c : cases) EXPECT_TRUE(std::filesystem::exists(dir.File(c.name))) << c.name;
}

// A new exam window empties the student's folder: what an earlier opening
// left in the item folders never goes out with a new answer, and no package
// that did not reach the console is lost.
TEST(SentAnswers, ANewWindowKeepsOnlyPackagesNotSent) {
  TempDir dir;
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool sent;  // marked as sent as it is
    bool kept;
  };
  const Case cases[] = {
      {"12/12_1.wav", false, false},  // an earlier session's recording
      {"12/12.txt", false, false},
      {"13/13.txt.part", false, false},
      {"9001_E2_0_7001_12.zip", false, true},  // this session's, not sent
      {"9001_E2_0_7001_13.zip", true, true},   // this session's, sent: the console may ask again
      {"9001_E1_0_7001_12.zip", false, true},  // an earlier session's, not sent: for an export
      {"9001_E1_0_7001_13.zip", true, false},
      {"9001_E2_0_7001_14.zip", true, true},  // sent, and queued to go again
      {"notes.txt", false, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, std::string("PK-") + c.name);
    if (c.sent) MarkAnswerSent(path, FileMd5Hex(path, 32));
  }
  ClearAnswerFolder(dir.path(), "9001", "E2", {dir.File("./9001_E2_0_7001_14.zip")});
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.File(c.name)), c.kept) << c.name;
  EXPECT_FALSE(fs::exists(dir.File("12")));
  EXPECT_TRUE(fs::exists(dir.path()));
  // Only the marks of packages that stay are left, still telling what was sent.
  EXPECT_TRUE(AnswerWasSent(dir.File("9001_E2_0_7001_14.zip")));
  EXPECT_TRUE(AnswerWasSent(dir.File("9001_E2_0_7001_13.zip")));
  EXPECT_FALSE(fs::exists(dir.File(".9001_E1_0_7001_13.zip.sent")));
  // A folder that is not there stays so.
  ClearAnswerFolder(dir.File("missing"), "9001", "E2", {});
  EXPECT_FALSE(fs::exists(dir.File("missing")));
}

TEST(SentAnswers, AFolderThatIsNotThereOwesNothing) {
  TempDir dir;
  EXPECT_TRUE(UnsentSessionAnswers(dir.File("missing"), "9001", "E2").empty());
  EXPECT_FALSE(AnswerWasSent(dir.File("missing/9001_E2_0_7001_12.zip")));
}

// A machine's answer root: two sessions of exam 9001 for two students who
// sat at it, and a package of another exam; some sent, some not.
class MachineAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"9001/7001/9001_E2_0_7001_12.zip", "9001/7001/9001_E2_0_7001_13.zip", "9001/7001/9001_E1_0_7001_12.zip",
          "9001/7002/9001_E2_0_7002_12.zip", "9002/7001/9002_E5_0_7001_12.zip", "9001/7003/9001_E2_0_7003_12.zip",
          "9001/notes/9001_E2_0_7004_12.zip", "9001/7001/readme.txt"}) {
      root_.Write(name, std::string("PK-") + name);
    }
    for (const char* name : {"9001/7001/9001_E2_0_7001_13.zip", "9001/7003/9001_E2_0_7003_12.zip"}) {
      MarkAnswerSent(root_.File(name), FileMd5Hex(root_.File(name), 32));
    }
  }
  TempDir root_;
};

// The console is told each unsent package by its name, so that the package
// arriving settles what it was told.
TEST_F(MachineAnswers, TheSessionsUnsentPackagesAreReportedByNamePerStudent) {
  // 7001's sent package, its earlier session's and 7003's sent one are not
  // owed; a folder that is no uid is no student.
  EXPECT_EQ(UnsentSessionPackages(root_.path(), "9001", "E2"),
            (std::map<int32_t, std::vector<std::string>>{{7001, {"9001_E2_0_7001_12.zip"}},
                                                         {7002, {"9001_E2_0_7002_12.zip"}}}));
  EXPECT_TRUE(UnsentSessionPackages(root_.path(), "9003", "E2").empty());

  std::vector<wire::Bytes> sent;
  auto send = [&](const wire::Bytes& msg) {
    sent.push_back(msg);
    return true;
  };
  EXPECT_EQ(ReportUnsentAnswers(root_.path(), "9001", "E2", send), 2);
  ASSERT_EQ(sent.size(), 2u);
  using Entry = proto::UnsentAnswersMsg::Entry;
  using Kind = proto::UnsentAnswersMsg::Kind;
  const std::pair<int32_t, const char*> expected[] = {{7001, "9001_E2_0_7001_12.zip"}, {7002, "9001_E2_0_7002_12.zip"}};
  for (size_t i = 0; i < sent.size(); ++i) {
    auto report = proto::UnsentAnswersMsg::Decode(sent[i]);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->uid, expected[i].first);
    EXPECT_EQ(report->entries, (std::vector<Entry>{{Kind::kPackage, expected[i].second}}));
  }
  // Before an exam information there is no session to report on.
  EXPECT_EQ(ReportUnsentAnswers(root_.path(), "", "", send), 0);
  EXPECT_EQ(ReportUnsentAnswers(root_.path(), "0", "E2", send), 0);
}

// More packages than one report carries go in several, none left out.
TEST(SentAnswers, ManyUnsentPackagesAreAllNamed) {
  TempDir root;
  const size_t many = proto::UnsentAnswersMsg::kMaxEntries + 3;
  for (size_t i = 0; i < many; ++i) root.Write("9001/7001/9001_E2_0_7001_" + std::to_string(1000 + i) + ".zip", "PK");
  std::vector<std::string> named;
  int messages = 0;
  auto send = [&](const wire::Bytes& msg) {
    ++messages;
    auto report = proto::UnsentAnswersMsg::Decode(msg);
    if (!report) return false;
    for (const auto& e : report->entries) named.push_back(e.name);
    return true;
  };
  EXPECT_EQ(ReportUnsentAnswers(root.path(), "9001", "E2", send), 1);
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(named.size(), many);
}

TEST_F(MachineAnswers, AnExportCarriesTheQueueThenEveryUnsentPackageOnce) {
  UpTask queued;
  queued.path = root_.File("9001/7001/../7001/9001_E2_0_7001_12.zip");
  queued.fileName = "9001_E2_0_7001_12.zip";
  UpTask elsewhere;
  elsewhere.path = root_.File("queued/9001_E2_0_7001_14.zip");
  elsewhere.fileName = "9001_E2_0_7001_14.zip";
  const std::vector<ExportSource> expected = {
      {queued.path, queued.fileName},
      {elsewhere.path, elsewhere.fileName},
      {root_.File("9001/7001/9001_E1_0_7001_12.zip"), "9001_E1_0_7001_12.zip"},
      {root_.File("9001/7002/9001_E2_0_7002_12.zip"), "9001_E2_0_7002_12.zip"},
      {root_.File("9001/notes/9001_E2_0_7004_12.zip"), "9001_E2_0_7004_12.zip"},
      {root_.File("9002/7001/9002_E5_0_7001_12.zip"), "9002_E5_0_7001_12.zip"},
  };
  EXPECT_EQ(AnswersToExport({queued, elsewhere}, root_.path()), expected);
  EXPECT_EQ(AnswersToExport({}, root_.path()).size(), 5u);
  EXPECT_TRUE(AnswersToExport({}, root_.File("missing")).empty());
}

// What the student's queue let go unsent (a logout emptied it): the
// session's packages on disk, neither queued nor marked sent, counted only
// when the console is known to confirm what it stores.
TEST_F(MachineAnswers, PackagesLeftBehindAreCountedOnlyOfAConsoleKnownToConfirm) {
  const std::string folder = root_.File("9001/7001");
  UpTask queued;
  queued.path = root_.File("9001/7001/../7001/9001_E2_0_7001_12.zip");
  const struct {
    const char* what;
    bool confirmedThisRun;
    bool sessionRecord;  // an earlier run heard the console confirm
    bool queued;
    size_t left;
  } cases[] = {
      {"a console not known to confirm", false, false, false, 0},
      {"confirmed in this run", true, false, false, 1},
      {"confirmed in an earlier run", false, true, false, 1},
      {"the package still queued", true, true, true, 0},
  };
  for (const auto& c : cases) {
    if (c.sessionRecord) MarkSessionConfirms(folder, "9001", "E2");
    std::vector<UpTask> pending;
    if (c.queued) pending.push_back(queued);
    // 7001's sent package and its earlier session's never count.
    EXPECT_EQ(AnswersLeftBehind(pending, folder, "9001", "E2", c.confirmedThisRun), c.left) << c.what;
  }
  EXPECT_EQ(AnswersLeftBehind({}, root_.File("9001/7009"), "9001", "E2", true), 0u) << "no folder";
}

}  // namespace
