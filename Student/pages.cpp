#include "Student/pages.h"

#include <cstdio>

std::optional<PageView> ViewOfPage(int32_t page) {
  PageView v;
  switch (page) {
    case Pt_CheckUpdate:
      v.tab = 0;
      v.closeVisible = true;
      v.centerText = "正在检测更新, 请稍等...";
      return v;
    case Pt_NotAllowLogin:
      v.tab = 0;
      v.closeVisible = true;
      v.exportVisible = false;
      v.centerText = "未允许登录, 请稍等...";
      v.progress = 0;
      return v;
    case Pt_AllowLogin:
      v.tab = 1;
      v.progress = 0;
      return v;
    case Pt_MultiLogin:
      v.tab = 2;
      v.closeVisible = false;
      return v;
    case Pt_DeviceTest:
      v.progress = 1;
      return v;
    case Pt_Download:
      v.tab = 0;
      v.closeVisible = true;
      v.exportVisible = false;
      v.centerText = "正在下载试题, 请稍等...";
      return v;
    case Pt_WaitExam:
      v.tab = 0;
      v.closeVisible = true;
      v.exportVisible = false;
      v.centerText = "等待考试开始...";
      v.progress = 2;
      return v;
    case Pt_StartExam:
      v.exportVisible = false;
      v.progress = 3;
      return v;
    case Pt_Upload:
      v.tab = 0;
      v.closeVisible = false;
      v.exportVisible = false;
      v.centerText = "正在上传答案，请稍等...";
      return v;
    case Pt_ExamEnd:
      v.tab = 3;
      v.closeVisible = true;
      v.endText1 = "本次考试已结束";
      v.endText2 = "请不要再操作电脑, 并听从监考老师安排";
      v.progress = 4;
      return v;
    case Pt_Reconnect:
      v.tab = 0;
      v.closeVisible = true;
      v.exportVisible = false;
      v.centerText = "正在重连网络，请稍等...";
      return v;
    case Pt_UploadFail:
      v.tab = 3;
      v.closeVisible = true;
      v.endText1 = "本次考试已结束,答案包上传失败";
      v.endText2 = "请不要再操作电脑, 并听从监考老师安排";
      return v;
    case Pt_Marked:
      v.tab = 3;
      v.closeVisible = true;
      v.exportVisible = false;
      return v;
    case Pt_ConsultEnd:
      v.tab = 3;
      v.closeVisible = true;
      v.exportVisible = false;
      v.endText1 = "本次查阅已结束";
      v.endText2 = "请不要再操作电脑, 并听从监考老师安排";
      return v;
    default:
      return std::nullopt;
  }
}

ExamInfoAction ActionForExamStatus(int32_t status, int32_t page, int32_t previousStatus) {
  switch (status) {
    case 2:
      return (page < Pt_MultiLogin || page > Pt_WaitExam) ? ExamInfoAction::ShowLogin : ExamInfoAction::Rearrange;
    case 3:
      if (page == Pt_WaitExam) return ExamInfoAction::StartExam;
      if (previousStatus == 3) return ExamInfoAction::Nothing;
      return page == Pt_AllowLogin ? ExamInfoAction::KeepLoginForm : ExamInfoAction::Logout;
    case 4:
      return ExamInfoAction::EndTraining;
    case 5:
      return ExamInfoAction::EndExam;
    case 8:
      return ExamInfoAction::ConsultEnd;
    default:
      return ExamInfoAction::LogoutNotAllowed;
  }
}

std::string SeatNoText(int32_t seat) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", seat);
  return text;
}
