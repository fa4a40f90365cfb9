// The device test, run modally over a student frame with short prompts, a
// WAV file for the microphone and the null sink for the earphones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Student/audiomanager.h"
#include "Student/daylog.h"
#include "Student/pages.h"
#include "Student/recordwnd1.h"
#include "Student/sessionstate.h"
#include "Student/soundcheck.h"
#include "Student/soundwarning.h"
#include "Student/speakervolume.h"
#include "Student/wavedisplay.h"
#include "Student/windowheader.h"
#include "platform/media/volume.h"
#include "tests/Student/student_test_support.h"
#include "tests/support/skin_layout.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// A sound file made with sox; prompts are WAV data under their .mp3 names,
// which the player tells by their content.
bool Sox(const std::string& path, const std::string& synth) {
  std::string command = "sox -n -r 16000 -c 1 -b 16 -t wav '" + path + "' synth " + synth + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Steps run in order from a thread timer inside the modal loop: each waits
// for its condition, then acts. Past the patience bound the console's close
// order ends the window, so a stuck test fails instead of hanging.
class Script {
 public:
  void Then(std::function<bool()> when, std::function<void()> act) {
    steps_.push_back({std::move(when), std::move(act)});
  }
  void Start(HWND* window) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    timer_ = ::SetTimer(0, 0, 10, [this, window, deadline](HWND, UINT, UINT_PTR, DWORD) {
      if (*window == 0) return;
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        ::PostMessage(*window, kWmClientExit, 0, 0);
        return;
      }
      if (next_ < steps_.size() && steps_[next_].first()) steps_[next_++].second();
    });
  }
  ~Script() { ::KillTimer(0, timer_); }
  bool Done() const { return next_ == steps_.size(); }
  bool timedOut = false;

 private:
  std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps_;
  size_t next_ = 0;
  UINT_PTR timer_ = 0;
};

class DeviceTestWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    OpenLogFile(dir_.path() + "/logs");
    ::setenv("SITE_AUDIO_SINK", "null", 1);
    ::setenv("SITE_VOLUME", "fake", 1);
    SpeakerVolume().Initialize();
    audio_ = dir_.path() + "/audio/";
    fs::create_directories(audio_);
    for (const char* prompt :
         {"check_device.mp3", "check_device2.mp3", "check_device3.mp3", "retry_check_device.mp3", "play_record.mp3"}) {
      ASSERT_TRUE(Sox(audio_ + prompt, "0.3 sine 660"));
    }
    ASSERT_TRUE(Sox(dir_.path() + "/loud.wav", "3 sine 440 vol 0.5"));
    ASSERT_TRUE(Sox(dir_.path() + "/silent.wav", "3 sine 440 vol 0"));
    owner_ = OpenFrame(frame_);
    ASSERT_NE(owner_, 0u);
    CAudioManager::StartTaskThread();
  }
  void TearDown() override {
    CAudioManager::EndPlay();
    CAudioManager::StopTaskThread();
    CloseWnd(owner_);
    SpeakerVolume().Release();
    CloseLogFile();
    // The window's day log tells which step a failed test stopped at.
    if (HasFailure()) {
      for (const auto& log : fs::directory_iterator(dir_.path() + "/logs")) {
        std::fprintf(stderr, "%s\n", testsupport::ReadFile(log.path().string()).c_str());
      }
    }
    for (const char* key : {"SITE_AUDIO_SINK", "SITE_VOLUME", "SITE_RECORD_WAV"}) ::unsetenv(key);
  }
  void UseMicrophone(const std::string& wav) { ::setenv("SITE_RECORD_WAV", (dir_.path() + "/" + wav).c_str(), 1); }

  CControlUI* Find(CRecordWnd1& w, const char* name) { return w.PaintManager().FindControl(name); }
  bool Visible(CRecordWnd1& w, const char* name) {
    CControlUI* c = Find(w, name);
    return c != nullptr && c->IsVisible();
  }
  void ClickOn(CRecordWnd1& w, const char* name) { PostClick(w.GetHWND(), Find(w, name)); }

  UINT Run(CRecordWnd1& w, Script& script) {
    w.audioFolder = audio_;
    w.recordMs = 2000;
    window_ = 0;
    UINT_PTR shown = WhenShown("record_wnd.xml", [this](HWND h, CPaintManagerUI&) { window_ = h; });
    script.Start(&window_);
    UINT code = w.RunModal(*PaintManagerOf(owner_));
    ::KillTimer(0, shown);
    return code;
  }

  testsupport::TempDir dir_;
  std::string audio_;
  StudentFrame frame_;
  HWND owner_ = 0;
  HWND window_ = 0;
};

TEST_F(DeviceTestWindow, ALoudRecordingIsPlayedBackAndClearPassesTheTest) {
  UseMicrophone("loud.wav");
  int starts = 0;
  CRecordWnd1 w([&] { return ++starts > 0; });
  Script script;
  script.Then([&] { return window_ != 0; }, [&] { ClickOn(w, "start_test"); });
  // The recording runs, and the graph and the level samples fill.
  script.Then([&] { return Visible(w, "waveLab") && w.LevelSamples().size() > 100; },
              [&] {
                if (const char* png = std::getenv("DEVICE_TEST_PNG"))
                  w.PaintManager().RenderToPng(std::string(png) + ".recording.png");
              });
  // The prompt after a loud enough recording, then its playback with the choice.
  script.Then([&] { return Visible(w, "record_clear") && Visible(w, "record_notclear"); },
              [&] {
                if (const char* png = std::getenv("DEVICE_TEST_PNG")) w.PaintManager().RenderToPng(png);
                ClickOn(w, "record_clear");
              });
  UINT code = Run(w, script);
  EXPECT_FALSE(script.timedOut);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(starts, 1) << "the console hears of the test once";
  EXPECT_GT(w.LastLevel().perH, 0);
  EXPECT_GT(w.Graph().Count(), 0u);
  // The test recording was written whole, with its 46-byte header.
  const std::string recording = testsupport::ReadFile(audio_ + "stu_test_device.wav");
  ASSERT_GT(recording.size(), 46u + 32000u);
  EXPECT_EQ(recording.substr(0, 4), "RIFF");
  EXPECT_EQ((recording.size() - 46) % 512, 0u) << "whole buffers only";
}

TEST_F(DeviceTestWindow, ASilentRecordingSendsTheStudentBackToTheFirstStep) {
  UseMicrophone("silent.wav");
  CRecordWnd1 w([] { return true; });
  Script script;
  script.Then([&] { return window_ != 0; }, [&] { ClickOn(w, "start_test"); });
  script.Then([&] { return Visible(w, "popFloatWnd") && Visible(w, "retry_tip"); },
              [&] { ::PostMessage(window_, kWmClientExit, 0, 0); });
  UINT code = Run(w, script);
  EXPECT_FALSE(script.timedOut);
  EXPECT_EQ(code, 8u);
  EXPECT_EQ(w.LastLevel().perH, 0);
  EXPECT_FALSE(w.LevelSamples().empty());
  EXPECT_EQ(std::string(Find(w, "msgText")->GetText()), "录音音量过小，请重新测试");
  EXPECT_TRUE(Visible(w, "device_tip1_layout"));
  EXPECT_FALSE(Visible(w, "first_tip"));
  EXPECT_FALSE(Visible(w, "device_tip2_layout"));
}

TEST_F(DeviceTestWindow, NotClearStartsOverAndTheSystemCloseIsRefused) {
  UseMicrophone("loud.wav");
  CRecordWnd1 w([] { return true; });
  Script script;
  script.Then([&] { return window_ != 0; },
              [&] {
                // Alt+F4 and the system menu's close: refused.
                ::PostMessage(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
                ClickOn(w, "start_test");
              });
  script.Then([&] { return Visible(w, "record_notclear"); }, [&] { ClickOn(w, "record_notclear"); });
  script.Then([&] { return Visible(w, "retry_tip") && Visible(w, "device_tip1_layout"); },
              [&] { ::PostMessage(window_, kWmClientExit, 0, 0); });
  UINT code = Run(w, script);
  EXPECT_FALSE(script.timedOut);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(code, 8u) << "only the close order ended it";
  EXPECT_FALSE(Visible(w, "first_tip"));
  EXPECT_FALSE(Visible(w, "device_tip2_layout"));
}

TEST_F(DeviceTestWindow, CloseOrdersOfTheMainWindowGiveTheirCodes) {
  struct Case {
    UINT msg, code;
  };
  for (const Case& c : {Case{kWmLoggedOut, 4}, Case{kWmExamEnded, 5}, Case{kWmClientExit, 8}}) {
    SCOPED_TRACE(c.msg);
    CRecordWnd1 w([] { return true; });
    Script script;
    script.Then([&] { return window_ != 0; }, [&] { ::PostMessage(window_, c.msg, 0, 0); });
    EXPECT_EQ(Run(w, script), c.code);
  }
}

TEST_F(DeviceTestWindow, AMissingRetryPromptStopsAtItsMessage) {
  UseMicrophone("silent.wav");
  fs::remove(audio_ + "retry_check_device.mp3");
  CRecordWnd1 w([] { return true; });
  Script script;
  script.Then([&] { return window_ != 0; }, [&] { ClickOn(w, "start_test"); });
  script.Then([&] { return Visible(w, "retry_tip"); }, [&] { ClickOn(w, "record_notclear"); });
  script.Then([&] { return Visible(w, "popFloatWnd"); }, [&] { ::PostMessage(window_, kWmClientExit, 0, 0); });
  UINT code = Run(w, script);
  EXPECT_FALSE(script.timedOut);
  EXPECT_EQ(code, 8u);
  const std::string text = Find(w, "msgText")->GetText();
  EXPECT_NE(text.find("音频文件不存在！"), std::string::npos) << text;
}

// The main window's warning that the sound is off, while the device test is
// in front: the test covers itself while the box shows and uncovers itself
// once the box is closed, and nothing else happens to it.
TEST_F(DeviceTestWindow, TheSoundWarningCoversTheTestUntilItIsClosed) {
  UseMicrophone("loud.wav");
  CRecordWnd1 w([] { return true; });
  bool warned = false, coveredDuringBox = false, uncoveredAfter = false, stillOpen = false;
  std::string text;
  UINT_PTR box = WhenShown("pop_wnd.xml", [&](HWND pop, CPaintManagerUI& pm) {
    coveredDuringBox = Visible(w, "maskMid");
    text = pm.FindControl("msgText")->GetText();
    PostClick(pop, pm.FindControl("confirmBtn"));
  });
  Script script;
  script.Then([&] { return window_ != 0; },
              [&] {
                warned = WarnSoundOffInFront(Pt_DeviceTest);
                uncoveredAfter = !Visible(w, "maskMid");
                stillOpen = ::IsWindow(window_) && g_hRecordWnd == window_;
                ::PostMessage(window_, kWmClientExit, 0, 0);
              });
  EXPECT_EQ(Run(w, script), 8u);
  ::KillTimer(0, box);
  EXPECT_FALSE(script.timedOut);
  EXPECT_TRUE(warned);
  EXPECT_EQ(text, kSoundOffWarning);
  EXPECT_TRUE(coveredDuringBox);
  EXPECT_TRUE(uncoveredAfter);
  EXPECT_TRUE(stillOpen);
  // No device test open: the main window warns itself.
  EXPECT_FALSE(WarnSoundOffInFront(Pt_DeviceTest));
}

// A shipped skin with a header and a level graph (the device test's by
// default), as a plain window.
class DeviceTestSkin : public testsupport::SkinWnd {
 public:
  explicit DeviceTestSkin(const char* skin = "record_wnd.xml") : SkinWnd(skin) {}
  CControlUI* CreateControl(const char* pstrClass) override { return CreateWaveGraph(pstrClass); }
};

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The header names the student: every label of that part shows whole and
// after its caption, in the windowed test (1000 x 680) and over a whole
// desktop, whatever the exam's title leaves; the place stands apart from the
// window's own label; and the title keeps room for a readable part of it.
TEST(DeviceTestHeader, TheStudentsPartShowsWholeAtEverySize) {
  UseRealSkins();
  g_placeName = "北京市海淀区";
  g_examTitle = "2026年春季初三英语听说考试第二次模拟考试";
  g_realName = "欧阳娜娜";
  g_className = "初三(12)班";
  g_userName = "s7001";
  g_studentNo = "202670123456";
  g_seatNo = 12;
  g_isTrainMode = 0;
  for (const SIZE size : {SIZE{1000, 680}, SIZE{1600, 1000}}) {
    DeviceTestSkin w;
    HWND h = w.Create(0, "skin", UI_WNDSTYLE_DIALOG, 0);
    ASSERT_NE(h, 0u);
    FillHeader(w.m_pm);
    ::SetWindowPos(h, 0, 0, 0, size.cx, size.cy, SWP_NOZORDER);
    w.ShowWindow(true, true);
    PumpUntilPaint(h);
    w.m_pm.UpdateLayout();
    CControlUI* header = w.m_pm.FindControl("header");
    auto* student = static_cast<CContainerUI*>(w.m_pm.FindControl("left_part")->GetInterface("Container"));
    ASSERT_NE(header, nullptr);
    ASSERT_NE(student, nullptr);
    // Within the header's inner edges.
    RECT inner = header->GetPos();
    const RECT inset = static_cast<CContainerUI*>(header->GetInterface("Container"))->GetInset();
    inner.left += inset.left;
    inner.right -= inset.right;
    EXPECT_TRUE(Inside(student->GetPos(), inner)) << size.cx;
    for (int i = 0; i < student->GetCount(); ++i) {
      CControlUI* label = student->GetItemAt(i);
      EXPECT_TRUE(Inside(label->GetPos(), student->GetPos())) << label->GetName() << " at " << size.cx;
    }
    // The place and the window's own label stand apart, not read as one word.
    const RECT place = w.m_pm.FindControl("placeLab")->GetPos();
    const RECT own = w.m_pm.FindControl("versionLab")->GetPos();
    EXPECT_GE(own.left - place.right, 6) << size.cx;
    // Each of the student's values follows its caption.
    for (const char* value : {"user_name", "user_class", "user_uid", "student_no", "seat_no"}) {
      const int at = student->GetItemIndex(w.m_pm.FindControl(value));
      ASSERT_GT(at, 0) << value << " has nothing before it";
      const std::string caption(student->GetItemAt(at - 1)->GetText());
      EXPECT_TRUE(caption.size() > 3 && caption.substr(caption.size() - 3) == "：")
          << value << " after \"" << caption << "\"";
    }
    // The student number fits its label.
    CControlUI* number = w.m_pm.FindControl("student_no");
    EXPECT_EQ(number->GetText(), "202670123456");
    const SIZE text = CRenderEngine::GetTextSize(&w.m_pm, number->GetText(), 0, DT_SINGLELINE, false);
    EXPECT_LE(text.cx, number->GetPos().right - number->GetPos().left) << size.cx;
    // At least fifteen characters of the title, inside the header too.
    const RECT title = w.m_pm.FindControl("titleBox")->GetPos();
    EXPECT_GE(title.right - title.left, 15 * 22) << size.cx;
    EXPECT_TRUE(Inside(title, inner)) << size.cx;
    CloseWnd(h);
  }
}

// The test's covers and its message are laid out for the window's size:
// the covers over all of it, the message in its middle, in the 1000 x 680
// box and over a whole screen.
TEST(DeviceTestMessage, CoversTheWindowAndShowsInItsMiddleAtEverySize) {
  UseRealSkins();
  for (const SIZE size : {SIZE{1000, 680}, SIZE{1366, 768}, SIZE{1920, 1080}}) {
    SCOPED_TRACE(size.cx);
    DeviceTestSkin w;
    HWND h = w.Create(0, "skin", UI_WNDSTYLE_DIALOG, 0);
    ASSERT_NE(h, 0u);
    ::SetWindowPos(h, 0, 0, 0, size.cx, size.cy, SWP_NOZORDER);
    for (const char* shown : {"maskWrap", "maskMid", "popFloatWnd"}) w.m_pm.FindControl(shown)->SetVisible(true);
    w.ShowWindow(true, true);
    PumpUntilPaint(h);
    w.m_pm.UpdateLayout();
    RECT client;
    ::GetClientRect(h, &client);
    for (const char* cover : {"maskWrap", "maskMid"}) {
      const RECT at = w.m_pm.FindControl(cover)->GetPos();
      EXPECT_TRUE(at.left <= 0 && at.top <= 0 && at.right >= client.right && at.bottom >= client.bottom)
          << cover << " covers " << at.left << "," << at.top << " to " << at.right << "," << at.bottom;
    }
    CControlUI* message = w.m_pm.FindControl("popPanel");
    ASSERT_NE(message, nullptr);
    const RECT panel = message->GetPos();
    EXPECT_NEAR((panel.left + panel.right) / 2, client.right / 2, 1);
    EXPECT_NEAR((panel.top + panel.bottom) / 2, client.bottom / 2, 1);
    EXPECT_TRUE(Inside(w.m_pm.FindControl("confirmBtn")->GetPos(), panel));
    CloseWnd(h);
  }
}

// A title longer than its row leaves (a 1000-pixel window has room for about
// 20 characters) ends inside the row, where its ellipsis is drawn, instead
// of running on under the row's edge; a title that fits gets its own width.
TEST(WindowHeaderTitle, StaysInsideItsRowInTheExamAndDeviceTestWindows) {
  UseRealSkins();
  g_placeName = "北京市";
  g_isTrainMode = 0;
  const std::string titles[] = {"八年级英语听说", "2026学年第一学期八年级英语听说期中口语",
                                "2026学年第一学期八年级英语听说期中口语考试（A卷）",
                                "Oral English Test for Grade Eight, Autumn Term"};
  for (const char* skin : {"exam_wnd.xml", "record_wnd.xml"}) {
    for (const SIZE size : {SIZE{1000, 680}, SIZE{1366, 768}, SIZE{1920, 1080}}) {
      for (const std::string& text : titles) {
        SCOPED_TRACE(std::string(skin) + " " + std::to_string(size.cx) + " " + text);
        DeviceTestSkin w(skin);
        HWND h = w.Create(0, "skin", UI_WNDSTYLE_DIALOG, 0);
        ASSERT_NE(h, 0u);
        g_examTitle = text;
        FillHeader(w.m_pm);
        ::SetWindowPos(h, 0, 0, 0, size.cx, size.cy, SWP_NOZORDER);
        w.ShowWindow(true, true);
        PumpUntilPaint(h);
        w.m_pm.UpdateLayout();
        const RECT row = w.m_pm.FindControl("titleBox")->GetPos();
        CControlUI* title = w.m_pm.FindControl("exam_title");
        const RECT at = title->GetPos();
        EXPECT_GE(at.left, row.left);
        EXPECT_LE(at.right, row.right) << "the title runs " << at.right - row.right << " pixels past its row";
        EXPECT_EQ(at.right - at.left, std::min(static_cast<long>(title->GetMaxWidth()), row.right - row.left));
        EXPECT_EQ(title->GetText(), text);
        CloseWnd(h);
      }
    }
  }
}

}  // namespace
