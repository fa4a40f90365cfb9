// The answers of a session that opens the exam window more than once, with
// the real student program under Xvfb, the web stand-in's package and a
// console that serves it: the upload wait ends on the success page once
// every package is in, and no file an earlier opening or an earlier session
// left in the answer folder goes out with a new answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "tests/Student/program/exam_checks.h"
#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"
#include "tests/standins/web/standin_process.h"

namespace {

namespace fs = std::filesystem;
using student_test::FakeConsole;
using student_test::Student;
using student_test::StudentFolder;
using student_test::ToneWav;
using student_test::WaitUntil;
using student_test::ZipOf;
using namespace exam_test;

constexpr const char* kAnswers = "stu_ans/9001/7001/";
constexpr const char* kEndText = "本次考试已结束";
constexpr const char* kUploadFailedText = "本次考试已结束,答案包上传失败";

class SessionAnswers : public ExamPageTest {
 protected:
  void SetUp() override {
    ExamPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_.UseConsole(console_.port());
    folder_.SetMicrophone(kMicrophonePeak, kMicrophoneSeconds);
  }

  void StartExam(Student& student, const std::vector<std::string>& env = {},
                 const std::function<void()>& afterDeviceTest = {}) {
    ExamPageTest::StartExam(student, folder_, env, afterDeviceTest);
  }

  // The end of a training round: the question whether to train again.
  std::string RoundEndBox(Student& student) {
    if (!student.WaitSkin("answer_pop_wnd.xml", true, 90000)) return "";
    const std::string box = student.WindowOfSkin("answer_pop_wnd.xml");
    EXPECT_EQ(student.Text(box, "msgText"), "是否重新训练？");
    return box;
  }

  std::string Answers(const std::string& name = "") const { return folder_.File(std::string(kAnswers) + name); }
  // The package was sent as it is now: the client marked it so.
  bool Sent(const std::string& name) const { return fs::exists(Answers("." + name + ".sent")); }

  StudentFolder folder_;
};

// The client is killed after a round whose packages all reached the
// console, started again in the same session, and the student answers the
// same items again and declines another round: every package of the second
// window arrives, and the wait for the uploads ends on the success page.
TEST_F(SessionAnswers, ARestartWithinTheSessionEndsOnTheSuccessPage) {
  console_.trainingFlag = 1;
  {
    Student student;
    StartExam(student);
    ASSERT_FALSE(RoundEndBox(student).empty());
    ASSERT_TRUE(WaitUntil([&] { return Sent(kPackage12) && Sent(kPackage13); }, 60000));
    student.Kill();
  }
  const size_t firstRun = console_.UploadLog().size();
  ASSERT_EQ(firstRun, 2u);

  Student again;
  StartExam(again);
  const std::string box = RoundEndBox(again);
  ASSERT_FALSE(box.empty());
  ASSERT_TRUE(again.Click(box, "cancelBtn"));
  ASSERT_TRUE(again.WaitSkin("exam_wnd.xml", false));
  std::string shown;
  ASSERT_TRUE(WaitUntil(
      [&] {
        shown = again.Main("center_text1");
        return shown == kEndText || shown == kUploadFailedText;
      },
      90000));
  EXPECT_EQ(shown, kEndText);
  // Both packages of the second window arrived, as it wrote them.
  const auto log = console_.UploadLog();
  ASSERT_EQ(log.size(), firstRun + 2);
  std::map<std::string, std::string> second{log.begin() + static_cast<std::ptrdiff_t>(firstRun), log.end()};
  ASSERT_EQ(second.count(kPackage12), 1u);
  ASSERT_EQ(second.count(kPackage13), 1u);
  ExpectPackages(second, kPackage12, kPackage13);
  EXPECT_EQ(folder_.Logs().find("答案包上传错误"), std::string::npos);
}

// An earlier session of the same exam left its recording of item 12 and its
// package, never sent. In this session the microphone does not open: the
// item's package carries its text alone, never the old recording, and the
// earlier session's package stays on disk, unsent, for an export.
TEST_F(SessionAnswers, AFailedRecordingSendsNoRecordingOfAnEarlierSession) {
  const std::string oldRecording = ToneWav(3000, 8000);
  const std::string earlier = "9001_E20261100_0_7001_12.zip";
  fs::create_directories(Answers("12"));
  std::ofstream(Answers("12/12_1.wav"), std::ios::binary) << oldRecording;
  std::ofstream(Answers("12/12.txt"), std::ios::binary) << "\xFF\xFE";
  std::ofstream(Answers(earlier), std::ios::binary) << ZipOf({{"12.txt", "\xFF\xFE"}, {"12_1.wav", oldRecording}});

  const std::string noCards = folder_.File("no-cards.conf");
  std::ofstream(noCards) << "# no devices\n";
  Student student;
  StartExam(student, {"PULSE_SERVER=unix:" + folder_.File("no-server"), "ALSA_CONFIG_PATH=" + noCards},
            [&] { folder_.SetIni("site.ini", "site", "record_wav", ""); });
  EXPECT_EQ(student.AnswerPop(90000), "当前未检测到录音设备，请检查话筒是否异常。");
  EXPECT_TRUE(folder_.WaitLog("本题按录音失败结束->12_1"));
  ASSERT_TRUE(WaitUntil([&] { return console_.Uploads().count(kPackage12) == 1; }, 90000));
  const auto entries = ZipEntries(console_.Uploads().at(kPackage12));
  EXPECT_EQ(entries.count("12.txt"), 1u);
  EXPECT_EQ(entries.count("12_1.wav"), 0u) << "an earlier session's recording went out as this answer";
  EXPECT_EQ(console_.Uploads().count(earlier), 0u);
  EXPECT_TRUE(fs::exists(Answers(earlier)));
  EXPECT_FALSE(fs::exists(Answers("12/12_1.wav")));
}

}  // namespace
