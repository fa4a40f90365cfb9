#include "teacher/examroom/listwnd.h"

#include <glog/logging.h>

#include <algorithm>

#include "base/curlmulti.h"
#include "platform/win/payload.h"
#include "platform/win/site.h"
#include "protocol/statusword.h"
#include "teacher/windows/cancelwaitingwnd.h"
#include "teacher/database/database.h"
#include "teacher/windows/downloadwnd.h"
#include "teacher/examroom/examroomrules.h"
#include "teacher/examroom/excpexamwnd.h"
#include "teacher/dialogs/excplistwnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/windows/lockwnd.h"
#include "teacher/windows/menuwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/remote/ossupload.h"
#include "teacher/dialogs/papersendwnd.h"
#include "teacher/foundation/ping.h"
#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "teacher/network/response.h"
#include "teacher/network/reuploadasks.h"
#include "teacher/examroom/scoringwait.h"
#include "teacher/examroom/serverping.h"
#include "teacher/foundation/settingsfiles.h"
#include "teacher/network/socketserver.h"
#include "teacher/examroom/studentevents.h"
#include "teacher/network/missinganswers.h"
#include "teacher/foundation/tool.h"
#include "teacher/uploadwnds/uploadossrecordswnd.h"
#include "teacher/remote/webcalls.h"
#include "teacher/services/zhugeutil.h"

namespace {

constexpr int kRowHeight = 33;
// A student's row changed in the classroom network (heap StudentData).
constexpr int32_t kUpdateStudentRowCb = 201;

bool TrainingMode() { return g_examMode.load() != 0; }

// The students' exam-window mode: on at start, kept across exams and
// sign-ins until the program ends.
bool examWindowMode = true;

void SetVisible(CControlUI* c, bool visible) {
  if (c) c->SetVisible(visible);
}

void SetText(CControlUI* c, const std::string& text) {
  if (c) c->SetText(text);
}

// A width set again lays the whole window out again: only a change is set.
void SetFixedWidth(CControlUI* c, int w) {
  if (!c) return;
  if (c->GetFixedWidth() == w && c->GetMinWidth() == w && c->GetMaxWidth() == w) return;
  c->SetMinWidth(w);
  c->SetMaxWidth(w);
  c->SetFixedWidth(w);
}

// The width a row's children take, those left out aside: their widths,
// paddings and gaps, and the row's inset. A child without a width of its
// own takes none (it takes what is left).
int WidthOfOthers(CControlUI* row, const std::vector<const CControlUI*>& except) {
  auto* box = row ? static_cast<CContainerUI*>(row->GetInterface("Container")) : nullptr;
  if (!box) return 0;
  const RECT inset = box->GetInset();
  int width = inset.left + inset.right;
  int shown = 0;
  for (int i = 0; i < box->GetCount(); ++i) {
    CControlUI* c = box->GetItemAt(i);
    if (!c || !c->IsVisible() || c->IsFloat()) continue;
    ++shown;
    if (std::find(except.begin(), except.end(), c) != except.end()) continue;
    const RECT pad = c->GetPadding();
    int own = c->GetFixedWidth();
    if (own > 0) own = std::clamp(own, c->GetMinWidth(), std::max(c->GetMinWidth(), c->GetMaxWidth()));
    width += own + pad.left + pad.right;
  }
  if (shown > 1) width += (shown - 1) * box->GetChildPadding();
  return width;
}

int WidthOfOthers(CControlUI* row, const CControlUI* except) {
  return WidthOfOthers(row, std::vector<const CControlUI*>{except});
}

// The width a row of the window has for its children: the window's width
// less the row's padding and the insets of the containers it lies in.
int RowWidthIn(CControlUI* row, int clientWidth) {
  const RECT pad = row->GetPadding();
  int width = clientWidth - pad.left - pad.right;
  for (CControlUI* p = row->GetParent(); p; p = p->GetParent()) {
    if (auto* box = static_cast<CContainerUI*>(p->GetInterface("Container"))) {
      const RECT inset = box->GetInset();
      width -= inset.left + inset.right;
    }
  }
  return width;
}

std::string ColorText(uint32_t color) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%06X", color & 0xFFFFFFu);
  return buf;
}

// A clock's digits take their colour only when it changes (a colour set
// again repaints the window).
void SetClockColor(CControlUI* c, uint32_t color) {
  if (!c) return;
  auto* label = static_cast<CLabelUI*>(c->GetInterface("Label"));
  if (label && (label->GetTextColor() & 0xFFFFFFu) == (color & 0xFFFFFFu)) return;
  c->SetAttribute("textcolor", ColorText(color));
}

int64_t Now() { return GetNowTime(); }

// The rows of a list whose control names are student uids.
CControlUI* RowNamed(CListUI* list, const std::string& name) {
  if (!list) return nullptr;
  for (int i = 0; i < list->GetCount(); ++i) {
    CControlUI* row = list->GetItemAt(i);
    if (row && row->GetName() == name) return row;
  }
  return nullptr;
}

CControlUI* Sub(CControlUI* parent, const char* name) { return parent ? FindControlByName(parent, name) : nullptr; }

}  // namespace

CListWnd::CListWnd() : CBaseWnd(kConsoleWindow), m_session(*CDatabase::GetInstance(), m_uploads), m_clocks(m_hWnd) {}

CListWnd::~CListWnd() = default;

// ---- frame ------------------------------------------------------------------------

void CListWnd::BindControls() {
  m_headHor = Find("headHor");
  m_infoVer = Find("infoVer");
  m_placeLab = Find("placeLab");
  m_closeBtn = Find("closeBtn");
  m_minBtn = Find("minBtn");
  m_maxBtn = Find("maxBtn");
  m_resizeBtn = Find("resizeBtn");
  m_timeLeftLab = Find("timeLeftLab");
  m_blank = Find("blank");
  m_rightHor = Find("right_Hor");
  m_rightHorWidth = m_rightHor ? m_rightHor->GetFixedWidth() : 0;
  m_menueHor = Find("menueHor");
  m_examCtrlBtn = Find("examCtrlBtn");
  m_dataMgrBtn = Find("dataMgrBtn");
  m_sumReportBtn = Find("sumReportBtn");
  m_sysConfBtn = Find("sysConfBtn");
  m_examMgrBtn = Find("examMgrBtn");
  m_examMgrPublish = Find("examMgrPublish");
  m_examMgrLookup = Find("examMgrLookup");
  m_tab = Find<CTabLayoutUI>("tab");
  m_examNormalBtn = Find<COptionUI>("examNormalBtn");
  m_examPracticeBtn = Find<COptionUI>("examPracticeBtn");
  m_typeBtn = Find("typeBtn");
  m_examModelInfo = Find("examModelInfo");
  m_teacherPictureLab = Find("teacherPictureLab");
  m_teacherLab = Find("teacherLab");
  m_refreshBtn = Find("refreshBtn");
  m_createExamBtn = Find("createExamBtn");
  m_refreshExamBtn = Find("refreshExamBtn");
  m_examList = Find<CListUI>("examList");
  m_examEmptyVtr = Find("examEmptyVtr");
  m_detailList = Find<CListUI>("detailList");
  m_detailVLayout = Find("detailVLayout");
  m_detailEmptyVtr = Find("detailEmptyVtr");
  m_transportStatus = Find("transportStatus");
  m_setLoginBtn = Find("setLoginBtn");
  m_setStartBtn = Find("setStartBtn");
  m_setPracticeBtn = Find("setPracticeBtn");
  m_setEndBtn = Find("setEndBtn");
  m_setAllEndBtn = Find("setAllEndBtn");
  m_setLockBtn = Find("setLockBtn");
  m_seatNoBtn = Find("seatNoBtn");
  m_pwdSearchBtn = Find("pwdSearchBtn");
  m_importBtn = Find("importBtn");
  m_runAllClientBtn = Find("runAllClientBtn");
  m_paperBtn = Find("paperBtn");
  m_outputBtn = Find("outputBtn");
  m_exitAllClientBtn = Find("exitAllClientBtn");
  m_exportAnsPacks = Find("exportAnsPacks");
  m_exportAnsTips = Find("exportAnsTips");
  m_rollUpBtn = Find("rollUpBtn");
  m_returnListBtn = Find("returnListBtn");
  m_teaDetailLab = Find("teaDetailLab");
  m_ipLab = Find("ipLab");
  m_portLab = Find("portLab");
  m_examNumLab = Find("examNumLab");
  m_examNameLab = Find("examNameLab");
  m_centerLabel = Find("centerLabel");
  m_stuTotalLab = Find("stuTotalLab");
  m_stuConnLab = Find("stuConnLab");
  m_networkWrap = Find("networkWrap");
  m_networkLab = Find("networkLab");
  m_networkLy = Find("networkLy");
  m_uploadBtn = Find("uploadBtn");
  m_maskWrap = Find("maskWrap");
  m_maskMid = Find("maskMid");
  m_loginBtnHor = Find("loginBtnHor");
  m_centerLoginBtn = Find("centerLoginBtn");
  m_logoHl = Find("logoHl");
  m_timeClock = Sub(m_networkWrap, "timeClock");
  m_examTime = Sub(m_timeClock, "examTime");
  m_practiceTime = Sub(m_timeClock, "practiceTime");
  m_clockName = Sub(m_timeClock, "clockName");
  m_pracClockTime = Sub(m_practiceTime, "pracClockTime");
  m_examFinish = Sub(m_networkWrap, "examFinish");
  m_clockHour = Sub(m_timeClock, "clockHour");
  m_clockMinute = Sub(m_timeClock, "clockMinute");
  m_clockSecond = Sub(m_timeClock, "clockSecond");
  m_clockWnd = Find("clockWnd");
  m_clockTab = Find<CTabLayoutUI>("clockTab");
  m_clockCloseBtn = Find("clockCloseBtn");
  m_dispatchWnd = Find("dispatchWnd");
  m_dispatchInfoBtn = Find("dispatchInfoBtn");
}

void CListWnd::InitWindow() {
  g_hListWnd = m_hWnd;
  // A write that fails is told in the exam room, once until one goes through.
  CDatabase::GetInstance()->SetWriteTroubleListener([](DbTrouble trouble) {
    ::PostMessage(g_hListWnd.load(), WM_LISTWND_CB, DatabaseWriteFailedCb, static_cast<LPARAM>(trouble));
  });
  BindControls();
  SetVisible(m_logoHl, true);
  m_clocks.Start(ExamRoomClocks::Clock::kStudentPing);
  const std::string host = SiteSetting("ping_host", WebServiceHost());
  m_ping = std::make_unique<ServerPing>(m_hWnd, [host] { return PingHostOnce(host); });

  const std::string teacher = g_realNameStr.Get();
  SetText(m_placeLab, g_placeInfo.Get().city_name);
  SetText(m_teacherLab, teacher);
  if (m_teacherLab) m_teacherLab->SetToolTip(teacher);
  fitTeacherLabel();
  if (m_typeBtn) SetText(m_typeBtn, TrainingMode() ? "什么是训练模式" : "什么是考试模式？");
  const std::string picture = g_avatarFileStr.Get();
  if (m_teacherPictureLab) {
    m_teacherPictureLab->SetBkImage(picture.empty() || picture == "defaultsPicture.jpg"
                                        ? GetExeDir() + "/res/img/defaultsPicture.jpg"
                                        : GetExeDir() + "/PictureDownload/" + picture);
  }
  ClearStudents();
  clearExamContext();
  showNetworkQuality(0);
  LOG(INFO) << "OnInit";
  ShowMask(true);
  m_startupMask = true;
  reportDailyUse();
  m_leaveCode = 0;
  m_maximized = false;
}

LRESULT CListWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  try {
    return dispatchMessage(uMsg, wParam, lParam);
  } catch (const CSqliteError& e) {
    LogReadError("exam room", e);
    // A reply cut short leaves no mask that holds the window; a clock's tick
    // is tried again at the next one.
    if (uMsg != WM_TIMER) HideMask();
    return 0;
  }
}

LRESULT CListWnd::dispatchMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_PEER_NOTIFY) return onPeerNotify(wParam, lParam);
  if (uMsg == WM_COPYDATA) return onCopyData(lParam);
  if (uMsg == WM_TIMER) {
    if (const auto clock = ExamRoomClocks::TickOf(wParam)) {
      switch (*clock) {
        case ExamRoomClocks::Clock::kStudentPing:
          writeOwedRecords();
          checkStuPing();
          // A box the room did not open itself (one over the
          // paper-assignment window) does not ask for the next warning.
          AskForNextNotice();
          break;
        case ExamRoomClocks::Clock::kExamList:
          clockTick();
          break;
        case ExamRoomClocks::Clock::kCountdown:
          countdownTick();
          break;
        case ExamRoomClocks::Clock::kTraining:
          trainingClockTick();
          break;
      }
      return 0;
    }
  } else if (uMsg == WM_PAPER_DOWNLOADED) {
    onPaperDownloaded(wParam == 1);
    return 0;
  } else if (uMsg == WM_ROOM_NOTICE) {
    showNextNotice();
    return 0;
  } else if (uMsg == WM_SETFOCUS) {
    return 0;
  } else if (uMsg == WM_MOUSELEAVE) {
    showModeInfo(false);
  } else if (uMsg == WM_MOUSEMOVE || uMsg == WM_MOUSEHOVER) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    showModeInfo(m_typeBtn && m_pm.FindControl(pt) == m_typeBtn);
  } else if (uMsg == WM_MOUSEWHEEL) {
    if (m_detailVLayout && m_detailVLayout->IsVisible())
      updateRollUpBtn();
    else
      SetVisible(m_rollUpBtn, false);
  }
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CListWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (g_hListWnd.load() == m_hWnd) {
    m_clocks.Stop(ExamRoomClocks::Clock::kStudentPing);
    CDatabase::GetInstance()->SetWriteTroubleListener(nullptr);
    g_hListWnd = 0;
    m_ping.reset();
    m_download.Stop();
    closePaperSend();
    if (m_examList) m_examList->RemoveAll();
    if (m_detailList) m_detailList->RemoveAll();
    m_examClockMap.clear();
    LOG(INFO) << "OnDestroy";
  }
  return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CListWnd::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (m_maxBtn && m_resizeBtn && m_maskWrap) {
    m_maximized = wParam == SIZE_MAXIMIZED;
    m_maxBtn->SetVisible(!m_maximized);
    m_resizeBtn->SetVisible(m_maximized);
    placeRollUpBtn();
    updateRollUpBtn();
    relayoutClockTip();
    adjustHeaderPadding();
  }
  fitTeacherLabel();
  fitDetailHeader();
  return CBaseWnd::OnSize(uMsg, wParam, lParam, bHandled);
}

bool CListWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_LISTWND_CB) return false;
  const auto cb = static_cast<int32_t>(wParam);
  static const int32_t kHandled[] = {17, 18, 19, 21, 22, 23, 24,  25,  26,  27,  28,  29,  30,  31,
                                     32, 33, 34, 35, 36, 37, 38,  41,  44,  45,  46,  47,  48,  49,
                                     51, 52, 56, 57, 58, 60, 200, 201, 202, 203, 204, 205, 210, 211};
  if (std::find(std::begin(kHandled), std::end(kHandled), cb) == std::end(kHandled)) return false;
  if (cb != DownloadProCb && cb != CheckStuPingCb && cb != ShowNetWorkCb && cb != StuPingCb) {
    LOG(INFO) << "List Wnd get Message->" << GetMsgCbName(cb);
  }
  switch (cb) {
    case ExamListCb:
      onExamList(lParam);
      break;
    case DownloadProCb:
      onDownloadProgress(static_cast<int>(lParam));
      break;
    case ExamContentCb:
      onExamContent(lParam);
      break;
    case CheckStuPingCb:
      onCheckStuPing(lParam);
      break;
    case ShowNetWorkCb:
      showNetworkQuality(static_cast<int>(lParam));
      break;
    case OutZipOkCb:
    case OutErrUploadZipOkCb:
    case OutZipErrCb:
      onExportEnded(cb, lParam);
      break;
    case ImportAnsPackCb:
      importAnsPacks(lParam);
      break;
    case UnlockCb:
      break;  // the lock window closes itself
    case StudentMenuCb:
      onPaperSendClosed();
      break;
    case RestoreExamCb:
      onRestoreExam();
      break;
    case MenuItemCb:
      onMenuItem(lParam);
      break;
    case StuLoginCb:
      onStuLogin(lParam);
      break;
    case StuPingCb:
      onPongStudent(static_cast<int32_t>(lParam));
      break;
    case StuDisConnectCb:
      onDisConnStudent(static_cast<int32_t>(lParam));
      break;
    case StuLogoutCb:
      onLogoutStudent(static_cast<int32_t>(lParam), false);
      break;
    case StuDeviceTestStartCb:
      onStuStatusChange(static_cast<int32_t>(lParam), 2);
      break;
    case StuDeviceTestEndCb:
      onStuStatusChange(static_cast<int32_t>(lParam), 3);
      break;
    case StuAnswerStartCb:
      onStuStatusChange(static_cast<int32_t>(lParam), 4);
      break;
    case StuAnswerEndCb:
      onStuStatusChange(static_cast<int32_t>(lParam), 5);
      break;
    case StuDownloadStartCb:
      onStuTranStatusChange(lParam, 1);
      break;
    case StuDownloadEndCb:
      onStuTranStatusChange(lParam, 2);
      break;
    case StuUploadAnsStartCb:
      onStuTranStatusChange(lParam, 4);
      break;
    case StuUploadAnsEndCb:
      onStuTranStatusChange(lParam, 5);
      break;
    case StuAnswersUnsentCb:
      onStuAnswersUnsent(static_cast<int32_t>(lParam));
      break;
    case StuUploadAnsErrCb:
      onStuTranStatusChange(lParam, 3);
      break;
    case AnswerArrivedCb:
      onAnswerArrived(static_cast<int32_t>(lParam));
      break;
    case AskedForPackagesCb:
      onAskedForPackages(static_cast<int32_t>(lParam));
      break;
    case AnswerStoreFailedCb:
      ShowNotice("监考机无法保存考生的答案包，请检查监考机磁盘空间。考生机会自动重新上传未保存的答案包");
      break;
    case ScoringGivenUpCb:
      ShowNotice(
          "评分进程多次异常退出，已停止即时评分，答案包将直接上传到云端，未评完的考生计为评分异常。"
          "下一场允许登录时将再次启动评分，如仍出现请重启监考机");
      break;
    case DatabaseWriteFailedCb:
      ShowNotice(DbTroubleText(static_cast<DbTrouble>(lParam)) +
                 "。监考机暂时记下未能写入的考试记录、考生状态和答案包记录，能写入后自动补写");
      break;
    case StuProgressCb:
      onStuProgressChange(lParam);
      break;
    case SetStudentFlagCb:
      onStuFlagChange(lParam);
      break;
    case ExamStatusCb:
      requestExamStatusCb(lParam);
      break;
    case StartProxyCb:
      g_isConsultMode = 1;
      startLocalProxy(0);
      break;
    case kUpdateStudentRowCb:
      if (auto record = TakePayload<StudentData>(lParam)) updateStudentItem(*record, false);
      break;
    case AddUploadCb:
      onAddUpload(lParam);
      break;
    case UploadProgressCb:
      onUploadProgress(lParam);
      break;
    case UploadExamNumRetryCb:
      onUploadRetry(static_cast<int32_t>(lParam));
      break;
    case OutUnUploadZipCb:
      postMenuItem("menu_outUnUpload");
      break;
    case EvaluteFinishCb:
      onEvaluteFinish(lParam);
      break;
    default:
      // No other callback number is this window's; a payload that came with
      // one is freed unread.
      break;
  }
  publishScoringView();
  return true;
}

void CListWnd::Notify(TNotifyUI& msg) {
  try {
    dispatchNotify(msg);
  } catch (const CSqliteError& e) {
    LogReadError("exam room", e);
    ShowWarning(kDatabaseRetryText);
  }
}

void CListWnd::dispatchNotify(TNotifyUI& msg) {
  const std::string type = msg.sType;
  if (type == DUI_MSGTYPE_CLICK) {
    onClick(msg);
  } else if (type == DUI_MSGTYPE_MENU) {
    if (msg.pSender == m_detailList) OpenStudentMenu(msg);
  } else if (type.find("menu_") != std::string::npos) {
    postMenuItem(type);
  } else if (type == DUI_MSGTYPE_SELECTCHANGED) {
    if (msg.pSender == m_examNormalBtn)
      OnModeSelected(false);
    else if (msg.pSender == m_examPracticeBtn)
      OnModeSelected(true);
  } else if (type == DUI_MSGTYPE_TABSELECT && msg.pSender == m_tab && m_detailList) {
    if (CControlUI* column = Sub(m_detailList->GetHeader(), "practiceNums")) {
      if (m_tab->GetCurSel() == 1) column->SetVisible(TrainingMode());
    }
  }
}

void CListWnd::ShowMask(bool withMiddle) {
  if (!m_maskWrap) return;
  CControlUI* root = m_pm.GetRoot();
  if (root) {
    const RECT rc = root->GetPos();
    m_maskWrap->SetFixedXY({0, 0});
    m_maskWrap->SetFixedWidth(rc.right - rc.left);
    m_maskWrap->SetFixedHeight(rc.bottom - rc.top);
  }
  m_maskWrap->SetVisible(true);
  SetVisible(m_maskMid, withMiddle);
}

void CListWnd::HideMask() {
  // A reply that ends a wait while a box is open (a warning that came after
  // a collect) leaves the box its mask; only the wait's own part goes.
  if (m_maskedBoxes > 0)
    SetVisible(m_maskMid, false);
  else
    SetVisible(m_maskWrap, false);
  // Every box and dialog of the room ends here: a warning that came while
  // it was open is shown now.
  AskForNextNotice();
}

// Each box is counted while it runs under its mask.
UINT CListWnd::ShowConfirm(const std::string& text) {
  ShowMask(false);
  ++m_maskedBoxes;
  const UINT result = CBaseWnd::ShowConfirm(text);
  --m_maskedBoxes;
  HideMask();
  return result;
}

void CListWnd::ShowWarning(const std::string& text) {
  ShowMask(false);
  ++m_maskedBoxes;
  CBaseWnd::ShowWarning(text);
  --m_maskedBoxes;
  HideMask();
}

void CListWnd::ShowErrCode(int code) {
  ShowMask(false);
  ++m_maskedBoxes;
  CBaseWnd::ShowErrCode(code);
  --m_maskedBoxes;
  HideMask();
}

void CListWnd::ShowSuccess(const std::string& text) {
  ShowMask(false);
  ++m_maskedBoxes;
  CBaseWnd::ShowSuccess(text);
  --m_maskedBoxes;
  HideMask();
}

void CListWnd::showListPageMenus(int page) {
  const bool detail = page == 1;
  SetFixedWidth(m_menueHor, detail ? 410 : 350);
  SetVisible(m_sumReportBtn, detail);
  SetVisible(m_examCtrlBtn, detail);
  SetVisible(m_dataMgrBtn, detail);
  SetVisible(m_examMgrBtn, false);
  SetVisible(m_examMgrPublish, !detail);
  SetVisible(m_examMgrLookup, !detail);
  if (m_examMgrPublish) m_examMgrPublish->SetPadding(detail ? RECT{25, 0, 0, 0} : RECT{0, 0, 0, 0});
  SetVisible(m_sysConfBtn, true);
  if (m_sysConfBtn) m_sysConfBtn->SetPadding(detail ? RECT{25, 0, 0, 0} : RECT{55, 0, 0, 0});
  if (m_menueHor && m_menueHor->GetParent()) m_menueHor->GetParent()->NeedUpdate();
  fitTeacherLabel();
}

void CListWnd::fitPlaceWidth() {
  const int w = PlaceBoxWidth(g_placeInfo.Get().city_name);
  if (!m_infoVer) return;
  m_infoVer->SetMinWidth(w);
  m_infoVer->SetMaxWidth(w);
  fitTeacherLabel();
}

// The teacher's name takes 14 pixels a character, as far as the title bar
// has room for it beside everything else on it; the right-hand area grows
// for it and the window's own buttons stay inside the window. A name the
// bar has no room for ends in an ellipsis (the label's, from the skin).
void CListWnd::fitTeacherLabel() {
  if (!m_teacherLab || !m_rightHor || !m_headHor) return;
  SIZE client = m_pm.GetClientSize();
  if (client.cx <= 0) client = m_pm.GetInitSize();  // not given its size yet
  const int own = WidthOfOthers(m_rightHor, m_teacherLab);
  const int room = static_cast<int>(client.cx) - WidthOfOthers(m_headHor, m_rightHor) - own;
  const int label = std::clamp(TeacherLabelWidth(m_teacherLab->GetText()), 0, std::max(0, room));
  SetFixedWidth(m_teacherLab, label);
  SetFixedWidth(m_rightHor, std::max(m_rightHorWidth, own + label));
}

void CListWnd::placeRollUpBtn() {
  if (!m_rollUpBtn || !m_detailVLayout || !m_detailVLayout->IsVisible()) return;
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  m_rollUpBtn->SetFloat(true);
  m_rollUpBtn->SetFixedXY({rc.right - 64, rc.bottom - 370});
}

void CListWnd::updateRollUpBtn() {
  if (!m_rollUpBtn || !m_detailList) return;
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  const bool overflow = rc.bottom - 332 < m_detailList->GetCount() * kRowHeight;
  m_rollUpBtn->SetVisible(overflow && m_detailList->GetScrollPos().cy != 0);
}

void CListWnd::adjustHeaderPadding() {
  if (!m_detailList || m_detailList->GetCount() == 0 || !m_transportStatus) return;
  const int h = m_detailList->GetHeight();
  const int header = m_detailList->GetHeader() ? m_detailList->GetHeader()->GetHeight() : 0;
  const int rows = m_detailList->GetCount();
  const bool scrolls = h - header < rows * kRowHeight && h != 0;
  m_transportStatus->SetPadding(scrolls ? RECT{0, 0, 8, 0} : RECT{0, 0, 0, 0});
  if (m_transportStatus->GetParent()) m_transportStatus->GetParent()->NeedUpdate();
}

void CListWnd::relayoutClockTip() {
  if (m_clockWnd && m_clockWnd->IsVisible()) showClockTip(m_clockTab && m_clockTab->GetCurSel() == 0 ? 1 : 2, true);
}

void CListWnd::showModeInfo(bool show) {
  if (!m_examModelInfo) return;
  if (!show || !m_typeBtn) {
    if (m_examModelInfo->IsVisible()) m_examModelInfo->SetVisible(false);
    return;
  }
  const RECT rc = m_typeBtn->GetPos();
  m_examModelInfo->SetFixedXY({rc.right, rc.top - 32});
  if (!m_examModelInfo->IsVisible()) m_examModelInfo->SetVisible(true);
}

void CListWnd::OnModeSelected(bool training) {
  if (!m_typeBtn || !m_examModelInfo) return;
  SetText(m_typeBtn, training ? "什么是训练模式？" : "什么是考试模式？");
  g_examMode = training ? 1 : 0;
  g_practiceMode = training ? 1 : 0;
  g_examType = training ? 3 : 2;
  SetVisible(Sub(m_examModelInfo, "formalModel"), !training);
  SetVisible(Sub(m_examModelInfo, "trainModel"), training);
  if (m_examList) m_examList->SetScrollPos({0, 0});
  showListPageMenus(0);
  requestExamList();
}

// ---- commands ---------------------------------------------------------------------

void CListWnd::onClick(TNotifyUI& msg) {
  CControlUI* s = msg.pSender;
  if (!s) return;
  const std::string name = s->GetName();
  if (s == m_closeBtn) {
    ExitConsole();
  } else if (name == "tipsBtn") {
    if (m_exportAnsTips && m_exportAnsTips->IsVisible()) m_exportAnsTips->SetVisible(false);
  } else if (s == m_uploadBtn) {
    openUploadList();
  } else if (name == "exportAnsPacks") {
    auto* wnd = new CUploadOssRecordsWnd(g_examIdStr.Get(), m_session.OssFolder(), m_uploadBtn);
    wnd->Create(m_hWnd, "阿里云答案包上传记录", WS_POPUP | WS_VISIBLE, 0);
    wnd->CenterWindow();
    ShowMask(false);
    wnd->ShowModal();
    HideMask();
  } else if (s == m_minBtn) {
    ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (s == m_maxBtn) {
    ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (s == m_resizeBtn) {
    ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  } else if (s == m_pm.FindControl("exitLoginBtn")) {
    // The same leave check as the menu's re-login: a running exam is never
    // dropped by this shortcut.
    SignInAgain(false);
  } else if (s == m_refreshBtn || s == m_refreshExamBtn) {
    requestExamList();
  } else if (s == m_createExamBtn) {
    postMenuItem("menu_addExam");
  } else if (name == "enterBtn") {
    EnterExamRow(s);
  } else if (name == "allClassBtn" || name == "allPaperBtn") {
    showExamTargets(s->GetUserData(), name == "allPaperBtn");
  } else if (s == m_sysConfBtn) {
    OpenTitleMenu(s, "menu_sys_conf.xml", 63, SysConfMenuEnables(examWindowMode));
  } else if (s == m_sumReportBtn) {
    OpenTitleMenu(s, "menu_sum_report.xml", 77, {});
  } else if (s == m_examCtrlBtn) {
    if (g_modeType.Get() == "41" && m_setAllEndBtn) m_setAllEndBtn->SetEnabled(false);
    OpenTitleMenu(
        s, "menu_exam_ctrl.xml", 77,
        ExamCtrlMenuEnables(WireValue(m_session.State()), TrainingMode(), m_setLoginBtn && m_setLoginBtn->IsEnabled(),
                            m_setEndBtn && m_setEndBtn->IsEnabled(), m_setAllEndBtn && m_setAllEndBtn->IsEnabled()));
  } else if (s == m_dataMgrBtn) {
    OpenTitleMenu(s, "menu_data_mgr.xml", 91, {});
  } else if (s == m_examMgrPublish) {
    openAddExam();
  } else if (s == m_examMgrLookup) {
    g_isConsultMode = 1;
    startLocalProxy(1);
  } else if (s == m_setLoginBtn || s == m_centerLoginBtn) {
    allowLogin();
  } else if (s == m_setStartBtn) {
    startExam();
  } else if (s == m_setPracticeBtn) {
    if (!m_session.HasStudents() || ShowConfirm("收取训练后学生将不可继续作答，确认收取？") == 1) {
      LOG(INFO) << "点击 收取训练";
      requestExamStatus(ExamState::kTrainingCollected, 1);
    }
  } else if (s == m_setEndBtn) {
    endSession();
  } else if (s == m_setAllEndBtn) {
    if (confirmLeaveExam(2007)) return;
    if (ShowConfirm("是否全部结束") == 1) {
      ZhugeUtil::TrackEvent("Invigilator click [all over] times");
      requestExamStatus(ExamState::kSubmitted, 1);
    }
  } else if (s == m_setLockBtn) {
    ZhugeUtil::TrackEvent("Invigilator click [lock] times");
    auto* lock = new CLockWnd(m_hWnd);
    ShowMask(false);
    lock->ShowLock(g_passwordStr.Get().c_str());
    HideMask();
  } else if (s == m_seatNoBtn) {
    openSeatNo();
  } else if (s == m_pwdSearchBtn) {
    openUnameSearch();
  } else if (s == m_importBtn) {
    onImportClick();
  } else if (s == m_runAllClientBtn) {
    runAllClients();
  } else if (s == m_paperBtn) {
    openPaperSend();
  } else if (s == m_outputBtn) {
    startExamReport();
  } else if (s == m_exitAllClientBtn) {
    exitAllClients();
  } else if (s == m_returnListBtn) {
    backToExamList();
  } else if (s == m_rollUpBtn) {
    if (m_detailList) m_detailList->SetScrollPos({0, 0});
    SetVisible(m_rollUpBtn, false);
  } else if (s == m_clockCloseBtn) {
    showClockTip(0, false);
  } else if (s == m_dispatchInfoBtn) {
    SetVisible(m_dispatchWnd, false);
  }
}

void CListWnd::OpenTitleMenu(CControlUI* button, const char* skin, int xOffset, const std::vector<bool>& enables) {
  auto* menu = new CMenuWnd(skin);
  menu->Init(button, POINT{button->GetPos().left - xOffset, 43});
  if (!enables.empty()) menu->SetItemsEnabled(enables);
}

void CListWnd::OpenStudentMenu(TNotifyUI& msg) {
  const int sel = m_detailList->GetCurSel();
  if (sel < 0) return;
  CControlUI* row = m_detailList->GetItemAt(sel);
  if (!row) return;
  const RECT rc = row->GetPos();
  const POINT pt = msg.ptMouse;
  if (pt.x < rc.left || pt.x > rc.right || pt.y < rc.top || pt.y > rc.bottom) return;
  if (StringToInt(row->GetName()) == 0) return;
  auto* menu = new CMenuWnd("menu_student.xml");
  menu->Init(m_detailList, pt);
  menu->SetItemsEnabled({true, true});
}

void CListWnd::postMenuItem(const std::string& name) {
  PostPayload(m_hWnd, WM_LISTWND_CB, MenuItemCb, std::make_unique<std::string>(name));
}

void CListWnd::onMenuItem(LPARAM lParam) {
  std::unique_ptr<std::string> payload = TakePayload<std::string>(lParam);
  if (!payload) return;
  const std::string name = *payload;
  payload.reset();
  if (name == "menu_setExamType" || name == "menu_unsetExamType") {
    if (m_session.State() >= ExamState::kStarted) {
      ShowWarning("考试开始后不能修改");
    } else {
      examWindowMode = !examWindowMode;
      g_examTypeFlag = examWindowMode;
      SendExamInfo(m_session.Papers(), nullptr, false);
    }
    ZhugeUtil::TrackEvent("Click [switch window mode] times");
  } else if (name == "menu_reLogin") {
    SignInAgain(false);
  } else if (name == "menu_exit") {
    ExitConsole();
  } else if (name == "menu_gotoExamList") {
    backToExamList();
  } else if (name == "menu_lock") {
    if (m_setLockBtn) m_pm.SendNotify(m_setLockBtn, DUI_MSGTYPE_CLICK, 0, 0, true);
  } else if (name == "menu_allowLogin" || name == "menu_startExam" || name == "menu_startPractice" ||
             name == "menu_end" || name == "menu_endAll") {
    CControlUI* button = name == "menu_allowLogin"      ? m_setLoginBtn
                         : name == "menu_startExam"     ? m_setStartBtn
                         : name == "menu_startPractice" ? m_setPracticeBtn
                         : name == "menu_end"           ? m_setEndBtn
                                                        : m_setAllEndBtn;
    if (button) m_pm.SendNotify(button, DUI_MSGTYPE_CLICK, 0, 0, true);
  } else if (name == "menu_addExam") {
    ZhugeUtil::TrackEvent("Click [publish exam] times");
    openAddExam();
  } else if (name == "menu_consultExam") {
    g_isConsultMode = 1;
    startLocalProxy(1);
  } else if (name == "menu_sumReport") {
    openSumReport();
  } else if (name == "menu_unameSearch") {
    openUnameSearch();
  } else if (name == "menu_reStatus") {
    resetSession();
  } else if (name == "menu_runAllClient") {
    runAllClients();
  } else if (name == "menu_exitAllClient") {
    exitAllClients();
  } else if (name == "menu_outUnUpload" || name == "menu_outAllUpload") {
    const bool all = name == "menu_outAllUpload";
    if (CDatabase::GetInstance()->GetUploadRecords(g_examIdStr.Get(), !all).empty()) {
      ShowWarning(all ? "没有答案包" : "没有未上传的答案包");
    } else {
      OutPutZip(all ? 1 : 0);
    }
  } else if (name == "menu_outLog") {
    OutPutZip(2);
  } else if (name == "menu_outExamXls") {
    startExamReport();
  } else if (name == "menu_outUploadXls") {
    OutPutZip(4);
  } else if (name == "menu_importAnsPack") {
    onImportClick();
  } else if (name == "menu_seatNoMgr") {
    openSeatNo();
  } else if (name == "menu_paperSendMgr") {
    openPaperSend();
  } else if (name == "menu_setStuStatus") {
    setStudentFlag();
  } else if (name == "menu_loginOutStu") {
    logoutSelectedStudent();
  }
}

void CListWnd::allowLogin() {
  g_isGetErr = false;
  g_isStartErr = false;
  LOG(INFO) << "点击 允许登录";
  g_examNoStr = GetTimeStamp(Now()) + RandomNumberStr(10000, 99999);
  requestExamStatus(ExamState::kLoginAllowed, 1);
  CStopwatch::Instance().Start("Invigilator [allow login] to [start test] hours");
}

void CListWnd::startExam() {
  LOG(INFO) << "点击 开始考试";
  requestExamStatus(ExamState::kStarted, 1);
  const char* kAllowToStart = "Invigilator [allow login] to [start test] hours";
  ZhugeUtil::TrackEventProps(kAllowToStart, {"时间长度"},
                             {std::to_string(CStopwatch::Instance().Elapsed(kAllowToStart))}, 1);
}

void CListWnd::endSession() {
  LOG(INFO) << "点击 本场结束";
  if (ShowConfirm("是否结束本场") != 1) return;
  ZhugeUtil::TrackEvent("Invigilator click [end of field] times");
  const int64_t begin = CPing::GetTickCountMs();
  CDatabase* db = CDatabase::GetInstance();
  const std::string examId = g_examIdStr.Get();
  const int32_t examNum = g_examNum.load();
  for (const StudentData& s : collectStudentRecords()) db->UpdateStudentRecord(examId, examNum, s);
  LOG(INFO) << "更新数据库时间：" << (CPing::GetTickCountMs() - begin) << " ms";
  requestExamStatus(ExamState::kEnded, 1);
}

bool CListWnd::confirmLeaveExam(int code) {
  const LeaveContext ctx{TrainingMode(), m_restoreExamFlag, (m_exportFlags & 1) != 0};
  const LeaveRefusal refusal = m_session.CheckLeave(ctx);
  switch (refusal) {
    case LeaveRefusal::kEndSessionFirst:
      ShowWarning(TrainingMode() ? "请先结束本场训练" : "请先结束本场考试");
      return true;
    case LeaveRefusal::kUploadsRunning:
      ShowErrCode(code);
      return true;
    case LeaveRefusal::kStudentsConnected:
      ShowErrCode(2009);
      return true;
    case LeaveRefusal::kExportFailedPackages:
    case LeaveRefusal::kGo:
      break;
  }
  if (m_uploads.UploadCounts().failed > 0) {
    m_uploads.ResetCounts();
    m_leaveCode = code;
  }
  if (refusal == LeaveRefusal::kGo) return false;
  ShowWarning("有上传失败的答案包，系统将已为您导出到桌面，文件夹内含有小工具可重新上传答案");
  OutPutZip(0);
  return true;
}

bool CListWnd::ScoringBlocksLeave() {
  forgetFinishedScoring();
  const int rows = m_detailList ? m_detailList->GetCount() : 0;
  const bool unscored = m_scoringWaits && m_scoringWaits->HoldsUnscoredAnswers();
  // The listed students are the open session's: only its own scoring holds
  // them; a session left earlier holds the room by its unscored answers.
  if (!m_session.ScoringHoldsRoom(IsInstantEvaluate(g_examNoStr.Get()), rows, unscored)) return false;
  ShowWarning("正在评分中，不能退出监考机");
  return true;
}

void CListWnd::ExitConsole() {
  if (confirmLeaveExam(2005) || ScoringBlocksLeave()) return;
  if (ShowConfirm("是否确定退出监考机") == 1) Close(1);
}

void CListWnd::SignInAgain(bool checked) {
  if (!checked && confirmLeaveExam(2004)) return;
  if (ScoringBlocksLeave()) return;
  if (ShowConfirm("是否确定退出登录") != 1) return;
  SendStuLogout(0);
  setExamStatus(ExamState::kNone);
  Close(2);
}

void CListWnd::backToExamList() {
  ZhugeUtil::TrackEvent("Invigilator click [back to test list] times");
  showClockTip(0, false);
  SetVisible(m_dispatchWnd, false);
  SetVisible(m_examFinish, false);
  SetVisible(m_timeClock, true);
  if (confirmLeaveExam(2006)) return;
  // A failed package of the session is uploaded under the open exam; left
  // for the list, the exam would no longer be there for it.
  if (m_scoringWaits && m_scoringWaits->HoldsUnscoredAnswers()) {
    ShowWarning("正在评分中，不能返回列表");
    return;
  }
  WebCalls::SendUnlockExam();
  clearExamContext();
  CDatabase* db = CDatabase::GetInstance();
  db->ResetSeatRecordSource();
  db->UpdateSource();
  gotoExamListTab();
}

void CListWnd::clearExamContext() {
  SharedExam().Update([](OpenExam& e) {
    e.examId.clear();
    e.examName.clear();
    e.examNo.clear();
    e.evaluateRequestId.clear();
    e.examStatus = WireValue(ExamState::kNone);
  });
}

void CListWnd::reportDailyUse() {
  const std::string last = GetIniValue("login", "date", "", HistoryIniPath());
  const std::string today = FormatTime(Now(), "%Y") + "年" + std::to_string(StringToInt(FormatTime(Now(), "%m"))) +
                            "月" + std::to_string(StringToInt(FormatTime(Now(), "%d"))) + "日";
  SetIniValue("login", "teacher_id", g_uidStr.Get(), HistoryIniPath());
  SetIniValue("login", "date", today, HistoryIniPath());
  if (g_teacherIdStr.Get() != g_uidStr.Get() || last != today) WebCalls::SendStatisticUse();
  fitPlaceWidth();
  gotoExamListTab();
}

// ---- exam list -------------------------------------------------------------------

void CListWnd::requestExamList() {
  if (!m_startupMask) ShowMask(true);
  WebCalls::SendExamList(m_hWnd);
  m_startupMask = false;
}

void CListWnd::onExamList(LPARAM lParam) {
  m_clocks.Stop(ExamRoomClocks::Clock::kExamList);
  std::unique_ptr<CurlRequest> request = TakePayload<CurlRequest>(lParam);
  const std::string text = request ? request->response : std::string();
  request.reset();
  if (parseReplyStatus(text) == 1) {
    ShowErrCode(2001);
    return;
  }
  std::vector<ExamItem> items = parseExamList(text);
  m_examItems = items;
  std::vector<std::string> ids;
  for (const ExamItem& item : items) ids.push_back(item.id);
  // Without its rows the list would show every exam as never started and
  // offer no restore: the teacher is asked to load it again.
  auto stored =
      TryRead("exam list records", [&] { return CDatabase::GetInstance()->GetExamRecords(JoinStrings(",", ids)); });
  if (!stored) {
    ShowWarning(kDatabaseRetryText);
    return;
  }
  std::map<int32_t, ExamData> records;
  for (const ExamData& r : *stored) records[r.exam_id] = r;
  LOG(INFO) << "获取数据库考试记录成功！";
  SortExamItems(items);

  if (m_examList) m_examList->RemoveAll();
  m_examItemMap.clear();
  m_examClockMap.clear();
  int32_t curNum = 0;
  const SavedExamSettings saved = ReadSavedExamSettings();
  const bool pending = CDatabase::GetInstance()->CheckRunningExam(
      saved.examId, saved.examNum, curNum, m_runningExam, {saved.overExamNo, saved.overStatus, saved.overExamNum});
  bool runningListed = false;
  bool empty = true;
  const int64_t now = Now();
  for (size_t i = 0; i < items.size(); ++i) {
    const ExamItem& item = items[i];
    m_examItemMap[item.id] = item;
    auto rec = records.find(StringToInt(item.id));
    const ExamData* record = rec == records.end() ? nullptr : &rec->second;
    if (!record) LOG(INFO) << "exam: " << item.id << " 在数据库没有找到记录！";
    // An interrupted session is offered even where its exam is not shown (a
    // unified exam in training mode).
    if (pending && record && record->exam_id == m_runningExam.exam_id) runningListed = true;
    if (!IsExamListed(item, record, TrainingMode())) continue;
    CDialogBuilder builder;
    CControlUI* row = builder.Create("exam_item.xml", nullptr, nullptr, &m_pm);
    if (!row) {
      LOG(ERROR) << "exam_item.xml: " << builder.GetLastError();
      break;
    }
    FillExamRow(row, item, record, now, i + 1 == items.size());
    m_examList->Add(row);
    empty = false;
  }
  if (::IsWindow(m_hWnd)) m_clocks.Start(ExamRoomClocks::Clock::kExamList);
  clockTick();
  SetVisible(m_examEmptyVtr, empty);
  SetVisible(m_examList, !empty);
  if (runningListed) {
    // A list asked for while the offer is open (the mode switched) makes
    // no second one.
    if (!m_excpExamWnd) OfferRestore();
  } else if (pending && ShowListOfInterruptedSession()) {
    return;  // the mask stays until that list comes
  }
  HideMask();
}

// An interrupted session is listed among the exams or the trainings, as it
// was: the list switches to its kind once, whatever was shown, so that the
// session is offered at sign-in.
bool CListWnd::ShowListOfInterruptedSession() {
  const bool training = m_runningExam.exam_type != 0;
  if (m_interruptedListShown || training == TrainingMode()) return false;
  m_interruptedListShown = true;
  LOG(INFO) << "interrupted " << (training ? "training " : "exam ") << m_runningExam.exam_id
            << " is not in the list shown: its list is shown to offer its restore";
  if (m_examNormalBtn) m_examNormalBtn->Selected(!training, false);
  if (m_examPracticeBtn) m_examPracticeBtn->Selected(training, false);
  OnModeSelected(training);
  return true;
}

void CListWnd::FillExamRow(CControlUI* row, ExamItem item, const ExamData* record, int64_t now, bool last) {
  const int64_t start = StringToInt(item.start_time), end = StringToInt(item.end_time);
  switch (PhaseOf(start, end, now)) {
    case ExamPhase::kNotStarted:
      SetVisible(Sub(row, "statusNotHl"), true), SetVisible(Sub(row, "statusYesHl"), false);
      SetVisible(Sub(row, "statusOkHl"), false);
      break;
    case ExamPhase::kRunning:
      SetVisible(Sub(row, "statusNotHl"), false), SetVisible(Sub(row, "statusYesHl"), true);
      SetVisible(Sub(row, "statusOkHl"), false);
      break;
    case ExamPhase::kEnded:
      break;
  }
  const std::string finish = ShownFinishNum(item, record);
  m_examClockMap[row] = start;
  SetVisible(Sub(row, "allClassWrap"), item._target.size() >= 2);
  SetText(Sub(row, "examObject"), "考试对象（" + std::to_string(item._target.size()) + "个班级）");
  SetVisible(Sub(row, "allPaperWrap"), HasSeveralPapers(item));
  for (const char* name : {"allClassBtn", "allPaperBtn", "enterBtn"}) {
    if (CControlUI* c = Sub(row, name)) c->SetUserData(item.id);
  }
  if (CControlUI* c = Sub(row, "enterWrap")) c->SetUserData(item.duration);
  SetText(Sub(row, "titleLab"), ExamRowTitle(item));
  SetText(Sub(row, "finishLab1"), finish);
  SetText(Sub(row, "finishLab"), FinishTotalText(item._total_num));
  SetFixedWidth(Sub(row, "num"), FinishLabelWidth(finish, item._total_num));
  SetText(Sub(row, "classLab"), item._target.empty() ? "" : item._target[0].class_name);
  if (item._target.size() >= 2) {
    SetText(Sub(row, "classLab2"), item._target[1].class_name);
    SetVisible(Sub(row, "classLab2"), true);
    SetVisible(Sub(row, "classLab3"), true);
  }
  if (CControlUI* c = Sub(row, "startLab")) {
    c->SetText("开始：" + ExamTimeText(item.start_time, now));
    c->SetUserData(std::to_string(start));
  }
  if (CControlUI* c = Sub(row, "endLab")) {
    c->SetText("结束：" + ExamTimeText(item.end_time, now));
    c->SetUserData(std::to_string(end));
  }
  if (CControlUI* c = Sub(row, "paperLab")) {
    c->SetText(item._paper_name);
    c->SetToolTip(item._paper_name);
  }
  if (last) {
    CControlUI* wrap = Sub(row, "wrap");
    CControlUI* bottom = Sub(row, "itemBottom");
    if (wrap && bottom) {
      wrap->SetFixedHeight(wrap->GetFixedHeight() - bottom->GetFixedHeight());
      bottom->SetFixedHeight(0);
    }
  }
}

void CListWnd::OfferRestore() {
  ReadSavedExamTeacher();
  const SavedExamSettings saved = ReadSavedExamSettings();
  m_session.RestoreAnswerCount(saved.ansNum);
  const std::string id = std::to_string(m_runningExam.exam_id);
  auto it = std::find_if(m_examItems.begin(), m_examItems.end(), [&](const ExamItem& e) { return e.id == id; });
  if (it == m_examItems.end() || it->title.empty()) return;
  const ExamItem item = *it;
  CDatabase* db = CDatabase::GetInstance();
  ExcpExamInfo info;
  info.teacherName = g_lastTeacherNameStr.Get();
  info.title = item.title;
  info.examNum = saved.examNum;
  info.finishNum = db->GetStudentCountByExamNumStatus(id, info.examNum);
  info.totalNum = db->GetStudentCountByExamNum(id, info.examNum);
  info.unfinishNum = info.totalNum - info.finishNum;
  db->GetExamType(id, info.examType);
  m_excpExamWnd = new CExcpExamWnd(m_pm.GetRoot());
  const UINT result = m_excpExamWnd->ShowModal(info);
  m_excpExamWnd = nullptr;
  if (m_signInAgainAfterOffer) {
    m_signInAgainAfterOffer = false;
    LOG(INFO) << "restore of exam " << id << " needs its own teacher: signing in again";
    Close(2);
    return;
  }
  if (result == 2) {
    DeclineRestore(item._paper_name);
  } else {
    g_examMode = m_runningExam.exam_type;
    m_excpExamPending = true;
    m_restoreExamFlag = true;
  }
}

// The teacher gives the interrupted session up: its students are told, and
// their rows leave the session. What the console received of it is kept and
// goes up all the same.
void CListWnd::DeclineRestore(const std::string& paperName) {
  const SavedExamSettings saved = ReadSavedExamSettings();
  const std::string savedExamNum = std::to_string(saved.examNum);
  const std::string id = std::to_string(m_runningExam.exam_id);
  CDatabase* db = CDatabase::GetInstance();
  LOG(INFO) << "restore of exam " << id << " declined";
  HideMask();
  m_restoreDeclined = true;
  g_isRestoreDeclined = true;
  g_isRestorePending = false;
  m_excpExamPending = false;
  m_restoreExamFlag = false;
  m_session.Enter(ExamState::kNone);
  SendExamInfo({{paperName, ""}}, nullptr, true);
  ExamData record = m_runningExam;
  record.exam_status = WireValue(ExamState::kNone);
  db->UpdateExamRecord(record);
  SaveSessionOver(record.exam_no, record.exam_status, record.exam_num);
  for (StudentData s : db->GetStudentRecords(id, false)) {
    if (s.examNumStr != savedExamNum) continue;
    s.connSt = s.stuSt = s.flagSt = s.handleSt = s.tranSt = 0;
    s.ipStr = "-";
    s.progressStr = "-";
    s.seatNo = s.uploadNum = s.examtype = 0;
    s.examNumStr.clear();
    db->UpdateExcpStudentRecord(id, s);
  }
  KeepDeclinedPackages(saved.examNum);
}

// The packages of a declined session, recorded or received without a
// record just before the console went down, are recorded and go up once the
// exam's storage settings have come.
void CListWnd::KeepDeclinedPackages(int32_t session) {
  const std::string id = std::to_string(m_runningExam.exam_id);
  const int recorded = m_uploads.RecordReceived(id, session, m_runningExam.exam_no);
  if (!m_uploads.HasUnuploaded(id, session)) return;
  LOG(INFO) << "declined session " << session << " of exam " << id << " keeps its packages (" << recorded
            << " recorded now); asking for the exam's storage settings";
  m_declinedSession = {id, session};
  WebCalls::SendExamContentOf(m_hWnd, id, kDeclinedSessionContent);
}

void CListWnd::UploadDeclinedPackages(const std::string& reply) {
  const DeclinedSession declined = m_declinedSession;
  const std::string err = ParseResponseJson(reply);
  if (!err.empty()) {
    LOG(WARNING) << "storage settings of declined exam " << declined.examId << " did not come: " << err;
    ShowWarning("放弃恢复的考试的答案包未能上传（" + err +
                "），已保留在本机：进入该考试后可在答案包上传记录中重新上传或导出");
    return;
  }
  const ExamContent content = ReadExamContent(reply, "");
  m_uploads.Configure(content.upload);
  const int queued =
      m_uploads.RetryExamSession(declined.examId, declined.session, OssFolderOf(content.upload.upload_path));
  LOG(INFO) << "declined session " << declined.session << " of exam " << declined.examId << ": " << queued
            << " packages queued for upload";
  updateUploadStatus();
}

// Entering an exam ends a restore still pending (the session was not
// offered: its exam is in neither list): the teacher is asked first, and
// entering gives the session up.
bool CListWnd::GiveUpPendingRestore() {
  if (!RestorePending() || m_runningExam.exam_id == 0) return true;
  const std::string id = std::to_string(m_runningExam.exam_id);
  auto it = std::find_if(m_examItems.begin(), m_examItems.end(), [&](const ExamItem& e) { return e.id == id; });
  const std::string title = it == m_examItems.end() ? std::string() : it->title;
  const std::string text = "上次" + std::string(m_runningExam.exam_type != 0 ? "训练" : "考试") +
                           (title.empty() ? std::string() : "“" + title + "”") +
                           "未正常结束，尚未恢复。进入考试将放弃恢复：其学生需重新登录，已收到的答案包仍会上传。是否继续？";
  if (ShowConfirm(text) != 1) {
    LOG(INFO) << "entering an exam stopped: the restore of exam " << id << " is pending";
    return false;
  }
  DeclineRestore(it == m_examItems.end() ? std::string() : it->_paper_name);
  return true;
}

// ---- entering an exam --------------------------------------------------------------

void CListWnd::EnterExamRow(CControlUI* button) {
  LOG(INFO) << "点击 进入";
  const std::string id = button->GetUserData();
  m_enterExamId = id;
  if (id.empty()) {
    LOG(INFO) << "考试ID为空！";
    return;
  }
  if (!GiveUpPendingRestore()) return;
  g_isConsultMode = 0;
  g_examIdStr = id;
  ZhugeUtil::TrackEvent("Invigilator click [enter]");
  checkExamTime();
}

void CListWnd::RunCancelWait() {
  g_cancelWaitTime = "10";
  auto* wait = new CCancelWaitingWnd(m_pm.GetRoot());
  if (!wait->CreateWnd(m_hWnd)) {
    delete wait;
    return;
  }
  HWND waitWnd = wait->GetHWND();
  ::SetTimer(waitWnd, kCancelWaitTimer, 1000, [](HWND hwnd, UINT, UINT_PTR id, DWORD) {
    if (g_cancelWaitTime == "0") {
      ::KillTimer(hwnd, id);
      if (auto* w = CWindowWnd::FromHandle(hwnd)) w->Close(1);
      g_isRestoreDeclined = false;
      g_cancelWaitTime = "10";
      return;
    }
    g_cancelWaitTime = std::to_string(StringToInt(g_cancelWaitTime) - 1);
    if (g_cancelWaitTimeLab) g_cancelWaitTimeLab->SetText(g_cancelWaitTime);
  });
  wait->ShowModal();
}

// Takes the listed exam's times and the names the reports read (empty for
// an exam no longer listed), and gives back its list entry.
ExamItem CListWnd::TakeExamTimesAndNames(const std::string& id) {
  auto it = m_examItemMap.find(id);
  const ExamItem item = it == m_examItemMap.end() ? ExamItem{} : it->second;
  m_examStartTime = StringToInt(item.start_time);
  m_examEndTime = StringToInt(item.end_time);
  SharedExam().Update([&item](OpenExam& e) {
    e.examName = item.title;
    e.paperName = item._paper_name;
    e.schoolName = item._school_name;
  });
  return item;
}

void CListWnd::checkExamTime() {
  const std::string id = g_examIdStr.Get();
  if (m_restoreDeclined && std::to_string(m_runningExam.exam_id) == id) {
    RunCancelWait();
    m_restoreDeclined = false;
    m_restoreExamFlag = false;
  }
  const ExamItem item = TakeExamTimesAndNames(id);
  if (Now() > m_examEndTime) {
    ShowWarning("考试结束时间已过，不能进入考试");
    return;
  }
  m_lastCountdown = CountdownAt(m_examStartTime, m_examEndTime, Now());
  m_examDuration = StringToInt(item.duration);
  if (m_timeLeftLab) {
    m_timeLeftLab->SetText(DurationText(m_examDuration));
    m_timeLeftLab->SetToolTip(DurationText(m_examDuration));
  }
  requestExamContent();
}

void CListWnd::requestExamContent() {
  closePaperSend();
  auto record = TryRead("exam record", [] { return CDatabase::GetInstance()->GetExamRecord(g_examIdStr.Get()); });
  if (!record) {
    ShowWarning(kDatabaseRetryText);
    return;
  }
  ShowMask(true);
  m_paperDownloaded = record->is_download;
  LOG(INFO) << "GetExamRecord success";
  WebCalls::SendExamContent(m_hWnd);
}

void CListWnd::onExamContent(LPARAM lParam) {
  std::unique_ptr<CurlRequest> request = TakePayload<CurlRequest>(lParam);
  const std::string text = request ? request->response : std::string();
  const int tag = request ? request->tag : 0;
  request.reset();
  if (tag == kDeclinedSessionContent) {
    UploadDeclinedPackages(text);
    return;
  }
  const std::string err = ParseResponseJson(text);
  if (!err.empty()) {
    HideMask();
    if (err == "考试资源未准备好")
      ShowErrCode(2003);
    else
      ShowWarning(err);
    OfferRestoreAgain();
    return;
  }
  if (m_excpExamWnd && !CDatabase::GetInstance()->ProbeWrite()) {
    // A restore that cannot write its records would run on rows it cannot
    // keep: the teacher is told why, and the offer stays to try again.
    const DbTrouble trouble = CDatabase::GetInstance()->WriteTrouble();
    HideMask();
    ShowWarning("无法恢复考试：" + DbTroubleText(trouble == DbTrouble::kNone ? DbTrouble::kOther : trouble) +
                "，然后再次恢复");
    OfferRestoreAgain();
    return;
  }
  if (m_excpExamWnd) {
    m_excpExamWnd->Close(1);
    m_excpExamWnd = nullptr;
  }
  const ExamContent content = ReadExamContent(text, g_paperNameStr.Get());
  m_session.ApplyContent(content, m_paperDownloaded);
  ShowPaperCommands();
  if (m_paperDownloaded)
    gotoDetailListTab();
  else
    startDownload(PackageAddressOf(content.resource.path));
  m_clocks.Start(ExamRoomClocks::Clock::kCountdown);
  countdownTick();
}

void CListWnd::onRestoreExam() {
  if (m_excpExamWnd) ::ShowWindow(m_excpExamWnd->GetHWND(), SW_HIDE);
  if (StringToInt(g_uidStr.Get()) != StringToInt(g_lastTeacherIdStr.Get())) {
    RefuseRestoreToAnotherTeacher();
    return;
  }
  g_examIdStr = std::to_string(m_runningExam.exam_id);
  const ExamItem item = TakeExamTimesAndNames(g_examIdStr.Get());
  if (Now() > m_examEndTime) {
    ShowWarning("考试结束时间已过，不能恢复考试");
    CloseRestoreOffer(2);
    return;
  }
  m_restoreExamFlag = true;
  m_examDuration = StringToInt(item.duration);
  if (m_timeLeftLab) {
    m_timeLeftLab->SetText(DurationText(m_examDuration));
    m_timeLeftLab->SetToolTip(DurationText(m_examDuration));
  }
  requestExamContent();
}

// The restore's content did not come: the offer, hidden since the teacher
// confirmed, shows again so that he can try once more or give the session
// up. Its modal loop in OfferRestore has waited all along and takes his
// answer as it would have the first time.
void CListWnd::OfferRestoreAgain() {
  if (!m_excpExamWnd) return;
  ShowMask(false);
  ::ShowWindow(m_excpExamWnd->GetHWND(), SW_SHOW);
}

// Only the teacher who ran the session may restore it. Signing in again as
// that teacher keeps the session; giving up drops it as a declined restore.
void CListWnd::RefuseRestoreToAnotherTeacher() {
  const std::string text = "当前监考老师账号并非" + g_lastTeacherNameStr.Get() +
                           "老师，无法恢复异常考试，是否重新登录？取消将失去所有异常考生考试包";
  if (ShowConfirm(text) == 1) {
    m_signInAgainAfterOffer = true;
    CloseRestoreOffer(1);
    return;
  }
  CloseRestoreOffer(2);
}

void CListWnd::CloseRestoreOffer(UINT result) {
  if (!m_excpExamWnd) return;
  m_excpExamWnd->Close(result);
  m_excpExamWnd = nullptr;
}

// ---- paper download -------------------------------------------------------------------

void CListWnd::startDownload(const std::string& url) {
  ShowMask(true);
  m_downloadWnd = new CDownloadWnd();
  if (!m_downloadWnd->CreateWnd(m_hWnd)) {
    m_downloadWnd = nullptr;
    HideMask();
    ShowWarning("下载失败");
    return;
  }
  m_downloadWnd->CenterWindow();
  m_downloadEnd = DownloadEnd::kNone;
  m_download.Start(m_hWnd, url, g_examIdStr.Get());
  m_downloadWnd->ShowModal();
  m_downloadWnd = nullptr;
  HideMask();
  const DownloadEnd end = m_downloadEnd;
  m_downloadEnd = DownloadEnd::kNone;
  if (end == DownloadEnd::kFailed) {
    LOG(INFO) << "download fail!";
    ShowWarning("下载失败");
    return;
  }
  if (end != DownloadEnd::kInPlace) return;
  LOG(INFO) << "download finished!";
  const std::string id = g_examIdStr.Get();
  switch (CheckExamPackage(ExamPackagePath(id), m_session.PackageMd5())) {
    case PackageCheck::kOk:
      gotoDetailListTab();
      break;
    case PackageCheck::kMissing:
      ShowWarning("下载失败");
      break;
    default:
      ShowWarning("由于网络问题，下载出错，请重试");
      break;
  }
}

void CListWnd::onDownloadProgress(int value) {
  if (!m_downloadWnd) return;
  if (value != m_lastLoggedProgress) {
    LOG(INFO) << "download progress: " << value << "%";
    m_lastLoggedProgress = value;
  }
  if (value >= 0) m_downloadWnd->SetProgress(value);
  if (value == -1 && m_downloadEnd == DownloadEnd::kNone) {
    m_downloadEnd = DownloadEnd::kFailed;
    m_downloadWnd->Close(1);
  }
}

void CListWnd::onPaperDownloaded(bool inPlace) {
  if (!m_downloadWnd || m_downloadEnd != DownloadEnd::kNone) return;
  if (inPlace) m_downloadWnd->SetProgress(100);
  m_downloadEnd = inPlace ? DownloadEnd::kInPlace : DownloadEnd::kFailed;
  m_downloadWnd->Close(1);
}

// ---- detail page ------------------------------------------------------------------

void CListWnd::FillDetailHeader() {
  // The widths count 14 pixels a character, which digits and Latin letters
  // of the skin's font exceed: a label is never narrower than its text and a
  // character's gap before the next one.
  constexpr int kGap = 14;
  // A label that has to give way keeps its prefix and room for the ellipsis.
  auto floorOf = [this](CControlUI* c, const std::string& prefix) {
    return static_cast<int>(m_pm.GetTextSize(prefix + "…", c->GetFont()).cx) + kGap;
  };
  std::map<CControlUI*, HeaderLabelWidths> widths;
  auto label = [&](CControlUI* c, const std::string& prefix, const std::string& value, int extra) {
    if (!c) return;
    const std::string text = prefix + value;
    const int measured = static_cast<int>(m_pm.GetTextSize(text, c->GetFont()).cx) + kGap;
    widths[c] = {c, std::max(HeaderLabelWidth(value, extra), measured), floorOf(c, prefix)};
    c->SetText(text);
    c->SetToolTip(text);
  };
  label(m_teaDetailLab, "监考老师：", g_realNameStr.Get(), 6);
  label(m_ipLab, "本机IP：", g_localIpStr.Get(), 5);
  label(m_portLab, "端口：", std::to_string(g_udpPort.load()), 4);
  if (m_examNameLab) {
    const std::string name = g_examNameStr.Get();
    widths[m_examNameLab] = {m_examNameLab, ExamNameLabelWidth(name) + 2, floorOf(m_examNameLab, "考试：")};
    m_examNameLab->SetText("考试：" + name);
    m_examNameLab->SetToolTip("考试：" + name);
  }
  // The teacher's name gives way first, the port last.
  m_detailHeaderWidths.clear();
  for (CControlUI* c : {m_teaDetailLab, m_examNameLab, m_ipLab, m_portLab}) {
    if (auto it = widths.find(c); it != widths.end()) m_detailHeaderWidths.push_back(it->second);
  }
}

// The header's labels take the widths their texts ask for as far as the row
// has room beside its other parts (the session, the expected time and the
// back button); a label that has to give way ends in its ellipsis, the whole
// text in its tooltip. Done when the page is shown and when the window's
// size changes.
void CListWnd::fitDetailHeader() {
  if (m_detailHeaderWidths.empty()) return;
  CControlUI* row = m_detailHeaderWidths.front().label->GetParent();
  if (!row) return;
  SIZE client = m_pm.GetClientSize();
  if (client.cx <= 0) client = m_pm.GetInitSize();  // not given its size yet
  std::vector<const CControlUI*> labels;
  int wanted = 0;
  for (const HeaderLabelWidths& w : m_detailHeaderWidths) {
    labels.push_back(w.label);
    wanted += w.wanted;
  }
  const int room = RowWidthIn(row, static_cast<int>(client.cx)) - WidthOfOthers(row, labels);
  int over = wanted - room;
  for (const HeaderLabelWidths& w : m_detailHeaderWidths) {
    const int cut = std::clamp(over, 0, std::max(0, w.wanted - w.floor));
    over -= cut;
    SetFixedWidth(w.label, w.wanted - cut);
  }
}

void CListWnd::OpenExamRecord() {
  CDatabase* db = CDatabase::GetInstance();
  const std::string id = g_examIdStr.Get();
  ExamData record = db->GetExamRecord(id);
  LOG(INFO) << "GetExamRecord success!";
  if (!record.is_download) {
    LOG(INFO) << "examData.isDownload is false! ";
    record.exam_id = StringToInt(id);
    record.exam_num = 1;
    record.exam_no = GetTimeStamp(Now()) + RandomNumberStr(10000, 99999);
    record.exam_status = WireValue(m_restoreExamFlag ? ExamState::kStarted : ExamState::kReady);
    record.finish_num = db->GetStudentCountByStatus(id);
    record.total_num = db->GetStudentCount(id);
    record.is_download = true;
    record.exam_type = 0;
    if (db->InsertExamRecord(record)) LOG(INFO) << "InsertExamRecord success!";
  }
  LOG(INFO) << "读取数据库信息 examNum->" << record.exam_num << " examNoStr->" << record.exam_no << " examSt->"
            << record.exam_status;
  SharedExam().Update([&record](OpenExam& e) {
    e.examNum = record.exam_num;
    e.examNo = record.exam_no;
    e.examStatus = record.exam_status;
  });
  g_examRecord = record;
  m_session.SetRequested(ExamState::kNone);
  SetText(m_examNumLab, "场次：" + std::to_string(record.exam_num));
  SetIniValue("exam", "exam_id", id, HistoryIniPath());
  SetIniValue("exam", "teacher_id", g_uidStr.Get(), HistoryIniPath());
  SetIniValue("exam", "teacher_name", GetIniValue("login", "teacher_name", "", HistoryIniPath()), HistoryIniPath());
  SetIniValue("exam", "ans_num", std::to_string(m_session.AnswerCount()), HistoryIniPath());
  SetIniValue("exam", "exam_num", std::to_string(record.exam_num), HistoryIniPath());
}

void CListWnd::FillDetailRows() {
  const std::string id = g_examIdStr.Get();
  const std::string examNum = std::to_string(g_examNum.load());
  const bool restoring = m_session.State() == ExamState::kStarted && m_restoreExamFlag;
  if (restoring) {
    LOG(INFO) << "异常恢复开始：(恢复学生列表：学生开始考试、完成考试、设置标志)";
    g_examMode = g_examRecord.Get().exam_type;
    g_examType = TrainingMode() ? 3 : 2;
  }
  // The page lists the students of the open session only: a login, an
  // import or this restore brings each one in. The roster of the exam stays
  // in the database; listing it here would make every absent student block
  // the end of the session and come back after an earlier session. Every
  // student logged in to the session when the console went down comes back,
  // so that his machine is taken back by its token; a row of the session at
  // progress 0 is a student who logged out, whose login has ended.
  if (restoring) {
    std::vector<int32_t> restored;
    for (StudentData s : CDatabase::GetInstance()->GetStudentRecords(id, false)) {
      s.connSt = 0;
      s.loginTime = 0;
      s.practiceNumSt = 0;
      if (s.examNumStr != examNum || s.stuSt == 0) continue;
      if (s.stuSt == 5) s.ansFileName = id + "_" + g_examNoStr.Get() + "_" + s.uidStr + ".zip";
      restored.push_back(StringToInt(s.uidStr));
      addStudent(s);
    }
    // A package the console was storing when it went down may be lost while
    // its student's client took it for stored: each student sends his
    // packages again; those the console has are not stored twice.
    classroom::TheReuploadAsks().Owe(restored);
    SetVisible(m_loginBtnHor, false);
    SetText(m_centerLabel, "已允许登录，正在等待考生登录");
    ShowRestoredClock();
    if (g_examType.load() == 3 && g_modeType.Get() != "41") CheckEvaluateProcess();
  }
}

// A student of the restored session was asked to send his packages again:
// until his machine says that it handed in once more, which it does after
// every package it sends again has arrived, the console does not know that
// it holds them all, so his hand-in is taken back until then.
void CListWnd::onAskedForPackages(int32_t uid) {
  if (TrainingMode()) return;
  const StudentData* known = KnownStudent(uid, "onAskedForPackages");
  if (!known || known->stuSt != 5) return;
  LOG(INFO) << "恢复的考试等待考生重新上传答案包后再次交卷, uid:" << uid;
  // A row never leaves the hand-in on a student's event; this is the room's
  // own decision, taken on the row it holds first.
  StudentData answering = *known;
  answering.stuSt = 4;
  m_session.Update(answering);
  onStuStatusChange(uid, 4);
}

// A restored training runs its clock from the start again; a restored exam
// shows its countdown.
void CListWnd::ShowRestoredClock() {
  if (!TrainingMode()) {
    SetVisible(m_examTime, true);
    SetVisible(m_practiceTime, false);
    return;
  }
  g_isGetErr = false;
  g_isStartErr = false;
  if (m_pracClockTime) {
    m_pracClockTime->SetText("0小时 0分钟 01秒");
    m_pracClockTime->SetTag(0);
  }
  SetVisible(m_examTime, false);
  SetVisible(m_practiceTime, true);
}

void CListWnd::gotoDetailListTab() {
  HideMask();
  LOG(INFO) << "gotoDetailListTab begin, type=" << g_examType.load();
  SetVisible(m_examList, false);
  FillDetailHeader();
  OpenExamRecord();
  m_session.Reopen(m_restoreExamFlag);
  if (m_pracClockTime) m_pracClockTime->SetTag(0);
  FillDetailRows();
  setExamStatus(m_session.State());
  CDatabase::GetInstance()->UpdateStudentConnStatus(g_examIdStr.Get());
  LOG(INFO) << "重置考试链接状态, type=" << g_examType.load();
  SetVisible(m_uploadBtn, true);
  SetVisible(m_networkWrap, true);
  if (m_tab) m_tab->SelectItem(1);
  showListPageMenus(1);
  // Measured once the page shows: the row's parts count only when shown.
  fitDetailHeader();
  updateStudentCount();
  // The status tells of the session shown: a restored one that runs, or
  // the next, whose packages begin with its logins.
  const ExamState state = m_session.State();
  m_uploads.CountSession(LoginsOpened(state) && !SessionOver(state) ? g_examNoStr.Get() : "");
  // The restored session's packages that were received and not uploaded
  // when the console went down go up now, counted like every other.
  if (m_restoreExamFlag && m_session.State() == ExamState::kStarted) {
    m_uploads.RetrySession(g_examNum.load(), m_session.OssFolder());
    // A training's too: the scoring process they went to went down with the
    // console (saveExamProgress counts them as not scored).
    m_uploads.QueueUnrecorded(m_session.OssFolder());
  }
  updateUploadStatus();
  if (!CDatabase::GetInstance()->GetUploadRecords(g_examIdStr.Get(), true).empty() && m_exportAnsTips &&
      !m_exportAnsTips->IsVisible()) {
    const RECT rc = m_exportAnsPacks ? m_exportAnsPacks->GetPos() : RECT{};
    m_exportAnsTips->SetFixedXY(rc.left == 0 && rc.top == 0 ? SIZE{249, 560} : SIZE{rc.left - 90, rc.top - 100});
    m_exportAnsTips->SetVisible(true);
  }
  LoadExamPackage();
  LOG(INFO) << "gotoDetailListTab end, type=" << g_examType.load();
  if (m_restoreExamFlag && m_session.State() == ExamState::kStarted) {
    // The restored session runs on without asking the web service again:
    // the students' clocks, the training clock and instant scoring.
    saveExamProgress(false);
  } else {
    SetVisible(m_examTime, true);
    SetVisible(m_practiceTime, false);
  }
  // Handlers that wait for the student list go on from here, restored or
  // not: only now, so that a package sent again by a student taken back
  // meets a restored training's scoring already settled.
  g_isStuListRestored = true;
  g_isRestorePending = false;
}

void CListWnd::gotoExamListTab() {
  m_clocks.Stop(ExamRoomClocks::Clock::kCountdown);
  m_clocks.Stop(ExamRoomClocks::Clock::kTraining);
  ClearStudents();
  // The next exam's warning mail counts only its own students.
  m_uploads.ForgetFailedStudents();
  if (m_detailList) m_detailList->RemoveAll();
  SetVisible(m_loginBtnHor, true);
  SetText(m_centerLabel, "没有数据可显示");
  setExamStatus(ExamState::kNone);
  m_exportFlags = 0;
  SetText(m_stuTotalLab, "");
  SetText(m_stuConnLab, "");
  SetVisible(m_uploadBtn, false);
  SetVisible(m_networkWrap, false);
  SetVisible(m_examList, true);
  if (m_tab) m_tab->SelectItem(0);
  showListPageMenus(0);
  const bool training = TrainingMode();
  if (m_examNormalBtn) m_examNormalBtn->Selected(!training, false);
  if (m_examPracticeBtn) m_examPracticeBtn->Selected(training, false);
  SetText(m_typeBtn, training ? "什么是训练模式？" : "什么是考试模式？");
  SetVisible(m_exportAnsTips, false);
  m_restoreExamFlag = false;
  classroom::TheReuploadAsks().Clear();
  requestExamList();
}

void CListWnd::setExamStatus(ExamState status) {
  m_session.Enter(status);
  LOG(INFO) << "setExamStatus->" << WireValue(status);
  // Every state change reaches the student machines here.
  SendExamInfo(m_session.Papers(), nullptr, false);
  ApplyExamCommands(status);
  m_session.Announced();
}

void CListWnd::ApplyExamCommands(ExamState status) {
  const ExamCommands c = ExamCommandsOf(WireValue(status), TrainingMode(), g_examNum.load(), g_modeType.Get() == "41");
  auto enable = [](CControlUI* b, Cmd cmd) {
    if (b && cmd != Cmd::kKeep) b->SetEnabled(cmd == Cmd::kOn);
  };
  auto show = [](CControlUI* b, Cmd cmd) {
    if (b && cmd != Cmd::kKeep) b->SetVisible(cmd == Cmd::kOn);
  };
  enable(m_setLoginBtn, c.login);
  enable(m_centerLoginBtn, c.login);
  enable(m_setStartBtn, c.start);
  enable(m_setPracticeBtn, c.practice);
  enable(m_setEndBtn, c.end);
  enable(m_setAllEndBtn, c.endAll);
  show(m_seatNoBtn, c.seatNo);
  show(m_runAllClientBtn, c.runAll);
  show(m_pwdSearchBtn, c.pwdSearch);
  show(m_importBtn, c.import);
  show(m_paperBtn, c.paper);
  show(m_outputBtn, c.output);
  show(m_exitAllClientBtn, c.exitAll);
  SetVisible(m_setStartBtn, !TrainingMode());
  SetVisible(m_setPracticeBtn, TrainingMode());
}

void CListWnd::SetMarkupText(CControlUI* control, const std::string& text) {
  if (!control) return;
  auto* label = static_cast<CLabelUI*>(control->GetInterface("Label"));
  if (label && !label->IsShowHtml()) label->SetShowHtml(true);
  control->SetText(text);
}

void CListWnd::updateStudentItem(StudentData record, bool sort) {
  const int64_t begin = CPing::GetTickCountMs();
  if (record.uidStr.empty()) {
    LOG(ERROR) << "uidStr is empty!";
    return;
  }
  LOG(INFO) << "update Student Ui->" << record.uidStr;
  const int32_t uid = StringToInt(record.uidStr);
  const StudentData* known = m_session.Find(uid);
  if (known && (known->stuSt == 5 || known->stuSt == 6)) record.stuSt = known->stuSt;
  // Answers the console is missing show whatever the last event said; a
  // restored row learns them from the record.
  record.tranSt = ShownTransferState(record.tranSt, classroom::TheMissingAnswers().Gaps(g_examNoStr.Get(), uid));
  CControlUI* row = RowNamed(m_detailList, record.uidStr);
  if (!row) {
    CDialogBuilder builder;
    row = builder.Create("list_exam_detail_item.xml", nullptr, nullptr, &m_pm);
    if (!row) {
      LOG(ERROR) << "list_exam_detail_item.xml: " << builder.GetLastError();
      return;
    }
    row->SetName(record.uidStr);
    m_detailList->Add(row);
    adjustHeaderPadding();
  }
  SetText(Sub(row, "std_num"), std::to_string(record.seatNo));
  SetText(Sub(row, "std_name"), record.realNameStr);
  std::string paper = record.paperStr;
  if (g_modeType.Get() == "41") {
    const int paperNo = CDatabase::GetInstance()->GetPaperNoBySeatNo(record.seatNo);
    std::string chosen = record.paperStr;
    paper = SeatPaperText(m_session.Papers(), paperNo, g_paperNameStr.Get(), &chosen);
    record.paperStr = chosen;
    LOG(INFO) << "seat number: " << record.seatNo << "->default paper: " << paper;
  }
  CDatabase::GetInstance()->UpdateStudentRecord(g_examIdStr.Get(), g_examNum.load(), record);
  m_session.Update(record);
  CExcpListWnd::ShowState(record);
  SIZE client = m_pm.GetClientSize();
  if (CControlUI* c = Sub(row, "std_paper")) {
    c->SetText(NeedsEllipsis(paper, client.cx) ? ellipsisText(paper) : paper);
    c->SetToolTip(record.realNameStr + " - " + paper);
  }
  SetText(Sub(row, "std_ip"), record.ipStr);
  auto word = [row](const char* name, const StatusWordMap& table, int key, bool alert) {
    if (CControlUI* c = Sub(row, name)) {
      c->SetText(StatusWord(table, key));
      c->SetAttribute("textcolor", alert ? "#FF4D4D" : "#666666");
    }
  };
  word("std_connect_status", ConnStatusMap, record.connSt, record.connSt == 0);
  word("std_account_status", TestProcMap, record.stuSt, record.stuSt == 0);
  word("std_flag", StuFlagMap, record.flagSt, record.flagSt != 0);
  word("std_result", HandleStatusMap, record.handleSt, record.handleSt != 0);
  SetText(Sub(row, "std_progress"), record.progressStr);
  word("std_transmission_status", TransStatusMap, record.tranSt, record.tranSt == 3);
  if (TrainingMode()) {
    if (CControlUI* c = Sub(row, "std_practiceNums")) {
      c->SetVisible(true);
      c->SetText(std::to_string(record.practiceNumSt));
    }
  }
  updateStudentCount();
  if (sort) {
    LOG(INFO) << "Add a student and sort...";
    SortDetailRows();
    LOG(INFO) << "sort finish.";
  }
  // The token stays out of the log.
  LOG(INFO) << "student uid:" << record.uidStr << " paperName:" << paper
            << " connSt:" << StatusWord(ConnStatusMap, record.connSt)
            << " stuSt:" << StatusWord(TestProcMap, record.stuSt) << " progressStr:" << record.progressStr;
  LOG(INFO) << "Update Student Ui Success";
  LOG(INFO) << "花费时间：" << (CPing::GetTickCountMs() - begin);
}

// Every login sorts the rows again. Moving a row renumbers the whole list,
// so only the rows out of place move: after a login, the new student's row.
// Each row's seat is read once, not at every comparison.
void CListWnd::SortDetailRows() {
  if (!m_detailList) return;
  std::vector<std::pair<int, CControlUI*>> rows;
  for (int i = 0; i < m_detailList->GetCount(); ++i) {
    CControlUI* row = m_detailList->GetItemAt(i);
    CControlUI* seat = Sub(row, "std_num");
    rows.emplace_back(StringToInt(seat ? seat->GetText() : ""), row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    CControlUI* row = rows[static_cast<size_t>(i)].second;
    if (m_detailList->GetItemAt(i) != row) m_detailList->SetItemIndex(row, i);
  }
}

void CListWnd::updateStudentCount() {
  const SessionCounts c = m_session.Counts();
  SetMarkupText(m_stuTotalLab, StudentTotalText(c.total));
  SetMarkupText(m_stuConnLab, StudentConnectedText(c.connected));
  SetVisible(m_detailEmptyVtr, c.total == 0);
  SetVisible(m_detailVLayout, c.total > 0);
}

void CListWnd::showNetworkQuality(int rttMs) {
  SetVisible(m_networkWrap, m_tab && m_tab->GetCurSel() == 1);
  const NetworkQuality q = NetworkQualityOf(rttMs);
  SetMarkupText(m_networkLab, q.text);
  // The ping's report every five seconds mostly brings the same quality.
  if (m_networkLy && m_networkLy->GetBkImage() != q.image) m_networkLy->SetBkImage(q.image);
}

namespace {
constexpr int kUploadStatusFont = 14;  // uploadBtn's font in the skin
constexpr int kUploadStatusMargin = 4;  // rounding of the drawn glyphs
}  // namespace

void CListWnd::updateUploadStatus() {
  if (!m_uploadBtn) return;
  const AnswerUploader::Counts c = m_uploads.UploadCounts();
  const int s = c.success, t = c.total, f = c.failed;
  // Packages that never reached the console are in no upload count: the
  // status names them, so that what it has is not taken for all.
  const std::string& examNo = m_uploads.CountedExamNo();
  const int m = examNo.empty() ? 0 : classroom::TheMissingAnswers().MissingPackages(examNo);
  // Measured as drawn, bold figures included: a label narrower than its
  // text loses the text's end (the "%").
  m_uploadBtn->SetFixedWidth(m_pm.GetTextSize(UploadStatusModel(s, t, f, m), kUploadStatusFont, true).cx +
                             kUploadStatusMargin);
  SetMarkupText(m_uploadBtn, UploadStatusText(s, t, f, m));
}

// ---- clocks and liveness ------------------------------------------------------------

// Records that could not be written (a full disk, a held file) are written
// once the file takes them.
void CListWnd::writeOwedRecords() {
  CDatabase* db = CDatabase::GetInstance();
  if (db->OwedCount() > 0 && db->WriteOwed()) LOG(INFO) << "owed records written";
}

void CListWnd::checkStuPing() {
  const ExamState status = m_session.State();
  if (!g_hListWnd.load() || (status != ExamState::kLoginAllowed && status != ExamState::kStarted) ||
      !m_session.HasStudents()) {
    return;
  }
  const int64_t now = Now();
  std::vector<std::string> lost;
  for (const auto& [uid, s] : m_session.Students()) {
    if (SilentTooLong(s, now)) lost.push_back(s.uidStr);
  }
  if (lost.empty()) return;
  const std::string list = JoinStrings(",", lost);
  LOG(INFO) << "checkStuPing 检测到连接断开 uid->" << list;
  PostPayload(m_hWnd, WM_LISTWND_CB, CheckStuPingCb, std::make_unique<std::string>(list));
}

void CListWnd::onCheckStuPing(LPARAM lParam) {
  std::unique_ptr<std::string> list = TakePayload<std::string>(lParam);
  if (!list || list->empty()) return;
  const int64_t now = Now();
  std::vector<int32_t> lost;
  for (const std::string& text : SplitString(*list, ",")) {
    const int32_t uid = StringToInt(text);
    if (uid == 0) break;
    const StudentData* known = KnownStudent(uid, "onCheckStuPing");
    if (!known) continue;
    // The report was made at the tick: a student heard from since, or
    // reported meanwhile, is not lost now.
    if (!SilentTooLong(*known, now)) {
      LOG(INFO) << "onCheckStuPing student uid:" << uid << " is not silent any more";
      continue;
    }
    StudentData s = *known;
    s.connSt = 0;
    LOG(INFO) << "onCheckStuPing student uid:" << uid;
    updateStudentItem(s, false);
    lost.push_back(uid);
  }
  if (!lost.empty()) TellLost(lost);
}

void CListWnd::clockTick() {
  const int64_t now = Now();
  for (const auto& [row, start] : m_examClockMap) {
    const int64_t left = start - now;
    CControlUI* clock = Sub(row, "timeClock");
    SetVisible(Sub(row, "timeOut"), left <= 0);
    SetVisible(clock, left > 0);
    if (left <= 0) continue;
    const ClockFace face = ClockFaceOf(left);
    SetText(Sub(clock, "clockHour"), face.hour);
    SetText(Sub(clock, "clockMinute"), face.minute);
    SetText(Sub(clock, "clockSecond"), face.second);
    for (const char* name : {"clockMinute", "clockSecond"}) SetClockColor(Sub(clock, name), face.color);
    SetFixedWidth(Sub(clock, "clockHour"), face.hourWidth);
  }
}

void CListWnd::countdownTick() {
  const Countdown c = CountdownAt(m_examStartTime, m_examEndTime, Now());
  const Countdown last = m_lastCountdown;
  m_lastCountdown = c;
  SetText(m_clockName, c.name);
  SetVisible(m_examFinish, c.finished);
  SetVisible(m_timeClock, !c.finished);
  if (c.finished) return;
  const int tip = c.tipKind != 0 ? c.tipKind : PassedTip(last, c);
  if (tip != 0) showClockTip(tip, true);
  const ClockFace face = ClockFaceOf(c.value);
  SetText(m_clockHour, face.hour);
  SetText(m_clockMinute, face.minute);
  SetText(m_clockSecond, face.second);
  for (CControlUI* part : {m_clockMinute, m_clockSecond}) SetClockColor(part, face.color);
  SetFixedWidth(m_networkWrap, face.wrapWidth);
  SetFixedWidth(m_timeClock, face.clockWidth);
  SetFixedWidth(m_clockHour, face.hourWidth);
}

void CListWnd::trainingClockTick() {
  if (!(TrainingMode() || m_session.Requested() < ExamState::kLoginAllowed)) return;
  if (m_practiceTime && !m_practiceTime->IsVisible()) return;
  if (!m_pracClockTime) return;
  const UINT_PTR n = m_pracClockTime->GetTag() + 1;
  m_pracClockTime->SetTag(n);
  m_pracClockTime->SetText(TrainingClockText(static_cast<int64_t>(n)));
}

void CListWnd::showClockTip(int kind, bool show) {
  if (!m_clockWnd) return;
  if (!show) {
    m_clockWnd->SetVisible(false);
    return;
  }
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  m_clockWnd->SetVisible(true);
  if (m_clockTab) m_clockTab->SelectItem(kind == 1 ? 0 : 1);
  m_clockWnd->SetFixedXY({rc.right - 490, rc.bottom - 138});
}

// ---- entry -------------------------------------------------------------------------------

UINT RunListWnd(HWND loginWnd) {
  (void)loginWnd;
  g_examMode = 0;
  g_practiceMode = 0;
  g_examType = 2;
  auto window = std::make_unique<CListWnd>();
  if (!window->CreateWnd(0)) {
    LOG(ERROR) << "the exam-room window could not be made";
    return 2;
  }
  window->CenterWindow();
  return window->ShowModal();
}
