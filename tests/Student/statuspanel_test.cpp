// The footer over its real skin: the levels it applies, the text size, the
// floating slider and the displays.
#include "Student/statuspanel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "Student/floatvoicewnd.h"
#include "Student/mixer.h"
#include "Student/speakervolume.h"
#include "Student/wavedisplay.h"
#include "platform/media/volume.h"
#include "tests/Student/student_test_support.h"

namespace {

using media::VolumeDevice;

// Hosts the panel under test as a real window would: notifications reach the panel before the base
// class handles them, and CreateControl supplies the wave graph while the skin is built.
class FooterWnd : public WindowImplBase {
 public:
  StatusPanel panel;
  void Notify(TNotifyUI& msg) override {
    panel.BeforeNotify(msg);
    WindowImplBase::Notify(msg);
  }
  CControlUI* CreateControl(const char* pstrClass) override { return CreateWaveGraph(pstrClass); }

 protected:
  CDuiString GetSkinFile() override { return FixtureSkin("footer.xml"); }
  LPCTSTR GetWindowClassName() const override { return "FooterWnd"; }
};

// Each test gets a fresh footer window with an initialised panel. The levels live in globals that
// outlast a window, so SetUp and TearDown both zero them to keep one test's choices out of the
// next.
class StatusPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    ::setenv("SITE_VOLUME", "fake", 1);
    SpeakerVolume().Initialize();
    // These must be in place before Init at the end of SetUp, which takes its starting levels from
    // them. The input level is 10, not 50, so that a recording level of 50 can only come from the
    // panel.
    media::SetFakeVolumeLevel(VolumeDevice::kOutput, 64);
    media::SetFakeVolumeLevel(VolumeDevice::kInput, 10);
    g_speakerVolume = g_recordVolume = g_textLevel = 0;
    mixer_ = std::make_unique<CMixer>();
    ASSERT_NE(w_.Create(0, "FooterWnd", WS_POPUP | WS_VISIBLE, 0), 0u);
    PumpUntilPaint(w_.GetHWND());
    w_.panel.Init(&w_.m_pm, mixer_.get());
  }
  void TearDown() override {
    CloseWnd(w_.GetHWND());
    SpeakerVolume().Release();
    ::unsetenv("SITE_VOLUME");
    g_speakerVolume = g_recordVolume = g_textLevel = 0;
  }
  // Visible and Text dereference the result unchecked, so the names given to them must exist in
  // footer.xml.
  CControlUI* Find(const char* name) { return w_.m_pm.FindControl(name); }
  bool Visible(const char* name) { return Find(name)->IsVisible(); }
  std::string Text(const char* name) { return Find(name)->GetText(); }

  // Declared before w_ so that it is destroyed after it: the panel inside w_ was given a raw
  // pointer to this mixer.
  std::unique_ptr<CMixer> mixer_;
  FooterWnd w_;
};

TEST_F(StatusPanelTest, TheFirstWindowTakesTheMachinesPlaybackLevelAndHalfForRecording) {
  EXPECT_EQ(g_speakerVolume, 64);
  EXPECT_EQ(g_recordVolume, 50);
  EXPECT_EQ(media::FakeVolumeLevel(VolumeDevice::kInput), 50);
  // A later window applies the levels the student chose.
  g_speakerVolume = 30;
  g_recordVolume = 70;
  // A second panel on the same paint manager stands in for a later window. The globals are no
  // longer zero, so Init pushes 30 and 70 to the devices instead of reading 64 and resetting to
  // 50.
  StatusPanel next;
  next.Init(&w_.m_pm, mixer_.get());
  EXPECT_EQ(media::FakeVolumeLevel(VolumeDevice::kOutput), 30);
  EXPECT_EQ(media::FakeVolumeLevel(VolumeDevice::kInput), 70);
  EXPECT_FALSE(Visible("rightPart"));
}

TEST_F(StatusPanelTest, TheTextSizeStaysWithinItsThreeSteps) {
  struct Step {
    const char* click;
    int level;
    bool bigEnabled, smallEnabled;
  };
  // The rows build on each other, since the level carries over: 0 to 1, 2, 1 and back to 0.
  // Reordering them breaks the expected levels.
  for (const Step& s : {Step{"setBigBtn", 1, true, true}, Step{"setBigBtn", 2, false, true},
                        Step{"setSmallBtn", 1, true, true}, Step{"setSmallBtn", 0, true, false}}) {
    SCOPED_TRACE(std::string(s.click) + " to " + std::to_string(s.level));
    Click(w_.GetHWND(), Find(s.click));
    EXPECT_EQ(g_textLevel, s.level);
    EXPECT_EQ(Find("setBigBtn")->IsEnabled(), s.bigEnabled);
    EXPECT_EQ(Find("setSmallBtn")->IsEnabled(), s.smallEnabled);
  }
  // A disabled button does nothing: the level stays at its end.
  Click(w_.GetHWND(), Find("setSmallBtn"));
  EXPECT_EQ(g_textLevel, 0);
}

TEST_F(StatusPanelTest, TheSliderFollowsTheMouseAndSetsTheLevelItShows) {
  CControlUI* record = Find("setRecordBtn");
  // The panel is driven directly with client coordinates, so the real mouse pointer plays no part.
  w_.panel.OnMouseMove(CenterOf(record));
  ASSERT_NE(w_.panel.FloatWindow(), nullptr);
  EXPECT_EQ(w_.panel.SliderKind(), 2);
  HWND slider = w_.panel.FloatWindow()->GetHWND();
  EXPECT_TRUE(::IsWindowVisible(slider));
  RECT rc;
  ::GetWindowRect(slider, &rc);
  // The slider is centred over the button with its bottom edge on the button's top. Were it 60
  // wide and the button 20, it would start (60 - 20) / 2 = 20 to the left. The result is converted
  // because GetWindowRect reports screen coordinates.
  POINT above{record->GetPos().left - (kFloatVoiceWidth - (record->GetPos().right - record->GetPos().left)) / 2,
              record->GetPos().top - kFloatVoiceHeight};
  ::ClientToScreen(w_.GetHWND(), &above);
  EXPECT_EQ(rc.left, above.x);
  EXPECT_EQ(rc.top, above.y);

  // Moving the slider sets the recording level at once.
  auto* sdr = static_cast<CSliderUI*>(w_.panel.FloatWindow()->m_pm.FindControl("floatSdr"));
  sdr->SetValue(37);
  // The change notification is sent by hand, as a drag would cause it, and carries the same value
  // as the slider.
  w_.panel.FloatWindow()->m_pm.SendNotify(sdr, DUI_MSGTYPE_VALUECHANGED, 37);
  EXPECT_EQ(g_recordVolume, 37);
  EXPECT_EQ(media::FakeVolumeLevel(VolumeDevice::kInput), 37);
  EXPECT_EQ(std::string(w_.panel.FloatWindow()->m_pm.FindControl("floatLab")->GetText()), "37");

  // Just below the button it stays; far away it goes.
  w_.panel.OnMouseMove(POINT{record->GetPos().left + 2, record->GetPos().top + 15});
  EXPECT_TRUE(::IsWindowVisible(slider));
  w_.panel.OnMouseMove(POINT{900, 100});
  EXPECT_FALSE(::IsWindowVisible(slider));
  EXPECT_EQ(w_.panel.SliderKind(), 0);
}

TEST_F(StatusPanelTest, DisplaysShowTheirPartsOnly) {
  w_.panel.ShowPlaying(0, 9, "1/3", 0);
  EXPECT_TRUE(Visible("countVer"));
  EXPECT_FALSE(Visible("nameVer"));
  // The count text is split after its slash: "1/3" becomes "1/" and "3遍" in two separate labels.
  EXPECT_EQ(Text("showCount"), "1/");
  EXPECT_EQ(Text("showCount2"), "3遍");
  EXPECT_TRUE(Visible("statusPro"));
  EXPECT_EQ(Text("timeLab"), "9");

  w_.panel.ShowRecording(0, 30, true);
  EXPECT_EQ(Text("showLab"), "重新录音");
  EXPECT_TRUE(Visible("nameVer"));
  EXPECT_TRUE(Visible("waveLab"));
  EXPECT_TRUE(Visible("recordCtrl"));
  EXPECT_FALSE(Visible("statusPro")) << "the display before was reset";
  EXPECT_FALSE(Visible("playCtrl"));

  // An empty count with a last argument of 1 selects the playback caption instead of the play
  // count.
  w_.panel.ShowPlaying(0, 5, "", 1);
  EXPECT_EQ(Text("showLab"), "播放录音");
  w_.panel.ShowActionButton("skipBtn");
  for (const char* button : {"stopRecordBtn", "stopPlayBtn", "nextBtn", "finishBtn"}) EXPECT_FALSE(Visible(button));
  EXPECT_TRUE(Visible("skipBtn"));
}

}  // namespace
