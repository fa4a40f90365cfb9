// The console on a real X display, as a teacher meets it: the GTK back end
// on a private Xvfb (once bare, once under a window manager), driven with
// real mouse and key input through XTest. Every window and pop-up of the
// login flow is looked at on the screen: where it first shows (the place
// picker while the web service still holds its list, so that a later move
// cannot hide a wrong first place) and whether the screen shows what the
// toolkit draws for it; and the box of a start-up without the web service,
// centred on the login window.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/win/profile.h"
#include "teacher/database/database.h"
#include "tests/teacher/program/console_harness.h"
#include "tests/support/xscreen.h"

namespace {

using console_test::Console;
using console_test::ConsoleFolder;
using console_test::WaitUntil;
using display_test::CompareWithPng;
using display_test::Comparison;
using display_test::Pixels;
using display_test::XScreen;

constexpr const char* kLogin = "监考机";
constexpr const char* kPlace = "CPlaceWnd";
constexpr const char* kAccounts = "CUserWnd";
// The console's message box.
constexpr const char* kBox = "CDownloadWnd";
constexpr const char* kSchool = "海淀实验中学";
// Pop-ups open this far below the top of the control they belong to.
constexpr int kBelowAnchor = 35;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct WindowInfo {
  bool found = false;
  bool visible = false;
  bool iconic = false;
  Rect rect;
  unsigned long xid = 0;
};

Rect ReadRect(const rapidjson::Value& v) {
  Rect r;
  if (!v.IsArray() || v.Size() != 4) return r;
  r.x = v[0].GetInt();
  r.y = v[1].GetInt();
  r.w = v[2].GetInt();
  r.h = v[3].GetInt();
  return r;
}

class ConsoleOnADisplay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.Start(GetParam())) << "no Xvfb" << (GetParam() ? " or no openbox" : "");
    // The province list is held until the test saw the picker without it.
    ASSERT_TRUE(web_.Start({"--fault", "hold:getProvinceList:1"}, true, false));
    folder_ = std::make_unique<ConsoleFolder>(web_, console_test::FreePortRange());
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    ASSERT_TRUE(db.InsertUserRecords(UserData("5001", "teacher1", "王老师", "defaultsPicture.jpg")));
    db.Close();
    ASSERT_TRUE(console_.Start(*folder_, "ui.sock", {"UI_BACKEND=gtk", "DISPLAY=" + screen_.name()}));
  }

  WindowInfo Window(const std::string& cls) {
    WindowInfo info;
    rapidjson::Document doc;
    const std::string answer = console_.Request("{\"op\":\"windows\"}");
    doc.Parse(answer.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return info;
    for (const auto& w : doc["windows"].GetArray()) {
      if (cls != w["class"].GetString()) continue;
      info.found = true;
      info.visible = w["visible"].GetBool();
      info.iconic = w.HasMember("iconic") && w["iconic"].GetBool();
      if (w.HasMember("rect")) info.rect = ReadRect(w["rect"]);
      if (w.HasMember("xid")) info.xid = static_cast<unsigned long>(w["xid"].GetDouble());
      return info;
    }
    return info;
  }

  // A control's answer to "get" (an empty object when it is not there).
  rapidjson::Document Control(const std::string& window, const std::string& control) {
    rapidjson::Document doc;
    doc.Parse(
        console_.Request("{\"op\":\"get\",\"window\":\"" + window + "\",\"control\":\"" + control + "\"}").c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("rect")) doc.SetObject();
    return doc;
  }
  Rect ControlRect(const std::string& window, const std::string& control) {
    rapidjson::Document doc = Control(window, control);
    return doc.HasMember("rect") ? ReadRect(doc["rect"]) : Rect{};
  }
  bool Focused(const std::string& window, const std::string& control) {
    rapidjson::Document doc = Control(window, control);
    return doc.HasMember("focused") && doc["focused"].GetBool();
  }

  // Waits until the window is shown on the screen and answers where.
  WindowInfo Shown(const std::string& cls) {
    WindowInfo info;
    WaitUntil([&] {
      info = Window(cls);
      return info.visible && info.xid != 0 && screen_.Viewable(info.xid);
    });
    return info;
  }

  // Waits until the window knows where it is on the screen (a window
  // manager tells it a moment after it shows) and answers it.
  WindowInfo Settled(const std::string& cls) {
    WindowInfo info;
    WaitUntil([&] {
      info = Shown(cls);
      const Rect at = OnScreen(info);
      return at.x == info.rect.x && at.y == info.rect.y;
    });
    return info;
  }

  // The window's place on the X screen.
  Rect OnScreen(const WindowInfo& info) {
    Rect r = info.rect;
    if (!screen_.Position(info.xid, &r.x, &r.y)) return Rect{-1, -1, 0, 0};
    return r;
  }

  // Clicks the middle of a control of a window, on the screen.
  void ClickControl(const std::string& window, const std::string& control) {
    const Rect win = Window(window).rect;
    const Rect c = ControlRect(window, control);
    ASSERT_GT(c.w, 0) << control;
    screen_.Click(win.x + c.x + c.w / 2, win.y + c.y + c.h / 2);
  }

  // Waits until the screen shows the window as the toolkit draws it.
  void ExpectOnScreenAsDrawn(const std::string& cls) {
    const std::string png = folder_->File("drawn.png");
    Comparison last;
    bool same = WaitUntil([&] {
      const WindowInfo info = Window(cls);
      if (!info.visible || !console_.Png(cls, png)) return false;
      const Rect at = OnScreen(info);
      last = CompareWithPng(screen_.Capture(), at.x, at.y, png);
      return last.Close();
    });
    EXPECT_TRUE(same) << cls << ": " << last.differing << " of " << last.compared << " pixels differ";
  }

  // The window as a pop-up of the login window: its first place on the
  // screen is under the anchor control, left-aligned with it.
  void ExpectAtAnchor(const WindowInfo& popup, const std::string& anchor) {
    const Rect login = Window(kLogin).rect;
    const Rect a = ControlRect(kLogin, anchor);
    const Rect at = OnScreen(popup);
    EXPECT_EQ(at.x, login.x + a.x) << "under " << anchor;
    EXPECT_EQ(at.y, login.y + a.y + kBelowAnchor) << "under " << anchor;
  }

  void PickPlace(const std::string& name) {
    ASSERT_TRUE(WaitUntil([&] { return ControlRect(kPlace, name).w > 0; })) << name;
    ClickControl(kPlace, name);
  }

  XScreen screen_;
  standin_test::WebStandin web_;
  std::unique_ptr<ConsoleFolder> folder_;
  Console console_;
};

TEST_P(ConsoleOnADisplay, LoginFlowShowsEachWindowAtItsPlaceAsDrawnAndTakesTheKeyboard) {
  // The login window, centred; its first entry takes what is typed at once.
  const WindowInfo first = Shown(kLogin);
  ASSERT_NE(first.xid, 0u);
  const Rect at = OnScreen(first);
  EXPECT_EQ(at.x, (1600 - first.rect.w) / 2);
  EXPECT_EQ(at.y, (1000 - first.rect.h) / 2);
  const WindowInfo login = Settled(kLogin);
  ExpectOnScreenAsDrawn(kLogin);
  EXPECT_TRUE(WaitUntil([&] { return screen_.HasKeyboard(login.xid); })) << "the login window has no keyboard";
  screen_.Type("abc");
  EXPECT_TRUE(console_.WaitText(kLogin, "nameEdit", "abc"));

  // The place picker, while its province list is still held by the service.
  ClickControl(kLogin, "selectBtn");
  const WindowInfo place = Shown(kPlace);
  ASSERT_NE(place.xid, 0u);
  ExpectAtAnchor(place, "selectBtn");
  ExpectOnScreenAsDrawn(kPlace);
  // The list comes; the picker stays where it is.
  ASSERT_TRUE(console_test::WaitHeld(web_, "getProvinceList"));
  ASSERT_TRUE(console_test::ReleaseOne(web_, "getProvinceList"));
  ASSERT_TRUE(WaitUntil([&] { return ControlRect(kPlace, "北京市").w > 0; }));
  ExpectAtAnchor(Window(kPlace), "selectBtn");
  ExpectOnScreenAsDrawn(kPlace);
  for (const char* name : {"北京市", "北京市市辖区", "海淀区", kSchool}) PickPlace(name);
  ASSERT_TRUE(console_.WaitWindow(kPlace, false));
  EXPECT_TRUE(console_.WaitText(kLogin, "selectBtn", kSchool));

  // The account picker, on its first opening.
  ASSERT_TRUE(WaitUntil([&] { return console_.Visible(kLogin, "nameBtn") && console_.Enabled(kLogin, "nameBtn"); }));
  ClickControl(kLogin, "nameBtn");
  const WindowInfo accounts = Shown(kAccounts);
  ASSERT_NE(accounts.xid, 0u);
  ExpectAtAnchor(accounts, "nameEdit");
  ExpectOnScreenAsDrawn(kAccounts);
  ClickControl(kAccounts, "item");
  EXPECT_TRUE(console_.WaitText(kLogin, "nameEdit", "teacher1"));
  ASSERT_TRUE(console_.WaitWindow(kAccounts, false));

  // The password, Tab to the button after it, which shows its focus, and
  // Enter signs in.
  ClickControl(kLogin, "pwdEdit");
  ASSERT_TRUE(WaitUntil([&] { return Focused(kLogin, "pwdEdit"); }));
  screen_.Type("123456");
  ASSERT_TRUE(console_.WaitText(kLogin, "pwdEdit", "123456"));
  const Rect button = ControlRect(kLogin, "pwdCloseBtn");
  ExpectOnScreenAsDrawn(kLogin);
  const Pixels before = screen_.Capture();
  screen_.Key("Tab");
  ASSERT_TRUE(WaitUntil([&] { return Focused(kLogin, "pwdCloseBtn"); }));
  ExpectOnScreenAsDrawn(kLogin);
  const Pixels after = screen_.Capture();
  long changed = 0;
  for (int y = button.y; y < button.y + button.h; ++y)
    for (int x = button.x; x < button.x + button.w; ++x)
      changed += before.At(login.rect.x + x, login.rect.y + y) != after.At(login.rect.x + x, login.rect.y + y) ? 1 : 0;
  EXPECT_GT(changed, 0) << "the focused button looks as before";
  screen_.Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return console_test::CallRecords(web_, "loginuser").size() == 1; }));
  EXPECT_EQ(console_test::RecordParam(console_test::CallRecords(web_, "loginuser")[0], "user_name"), "teacher1");
  // Back from the exam room, the login window is shown again as drawn.
  ASSERT_TRUE(console_test::SignOutOfExamRoom(console_));
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "登录"));
  Settled(kLogin);
  ExpectOnScreenAsDrawn(kLogin);

  if (GetParam()) {
    // Minimised with its own button, brought back by the window manager.
    ClickControl(kLogin, "minBtn");
    EXPECT_TRUE(WaitUntil([&] { return Window(kLogin).iconic && !screen_.Viewable(login.xid); }));
    // The window manager may still be drawing the minimise when the request
    // to restore comes (on a busy machine it can be dropped then); a user
    // whose click did nothing clicks again, and so does the test.
    auto asked = std::chrono::steady_clock::now();
    screen_.Activate(login.xid);
    EXPECT_TRUE(WaitUntil([&] {
      if (!Window(kLogin).iconic && screen_.Viewable(login.xid)) return true;
      if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(5)) {
        asked = std::chrono::steady_clock::now();
        screen_.Activate(login.xid);
      }
      return false;
    }));
    ExpectOnScreenAsDrawn(kLogin);
  }

  ClickControl(kLogin, "closeBtn");
  EXPECT_EQ(console_.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, ConsoleOnADisplay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "UnderAWindowManager" : "Bare";
                         });

// The console started while the web service cannot be reached: its update
// check fails at once, while the login window is still being shown.
class UnreachableServiceOnADisplay : public ConsoleOnADisplay {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.Start(GetParam())) << "no Xvfb" << (GetParam() ? " or no openbox" : "");
    ASSERT_TRUE(web_.Start({}, true, false));
    folder_ = std::make_unique<ConsoleFolder>(web_, console_test::FreePortRange());
    WriteProfileString(folder_->File("site.ini"), "site", "web_host",
                       "127.0.0.1:" + std::to_string(console_test::FreeTcpPort()));
    ASSERT_TRUE(console_.Start(*folder_, "ui.sock", {"UI_BACKEND=gtk", "DISPLAY=" + screen_.name()}));
  }
};

// The box that tells of it is centred on the login window it belongs to,
// in the toolkit's geometry and on the screen.
TEST_P(UnreachableServiceOnADisplay, TheBoxIsCentredOnTheLoginWindow) {
  const WindowInfo box = Settled(kBox);
  ASSERT_NE(box.xid, 0u);
  EXPECT_EQ(console_.Text(kBox, "msgText"), "当前网络连接失败，请检查网络");
  const WindowInfo login = Settled(kLogin);
  EXPECT_EQ(login.rect.w, 860) << "the login window has its size";
  auto centre = [](const Rect& r) { return std::make_pair(r.x + r.w / 2, r.y + r.h / 2); };
  const auto loginCentre = centre(login.rect);
  const auto boxCentre = centre(box.rect);
  EXPECT_NEAR(boxCentre.first, loginCentre.first, 1);
  EXPECT_NEAR(boxCentre.second, loginCentre.second, 1);
  const auto onScreen = centre(OnScreen(box));
  const auto loginOnScreen = centre(OnScreen(login));
  EXPECT_NEAR(onScreen.first, loginOnScreen.first, 1);
  EXPECT_NEAR(onScreen.second, loginOnScreen.second, 1);
  ExpectOnScreenAsDrawn(kBox);
  ASSERT_TRUE(console_.Click(kBox, "confirmBtn"));
  EXPECT_EQ(console_.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, UnreachableServiceOnADisplay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "UnderAWindowManager" : "Bare";
                         });

}  // namespace
