#include "Student/answerpackage.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testsupport::TempDir;

// The entries of a zip and their bytes.
std::map<std::string, std::string> ZipEntries(const std::string& path) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f != nullptr) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

TEST(AnswerPackage, NamesAndFolders) {
  struct Case {
    std::string examId, examNo, contentId, uid, modelId, name;
  };
  for (const Case& c : {Case{"1203", "88", "0", "5001", "m7", "1203_88_0_5001_m7.zip"},
                        Case{"9", "E-01", "4421", "12", "4421001", "9_E-01_4421_12_4421001.zip"}}) {
    EXPECT_EQ(AnswerPackageName(c.examId, c.examNo, c.contentId, c.uid, c.modelId), c.name);
  }
  EXPECT_EQ(AnswerDirFor("/p", "1203", "5001"), "/p/stu_ans/1203/5001");
  EXPECT_EQ(AnswerDirFor("/p", "", "5001"), "/p/stu_ans/0/0");
}

// ASCII text as UTF-16LE bytes.
std::string Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST(AnswerPackage, TextBytesAreUtf16LeWithBomAndCrLf) {
  struct Case {
    std::u16string answer;
    std::string bytes;
  };
  const std::string bom = "\xFF\xFE", crlf = Le("\r\n");
  for (const Case& c : {
           Case{u"", "\xFF\xFE\x0D\x00\x0A\x00"s},
           Case{u"a&b&", bom + Le("a%26b%26") + crlf},
           Case{u"你好", bom + "\x60\x4F\x7D\x59" + crlf},
           Case{u"\U0001F600", bom + "\x3D\xD8\x00\xDE"s + crlf},
           // Nothing else of the page's text is touched, line ends included.
           Case{u"[{\"model_type\":\"1\"}]\r\n", bom + Le("[{\"model_type\":\"1\"}]\r\n") + crlf},
       }) {
    EXPECT_EQ(AnswerTextBytes(c.answer), c.bytes);
  }
}

class AnswerSaveTest : public ::testing::Test {
 protected:
  AnswerSaveTask Task(const std::string& modelId, const std::u16string& text) {
    return AnswerSaveTask{modelId, text, answerDir_, AnswerPackageName("77", "3", "0", "5001", modelId)};
  }
  AnswerSaveContext Context() {
    AnswerSaveContext context{"77", "3", "5001", [this](const UpTask& t) { Pushed(t); }, nullptr, nullptr};
    return context;
  }
  void Pushed(const UpTask& t) {
    std::lock_guard<std::mutex> guard(lock_);
    pushed_.push_back(t);
    // What the package held when it was queued.
    contents_.push_back(ZipEntries(t.path));
  }
  size_t PushedCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return pushed_.size();
  }

  TempDir dir_;
  std::string answerDir_ = dir_.path() + "/stu_ans/77/5001";
  std::mutex lock_;
  std::vector<UpTask> pushed_;
  std::vector<std::map<std::string, std::string>> contents_;
};

TEST_F(AnswerSaveTest, ASpokenItemIsPackedWithItsRecordingAndQueued) {
  const std::string item = answerDir_ + "/m1";
  fs::create_directories(item);
  ASSERT_TRUE(WriteItemFile(item + "/m1_0.wav", "RIFF-recording"));
  // A recording still being written is not packed.
  testsupport::WriteFile(item + "/m1_1.wav.part", "half");
  ASSERT_EQ(SaveAnswerPackage(Task("m1", u"[{}]"), Context()), 0);
  ASSERT_EQ(pushed_.size(), 1u);
  const UpTask& up = pushed_[0];
  EXPECT_EQ(up.path, answerDir_ + "/77_3_0_5001_m1.zip");
  EXPECT_EQ(up.fileName, "77_3_0_5001_m1.zip");
  EXPECT_EQ(up.examId, "77");
  EXPECT_EQ(up.examNo, "3");
  EXPECT_EQ(up.uid, 5001);
  EXPECT_TRUE(up.isNew);
  EXPECT_EQ(contents_[0],
            (std::map<std::string, std::string>{{"m1.txt", AnswerTextBytes(u"[{}]")}, {"m1_0.wav", "RIFF-recording"}}));

  // A second answer replaces the package and is queued again.
  ASSERT_EQ(SaveAnswerPackage(Task("m1", u"[{\"b\":2}]"), Context()), 0);
  ASSERT_EQ(pushed_.size(), 2u);
  EXPECT_EQ(pushed_[1].path, answerDir_ + "/77_3_0_5001_m1.zip");
  EXPECT_EQ(contents_[1].at("m1.txt"), AnswerTextBytes(u"[{\"b\":2}]"));
}

TEST_F(AnswerSaveTest, TwoSavesOfOneItemAreDoneOneAfterTheOther) {
  // The first save stops after writing its text and starts the second one.
  // Were they not kept apart, the second would pack and queue meanwhile and
  // the first would then pack the second's text under its own queuing.
  std::thread second;
  std::atomic<bool> secondQueued{false};
  AnswerSaveContext first = Context();
  first.afterTextWritten = [&](const std::string&) {
    second = StartAnswerSave(Task("m2", u"second"), Context());
    // Expecting nothing: a short bound of our own.
    secondQueued = testsupport::WaitUntil([&] { return PushedCount() > 0; }, 500);
  };
  ASSERT_EQ(SaveAnswerPackage(Task("m2", u"first"), first), 0);
  second.join();
  EXPECT_FALSE(secondQueued);
  ASSERT_EQ(contents_.size(), 2u);
  EXPECT_EQ(contents_[0].at("m2.txt"), AnswerTextBytes(u"first"));
  EXPECT_EQ(contents_[1].at("m2.txt"), AnswerTextBytes(u"second"));
}

TEST_F(AnswerSaveTest, ATextFileThatCannotBeMadeEndsTheSaveAfterBoundedAttempts) {
  // A folder where the text file should be: it can never be created.
  fs::create_directories(answerDir_ + "/m3/m3.txt");
  EXPECT_EQ(SaveAnswerPackage(Task("m3", u"x"), Context()), -1);
  EXPECT_TRUE(pushed_.empty());
  EXPECT_FALSE(fs::exists(answerDir_ + "/77_3_0_5001_m3.zip"));
}

// A save on its own thread that gives up says so, with its item: the
// window must not take the answer for made.
TEST_F(AnswerSaveTest, ASaveThatGivesUpOnItsThreadSaysWhichItem) {
  fs::create_directories(answerDir_ + "/m3/m3.txt");
  std::vector<std::string> failed;
  for (const char* item : {"m3", "m5"}) {
    AnswerSaveContext context = Context();
    context.failed = [&failed](const std::string& modelId) { failed.push_back(modelId); };
    StartAnswerSave(Task(item, u"x"), context).join();
  }
  EXPECT_EQ(failed, std::vector<std::string>{"m3"});
  ASSERT_EQ(pushed_.size(), 1u);
  EXPECT_EQ(pushed_[0].fileName, "77_3_0_5001_m5.zip");
}

// The items a session handed on are those whose package of that session is
// on disk, sent or not; other sessions' packages, marks and item folders
// name none.
TEST_F(AnswerSaveTest, PackagedItemsAreThoseOfTheSessionOnDisk) {
  fs::create_directories(answerDir_ + "/m9");
  for (const char* name : {"77_3_0_5001_m1.zip", "77_3_0_5001_12_a.zip", ".77_3_0_5001_m1.zip.sent",
                           "77_2_0_5001_m2.zip", "77_3_0_5001_m6.txt", "77_3_0_5001_.zip"}) {
    testsupport::WriteFile(answerDir_ + "/" + name, "x");
  }
  fs::create_directories(answerDir_ + "/77_3_0_5001_m7.zip");
  EXPECT_EQ(PackagedItems(answerDir_, "77_3_0_5001_"), (std::set<std::string>{"12_a", "m1"}));
  EXPECT_TRUE(PackagedItems(answerDir_ + "/missing", "77_3_0_5001_").empty());
}

TEST_F(AnswerSaveTest, AFailedPackingLeavesThePreviousPackageWhole) {
  ASSERT_EQ(SaveAnswerPackage(Task("m4", u"one"), Context()), 0);
  const std::string zip = answerDir_ + "/77_3_0_5001_m4.zip";
  const std::string before = testsupport::ReadFile(zip);
  // A recording that vanished under its name: packing fails every time.
  fs::create_symlink(answerDir_ + "/gone.wav", answerDir_ + "/m4/m4_0.wav");
  EXPECT_EQ(SaveAnswerPackage(Task("m4", u"two"), Context()), -1);
  EXPECT_EQ(pushed_.size(), 1u);
  EXPECT_EQ(testsupport::ReadFile(zip), before);
  EXPECT_EQ(testsupport::ReadFile(answerDir_ + "/m4/m4.txt"), AnswerTextBytes(u"two")) << "the answer stays on disk";
  for (const auto& entry : fs::directory_iterator(answerDir_)) {
    EXPECT_TRUE(entry.is_directory() || entry.path() == zip) << "left behind: " << entry.path();
  }
}

}  // namespace
