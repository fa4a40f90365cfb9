// Import of answer packages from a folder: which entries are copied into the
// answer folder, which students are marked, and what the teacher is told
// about the entries that were refused or could not be copied. A teacher's
// stick may hold anything: only files that are archives reading whole come
// in, and a student with one bad file brings in nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "teacher/examroom/ansimport.h"
#include "teacher/foundation/tool.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipwriter.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// An answer package as the student client packs one: its item files.
std::string Package(const std::string& answer) {
  return testsupport::MakeZip({{"answer.json", "{\"answer\":\"" + answer + "\"}"}, {"record.wav", answer}});
}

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
  Put("9001_E1_8801_7001_1.zip", Package("answer 1 of 7001"));
  Put("sub/9001_E1_8802_7001_2.zip", Package("answer 2 of 7001"));
  Put("9001_E1_8801_7002_2.zip", Package("answer 2 of 7002"));
  fs::create_symlink(chosen_ + "/gone.zip", chosen_ + "/9001_E1_8801_7002_1.zip");
  Put("9001_E2_8801_7002_1.zip", Package("other session"));
  Put("9001_E1_8801_9999_1.zip", Package("unknown student"));
  Put("9001_E1_8801_7003_1.zip", Package("already submitted"));
  Put("9001_E1_8801_7002_..\\..\\evil.zip", Package("a name that climbs out"));
  Put("readme.txt", "notes");

  const ImportOutcome out = Import();

  // Only 7001 is marked, and only his packages are copied: 7002 keeps his
  // state and the answer folder while one of his packages cannot be read,
  // so that he can be imported again.
  ASSERT_EQ(out.imported.size(), 1u);
  const StudentData& marked = out.imported.at("7001");
  EXPECT_EQ(marked.stuSt, 5);
  EXPECT_EQ(marked.tranSt, 5);
  EXPECT_EQ(marked.flagSt, 0);
  EXPECT_EQ(marked.handleSt, 3);
  EXPECT_EQ(marked.realNameStr, "学生7001");
  EXPECT_TRUE(marked.ansFileName == "9001_E1_8801_7001_1.zip" || marked.ansFileName == "9001_E1_8802_7001_2.zip");

  // What is copied is exactly what is in the answer folder, byte for byte.
  std::vector<std::string> copied;
  for (const ImportedPackage& p : out.copied) {
    copied.push_back(p.name);
    EXPECT_EQ(p.uid, 7001);
    EXPECT_EQ(p.path, answers_ + "/" + p.name);
  }
  std::sort(copied.begin(), copied.end());
  const std::vector<std::string> expected = {"9001_E1_8801_7001_1.zip", "9001_E1_8802_7001_2.zip"};
  EXPECT_EQ(copied, expected);
  EXPECT_EQ(AnswerFolder(), expected);
  EXPECT_EQ(ReadFile(answers_ + "/9001_E1_8802_7001_2.zip"), Package("answer 2 of 7001"));

  std::vector<std::string> refused;
  for (const RefusedPackage& r : out.refused) refused.push_back(r.name + ": " + r.why);
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{std::string("9001_E1_8801_7002_1.zip: ") + kNotPlainFileWhy,
                                               std::string("9001_E1_8801_7002_2.zip: ") + kSiblingRefusedWhy}));
  const std::string text = ImportResultText(out);
  EXPECT_EQ(text.rfind("成功导入1个学生的答案；以下答案包未导入：", 0), 0u) << text;
  EXPECT_NE(text.find(std::string("9001_E1_8801_7002_1.zip（") + kNotPlainFileWhy + "）"), std::string::npos) << text;
}

// Files named as a student's packages that are no packages, beside a good
// package of his: nothing of him comes in, nothing is left in the answer
// folder, and the teacher is told which file is wrong and why. His real
// packages come in afterwards.
TEST_F(ImportTest, AFileThatIsNoReadablePackageImportsNothingOfItsStudent) {
  const std::string good = Package("answer 1 of 7002");
  const std::string whole = Package("answer 2 of 7002");
  std::string damaged = whole;
  damaged[damaged.find("answer 2")] = 'A';  // the entry's checksum no longer matches
  const std::string outside = tmp_.path() + "/elsewhere.zip";
  WriteFile(outside, Package("someone else's answer"));

  struct Case {
    std::string what;
    std::function<void(const std::string& path)> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"random bytes", [](const std::string& p) { WriteFile(p, std::string(3000, 'z')); }, kNotPackageWhy},
      {"a truncated zip", [&](const std::string& p) { WriteFile(p, whole.substr(0, whole.size() / 2)); },
       kNotPackageWhy},
      {"a zip with a damaged entry", [&](const std::string& p) { WriteFile(p, damaged); }, kNotPackageWhy},
      {"an empty file", [](const std::string& p) { WriteFile(p, ""); }, kNotPackageWhy},
      {"an archive of nothing", [](const std::string& p) { WriteFile(p, testsupport::MakeZip({})); }, kNotPackageWhy},
      {"a link to a good package outside the folder", [&](const std::string& p) { fs::create_symlink(outside, p); },
       kNotPlainFileWhy},
      {"a folder", [](const std::string& p) { fs::create_directories(p); }, kNotPlainFileWhy},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, kNotPlainFileWhy},
  };
  const std::string goodName = "9001_E1_8801_7002_1.zip";
  const std::string badName = "9001_E1_8802_7002_2.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(chosen_);
    fs::create_directories(chosen_);
    Put(goodName, good);
    c.make(chosen_ + "/" + badName);
    Put("9001_E1_8801_7001_1.zip", Package("answer 1 of 7001"));

    ImportOutcome out = Import();
    EXPECT_EQ(out.imported.count("7002"), 0u);
    EXPECT_EQ(out.imported.count("7001"), 1u);
    for (const ImportedPackage& p : out.copied) EXPECT_EQ(p.uid, 7001);
    EXPECT_EQ(AnswerFolder(), std::vector<std::string>{"9001_E1_8801_7001_1.zip"});
    EXPECT_NE(ImportResultText(out).find(badName + "（" + c.why + "）"), std::string::npos) << ImportResultText(out);

    // The real package in place of the bad one: he is imported.
    fs::remove_all(chosen_);
    fs::create_directories(chosen_);
    Put(goodName, good);
    Put(badName, whole);
    out = Import();
    EXPECT_EQ(ImportResultText(out), "成功导入1个学生的答案");
    ASSERT_EQ(out.imported.count("7002"), 1u);
    EXPECT_EQ(out.imported.at("7002").tranSt, 5);
    EXPECT_EQ(out.copied.size(), 2u);
    EXPECT_EQ(ReadFile(answers_ + "/" + goodName), good);
    EXPECT_EQ(ReadFile(answers_ + "/" + badName), whole);
    fs::remove_all(answers_);
    fs::create_directories(answers_);
  }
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
  Put("9001__E1_8801_7001_1.txt", Package("a package under another extension"));
  const ImportOutcome out = Import();
  ASSERT_EQ(out.copied.size(), 1u);
  EXPECT_EQ(out.imported.count("7001"), 1u);
  EXPECT_EQ(ImportResultText(out), "成功导入1个学生的答案");
}

// A package that cannot be copied never replaces the one already there, and
// the teacher is told what went wrong: a full disk is no damaged package.
TEST_F(ImportTest, AFailedCopyKeepsTheAnswerFolderAsItWasAndSaysWhy) {
  const std::string name = "9001_E1_8801_7002_1.zip";
  WriteFile(answers_ + "/" + name, "the package the student sent");
  Put(name, Package("answer 1 of 7002"));
  fs::create_symlink("/dev/full", answers_ + "/." + name + ".part");  // the disk takes no byte
  const ImportOutcome out = Import();
  EXPECT_TRUE(out.imported.empty());
  EXPECT_TRUE(out.copied.empty());
  EXPECT_EQ(ReadFile(answers_ + "/" + name), "the package the student sent");
  EXPECT_EQ(AnswerFolder(), std::vector<std::string>{name});
  EXPECT_EQ(ImportResultText(out), "以下答案包未导入：" + name + "（" + kDiskFullWhy + "）");
}

}  // namespace
