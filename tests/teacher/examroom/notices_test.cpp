// The exam room over its real skin, headless, with one student in a running
// session: the liveness check counts his silence from his last sign of life,
// whatever event brought it; a warning nobody asked for waits for the box
// that is open and never holds what the teacher confirmed in it; the upload
// status tells of the session that runs.
#include <gtest/gtest.h>
#include <glog/logging.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/curlmulti.h"
#include "platform/win/payload.h"
#include "protocol/command.h"
#include "protocol/scoring.h"
#include "teacher/database/database.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/examroom/roomnotices.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"
#include "teacher/network/missinganswers.h"
#include "tests/support/loglines.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

constexpr int32_t kUid = 7001;
constexpr const char* kName = "张二";
constexpr const char* kCollectQuestion = "收取训练后学生将不可继续作答，确认收取？";
const std::string kLostWarning = "当前有张二同学意外与监考机断开连接，请排查";

template <class T>
LPARAM Boxed(std::unique_ptr<T> record) {
  return win_payload::Box(
      record.release(), [](void* p) { delete static_cast<T*>(p); }, typeid(T));
}

// The pop boxes open now, oldest first.
std::vector<HWND> OpenBoxes() {
  std::vector<HWND> boxes;
  for (HWND h : ui::AllNativeHandles()) {
    CPaintManagerUI* pm = PaintManagerOf(h);
    if (!pm || pm->GetPaintCount() == 0) continue;
    const std::string skin = pm->GetSkinFile();
    if (skin.size() >= 11 && skin.compare(skin.size() - 11, 11, "pop_wnd.xml") == 0) boxes.push_back(h);
  }
  return boxes;
}

std::string BoxText(HWND box) {
  CPaintManagerUI* pm = PaintManagerOf(box);
  CControlUI* text = pm ? pm->FindControl("msgText") : nullptr;
  return text ? text->GetText() : "";
}

void Confirm(HWND box) {
  if (CPaintManagerUI* pm = PaintManagerOf(box)) PostClick(box, pm->FindControl("confirmBtn"));
}

class RoomWithAStudent : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    ASSERT_TRUE(CDatabase::GetInstance()->Open(dir_.path()));
    classroom::TheMissingAnswers().Clear();
    h_ = OpenWnd(wnd_);
    ASSERT_NE(h_, 0u);
    // The window starts with no exam entered.
    g_examIdStr = std::string("9001");
    g_examNoStr = std::string("E1");
    g_examMode = 1;  // a training
    wnd_.setExamStatus(ExamState::kStarted);
  }
  void TearDown() override {
    if (watch_) ::KillTimer(0, watch_);
    if (::IsWindow(h_)) ::DestroyWindow(h_);
    // A summary or box the room opened is a window of its own: left open,
    // the next test would count it as its own.
    for (HWND h : ui::AllNativeHandles())
      if (::IsWindow(h)) ::DestroyWindow(h);
    g_examIdStr = std::string();
    g_examNoStr = std::string();
    g_examMode = 0;
    classroom::TheMissingAnswers().Clear();
    CDatabase::GetInstance()->Close();
  }

  // The student, answering; last heard of a minute ago, and (connected
  // false) reported lost since.
  void ListStudent(bool connected) {
    StudentData s;
    s.uidStr = std::to_string(kUid);
    s.realNameStr = kName;
    s.tokenStr = "token";
    s.connSt = connected ? 1 : 0;
    s.stuSt = 4;
    s.progressStr = "第1题";
    s.loginTime = static_cast<int32_t>(GetNowTime() - 60);
    wnd_.addStudent(s);
  }

  // Takes the liveness reports queued for the window (other messages stay
  // queued); the uid lists they carry.
  std::vector<std::string> TakeLostReports() {
    std::vector<std::string> reports;
    std::vector<MSG> others;
    MSG msg{};
    while (::PeekMessage(&msg, h_, WM_LISTWND_CB, WM_LISTWND_CB, PM_REMOVE)) {
      if (msg.wParam == CheckStuPingCb) {
        if (auto list = TakePayload<std::string>(msg.lParam)) reports.push_back(*list);
      } else {
        others.push_back(msg);
      }
    }
    for (const MSG& m : others) ::PostMessage(h_, m.message, m.wParam, m.lParam);
    return reports;
  }

  // The liveness check finds him silent and warns of him.
  void ReportLost() {
    wnd_.checkStuPing();
    std::vector<std::string> reports = TakeLostReports();
    ASSERT_EQ(reports.size(), 1u);
    wnd_.onCheckStuPing(Boxed(std::make_unique<std::string>(reports.front())));
  }

  std::optional<StudentData> Student() const {
    for (const StudentData& s : wnd_.collectStudentRecords())
      if (s.uidStr == std::to_string(kUid)) return s;
    return std::nullopt;
  }

  // Records the text of every box that shows up and closes it.
  void CloseEveryBox(std::vector<std::string>* texts) {
    watch_ = ::SetTimer(0, 0, 5, [this, texts](HWND, UINT, UINT_PTR, DWORD) {
      for (HWND box : OpenBoxes()) {
        if (!seen_.insert(box).second) continue;
        texts->push_back(BoxText(box));
        Confirm(box);
      }
    });
  }

  testsupport::TempDir dir_;
  CListWnd wnd_;
  HWND h_ = 0;
  UINT_PTR watch_ = 0;
  std::set<HWND> seen_;
};

// A student reported lost is taken back (by his token, which the window
// hears of as a pong) or simply heard from again: whatever brings him back
// ends his silence, and the next liveness check does not report him again.
TEST_F(RoomWithAStudent, AStudentWhoIsBackByAnyEventIsNotReportedLostAgain) {
  struct Case {
    const char* what;
    std::function<void(CListWnd&)> event;
  } cases[] = {
      {"a pong", [](CListWnd& w) { w.onPongStudent(kUid); }},
      {"a progress text",
       [](CListWnd& w) {
         auto body = std::make_unique<ProgressBody>();
         body->uid = kUid;
         body->progress = "第2题";
         w.onStuProgressChange(Boxed(std::move(body)));
       }},
      {"a training round started", [](CListWnd& w) { w.onStuStatusChange(kUid, 4); }},
      {"the sound test finished", [](CListWnd& w) { w.onStuStatusChange(kUid, 3); }},
      {"an answer package arriving",
       [](CListWnd& w) {
         auto info = std::make_unique<UploadFailRecord>();
         info->uid = kUid;
         info->fileName = "9001_E1_7001_1.zip";
         w.onStuTranStatusChange(Boxed(std::move(info)), 4);
       }},
      {"an answer package received", [](CListWnd& w) { w.onStuTranStatusChange(kUid, 5); }},
  };
  for (const Case& c : cases) {
    ListStudent(false);
    c.event(wnd_);
    ASSERT_TRUE(Student());
    EXPECT_EQ(Student()->connSt, 1) << c.what;
    wnd_.checkStuPing();
    EXPECT_TRUE(TakeLostReports().empty()) << c.what << " left his silence running";
  }
  // Silence itself is still reported.
  ListStudent(true);
  wnd_.checkStuPing();
  EXPECT_EQ(TakeLostReports(), std::vector<std::string>{std::to_string(kUid)});
}

// A row drawn again in full (a loss, a return, the end of the answers) shows the
// student's latest progress, not the login's: the record keeps it.
TEST_F(RoomWithAStudent, ARowDrawnAgainShowsTheLatestProgress) {
  ListStudent(true);
  auto progress = [this](const char* text) {
    auto body = std::make_unique<ProgressBody>();
    body->uid = kUid;
    body->progress = text;
    wnd_.onStuProgressChange(Boxed(std::move(body)));
  };
  auto shown = [this] {
    CControlUI* row = wnd_.m_pm.FindSubControlByName(wnd_.m_pm.FindControl("detailList"), std::to_string(kUid));
    CControlUI* cell = row ? wnd_.m_pm.FindSubControlByName(row, "std_progress") : nullptr;
    return cell ? std::string(cell->GetText()) : std::string("<no cell>");
  };
  struct Case {
    const char* what;
    const char* progress;
    std::function<void(CListWnd&)> redraw;
  } cases[] = {
      {"a loss", "第2题", [](CListWnd& w) { w.onDisConnStudent(kUid); }},
      {"a return", "第3题",
       [](CListWnd& w) {
         w.onDisConnStudent(kUid);
         w.onPongStudent(kUid);
       }},
      {"the end of his answers", "第4题", [](CListWnd& w) { w.onStuStatusChange(kUid, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progress(c.progress);
    ASSERT_EQ(shown(), c.progress);
    c.redraw(wnd_);
    EXPECT_EQ(shown(), c.progress);
    ASSERT_TRUE(Student());
    EXPECT_EQ(Student()->progressStr, c.progress);
  }
  // A training round that starts shows its introduction, and so does the
  // row drawn again after it.
  wnd_.onStuStatusChange(kUid, 4);
  wnd_.onDisConnStudent(kUid);
  EXPECT_EQ(shown(), "指导语");
}

// The check found him silent, and his pong came before its report was
// handled: the report is stale, nobody is told.
TEST_F(RoomWithAStudent, AReportOvertakenByTheStudentsReturnWarnsOfNothing) {
  ListStudent(true);
  wnd_.checkStuPing();
  std::vector<std::string> reports = TakeLostReports();
  ASSERT_EQ(reports.size(), 1u);
  wnd_.onPongStudent(kUid);
  std::vector<std::string> boxes;
  CloseEveryBox(&boxes);
  wnd_.onCheckStuPing(Boxed(std::make_unique<std::string>(reports.front())));
  Pump();
  Pump();
  EXPECT_EQ(boxes, std::vector<std::string>{});
  EXPECT_EQ(Student()->connSt, 1);
}

// The teacher has the collect question open when the student is reported
// lost. He confirms: the collect is carried out at once, and the warning
// comes after it, once.
TEST_F(RoomWithAStudent, ACollectConfirmedWhileAWarningArrivesHappens) {
  ListStudent(true);
  testsupport::LogLines log;
  HWND question = 0;
  bool collectedWhenAnswered = false, answered = false;
  std::vector<std::pair<std::string, bool>> warnings;  // text, collected before it showed
  watch_ = ::SetTimer(0, 0, 5, [&](HWND, UINT, UINT_PTR, DWORD) {
    if (question && !answered && !::IsWindow(question)) {
      answered = true;
      collectedWhenAnswered = log.Saw("点击 收取训练");
    }
    for (HWND box : OpenBoxes()) {
      if (!seen_.insert(box).second) continue;
      if (!question && BoxText(box) == kCollectQuestion) {
        question = box;
        // The liveness check finds him silent while the question is open;
        // its report comes before the teacher's click.
        wnd_.checkStuPing();
        Confirm(box);
        continue;
      }
      warnings.emplace_back(BoxText(box), log.Saw("点击 收取训练"));
      Confirm(box);
    }
  });
  TNotifyUI click;
  click.sType = DUI_MSGTYPE_CLICK;
  click.pSender = wnd_.m_pm.FindControl("setPracticeBtn");
  ASSERT_NE(click.pSender, nullptr);
  wnd_.onClick(click);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return answered && !warnings.empty(); }));
  EXPECT_TRUE(collectedWhenAnswered) << "the confirmed collect waited for the warning";
  Pump();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].first, kLostWarning);
  EXPECT_TRUE(warnings[0].second) << "the warning opened inside the question";
}

// The summary windows of the scoring, visible now.
int VisibleSummaries() {
  int shown = 0;
  for (HWND h : ui::AllNativeHandles()) {
    CPaintManagerUI* pm = PaintManagerOf(h);
    if (!pm || !::IsWindowVisible(h)) continue;
    const std::string skin = pm->GetSkinFile();
    if (skin.find("evalute_wnd") != std::string::npos) ++shown;
  }
  return shown;
}

// The scoring ends while the lost-student warning is open: its summary does
// not open over the warning (its button where the warning's 确定 is), but
// once the warning is closed.
TEST_F(RoomWithAStudent, TheScoringsSummaryWaitsForTheWarningThatIsOpen) {
  ListStudent(true);
  int summariesWhileOpen = -1;
  std::vector<std::string> texts;
  watch_ = ::SetTimer(0, 0, 5, [&](HWND, UINT, UINT_PTR, DWORD) {
    for (HWND box : OpenBoxes()) {
      if (!seen_.insert(box).second) continue;
      texts.push_back(BoxText(box));
      // The scoring's end is handled inside the warning's loop.
      auto info = std::make_unique<proto::EvalExamInfo>();
      info->exam_no = "E1";
      info->exam_name = "训练";
      wnd_.onEvaluteFinish(Boxed(std::move(info)));
      summariesWhileOpen = VisibleSummaries();
      Confirm(box);
    }
  });
  ReportLost();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return VisibleSummaries() == 1; }));
  EXPECT_EQ(texts, std::vector<std::string>{kLostWarning});
  EXPECT_EQ(summariesWhileOpen, 0) << "the summary opened over the warning";
}

// The scoring ends while the lost-student warning is queued and not yet
// shown (the window has not come to it): the summary waits for it as well,
// and opens once it has been shown and closed.
TEST_F(RoomWithAStudent, TheScoringsSummaryWaitsForAWarningStillQueued) {
  ListStudent(true);
  int summariesWhenWarned = -1;
  std::vector<std::string> texts;
  watch_ = ::SetTimer(0, 0, 5, [&](HWND, UINT, UINT_PTR, DWORD) {
    for (HWND box : OpenBoxes()) {
      if (!seen_.insert(box).second) continue;
      texts.push_back(BoxText(box));
      summariesWhenWarned = VisibleSummaries();
      Confirm(box);
    }
  });
  ReportLost();
  auto info = std::make_unique<proto::EvalExamInfo>();
  info->exam_no = "E1";
  info->exam_name = "训练";
  wnd_.onEvaluteFinish(Boxed(std::move(info)));
  EXPECT_EQ(VisibleSummaries(), 0) << "the summary opened before the queued warning";
  ASSERT_TRUE(testsupport::PumpUntil([&] { return VisibleSummaries() == 1; }));
  EXPECT_EQ(texts, std::vector<std::string>{kLostWarning});
  EXPECT_EQ(summariesWhenWarned, 0) << "the warning opened over the summary";
}

// A reply that ends the room's wait (as the collect's does) while a warning
// is open leaves the warning its mask over the room.
TEST_F(RoomWithAStudent, AWarningKeepsItsMaskWhenTheRoomsWaitEnds) {
  ListStudent(true);
  CControlUI* mask = wnd_.m_pm.FindControl("maskWrap");
  ASSERT_NE(mask, nullptr);
  std::optional<bool> maskedAfterTheReply;
  watch_ = ::SetTimer(0, 0, 5, [&](HWND, UINT, UINT_PTR, DWORD) {
    for (HWND box : OpenBoxes()) {
      if (!seen_.insert(box).second) continue;
      wnd_.HideMask();
      maskedAfterTheReply = mask->IsVisible();
      Confirm(box);
    }
  });
  wnd_.ShowMask(true);
  ReportLost();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return maskedAfterTheReply.has_value() && OpenBoxes().empty(); }));
  EXPECT_TRUE(*maskedAfterTheReply) << "the warning lost its mask";
  EXPECT_FALSE(mask->IsVisible());
}

// He is reported lost while a box of the room is open, so the warning
// waits; he comes back before the box is closed. When its turn comes the
// warning names nobody: none shows.
TEST_F(RoomWithAStudent, AWarningThatWaitedLeavesOutAStudentWhoCameBackMeanwhile) {
  ListStudent(true);
  wnd_.checkStuPing();
  const std::vector<std::string> reports = TakeLostReports();
  ASSERT_EQ(reports.size(), 1u);
  HWND first = 0;
  bool lostMeanwhile = false;
  std::vector<std::string> later;
  watch_ = ::SetTimer(0, 0, 5, [&](HWND, UINT, UINT_PTR, DWORD) {
    for (HWND box : OpenBoxes()) {
      if (!seen_.insert(box).second) continue;
      if (!first) {
        first = box;
        wnd_.onCheckStuPing(Boxed(std::make_unique<std::string>(reports.front())));
        lostMeanwhile = Student() && Student()->connSt == 0;
        wnd_.onPongStudent(kUid);
        Confirm(box);
        continue;
      }
      later.push_back(BoxText(box));
      Confirm(box);
    }
  });
  wnd_.ShowWarning("考试已开始");
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(lostMeanwhile) << "the report found him back already";
  // The warning's turn.
  wnd_.showNextNotice();
  Pump();
  EXPECT_EQ(later, std::vector<std::string>{});
  EXPECT_EQ(Student()->connSt, 1);
}

// The warning is open when the students it names come back, one after the
// other: it names only the one still away, then closes by itself once he is
// back too.
TEST_F(RoomWithAStudent, TheLostWarningGoesOnceEveryStudentItNamesIsBack) {
  ListStudent(true);
  StudentData other;
  other.uidStr = "7002";
  other.realNameStr = "李四";
  other.tokenStr = "token2";
  other.connSt = 1;
  other.stuSt = 4;
  other.loginTime = static_cast<int32_t>(GetNowTime() - 60);
  wnd_.addStudent(other);
  wnd_.checkStuPing();
  const std::vector<std::string> reports = TakeLostReports();
  ASSERT_EQ(reports.size(), 1u);
  wnd_.onCheckStuPing(Boxed(std::make_unique<std::string>(reports.front())));

  std::vector<std::string> texts;
  bool closesItself = false;
  watch_ = ::SetTimer(0, 0, 5, [&](HWND, UINT, UINT_PTR, DWORD) {
    for (HWND box : OpenBoxes()) {
      if (!seen_.insert(box).second) continue;
      texts.push_back(BoxText(box));
      wnd_.onPongStudent(7002);
      texts.push_back(BoxText(box));
      MSG close{};
      const bool closedEarly = ::PeekMessage(&close, box, WM_CLOSE, WM_CLOSE, PM_NOREMOVE);
      wnd_.onPongStudent(kUid);
      closesItself = !closedEarly && ::PeekMessage(&close, box, WM_CLOSE, WM_CLOSE, PM_NOREMOVE);
      // Without its own close the test ends it, and fails.
      if (!closesItself) Confirm(box);
    }
  });
  wnd_.showNextNotice();
  EXPECT_EQ(texts, (std::vector<std::string>{"当前有张二,李四同学意外与监考机断开连接，请排查", kLostWarning}));
  EXPECT_TRUE(closesItself) << "the warning stayed open with every student it named back";
  EXPECT_TRUE(OpenBoxes().empty());
}

// The teacher confirmed a close of the room (its WM_CLOSE is queued) when a
// warning's turn comes: no box opens, which would hold the close until it
// was answered. The warning is not dropped: it shows at its next turn.
TEST_F(RoomWithAStudent, AWarningWaitsWhileAConfirmedCloseIsOnItsWay) {
  const std::string warning = "监考机无法保存考生的答案包";
  std::vector<std::string> boxes;
  CloseEveryBox(&boxes);
  ::PostMessage(h_, WM_CLOSE, 0, 0);
  wnd_.ShowNotice(warning);
  wnd_.showNextNotice();
  EXPECT_EQ(boxes, std::vector<std::string>{});
  // The close did not happen after all: the warning shows at its turn.
  MSG close{};
  ASSERT_TRUE(::PeekMessage(&close, h_, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "the close was carried out";
  wnd_.showNextNotice();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes, std::vector<std::string>{warning});
}

// Session 1 left a package missing; session 2's logins open: its status
// counts its own packages from that moment, not session 1's.
TEST_F(RoomWithAStudent, TheNextSessionsUploadStatusCountsItsOwnPackages) {
  classroom::TheMissingAnswers().Refused("9001", "E1", kUid, "9001_E1_7001_1.zip");
  g_examMode = 0;
  auto loginReply = [] {
    auto reply = std::make_unique<CurlRequest>();
    reply->response = R"({"status":0,"data":{}})";
    reply->tag = static_cast<int>(ExamState::kLoginAllowed);
    return reply;
  };
  wnd_.requestExamStatusCb(Boxed(loginReply()));
  wnd_.updateUploadStatus();
  CControlUI* status = wnd_.m_pm.FindControl("uploadBtn");
  ASSERT_NE(status, nullptr);
  EXPECT_NE(status->GetText().find("未收到"), std::string::npos) << status->GetText();
  g_examNoStr = std::string("E2");
  wnd_.requestExamStatusCb(Boxed(loginReply()));
  EXPECT_EQ(status->GetText().find("未收到"), std::string::npos) << status->GetText();
}

// The end lists a student who has not handed in, and whose machine named a
// package held, as abnormal. While the list is open his hand-in and his
// package arrive: his row in the list follows, as the room's row does.
TEST_F(RoomWithAStudent, TheOpenAbnormalListFollowsAHandInAndPackagesThatArriveMeanwhile) {
  g_examMode = 0;
  ListStudent(true);
  const std::string package = "9001_E1_0_7001_12.zip";
  proto::UnsentAnswersMsg held;
  held.uid = kUid;
  held.count = 1;
  held.entries = {{proto::UnsentAnswersMsg::Kind::kPackage, package}};
  classroom::TheMissingAnswers().Reported("9001", "E1", held);
  wnd_.onStuAnswersUnsent(kUid);
  ASSERT_TRUE(Student());
  const StudentData abnormal = *Student();

  struct Step {
    const char* what;
    std::function<void()> event;
  };
  const std::vector<Step> steps = {
      {"the list opened", [] {}},
      {"his hand-in", [this] { wnd_.onStuStatusChange(kUid, 5); }},
      {"his package arrived",
       [this, &package] {
         classroom::TheMissingAnswers().Arrived("E1", kUid, package, nullptr);
         wnd_.onAnswerArrived(kUid);
       }},
      {"his answers received", [this] { wnd_.onStuTranStatusChange(kUid, 5); }},
  };
  std::vector<std::string> shown;
  WhenShown("exception_list.xml", [&](HWND h, CPaintManagerUI& pm) {
    auto* rows = static_cast<CListUI*>(pm.FindControl("stu_list"));
    auto cell = [rows](const char* name) -> std::string {
      auto* row = rows && rows->GetCount() > 0
                      ? static_cast<CContainerUI*>(rows->GetItemAt(0)->GetInterface("Container"))
                      : nullptr;
      CControlUI* c = row ? row->FindSubControl(name) : nullptr;
      return c ? std::string(c->GetText()) : "no row";
    };
    for (const Step& step : steps) {
      step.event();
      shown.push_back(std::string(step.what) + ": " + cell("status") + "/" + cell("trans_status"));
    }
    PostClick(h, pm.FindControl("cancel"));
  });
  wnd_.openExcpList({abnormal});
  EXPECT_EQ(shown, (std::vector<std::string>{"the list opened: 正在答卷/答案上传失败",
                                             "his hand-in: 答卷完毕/答案上传失败",
                                             "his package arrived: 答卷完毕/正在上传答案",
                                             "his answers received: 答卷完毕/答案上传完毕"}));
}

// The queue of unasked warnings on its own: each lost student is named once,
// in the one warning that waits, and only while he is still lost.
TEST(RoomNoticeQueue, LostStudentsShareOneWarningAndThoseBackAreLeftOut) {
  std::set<int32_t> back;
  const std::map<int32_t, std::string> names = {{1, "甲"}, {2, "乙"}, {3, "丙"}};
  auto stillLost = [&](int32_t uid) -> std::optional<std::string> {
    if (back.count(uid) || !names.count(uid)) return std::nullopt;
    return names.at(uid);
  };
  RoomNotices notices;
  notices.AddLost({1});
  notices.Add("监考机无法保存考生的答案包");
  notices.AddLost({2, 1});
  EXPECT_EQ(notices.TakeNext(stillLost), std::optional<std::string>("当前有甲,乙同学意外与监考机断开连接，请排查"));
  EXPECT_EQ(notices.TakeNext(stillLost), std::optional<std::string>("监考机无法保存考生的答案包"));
  EXPECT_TRUE(notices.Empty());

  // Everybody of a waiting warning came back: it is dropped, the next shows.
  notices.AddLost({3});
  notices.Add("数据库");
  back.insert(3);
  EXPECT_EQ(notices.TakeNext(stillLost), std::optional<std::string>("数据库"));
  EXPECT_EQ(notices.TakeNext(stillLost), std::nullopt);
  notices.AddLost({});
  EXPECT_TRUE(notices.Empty());
}

}  // namespace
