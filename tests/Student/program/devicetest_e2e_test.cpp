// The real student program's device test against a console that lets it log
// in, the microphone being a WAV file: the spoken prompts, the ten-second
// recording and its level check, the playback of what was recorded, and
// what the console learns of clear, not clear and its own close order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"

namespace {

namespace fs = std::filesystem;
using student_test::FakeConsole;
using student_test::PngPath;
using student_test::Student;
using student_test::StudentFolder;
using student_test::WaitUntil;

constexpr const char* kSkin = "record_wnd.xml";
constexpr int kRate = 16000;

class DeviceTest : public ::testing::Test {
 protected:
  // peak -1: no WAV file, the machine's own devices.
  void StartWithMicrophone(int peak, const std::vector<std::string>& env = {}) {
    console_.examPackage = student_test::ZipOf({{"index.html", "<html>exam</html>"}});
    console_.md5 = student_test::Md5Hex(console_.examPackage);
    folder_ = std::make_unique<StudentFolder>();
    if (peak >= 0) folder_->SetMicrophone(peak);
    folder_->UseConsole(console_.port());
    ASSERT_TRUE(student_.Start(*folder_, "ui.sock", env));
    ASSERT_TRUE(student_test::LogInAndConfirm(student_, "s7001", "张三"));
    ASSERT_TRUE(student_.WaitSkin(kSkin));
    test_ = student_.WindowOfSkin(kSkin);
    // The console learns that this student tests the devices.
    ASSERT_TRUE(WaitUntil([&] { return console_.Count(16) == 1; }));
  }

  // "start_test", then the prompt, then the recording and its level check.
  void RecordOnce() {
    ASSERT_TRUE(student_.Click(test_, "start_test"));
    EXPECT_FALSE(student_.Visible(test_, "device_tip1_layout"));
    EXPECT_TRUE(student_.Visible(test_, "device_tip2_layout"));
    ASSERT_TRUE(folder_->WaitLog("OnStartRecord: 开始录音"));
    // Half way, the level graph has points.
    ASSERT_TRUE(student_.WaitText(test_, "timeLab", "5"));
    Png("devicetest_recording");
    ASSERT_TRUE(folder_->WaitLog("检测录音大小 perH:"));
  }

  // perH of the last level check, from the log line.
  int LastPerH() {
    const std::string logs = folder_->Logs();
    const std::string key = "检测录音大小 perH:";
    const size_t at = logs.rfind(key);
    return at == std::string::npos ? -1 : std::atoi(logs.c_str() + at + key.size());
  }

  // The recording that the test wrote, as seconds of sound.
  double RecordedSeconds() {
    const std::string wav = folder_->ReadText("audio/stu_test_device.wav");
    if (wav.size() < 46 || wav.compare(0, 4, "RIFF") != 0) return -1;
    return static_cast<double>(wav.size() - 46) / (kRate * 2);
  }

  void Png(const std::string& name) {
    const std::string path = PngPath(name);
    if (!path.empty()) {
      EXPECT_TRUE(student_.Png(test_, path));
    }
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "the student program is " << (student_.Running() ? "running" : "gone") << "\n";
  }

  FakeConsole console_;
  std::unique_ptr<StudentFolder> folder_;
  Student student_;
  std::string test_;
};

TEST_F(DeviceTest, ALoudRecordingIsPlayedBackAndClearEndsTheTest) {
  StartWithMicrophone(16000);
  EXPECT_TRUE(student_.Visible(test_, "first_tip"));
  EXPECT_FALSE(student_.Visible(test_, "retry_tip"));
  Png("devicetest");
  RecordOnce();
  EXPECT_GT(LastPerH(), 0);
  // The prompt, then what was recorded is played, with the choice.
  ASSERT_TRUE(folder_->WaitLog("开始播放用户测试录音"));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(test_, "record_clear"); }));
  EXPECT_TRUE(student_.Visible(test_, "record_notclear"));
  EXPECT_TRUE(folder_->Logs().find("stu_test_device.wav duration: ") != std::string::npos);
  // Every prompt and the recording had a length of its own.
  EXPECT_EQ(folder_->Logs().find("duration is 0!use default duration"), std::string::npos);
  // The file ran at a microphone's pace: a recording of about ten seconds,
  // at most the twelve the file holds.
  EXPECT_GT(RecordedSeconds(), 5.0);
  EXPECT_LE(RecordedSeconds(), 12.0);
  Png("devicetest_playback");
  EXPECT_EQ(console_.Count(17), 0);

  ASSERT_TRUE(student_.Click(test_, "record_clear"));
  EXPECT_TRUE(student_.Visible(test_, "device_tip3_layout"));
  // The last prompt ends the test; the day goes on to the paper, and the
  // console hears that the device test has ended.
  ASSERT_TRUE(student_.WaitClosed(test_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
  EXPECT_TRUE(WaitUntil([&] { return console_.Count(17) == 1; }));
  EXPECT_EQ(console_.Count(16), 1);
}

TEST_F(DeviceTest, NotClearStartsOverAndTheConsoleCanStillCloseTheClient) {
  StartWithMicrophone(16000);
  RecordOnce();
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(test_, "record_notclear"); }));
  ASSERT_TRUE(student_.Click(test_, "record_notclear"));
  // Back to the first step, with the retry text; the console hears nothing
  // of an end.
  EXPECT_TRUE(student_.Visible(test_, "device_tip1_layout"));
  EXPECT_FALSE(student_.Visible(test_, "device_tip2_layout"));
  EXPECT_TRUE(student_.Visible(test_, "retry_tip"));
  EXPECT_FALSE(student_.Visible(test_, "first_tip"));
  ASSERT_TRUE(folder_->WaitLog("retry_check_device.mp3"));
  EXPECT_EQ(console_.Count(17), 0);

  // The console closes the client while the test is open: the test window
  // takes the order, and the program logs out and ends.
  console_.SendHeader(20);
  EXPECT_EQ(student_.Wait(), 0);
  // The logout went before the program ended; the console reads it after.
  EXPECT_TRUE(WaitUntil([&] { return console_.Count(7) == 1; }));
  EXPECT_EQ(console_.Count(17), 0);
}

TEST_F(DeviceTest, ASilentRecordingFailsTheLevelCheck) {
  StartWithMicrophone(0);
  RecordOnce();
  EXPECT_EQ(LastPerH(), 0);
  ASSERT_TRUE(student_.WaitText(test_, "msgText", "录音音量过小，请重新测试"));
  EXPECT_TRUE(student_.Visible(test_, "popFloatWnd"));
  EXPECT_TRUE(student_.Visible(test_, "retry_tip"));
  EXPECT_TRUE(student_.Visible(test_, "device_tip1_layout"));
  // Nothing is played back: no choice is offered.
  EXPECT_FALSE(student_.Visible(test_, "record_clear"));
  Png("devicetest_too_quiet");
  ASSERT_TRUE(student_.Click(test_, "confirmBtn"));
  EXPECT_FALSE(student_.Visible(test_, "popFloatWnd"));
  EXPECT_EQ(folder_->Logs().find("开始播放用户测试录音"), std::string::npos);
  EXPECT_EQ(console_.Count(17), 0);
  EXPECT_FALSE(student_.WindowOfSkin(kSkin).empty());
}

// A machine with neither a sound server nor a sound card: the microphone
// does not open, and the student is told so rather than failing a level
// check on silence.
TEST_F(DeviceTest, WithoutASoundDeviceTheStudentIsToldThereIsNoMicrophone) {
  testsupport::TempDir scratch;
  const std::string noCards = scratch.File("no-cards.conf");
  std::ofstream(noCards) << "# no devices\n";
  StartWithMicrophone(-1, {"PULSE_SERVER=unix:" + scratch.File("no-server"), "ALSA_CONFIG_PATH=" + noCards});
  ASSERT_TRUE(student_.Click(test_, "start_test"));
  ASSERT_TRUE(student_.WaitText(test_, "msgText", "当前未检测到录音设备，请检查话筒是否异常。"));
  EXPECT_TRUE(student_.Visible(test_, "popFloatWnd"));
  EXPECT_TRUE(folder_->WaitLog("打开录音设备失败"));
  EXPECT_EQ(console_.Count(17), 0);
}

}  // namespace
