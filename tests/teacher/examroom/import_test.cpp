// Import of answer packages from a folder: which entries are copied into the
// answer folder, which students are marked, and what the teacher is told
// about the entries that were refused or could not be copied.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "teacher/examroom/ansimport.h"
#include "teacher/foundation/tool.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

StudentData Student(int32_t uid, int32_t stuSt) {
  StudentData s;
  s.uidStr = std::to_string(uid);
  s.unameStr = "u" + s.uidStr;
  s.realNameStr = "学生" + s.uidStr;
  s.stuSt = stuSt;
  s.tranSt = 3;
  s.flagSt = 2;
  return s;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    students_ = {{7001, Student(7001, 4)}, {7002, Student(7002, 1)}, {7003, Student(7003, 5)}};
    chosen_ = tmp_.path() + "/第一场_XXX";
    answers_ = tmp_.path() + "/upload/9001/E1";
    fs::create_directories(chosen_);
    fs::create_directories(answers_);
  }
  std::string Put(const std::string& name, const std::string& bytes) {
    WriteFile(chosen_ + "/" + name, bytes);
    return chosen_ + "/" + name;
  }
  ImportOutcome Import() {
    ImportContext ctx;
    ctx.examId = "9001";
    ctx.examNo = "E1";
    ctx.answerFolder = answers_;
    ctx.students = &students_;
    return ImportPackages(ListFiles(chosen_), ctx);
  }
  std::vector<std::string> AnswerFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(answers_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir tmp_;
  std::map<int32_t, StudentData> students_;
  std::string chosen_;
  std::string answers_;
};

// Good packages, refused names and a package that cannot be read (a link
// to nowhere) in one folder, as a teacher's stick may hold them.
TEST_F(ImportTest, CopiesTheGoodPackagesAndLeavesTheRestAlone) {
  Put("9001_E1_8801_7001_1.zip", "answer 1 of 7001");
  Put("sub/9001_E1_8802_7001_2.zip", "answer 2 of 7001");
  Put("9001_E1_8801_7002_2.zip", "answer 2 of 7002");
  fs::create_symlink(chosen_ + "/gone.zip", chosen_ + "/9001_E1_8801_7002_1.zip");
  Put("9001_E2_8801_7002_1.zip", "other session");
  Put("9001_E1_8801_9999_1.zip", "unknown student");
  Put("9001_E1_8801_7003_1.zip", "already submitted");
  Put("9001_E1_8801_7002_..\\..\\evil.zip", "a name that climbs out");
  Put("readme.txt", "notes");

  const ImportOutcome out = Import();

  // Only 7001 is marked: 7002 keeps his state while one of his packages is
  // missing, so that he can be imported again.
  ASSERT_EQ(out.imported.size(), 1u);
  const StudentData& marked = out.imported.at("7001");
  EXPECT_EQ(marked.stuSt, 5);
  EXPECT_EQ(marked.tranSt, 5);
  EXPECT_EQ(marked.flagSt, 0);
  EXPECT_EQ(marked.handleSt, 3);
  EXPECT_EQ(marked.realNameStr, "学生7001");
  EXPECT_TRUE(marked.ansFileName == "9001_E1_8801_7001_1.zip" || marked.ansFileName == "9001_E1_8802_7001_2.zip");

  // What is copied is exactly what is in the answer folder, byte for byte;
  // the link that could not be read left nothing behind.
  std::vector<std::string> copied;
  for (const ImportedPackage& p : out.copied) {
    copied.push_back(p.name);
    EXPECT_EQ(p.path, answers_ + "/" + p.name);
  }
  std::sort(copied.begin(), copied.end());
  const std::vector<std::string> expected = {"9001_E1_8801_7001_1.zip", "9001_E1_8801_7002_2.zip",
                                             "9001_E1_8802_7001_2.zip"};
  EXPECT_EQ(copied, expected);
  EXPECT_EQ(AnswerFolder(), expected);
  EXPECT_EQ(ReadFile(answers_ + "/9001_E1_8802_7001_2.zip"), "answer 2 of 7001");
  EXPECT_EQ(ReadFile(answers_ + "/9001_E1_8801_7002_2.zip"), "answer 2 of 7002");

  EXPECT_EQ(out.failedCopies, std::vector<std::string>{"9001_E1_8801_7002_1.zip"});
  EXPECT_EQ(ImportResultText(out), "成功导入1个学生的答案；以下答案包复制失败，未导入：9001_E1_8801_7002_1.zip");
}

// One entry at a time: the reason the teacher sees when nothing came in.
TEST_F(ImportTest, EachRefusalHasItsReason) {
  struct Case {
    std::string name;  // empty: the folder holds nothing but itself
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", kBadNameReason},  // the chosen folder's own name has two pieces
      {"9001_E1_8801_7001.zip", kBadNameReason},
      {"9001_E1_8801_7001_1_2.zip", kBadNameReason},
      {"9001_E1_8801_7001_..", kBadNameReason},
      {"9001_E1_8801_7001_a\\b.zip", kBadNameReason},
      {"9002_E1_8801_7001_1.zip", kOtherSessionReason},
      {"9001_E2_8801_7001_1.zip", kOtherSessionReason},
      {"9001_E1_8801_9999_1.zip", kUnknownStudentReason},
      {"9001_E1_8801_70x1_1.zip", kUnknownStudentReason},
      {"9001_E1_8801_7003_1.zip", kAlreadySubmittedReason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(chosen_);
    fs::create_directories(chosen_);
    if (!c.name.empty()) Put(c.name, "bytes");
    const ImportOutcome out = Import();
    EXPECT_TRUE(out.imported.empty());
    EXPECT_TRUE(out.copied.empty());
    EXPECT_EQ(ImportResultText(out), c.reason);
    EXPECT_TRUE(AnswerFolder().empty());
  }
}

TEST_F(ImportTest, NamesAreSplitAtEveryRunOfUnderscoresAndTheExtensionIsFree) {
  Put("9001__E1_8801_7001_1.txt", "a package under another extension");
  const ImportOutcome out = Import();
  ASSERT_EQ(out.copied.size(), 1u);
  EXPECT_EQ(out.imported.count("7001"), 1u);
  EXPECT_EQ(ImportResultText(out), "成功导入1个学生的答案");
}

// A package that cannot be copied never replaces the one already there.
TEST_F(ImportTest, AFailedCopyKeepsTheAnswerFolderAsItWas) {
  WriteFile(answers_ + "/9001_E1_8801_7002_1.zip", "the package the student sent");
  fs::create_directories(chosen_ + "/9001_E1_8801_7002_1.zip");  // a folder named like a package
  const ImportOutcome out = Import();
  EXPECT_TRUE(out.imported.empty());
  EXPECT_EQ(ReadFile(answers_ + "/9001_E1_8801_7002_1.zip"), "the package the student sent");
  EXPECT_EQ(AnswerFolder(), std::vector<std::string>{"9001_E1_8801_7002_1.zip"});
  EXPECT_EQ(ImportResultText(out), "以下答案包复制失败，未导入：9001_E1_8801_7002_1.zip");
}

}  // namespace
