// The student client on an X server (Xvfb), as a student meets it. On a
// plain server: with the saved console silent, the box that says so; with no
// console found either, the address pop-up over the main window, then the
// login page; with a console other than the saved one answering discovery,
// the console chooser. Each is captured from the X screen and compared with
// the toolkit's own picture of the same window. Under a window manager, with
// real keys: a locked-down exam from the login to its end, each window over
// the whole screen with the keyboard held for the window in front, and an
// iconified window that comes straight back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "protocol/discovery.h"
#include "protocol/exitpassword.h"
#include "tests/Student/program/fake_console.h"
#include "tests/Student/program/student_harness.h"
#include "tests/support/xscreen.h"

namespace {

using display_test::CompareWithPng;
using display_test::Comparison;
using display_test::XScreen;
using student_test::FakeConsole;
using student_test::Md5Hex;
using student_test::Student;
using student_test::StudentFolder;
using student_test::WaitUntil;
using student_test::ZipOf;

// A console that answers discovery on 127.0.0.1 and nothing else.
class DiscoveryAnswer {
 public:
  DiscoveryAnswer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DiscoveryAnswer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    proto::DiscoveryReply reply;
    reply.teacher_name = "王老师";
    reply.exam_name = "期中口语考试";
    const wire::Bytes bytes = reply.Encode();
    while (!stop_) {
      char probe[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (recvfrom(fd_, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0) continue;
      sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A place on the screen: left, top, width, height.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Shown {
  std::string hwnd;
  unsigned long xid = 0;
  bool visible = false;
};

// The newest window of that skin as the automation lists it.
Shown WindowOf(Student& student, const std::string& skin) {
  Shown found;
  rapidjson::Document doc;
  doc.Parse(student.Request("{\"op\":\"windows\"}").c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return found;
  for (const auto& w : doc["windows"].GetArray()) {
    if (!w.HasMember("skin") || skin != w["skin"].GetString()) continue;
    found.hwnd = std::to_string(w["hwnd"].GetUint64());
    found.visible = w["visible"].GetBool();
    found.xid = w.HasMember("xid") ? static_cast<unsigned long>(w["xid"].GetDouble()) : 0;
  }
  return found;
}

class StudentOnADisplay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.Start(false)) << "no Xvfb"; }

  // Starts the student with its saved console silent; discovery asks the
  // first port given (where nobody answers, or a console does).
  void Start(int discoveryPort) {
    folder_ = std::make_unique<StudentFolder>(std::map<std::string, std::string>{
        {"discovery_first_port", std::to_string(discoveryPort)}, {"discovery_address", "127.0.0.1"}});
    folder_->SetIni("history.ini", "config", "ip", "127.0.0.2");
    folder_->SetIni("history.ini", "config", "port", "1");
    ASSERT_TRUE(student_.Start(*folder_, "ui.sock", {"UI_BACKEND=gtk", "DISPLAY=" + screen_.name()}));
  }

  Shown Window(const std::string& skin) { return WindowOf(student_, skin); }

  // Waits until the screen shows the window as the toolkit draws it.
  void ExpectOnScreenAsDrawn(const std::string& skin) {
    const std::string png = folder_->File("drawn.png");
    Comparison last;
    const bool same = WaitUntil([&] {
      const Shown w = Window(skin);
      int x = 0, y = 0;
      if (!w.visible || w.xid == 0 || !screen_.Viewable(w.xid) || !screen_.Position(w.xid, &x, &y)) return false;
      if (!student_.Png(w.hwnd, png)) return false;
      last = CompareWithPng(screen_.Capture(), x, y, png);
      return last.Close();
    });
    EXPECT_TRUE(same) << skin << ": " << last.differing << " of " << last.compared << " pixels differ";
  }

  XScreen screen_;
  FakeConsole console_;
  std::unique_ptr<StudentFolder> folder_;
  Student student_;
};

TEST_F(StudentOnADisplay, WithoutAConsoleTheBoxTheAddressPopUpAndTheLoginPageShowAsDrawn) {
  // The saved console is silent: a box says so. Discovery finds none
  // either: the address pop-up asks for one.
  ASSERT_NO_FATAL_FAILURE(Start(9));
  ASSERT_TRUE(student_.WaitSkin("pop_wnd.xml"));
  ExpectOnScreenAsDrawn("pop_wnd.xml");
  EXPECT_EQ(student_.AnswerPop(), "考试机未检测到当前机房默认可连接的监考机");
  ASSERT_TRUE(student_.WaitSkin("ip_wnd.xml"));
  ExpectOnScreenAsDrawn("ip_wnd.xml");
  const std::string pop = Window("ip_wnd.xml").hwnd;
  ASSERT_TRUE(student_.Click(pop, "setIpBtn"));
  ASSERT_TRUE(student_.Type(pop, "ip_addr", "127.0.0.1"));
  ASSERT_TRUE(student_.Type(pop, "socket_port", std::to_string(console_.port())));
  ExpectOnScreenAsDrawn("ip_wnd.xml");
  ASSERT_TRUE(student_.Click(pop, "submit"));

  // The login page, the pop-up gone.
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  ASSERT_TRUE(student_.WaitSkin("ip_wnd.xml", false));
  ExpectOnScreenAsDrawn("main_wnd.xml");
}

TEST_F(StudentOnADisplay, AnotherConsoleAnsweringOpensTheChooserAsDrawn) {
  DiscoveryAnswer other;
  ASSERT_NO_FATAL_FAILURE(Start(other.port()));
  EXPECT_EQ(student_.AnswerPop(), "考试机未检测到当前机房默认可连接的监考机");
  ASSERT_TRUE(student_.WaitSkin("selectIP_wnd.xml"));
  ExpectOnScreenAsDrawn("selectIP_wnd.xml");
  const std::string chooser = Window("selectIP_wnd.xml").hwnd;
  // It lists the console that answered.
  EXPECT_TRUE(WaitUntil([&] {
    rapidjson::Document doc;
    doc.Parse(student_.Request("{\"op\":\"get\",\"window\":" + chooser + ",\"control\":\"detailList\"}").c_str());
    return !doc.HasParseError() && doc.IsObject() && doc.HasMember("rows") && doc["rows"].Size() == 1 &&
           std::string(doc["rows"][0][0].GetString()) == "王老师";
  }));
}

// The student client locked down for an exam (the console's exam type 1)
// under a window manager, driven with a real keyboard where typing matters.
class LockedStudentOnADisplay : public ::testing::Test {
 protected:
  static constexpr int kScreenWidth = 1600;
  static constexpr int kScreenHeight = 1000;

  void SetUp() override { ASSERT_TRUE(screen_.Start(true)) << "no Xvfb or no window manager"; }

  // Starts the student for an exam of that type (0: its windows stay boxes).
  void Start(int examType) {
    console_.windowFlag = examType;
    console_.exitPassword = proto::ExitPasswordDigest("E20261213", "4321");
    console_.examPackage = ZipOf({{"index.html", "<html><body><h1>exam</h1></body></html>"}});
    console_.md5 = Md5Hex(console_.examPackage);
    folder_ = std::make_unique<StudentFolder>();
    folder_->SetMicrophone(16000);
    folder_->UseConsole(console_.port());
    ASSERT_TRUE(student_.Start(*folder_, "ui.sock", {"UI_BACKEND=gtk", "DISPLAY=" + screen_.name()}));
  }

  // Waits until the newest window of the skin is shown at that place and size.
  ::testing::AssertionResult ShownAt(const std::string& skin, Place place) {
    int x = -1, y = -1, width = 0, height = 0;
    const bool there = WaitUntil([&] {
      const Shown w = WindowOf(student_, skin);
      return w.visible && w.xid != 0 && screen_.Viewable(w.xid) && screen_.Geometry(w.xid, &x, &y, &width, &height) &&
             x == place.x && y == place.y && width == place.width && height == place.height;
    });
    if (there) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << skin << " at " << x << "," << y << " " << width << "x" << height;
  }
  ::testing::AssertionResult CoversTheScreen(const std::string& skin) {
    return ShownAt(skin, Place{0, 0, kScreenWidth, kScreenHeight});
  }

  // Waits until the client holds the keyboard of the desktop.
  bool KeyboardHeld() {
    return WaitUntil([&] { return screen_.KeyboardHeldByAnother(); });
  }

  // Real keys into a field: the field gets the focus from the automation,
  // the keys come from the X server.
  ::testing::AssertionResult TypeReally(const std::string& window, const std::string& field, const std::string& text) {
    if (!student_.Type(window, field, "")) return ::testing::AssertionFailure() << "no field " << field;
    screen_.Type(text);
    if (WaitUntil([&] { return student_.Text(window, field) == text; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << field << " holds \"" << student_.Text(window, field) << "\"";
  }

  // Iconifies the window as a task bar would: it comes straight back over
  // the whole screen, and the keyboard stays the client's.
  ::testing::AssertionResult ComesBackFromAnIconify(const std::string& skin) {
    const Shown w = WindowOf(student_, skin);
    if (!screen_.Iconify(w.xid)) return ::testing::AssertionFailure() << skin << " was not iconified";
    ::testing::AssertionResult back = CoversTheScreen(skin);
    if (!back) return back;
    if (!KeyboardHeld()) return ::testing::AssertionFailure() << "the keyboard is free after " << skin << " came back";
    return ::testing::AssertionSuccess();
  }

  // Unmaps the window from outside, as another program can: it comes
  // straight back over the whole screen, and the keyboard stays the
  // client's.
  ::testing::AssertionResult ComesBackFromAnUnmap(const std::string& skin) {
    const Shown w = WindowOf(student_, skin);
    if (!screen_.Unmap(w.xid)) return ::testing::AssertionFailure() << skin << " was not unmapped";
    ::testing::AssertionResult back = CoversTheScreen(skin);
    if (!back) return back;
    if (!KeyboardHeld()) return ::testing::AssertionFailure() << "the keyboard is free after " << skin << " came back";
    return ::testing::AssertionSuccess();
  }

  // Waits until the exam page (white, where the window's body is grey) shows
  // at the body's corners and middle on the screen: below the 88-pixel
  // header, above the 72-pixel footer, out to both sides.
  ::testing::AssertionResult PageShowsOverTheBody() {
    constexpr int kTop = 88 + 48, kBottom = kScreenHeight - 72 - 10;
    const Place points[] = {{10, kTop},
                            {kScreenWidth - 10, kTop},
                            {kScreenWidth / 2, kScreenHeight / 2},
                            {10, kBottom},
                            {kScreenWidth - 10, kBottom}};
    uint32_t seen = 0;
    Place at;
    const bool shown = WaitUntil([&] {
      const display_test::Pixels screen = screen_.Capture();
      if (screen.width != kScreenWidth || screen.height != kScreenHeight) return false;
      for (const Place& p : points) {
        seen = screen.At(p.x, p.y);
        at = p;
        if (seen != 0xFFFFFF) return false;
      }
      return true;
    });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen at " << at.x << "," << at.y << " is " << std::hex << seen
                                         << ", not the page";
  }

  XScreen screen_;
  FakeConsole console_;
  std::unique_ptr<StudentFolder> folder_;
  Student student_;
};

TEST_F(LockedStudentOnADisplay, EachWindowOfAnExamCoversTheScreenAndTheOneInFrontGetsTheKeys) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  // From the start the client covers the screen and holds the keyboard; the
  // login form takes real typing.
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  EXPECT_TRUE(CoversTheScreen("main_wnd.xml"));
  EXPECT_TRUE(KeyboardHeld());
  const std::string main = student_.MainWindow();
  EXPECT_TRUE(TypeReally(main, "edit_username", "s7"));

  // The proctor types the exit password into its box over the main window.
  ASSERT_TRUE(student_.Click(main, "close"));
  ASSERT_TRUE(student_.WaitSkin("quit_wnd.xml"));
  const std::string quit = WindowOf(student_, "quit_wnd.xml").hwnd;
  ASSERT_TRUE(WaitUntil([&] { return screen_.Viewable(WindowOf(student_, "quit_wnd.xml").xid); }));
  EXPECT_TRUE(TypeReally(quit, "edit", "1234"));
  screen_.Key("Return");  // a wrong password is refused, the box stays
  EXPECT_TRUE(WaitUntil([&] { return student_.Visible(quit, "errText"); }));
  ASSERT_TRUE(student_.Click(quit, "cancel"));
  ASSERT_TRUE(student_.WaitSkin("quit_wnd.xml", false));
  // Iconified or unmapped, the main window comes back, and the keys come to
  // it again.
  EXPECT_TRUE(ComesBackFromAnIconify("main_wnd.xml"));
  EXPECT_TRUE(ComesBackFromAnUnmap("main_wnd.xml"));
  EXPECT_TRUE(TypeReally(main, "edit_username", "s7001"));

  // The device test, over the whole screen, holding the keyboard.
  ASSERT_TRUE(student_test::LogInAndConfirm(student_, "s7001", "张三"));
  ASSERT_TRUE(student_.WaitSkin("record_wnd.xml"));
  EXPECT_TRUE(CoversTheScreen("record_wnd.xml"));
  EXPECT_TRUE(KeyboardHeld());
  EXPECT_TRUE(ComesBackFromAnIconify("record_wnd.xml"));
  EXPECT_TRUE(ComesBackFromAnUnmap("record_wnd.xml"));
  ASSERT_TRUE(student_test::PassDeviceTest(student_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
  EXPECT_TRUE(CoversTheScreen("main_wnd.xml"));

  // The exam window likewise, its page over the whole body between the
  // header and the footer; iconified, it comes straight back with its page.
  console_.SendExamInfo(3);
  ASSERT_TRUE(student_.WaitSkin("exam_wnd.xml"));
  EXPECT_TRUE(CoversTheScreen("exam_wnd.xml"));
  EXPECT_TRUE(KeyboardHeld());
  EXPECT_TRUE(PageShowsOverTheBody());
  EXPECT_TRUE(ComesBackFromAnIconify("exam_wnd.xml"));
  EXPECT_TRUE(PageShowsOverTheBody());
  EXPECT_TRUE(ComesBackFromAnUnmap("exam_wnd.xml"));
  EXPECT_TRUE(PageShowsOverTheBody());

  // The end of the exam: the main window again, still locked down.
  console_.SendExamInfo(5);
  ASSERT_TRUE(student_.WaitSkin("exam_wnd.xml", false));
  ASSERT_TRUE(WaitUntil([&] { return student_.Main("center_text1") == "本次考试已结束"; }));
  EXPECT_TRUE(CoversTheScreen("main_wnd.xml"));
  EXPECT_TRUE(KeyboardHeld());
}

// A windowed exam (type 0) keeps its windows 1000 x 680 in the middle of
// the screen, and the keyboard is the client's all the same.
TEST_F(LockedStudentOnADisplay, AWindowedExamKeepsItsBoxAndStillHoldsTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(Start(0));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  const Place box{(kScreenWidth - 1000) / 2, (kScreenHeight - 680) / 2, 1000, 680};
  EXPECT_TRUE(ShownAt("main_wnd.xml", box));
  EXPECT_TRUE(KeyboardHeld());
  EXPECT_TRUE(TypeReally(student_.MainWindow(), "edit_username", "s7001"));
  ASSERT_TRUE(student_test::LogInAndConfirm(student_, "s7001", "张三"));
  EXPECT_TRUE(ShownAt("record_wnd.xml", box));
  EXPECT_TRUE(KeyboardHeld());
}

// The exam window's header names the student: name, class, account, student
// number and seat, each whole and inside the window, over the whole screen
// of a locked exam (1) and in the 1000-pixel box of a windowed one (0).
class ExamHeaderOnADisplay : public LockedStudentOnADisplay, public ::testing::WithParamInterface<int> {
 protected:
  // The control's text, and whether it is shown whole within the window's width.
  ::testing::AssertionResult ShowsWhole(const std::string& window, const std::string& control, const std::string& text,
                                        int windowWidth) {
    rapidjson::Document d;
    d.Parse(student_.Request("{\"op\":\"get\",\"window\":" + window + ",\"control\":\"" + control + "\"}").c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("rect"))
      return ::testing::AssertionFailure() << "no " << control;
    const auto& rect = d["rect"].GetArray();
    const int left = rect[0].GetInt(), right = left + rect[2].GetInt();  // left, top, width, height
    const int textWidth = static_cast<int>(d["textWidth"].GetDouble());
    if (d["text"].GetString() != text || !d["visible"].GetBool() || left < 0 || right > windowWidth ||
        textWidth > right - left) {
      return ::testing::AssertionFailure()
             << control << " \"" << d["text"].GetString() << "\" visible " << d["visible"].GetBool() << " from " << left
             << " to " << right << ", its text " << textWidth << " wide, in a window " << windowWidth << " wide";
    }
    return ::testing::AssertionSuccess();
  }

  // The title's text, and its label within the row the header gives it.
  ::testing::AssertionResult EndsInsideItsRow(const std::string& window, const std::string& text) {
    rapidjson::Document title, row;
    title.Parse(student_.Request("{\"op\":\"get\",\"window\":" + window + ",\"control\":\"exam_title\"}").c_str());
    row.Parse(student_.Request("{\"op\":\"get\",\"window\":" + window + ",\"control\":\"titleBox\"}").c_str());
    if (title.HasParseError() || !title.IsObject() || !title.HasMember("rect") || row.HasParseError() ||
        !row.IsObject() || !row.HasMember("rect"))
      return ::testing::AssertionFailure() << "no title or no row";
    const int left = title["rect"][0].GetInt(), right = left + title["rect"][2].GetInt();
    const int rowLeft = row["rect"][0].GetInt(), rowRight = rowLeft + row["rect"][2].GetInt();
    if (title["text"].GetString() != text || !title["visible"].GetBool() || left < rowLeft || right > rowRight ||
        right <= left) {
      return ::testing::AssertionFailure() << "exam_title \"" << title["text"].GetString() << "\" from " << left
                                           << " to " << right << " in a row from " << rowLeft << " to " << rowRight;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_P(ExamHeaderOnADisplay, TheExamWindowNamesTheStudentWhole) {
  const bool locked = GetParam() != 0;
  console_.studentNo = "202670123456";
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  ASSERT_TRUE(student_test::LogInAndConfirm(student_, "s7001", "张三"));
  ASSERT_TRUE(student_.WaitSkin("record_wnd.xml"));
  ASSERT_TRUE(student_test::PassDeviceTest(student_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
  console_.SendExamInfo(3);
  ASSERT_TRUE(student_.WaitSkin("exam_wnd.xml"));
  const Place place = locked ? Place{0, 0, kScreenWidth, kScreenHeight}
                             : Place{(kScreenWidth - 1000) / 2, (kScreenHeight - 680) / 2, 1000, 680};
  ASSERT_TRUE(ShownAt("exam_wnd.xml", place));
  const std::string exam = WindowOf(student_, "exam_wnd.xml").hwnd;
  const std::pair<const char*, const char*> fields[] = {{"user_name", "张三"}, {"user_class", "初三(1)班"},
                                                        {"user_uid", "s7001"}, {"student_no", "202670123456"},
                                                        {"seat_no", "5"},      {"exam_title", "八年级英语听说"}};
  for (const auto& [control, text] : fields) EXPECT_TRUE(ShowsWhole(exam, control, text, place.width));
  // For a look: the toolkit's picture of the window, and the screen itself.
  const std::string png = student_test::PngPath(locked ? "exam_header_locked" : "exam_header_box");
  if (!png.empty()) {
    EXPECT_TRUE(student_.Png(exam, png));
    const std::string screen = student_test::PngPath(locked ? "exam_screen_locked" : "exam_screen_box");
    EXPECT_TRUE(display_test::SavePng(screen_.Capture(), screen));
  }
}

// A title longer than the header's row has room for (it comes in GBK from
// the console) ends inside the row, shortened there with an ellipsis, in
// the device test and the exam window; the label keeps the whole text.
TEST_P(ExamHeaderOnADisplay, ALongTitleEndsInsideItsRow) {
  const bool locked = GetParam() != 0;
  const std::string title = "2026学年第一学期八年级英语听说期中口语考试（A卷）第二场";
  console_.examTitle = title;
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  ASSERT_TRUE(student_test::LogInAndConfirm(student_, "s7001", "张三"));
  ASSERT_TRUE(student_.WaitSkin("record_wnd.xml"));
  const Place place = locked ? Place{0, 0, kScreenWidth, kScreenHeight}
                             : Place{(kScreenWidth - 1000) / 2, (kScreenHeight - 680) / 2, 1000, 680};
  ASSERT_TRUE(ShownAt("record_wnd.xml", place));
  EXPECT_TRUE(EndsInsideItsRow(WindowOf(student_, "record_wnd.xml").hwnd, title));
  ASSERT_TRUE(student_test::PassDeviceTest(student_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
  console_.SendExamInfo(3);
  ASSERT_TRUE(student_.WaitSkin("exam_wnd.xml"));
  ASSERT_TRUE(ShownAt("exam_wnd.xml", place));
  EXPECT_TRUE(EndsInsideItsRow(WindowOf(student_, "exam_wnd.xml").hwnd, title));
}

INSTANTIATE_TEST_SUITE_P(LockedAndWindowed, ExamHeaderOnADisplay, ::testing::Values(1, 0));

// After the hand-in the exam window says under its page what became of the
// answers: the page gives way to the note, on the screen, over the whole
// screen of a locked exam (1) and in the box of a windowed one (0).
class HandInNoteOnADisplay : public LockedStudentOnADisplay, public ::testing::WithParamInterface<int> {
 protected:
  // The control's rectangle in its window.
  display_test::Area AreaOf(const std::string& window, const std::string& control) {
    rapidjson::Document d;
    d.Parse(student_.Request("{\"op\":\"get\",\"window\":" + window + ",\"control\":\"" + control + "\"}").c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("rect") || !d["visible"].GetBool()) return {};
    const auto& rect = d["rect"].GetArray();
    return {rect[0].GetInt(), rect[1].GetInt(), rect[2].GetInt(), rect[3].GetInt()};
  }
};

TEST_P(HandInNoteOnADisplay, TheNoteUnderThePageIsOnTheScreen) {
  const bool locked = GetParam() != 0;
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  ASSERT_TRUE(WaitUntil([&] { return student_.Visible(student_.MainWindow(), "login_submit"); }));
  ASSERT_TRUE(student_test::LogInAndConfirm(student_, "s7001", "张三"));
  ASSERT_TRUE(student_.WaitSkin("record_wnd.xml"));
  ASSERT_TRUE(student_test::PassDeviceTest(student_));
  ASSERT_TRUE(student_.WaitMainText("center_text", "等待考试开始..."));
  console_.SendExamInfo(3);
  ASSERT_TRUE(student_.WaitSkin("exam_wnd.xml"));
  const Place place = locked ? Place{0, 0, kScreenWidth, kScreenHeight}
                             : Place{(kScreenWidth - 1000) / 2, (kScreenHeight - 680) / 2, 1000, 680};
  ASSERT_TRUE(ShownAt("exam_wnd.xml", place));
  const Shown exam = WindowOf(student_, "exam_wnd.xml");
  // The page is laid out over the whole body before the note comes.
  const display_test::Area body = AreaOf(exam.hwnd, "body");
  ASSERT_TRUE(WaitUntil([&] {
    return screen_.Capture().At(place.x + body.x + body.width / 2, place.y + body.y + body.height - 3) == 0xFFFFFF;
  })) << "no page over the body";

  console_.SendHeader(204);  // the console hands the student's answers in
  ASSERT_TRUE(WaitUntil([&] { return student_.Text(exam.hwnd, "handInLab") == "答案已全部上传到监考机。"; }))
      << student_.Text(exam.hwnd, "handInLab");
  display_test::Area note;
  ASSERT_TRUE(WaitUntil([&] { return (note = AreaOf(exam.hwnd, "handInLab")).height > 0; }));

  // On the screen the note is as the window draws it, and the page still
  // reaches down to it.
  const std::string png = folder_->File("exam.png");
  Comparison shown;
  uint32_t above = 0;
  const bool there = WaitUntil([&] {
    if (!student_.Png(exam.hwnd, png)) return false;
    const display_test::Pixels screen = screen_.Capture();
    shown = CompareWithPng(screen, place.x, place.y, png, note);
    above = screen.At(place.x + note.x + note.width / 2, place.y + note.y - 3);
    return shown.Close() && above == 0xFFFFFF;
  });
  EXPECT_TRUE(there) << shown.differing << " of " << shown.compared << " pixels of the note differ; above it "
                     << std::hex << above;
  const std::string picture = student_test::PngPath(locked ? "hand_in_note_locked" : "hand_in_note_box");
  if (!picture.empty()) {
    EXPECT_TRUE(display_test::SavePng(screen_.Capture(), picture));
  }
}

INSTANTIATE_TEST_SUITE_P(LockedAndWindowed, HandInNoteOnADisplay, ::testing::Values(1, 0));

}  // namespace
