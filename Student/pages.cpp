#include "Student/pages.h"

#include <cstdio>

#include "protocol/examstate.h"

namespace {

constexpr const char* kEndHint = "请不要再操作电脑, 并听从监考老师安排";

struct PageRow {
  int32_t page;
  PageView view;
};

// One row per page; fields left out leave their control as it is.
const PageRow kPageRows[] = {
    {Pt_CheckUpdate, {.tab = 0, .centerText = "正在检测更新, 请稍等...", .closeVisible = true}},
    {Pt_NotAllowLogin,
     {.tab = 0, .centerText = "未允许登录, 请稍等...", .closeVisible = true, .exportVisible = false, .progress = 0}},
    {Pt_AllowLogin, {.tab = 1, .progress = 0}},
    {Pt_MultiLogin, {.tab = 2, .closeVisible = false}},
    {Pt_DeviceTest, {.progress = 1}},
    {Pt_Download, {.tab = 0, .centerText = "正在下载试题, 请稍等...", .closeVisible = true, .exportVisible = false}},
    {Pt_WaitExam,
     {.tab = 0, .centerText = "等待考试开始...", .closeVisible = true, .exportVisible = false, .progress = 2}},
    {Pt_StartExam, {.exportVisible = false, .progress = 3}},
    {Pt_Upload, {.tab = 0, .centerText = "正在上传答案，请稍等...", .closeVisible = false, .exportVisible = false}},
    {Pt_ExamEnd, {.tab = 3, .endText1 = "本次考试已结束", .endText2 = kEndHint, .closeVisible = true, .progress = 4}},
    {Pt_Reconnect, {.tab = 0, .centerText = "正在重连网络，请稍等...", .closeVisible = true, .exportVisible = false}},
    {Pt_UploadFail,
     {.tab = 3, .endText1 = "本次考试已结束,答案包上传失败", .endText2 = kEndHint, .closeVisible = true}},
    {Pt_Marked, {.tab = 3, .closeVisible = true, .exportVisible = false}},
    {Pt_ConsultEnd,
     {.tab = 3, .endText1 = "本次查阅已结束", .endText2 = kEndHint, .closeVisible = true, .exportVisible = false}},
};

}  // namespace

std::optional<PageView> ViewOfPage(int32_t page) {
  for (const PageRow& row : kPageRows) {
    if (row.page == page) return row.view;
  }
  return std::nullopt;
}

namespace {

ExamInfoAction ActionOfState(int32_t status, int32_t page, int32_t previousStatus) {
  switch (ExamStateOf(status)) {
    case ExamState::kLoginAllowed:
      return (page < Pt_MultiLogin || page > Pt_WaitExam) ? ExamInfoAction::ShowLogin : ExamInfoAction::Rearrange;
    case ExamState::kStarted:
      if (page == Pt_WaitExam) return ExamInfoAction::StartExam;
      if (ExamStateOf(previousStatus) == ExamState::kStarted) return ExamInfoAction::Nothing;
      return page == Pt_AllowLogin ? ExamInfoAction::KeepLoginForm : ExamInfoAction::Logout;
    case ExamState::kTrainingCollected:
      return ExamInfoAction::EndTraining;
    case ExamState::kEnded:
      return ExamInfoAction::EndExam;
    case ExamState::kReviewEnded:
      return ExamInfoAction::ConsultEnd;
    default:
      return ExamInfoAction::LogoutNotAllowed;
  }
}

bool AfterTheExam(int32_t page) { return page == Pt_Upload || page == Pt_ExamEnd || page == Pt_UploadFail; }

}  // namespace

ExamInfoAction ActionForExamStatus(int32_t status, int32_t page, int32_t previousStatus, bool owesAnswers) {
  const ExamInfoAction action = ActionOfState(status, page, previousStatus);
  const bool logsOut = action == ExamInfoAction::Logout || action == ExamInfoAction::LogoutNotAllowed;
  return logsOut && owesAnswers && AfterTheExam(page) ? ExamInfoAction::KeepSending : action;
}

bool StartsOnceReady(int32_t examStatus, bool training, bool handedIn) {
  if (handedIn) return false;
  return training || ExamStateOf(examStatus) == ExamState::kStarted;
}

int32_t LoginPageFor(int32_t examStatus, bool training) {
  return TakesLogins(ExamStateOf(examStatus), training) ? Pt_AllowLogin : Pt_NotAllowLogin;
}

std::string SeatNoText(int32_t seat) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", seat);
  return text;
}
