// The exam room's answer to the scoring process's end of scoring: the
// summary of an exam with its counts, and the scoring bookkeeping of that
// exam number dropped except the counts the summary reads.
#include "platform/win/payload.h"
#include "protocol/scoring.h"
#include "teacher/network/examroomstate.h"
#include "teacher/examroom/listwnd.h"
#include "tests/teacher/dialogs/support.h"

namespace {

using testsupport::PumpUntil;

// Plays the end of scoring for exam number E9 by calling CListWnd::onEvaluteFinish directly with a
// boxed EvalExamInfo, then looks at the window that comes up and at the global scoring maps. Those
// maps outlive a test, so they are reset before and after each one and seeded again where a test
// makes several passes. E8 is seeded as a neighbour that has to survive the cleanup.
class ScoringSummaryTest : public dlgtest::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    Seed();
  }
  static void Seed() {
    ResetExamRoomState();
    m_instantEvaluateMap.Set({{"E9", true}, {"E8", true}});
    MutexLock guard(g_evaluateLock);
    m_studenthandleMap["E9"] = {{7001, 1}, {7002, 0}};
    m_studentEvaluateNumMap["E9"] = 2;
    EvaluatNumMap["E9"] = 28;
    EvaluatErrNumMap["E9"] = 2;
  }
  void TearDown() override {
    g_examNoStr = "";
    g_examMode = 0;
    ResetExamRoomState();
    DialogFixture::TearDown();
  }
  // The scoring process's exam information as the network posts it.
  static LPARAM EchoOf(const std::string& examNo) {
    // The unique_ptr owns the record until Box takes the raw pointer; the deleter and type id
    // travel with it, as an LPARAM carries neither.
    auto info = std::make_unique<proto::EvalExamInfo>();
    info->exam_no = examNo;
    info->exam_num = 3;
    info->exam_name = "期中听说考试";
    return win_payload::Box(
        info.release(), [](void* p) { delete static_cast<proto::EvalExamInfo*>(p); }, typeid(proto::EvalExamInfo));
  }
  static void ExpectBookkeepingDropped() {
    EXPECT_EQ(m_instantEvaluateMap.Get(), (std::map<std::string, bool>{{"E8", true}}));
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(m_studenthandleMap.count("E9"), 0u);
    EXPECT_EQ(m_studentEvaluateNumMap.count("E9"), 0u);
    // operator[] inserts 0 for a missing key, so a count that had been dropped would read 0 here
    // and fail against 28.
    EXPECT_EQ(EvaluatNumMap["E9"], 28);
    EXPECT_EQ(EvaluatErrNumMap["E9"], 2);
  }
};

TEST_F(ScoringSummaryTest, AnExamShowsItsCountsAndKeepsThemForTheSummary) {
  g_examNoStr = "E9";
  g_examMode = 0;
  CListWnd room;
  room.onEvaluteFinish(EchoOf("E9"));
  HWND summary = 0;
  // The predicate also stores the handle, so summary is set once the wait succeeds.
  ASSERT_TRUE(PumpUntil([&] { return (summary = FindShown("evalute_wnd.xml")) != 0; }));
  CPaintManagerUI* pm = PaintManagerOf(summary);
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->FindControl("exam_name")->GetText(), "期中听说考试");
  EXPECT_EQ(pm->FindControl("exam_num")->GetText(), "3场");
  EXPECT_EQ(pm->FindControl("finish_num")->GetText(), "28人");
  EXPECT_EQ(pm->FindControl("err_num")->GetText(), "2人");
  ExpectBookkeepingDropped();
  CloseWnd(summary);
}

TEST_F(ScoringSummaryTest, WithoutAnOpenExamOrStudentsOnlyTheBookkeepingGoes) {
  for (const auto& [examNo, training] : std::vector<std::pair<std::string, int>>{{"", 0}, {"E9", 1}}) {
    // The previous pass has already dropped E9, so without new seeding the second pass would prove
    // nothing.
    Seed();
    g_examNoStr = examNo;
    g_examMode = training;
    CListWnd room;
    room.onEvaluteFinish(EchoOf("E9"));
    // Absence can only be shown by waiting, so a passing run spends the full 200 ms here.
    EXPECT_FALSE(PumpUntil([] { return FindShown("evalute_wnd.xml") != 0 || FindShown("evalute_wndEx.xml") != 0; },
                           std::chrono::milliseconds(200)))
        << "exam number '" << examNo << "'";
    ExpectBookkeepingDropped();
  }
}

}  // namespace
