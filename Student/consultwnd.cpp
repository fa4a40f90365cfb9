#include "Student/consultwnd.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>

#include "Student/audiomanager.h"
#include "Student/cefbrowsereventhandler.h"
#include "Student/clientmsg.h"
#include "Student/daylog.h"
#include "Student/examwnd.h"
#include "Student/fileutil.h"
#include "Student/frontplacement.h"
#include "Student/httpdownload.h"
#include "Student/popwnd1.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "platform/win/codepage.h"
#include "platform/win/payload.h"
#include "platform/win/site.h"

namespace {

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

// Width of a header label: half its GBK bytes plus one, 14 pixels each, and
// 7 more; at most 259.
int HeaderLabelWidth(const std::string& text) {
  const int width = (static_cast<int>(GbkByteLength(text)) / 2 + 1) * 14 + 7;
  return width > 259 ? 259 : width;
}

}  // namespace

std::string ScoreDetailUrl(const std::string& base, const std::string& examId, const std::string& uid,
                           const std::string& token) {
  return base + "/exam/student/scoredetail?id=" + examId + "&uid=" + uid + "&client_type=1&from_type=1&token=" + token;
}

std::string UrlForLog(const std::string& url) {
  const size_t at = url.find("token=");
  if (at == std::string::npos) return url;
  const size_t end = url.find('&', at);
  return url.substr(0, at + 6) + "***" + (end == std::string::npos ? "" : url.substr(end));
}

std::string AudioCacheName(const std::string& uid, const std::string& url) {
  const std::string last = LocalAudioName("", url).substr(1);
  const std::string noQuery = last.substr(0, last.find_first_of("?#"));
  const size_t dot = noQuery.rfind('.');
  std::string extension = dot == std::string::npos ? "" : noQuery.substr(dot);
  for (char c : extension) {
    // Only a plain extension is kept in a file name.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') {
      extension.clear();
      break;
    }
  }
  return uid + "_" + Sha256Hex(url).substr(0, 32) + extension;
}

std::string CConsultWnd::CacheDir() { return SessionFolder() + "/AudioDownload"; }

UINT CConsultWnd::Run(CPaintManagerUI& owner, const StudentSession& session) {
  auto* wnd = new CConsultWnd(session);
  if (!wnd->Create(OwnerWindowOf(owner.GetRoot()), "考试机", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                   0)) {
    delete wnd;
    return 1;
  }
  PlaceInFront(*wnd);
  return wnd->ShowModal();
}

void CConsultWnd::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}

void CConsultWnd::OnWindowInit() {
  g_hConsultWnd = m_hWnd;
  if (CControlUI* logo = m_pm.FindControl("logoHl")) logo->SetVisible(true);
  const int placeWidth = 12 * static_cast<int>(Utf8ToUtf16(session_.placeName).size());
  if (CControlUI* place = m_pm.FindControl("placeLab")) {
    place->SetMinWidth(placeWidth);
    place->SetMaxWidth(placeWidth);
    place->SetText(session_.placeName);
  }
  if (CControlUI* lab = m_pm.FindControl("lab")) {
    const int width = 165 + (placeWidth > 210 ? placeWidth : 210);
    lab->SetMinWidth(width);
    lab->SetMaxWidth(width);
  }
  for (auto [name, value] : {std::pair<const char*, const std::string*>{"exam_name", &session_.examTitle},
                             std::pair<const char*, const std::string*>{"paper_name", &session_.paperName}}) {
    if (CControlUI* label = m_pm.FindControl(name)) {
      const std::string text = label->GetText() + *value;
      label->SetText(text);
      label->SetToolTip(text);
      label->SetMinWidth(HeaderLabelWidth(text));
      label->SetMaxWidth(HeaderLabelWidth(text));
    }
  }
  if (auto* tab = static_cast<CTabLayoutUI*>(m_pm.FindControl("tab"))) tab->SelectItem(0);
  PumpUntilPaint(m_hWnd);
  if (!::IsWindow(m_hWnd)) return;
  CControlUI* cef = m_pm.FindControl("cefLy");
  const RECT at = cef != nullptr ? cef->GetPos() : RECT{0, 0, 0, 0};
  LogInfo("left:" + std::to_string(at.left) + " top:" + std::to_string(at.top) + " right:" + std::to_string(at.right) +
          " bottom:" + std::to_string(at.bottom));
  handler_ = CCefBrowserEventHandler::Shared();
  const std::string base = SiteSetting("page_site", "http://" + SiteSetting("web_host", "api.vudaze.example"));
  const std::string url = ScoreDetailUrl(base, session_.examIdText, session_.uidText, session_.token);
  // The token is a credential: the log keeps the address without it.
  LogInfo("学生查阅url=" + UrlForLog(url));
  if (handler_ == nullptr) {
    ShowFailurePage();
    return;
  }
  CAudioManager::SetReviewWindow(m_hWnd);
  handler_->SetLoadErrorNotice(m_hWnd, kWmConsultLoadError, 0, 0);
  handler_->CreateBrowser(m_hWnd, at, url);
}

void CConsultWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_WINDOWINIT) {
    OnWindowInit();
  } else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
    const std::string name = msg.pSender->GetName();
    if (name == "refreshBtn" || name == "headRefreshBtn") {
      CAudioManager::EndPlay();
      ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_ConsultRefresh, 0);
    }
  }
  WindowImplBase::Notify(msg);
}

LRESULT CConsultWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case kWmStartPlay:
      OnStartPlay(TakePayload<JsPlayRequest>(lParam));
      return 0;
    case kWmConsultLoadError:
      ShowFailurePage();
      return 0;
    case kWmConsultPlayEnd:
      OnPlayEnd();
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) return 0;
      break;
    default:
      break;
  }
  const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
  if (uMsg == WM_SIZE && wParam != SIZE_MINIMIZED) FitPageToPlace();
  return result;
}

// The page is made at its place at the window's first paint; a window placed
// or resized again later takes its page along to the new place.
void CConsultWnd::FitPageToPlace() {
  CControlUI* place = m_pm.FindControl("cefLy");
  if (handler_ == nullptr || place == nullptr || !::IsWindow(m_hWnd)) return;
  m_pm.UpdateLayout();
  handler_->MoveBrowsersOf(m_hWnd, place->GetPos());
}

LRESULT CConsultWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (g_hConsultWnd.load() == m_hWnd) {
    g_hConsultWnd = 0;
    CAudioManager::SetReviewWindow(0);
  }
  if (handler_ != nullptr) {
    // The window that replaced this one keeps its notice and its browser.
    handler_->ForgetLoadErrorNotice(m_hWnd);
    handler_->CloseBrowsersOf(m_hWnd);
  }
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CConsultWnd::ShowFailurePage() {
  if (auto* tab = static_cast<CTabLayoutUI*>(m_pm.FindControl("tab"))) tab->SelectItem(1);
  if (handler_ != nullptr) handler_->CloseBrowsersOf(m_hWnd);
}

void CConsultWnd::OnStartPlay(std::unique_ptr<JsPlayRequest> request) {
  if (!request) return;
  const std::string dir = CacheDir();
  if (!CreateDirPath(dir)) {
    LogError("创建文件失败" + UrlForLog(request->url));
    return;
  }
  const std::string path = dir + "/" + AudioCacheName(session_.uidText, request->url);
  if (!FileExists(path)) DownloadAudio(request->url, path);
  PlayReviewAudio(path);
}

bool CConsultWnd::DownloadAudio(const std::string& url, const std::string& path) {
  // Only web addresses: a page must not make the client copy local files.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    LogError("下载失败，url=" + UrlForLog(url));
    return false;
  }
  // Downloaded beside its name first, so that a broken download never
  // passes for the cached file.
  const std::string part = path + ".part";
  if (HttpDownloadFile(url, part) != 0 || std::rename(part.c_str(), path.c_str()) != 0) {
    LogError("下载失败，url=" + UrlForLog(url));
    std::remove(part.c_str());
    return false;
  }
  return true;
}

void CConsultWnd::OnPlayEnd() {
  if (handler_ == nullptr) return;
  handler_->ExecuteJavaScript("playEnd();");
  LogInfo("ExecuteJavaScript: playEnd");
}

void CConsultWnd::PlayReviewAudio(const std::string& path) {
  // Also when the download failed: the file then counts as its default
  // length, and the page still gets its playEnd.
  AudioTask task;
  task.filePath = path;
  CAudioManager::RunTask(task);
}
