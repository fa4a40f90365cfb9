#include "teacher/uploadwnds/exportpackstipswnd.h"

#include <glog/logging.h>

#include <algorithm>
#include <cassert>

#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

namespace {

constexpr UINT kCountdownTimer = 1000;
constexpr int kCountdownSeconds = 5;
constexpr int kWrapWidth = 320;  // a line wider than this takes two

std::string Printf(const char* fmt, const std::string& a, int n) { return CDuiString::Format(fmt, a.c_str(), n); }

// The text without the toolkit's inline markup, for measuring.
std::string PlainText(const std::string& text) {
  std::string out;
  bool inTag = false;
  for (char c : text) {
    if (c == '<')
      inTag = true;
    else if (c == '>')
      inTag = false;
    else if (!inTag)
      out += c;
  }
  return out;
}

// "第1场、第3场", or "无" for none.
std::string SessionList(const std::vector<int32_t>& sessions) {
  if (sessions.empty()) return "无";
  std::string text;
  for (int32_t session : sessions) text += (text.empty() ? "第" : "、第") + std::to_string(session) + "场";
  return text;
}

}  // namespace

CExportPacksTipsWnd::CExportPacksTipsWnd(int kind) : m_kind(kind) {}

CExportPacksTipsWnd::~CExportPacksTipsWnd() = default;

void CExportPacksTipsWnd::SetParams(HWND ownerWnd, int sessionNo, std::string examName, std::string savePath) {
  m_ownerWnd = ownerWnd;
  m_sessionNo = sessionNo;
  m_examName = std::move(examName);
  m_savePath = std::move(savePath);
}

void CExportPacksTipsWnd::SetSessions(std::vector<int32_t> sessions, std::vector<int32_t> exported) {
  m_sessions = std::move(sessions);
  m_exported = std::move(exported);
}

std::string CExportPacksTipsWnd::UploaderPath(const std::string& kitFolder) { return kitFolder + "/data/Upload"; }

void CExportPacksTipsWnd::InitWindow() {
  content0 = static_cast<CLabelUI*>(m_pm.FindControl("content0"));
  upload = static_cast<CButtonUI*>(m_pm.FindControl("upload"));
  CControlUI* tips = m_pm.FindControl("tips");
  assert(content0 && upload && tips);
  if (!content0 || !upload || !tips) {
    LOG(ERROR) << "msg_tips_wnd.xml lacks content0, upload or tips";
    return;
  }
  SetupByKind();
  SetMessage();
}

void CExportPacksTipsWnd::SetupByKind() {
  CControlUI* tips = m_pm.FindControl("tips");
  CControlUI* cancel = m_pm.FindControl("cancel");
  switch (m_kind) {
    case 0:
      tips->SetText("单场考试包导出提示");
      upload->SetVisible(true);
      upload->SetEnabled(false);
      upload->SetTag(kCountdownSeconds);
      upload->SetText(CDuiString::Format("立即上传( %d )", kCountdownSeconds));
      m_pm.SetTimer(upload, kCountdownTimer, 1000);
      break;
    case 1:
      tips->SetText("全部考试包导出提示");
      if (cancel) cancel->SetText("确定");
      upload->SetVisible(false);
      break;
    default:
      tips->SetText("提示");
      upload->SetVisible(false);
      break;
  }
  if (!upload->IsVisible()) {
    if (auto* parent = dynamic_cast<CContainerUI*>(upload->GetParent())) {
      RECT inset = parent->GetInset();
      inset.left = 70;
      parent->SetInset(inset);
    }
  }
}

std::string CExportPacksTipsWnd::MessageText() const {
  if (m_savePath.empty()) {
    if (m_kind == 3) return " <f 2>没有需上传的答案包！</f>";
    if (m_kind == 4) return " <f 2>没有需导出的答案包！</f>";
    return Printf(" <f 2>%s/第%d场 <n>正在上传，请稍后...（若重新上传后出现无法关闭，请在5分钟后再重试）</f>",
                  m_examName, m_sessionNo);
  }
  if (m_kind == 1) return AllSessionsText();
  const std::string line1 = Printf("%s/第%d场", m_examName, m_sessionNo);
  const std::string line2 = "保存路径：" + m_savePath;
  return CDuiString::Format("<f 2>%s <n>%s</f>", line1.c_str(), line2.c_str());
}

// Every session exported, or which were and which were not.
std::string CExportPacksTipsWnd::AllSessionsText() const {
  std::vector<int32_t> failed;
  for (int32_t session : m_sessions)
    if (std::find(m_exported.begin(), m_exported.end(), session) == m_exported.end()) failed.push_back(session);
  if (failed.empty()) return CDuiString::Format("<f 2>%s <n>所有场次考试包已导出！</f>", m_examName.c_str());
  return "<f 2>" + m_examName + " <n>已导出：" + SessionList(m_exported) + " <n>导出失败：" + SessionList(failed) +
         "</f>";
}

void CExportPacksTipsWnd::SetMessage() {
  const std::string text = MessageText();
  content0->SetText(text);
  content0->SetToolTip(PlainText(text));
  auto wide = [this](const std::string& s) { return m_pm.GetTextSize(s, 1).cx > kWrapWidth; };
  int lines = 2;
  if (m_savePath.empty()) {
    if (m_kind != 3 && m_kind != 4) {
      if (wide(PlainText(text))) ++lines;
      content0->SetFixedHeight(100 + (lines - 2) * 20);
    }
    content0->SetTextPadding(RECT{3, 20, 3, 0});
    if (CControlUI* cancel = m_pm.FindControl("cancel")) cancel->SetText("确定");
    return;
  }
  if (m_kind == 1) {
    if (m_exported.size() != m_sessions.size()) content0->SetFixedHeight(120);
    return;
  }
  if (wide(Printf("%s/第%d场", m_examName, m_sessionNo))) ++lines;
  if (wide("保存路径：" + m_savePath)) ++lines;
  content0->SetFixedHeight(100 + (lines - 2) * 20);
}

void CExportPacksTipsWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    if (msg.pSender->GetName() == "upload") {
      StartUploader();
    } else {
      Close(2);
    }
  } else if (msg.sType == DUI_MSGTYPE_TIMER && msg.pSender == upload && msg.wParam == kCountdownTimer) {
    CountDown();
  }
  WindowImplBase::Notify(msg);
}

void CExportPacksTipsWnd::CountDown() {
  const int left = static_cast<int>(upload->GetTag());
  if (left > 1) {
    upload->SetTag(static_cast<UINT_PTR>(left - 1));
    upload->SetText(CDuiString::Format("立即上传( %d )", left - 1));
    return;
  }
  m_pm.KillTimer(upload, kCountdownTimer);
  upload->SetText("立即上传");
  upload->SetEnabled(true);
}

void CExportPacksTipsWnd::StartUploader() {
  const std::string path = UploaderPath(m_savePath);
  if (!FileExists(path)) {
    LOG(INFO) << "自动上传EXE不存在，path=" << path;
    return;
  }
  const std::string handle = std::to_string(m_hWnd);
  LOG(INFO) << "自动上传EXE，hWnd=" << handle;
  const ProcessId pid = SpawnProcess(path, {handle});
  if (pid == 0) {
    LOG(ERROR) << "自动上传EXE启动失败，path=" << path;
    return;
  }
  m_uploaders.push_back(pid);
}

// A report counts only when it was posted by an uploader this window started.
bool CExportPacksTipsWnd::FromOurUploader() const {
  const DWORD sender = GetMessageSenderProcessId();
  return sender != 0 && std::find(m_uploaders.begin(), m_uploaders.end(), sender) != m_uploaders.end();
}

LRESULT CExportPacksTipsWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_UPLOADER_DONE) {
    if (!FromOurUploader()) {
      LOG(ERROR) << "上传结果消息被忽略：本窗口未启动上传程序，wParam=" << wParam;
      return 0;
    }
    Close(wParam == 1 ? 1 : 2);
    return 0;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CExportPacksTipsWnd::OnFinalMessage(HWND hWnd) {
  if (upload) m_pm.KillTimer(upload, kCountdownTimer);
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
