// Which saved answer packages a new exam window sends: only the session's
// own, and only those not sent already as they are now.
#include "Student/sentanswers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Student/ziputil.h"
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
      {"9001_E2_0_7001_13.zip", true, false, false},   // sent before a reload
      {"9001_E2_0_7001_14.zip", true, true, true},     // answered anew since
      {"9001_E1_0_7001_12.zip", false, false, false},  // an earlier session
      {"9001_E20_0_7001_12.zip", false, false, false}, // a number that only starts alike
      {"9002_E2_0_7001_12.zip", false, false, false},  // another exam
      {"9001_E2_0_7001_15.txt", false, false, false},  // not a package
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

TEST(SentAnswers, AFolderThatIsNotThereOwesNothing) {
  TempDir dir;
  EXPECT_TRUE(UnsentSessionAnswers(dir.File("missing"), "9001", "E2").empty());
  EXPECT_FALSE(AnswerWasSent(dir.File("missing/9001_E2_0_7001_12.zip")));
}

}  // namespace
