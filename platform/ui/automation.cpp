#include "platform/ui/automation.h"

#include <cJSON.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ui/edit.h"
#include "platform/ui/label.h"
#include "platform/ui/list.h"
#include "platform/ui/nativewindow.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"
#include "platform/win/payload.h"

namespace ui {

// ---- Answers that wait for a window's thread ---------------------------------------------

namespace {

constexpr auto kJobTimeout = std::chrono::seconds(30);

// One answer, given once: when the job is done or when it opened a modal
// loop (the click's notification is dispatched then, the loop goes on).
struct Answer {
  std::promise<std::string> promise;
  std::once_flag once;
  void Give(const std::string& text) {
    std::call_once(once, [&] { promise.set_value(text); });
  }
};

thread_local std::vector<std::shared_ptr<Answer>> t_running;
// Set while the program ends: waits for windows give up.
std::atomic<bool> g_ending{false};

std::string Ok() { return "{\"ok\":true}"; }

std::string Error(const std::string& why) {
  cJSON* o = cJSON_CreateObject();
  cJSON_AddFalseToObject(o, "ok");
  cJSON_AddStringToObject(o, "error", why.c_str());
  char* s = cJSON_PrintUnformatted(o);
  std::string out = s;
  free(s);
  cJSON_Delete(o);
  return out;
}

std::string Print(cJSON* o) {
  char* s = cJSON_PrintUnformatted(o);
  std::string out = s ? s : Error("cannot write the answer");
  free(s);
  cJSON_Delete(o);
  return out;
}

// Held by a job until it is freed: a job freed without having run (its
// window was destroyed or its thread ended with the job still queued) is
// answered then, so that its request does not wait for ever.
class AnswerIfDropped {
 public:
  explicit AnswerIfDropped(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  AnswerIfDropped(const AnswerIfDropped&) = delete;
  AnswerIfDropped& operator=(const AnswerIfDropped&) = delete;
  ~AnswerIfDropped() { answer_->Give(Error("window is gone")); }

 private:
  std::shared_ptr<Answer> answer_;
};

// Runs job on the thread of hwnd and waits for its answer.
std::string OnWindowThread(HWND hwnd, std::function<std::string()> job) {
  auto answer = std::make_shared<Answer>();
  std::future<std::string> result = answer->promise.get_future();
  auto record = std::make_unique<AutomationJob>();
  record->run = [answer, dropped = std::make_shared<AnswerIfDropped>(answer), job = std::move(job)] {
    t_running.push_back(answer);
    std::string text = job();
    t_running.erase(std::find(t_running.begin(), t_running.end(), answer));
    answer->Give(text);
  };
  if (!PostPayload(hwnd, WM_UI_AUTOJOB, 0, std::move(record))) return Error("window is gone");
  auto until = std::chrono::steady_clock::now() + kJobTimeout;
  while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // A job that ends the program (a click on a close button) answers
    // before the program ends; that answer still goes out.
    if (g_ending) {
      if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
      return Error("program is ending");
    }
    if (std::chrono::steady_clock::now() > until) return Error("window did not answer in time");
  }
  return result.get();
}

// ---- Looking windows and controls up --------------------------------------------------------

HWND ResolveWindow(const cJSON* w) {
  RegistryLock registry;
  if (cJSON_IsNumber(w)) {
    HWND h = static_cast<HWND>(w->valuedouble);
    return registry.Find(h) ? h : 0;
  }
  if (cJSON_IsString(w)) {
    for (HWND h : registry.Handles()) {
      NativeWindow* nw = registry.Find(h);
      if (nw && nw->className == w->valuestring) return h;
    }
  }
  return 0;
}

CControlUI* ControlOf(HWND h, const std::string& name) {
  NativeWindow* nw = FindNative(h);
  if (!nw || !nw->pm) return nullptr;
  return nw->pm->FindControl(name);
}

struct TextSearch {
  CControlUI* self;
  std::vector<std::string> texts;
};

CControlUI* CollectTexts(CControlUI* c, void* data) {
  auto* s = static_cast<TextSearch*>(data);
  if (c != s->self && !c->GetInterface("Container") && !c->GetText().empty()) s->texts.push_back(c->GetText());
  return nullptr;
}

cJSON* RowCells(CControlUI* row) {
  cJSON* cells = cJSON_CreateArray();
  if (auto* text = static_cast<CListTextElementUI*>(row->GetInterface("ListTextElement"))) {
    for (int i = 0; i < text->GetColumnCount(); ++i)
      cJSON_AddItemToArray(cells, cJSON_CreateString(text->GetText(i).c_str()));
  } else if (row->GetInterface("Container")) {
    TextSearch s{row, {}};
    row->FindControl(CollectTexts, &s, UIFIND_ME_FIRST);
    for (const auto& t : s.texts) cJSON_AddItemToArray(cells, cJSON_CreateString(t.c_str()));
  } else {
    cJSON_AddItemToArray(cells, cJSON_CreateString(row->GetText().c_str()));
  }
  return cells;
}

// [x, y, width, height]
cJSON* RectArray(const RECT& rc) {
  const double v[4] = {static_cast<double>(rc.left), static_cast<double>(rc.top),
                       static_cast<double>(rc.right - rc.left), static_cast<double>(rc.bottom - rc.top)};
  return cJSON_CreateDoubleArray(v, 4);
}

// ---- The requests --------------------------------------------------------------------------

std::string ListWindows() {
  cJSON* o = cJSON_CreateObject();
  cJSON_AddTrueToObject(o, "ok");
  cJSON* list = cJSON_AddArrayToObject(o, "windows");
  for (HWND h : AllNativeHandles()) {
    std::string cls, skin;
    bool visible = false, modal = false, iconic = false;
    RECT rc{};
    unsigned long xid = 0;
    {
      RegistryLock registry;
      NativeWindow* nw = registry.Find(h);
      if (!nw) continue;
      cls = nw->className;
      visible = nw->visible;
      modal = nw->modal;
      iconic = nw->iconic;
      rc = nw->rect;
      xid = nw->nativeId;
      skin = nw->pm ? std::string(nw->pm->GetSkinFile()) : std::string();
    }
    cJSON* w = cJSON_CreateObject();
    cJSON_AddNumberToObject(w, "hwnd", static_cast<double>(h));
    cJSON_AddStringToObject(w, "class", cls.c_str());
    cJSON_AddStringToObject(w, "skin", skin.c_str());
    cJSON_AddBoolToObject(w, "visible", visible);
    cJSON_AddBoolToObject(w, "modal", modal);
    cJSON_AddBoolToObject(w, "iconic", iconic);
    cJSON_AddItemToObject(w, "rect", RectArray(rc));
    if (xid != 0) cJSON_AddNumberToObject(w, "xid", static_cast<double>(xid));
    cJSON_AddItemToArray(list, w);
  }
  return Print(o);
}

std::string GetControl(HWND h, const std::string& name) {
  return OnWindowThread(h, [h, name]() -> std::string {
    CControlUI* c = ControlOf(h, name);
    if (!c) return Error("unknown control \"" + name + "\"");
    cJSON* o = cJSON_CreateObject();
    cJSON_AddTrueToObject(o, "ok");
    cJSON_AddStringToObject(o, "text", c->GetText().c_str());
    cJSON_AddStringToObject(o, "tooltip", c->GetToolTip().c_str());
    cJSON_AddBoolToObject(o, "visible", c->IsVisible());
    cJSON_AddBoolToObject(o, "enabled", c->IsEnabled());
    cJSON_AddStringToObject(o, "class", c->GetClass());
    cJSON_AddItemToObject(o, "rect", RectArray(c->GetPos()));
    if (CPaintManagerUI* pm = c->GetManager()) {
      // The width the text takes on one line in the control's font.
      auto* label = static_cast<CLabelUI*>(c->GetInterface("Label"));
      const bool html = label != nullptr && label->IsShowHtml();
      cJSON_AddNumberToObject(o, "textWidth",
                              static_cast<double>(pm->GetTextSize(c->GetText(), c->GetFont(), html).cx));
    }
    cJSON_AddBoolToObject(o, "focused", c->IsFocused());
    if (auto* list = static_cast<CListUI*>(c->GetInterface("List"))) {
      cJSON* rows = cJSON_AddArrayToObject(o, "rows");
      for (int i = 0; i < list->GetCount(); ++i) cJSON_AddItemToArray(rows, RowCells(list->GetItemAt(i)));
    }
    return Print(o);
  });
}

std::string ClickControl(HWND h, const std::string& name) {
  return OnWindowThread(h, [h, name]() -> std::string {
    CControlUI* c = ControlOf(h, name);
    if (!c) return Error("unknown control \"" + name + "\"");
    if (!c->IsVisible() || !c->IsEnabled()) return Error("control \"" + name + "\" is hidden or disabled");
    if (CPaintManagerUI* pm = c->GetManager()) pm->SetFocus(c);
    // The focus change may have removed it.
    c = ControlOf(h, name);
    if (!c || !c->Activate()) return Error("control \"" + name + "\" cannot be clicked");
    return Ok();
  });
}

// A right click at the middle of the control: the button goes down on it,
// then the context menu is asked of it, as the mouse would.
std::string RightClickControl(HWND h, const std::string& name) {
  return OnWindowThread(h, [h, name]() -> std::string {
    CControlUI* c = ControlOf(h, name);
    if (!c) return Error("unknown control \"" + name + "\"");
    if (!c->IsVisible() || !c->IsEnabled()) return Error("control \"" + name + "\" is hidden or disabled");
    const RECT rc = c->GetPos();
    const POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    for (int type : {UIEVENT_RBUTTONDOWN, UIEVENT_CONTEXTMENU}) {
      c = ControlOf(h, name);
      if (!c) return Error("control \"" + name + "\" went away");
      TEventUI e{};
      e.Type = type;
      e.pSender = c;
      e.ptMouse = pt;
      e.lParam = MAKELPARAM(pt.x, pt.y);
      c->DoEvent(e);
    }
    return Ok();
  });
}

std::string SetEditText(HWND h, const std::string& name, const std::string& text) {
  return OnWindowThread(h, [h, name, text]() -> std::string {
    CControlUI* c = ControlOf(h, name);
    if (!c) return Error("unknown control \"" + name + "\"");
    auto* edit = static_cast<CEditUI*>(c->GetInterface("Edit"));
    if (!edit) return Error("control \"" + name + "\" is not an edit");
    if (!edit->IsVisible() || !edit->IsEnabled() || edit->IsReadOnly())
      return Error("edit \"" + name + "\" takes no typing");
    if (CPaintManagerUI* pm = edit->GetManager()) pm->SetFocus(edit);
    edit = static_cast<CEditUI*>(ControlOf(h, name) ? ControlOf(h, name)->GetInterface("Edit") : nullptr);
    if (!edit) return Error("edit \"" + name + "\" went away");
    edit->SetSelAll();
    edit->TypeText(text);
    return Ok();
  });
}

std::string PressKey(HWND h, unsigned key) {
  return OnWindowThread(h, [h, key]() -> std::string {
    auto deliver = [h](UINT m, WPARAM w) {
      MSG msg;
      msg.hwnd = h;
      msg.message = m;
      msg.wParam = w;
      if (!CPaintManagerUI::TranslateMessage(&msg)) ::DispatchMessage(&msg);
    };
    deliver(WM_KEYDOWN, key);
    if (key >= 0x20 && key < 0x7F && FindNative(h)) {
      unsigned ch = (key >= 'A' && key <= 'Z') ? key + ('a' - 'A') : key;
      deliver(WM_CHAR, ch);
    }
    if (FindNative(h)) deliver(WM_KEYUP, key);
    return Ok();
  });
}

std::string SavePng(HWND h, const std::string& path) {
  if (path.empty() || path[0] != '/') return Error("path must be absolute");
  return OnWindowThread(h, [h, path]() -> std::string {
    NativeWindow* nw = FindNative(h);
    if (!nw || !nw->pm) return Error("window has no skin to render");
    if (!nw->pm->RenderToPng(path)) return Error("cannot write " + path);
    return Ok();
  });
}

}  // namespace

void NotifyModalLoopStarted() {
  for (auto& answer : t_running) answer->Give(Ok());
}

std::string HandleAutomationRequest(const std::string& line) {
  cJSON* req = cJSON_Parse(line.c_str());
  if (!req || !cJSON_IsObject(req)) {
    cJSON_Delete(req);
    return Error("request is not a JSON object");
  }
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> guard(req, cJSON_Delete);
  const cJSON* op = cJSON_GetObjectItemCaseSensitive(req, "op");
  if (!cJSON_IsString(op)) return Error("request has no op");
  std::string o = op->valuestring;
  if (o == "windows") return ListWindows();
  if (o != "get" && o != "click" && o != "rclick" && o != "settext" && o != "key" && o != "png")
    return Error("unknown op \"" + o + "\"");

  HWND h = ResolveWindow(cJSON_GetObjectItemCaseSensitive(req, "window"));
  if (!h) return Error("unknown window");
  auto str = [req](const char* key, bool* ok) -> std::string {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(req, key);
    *ok = cJSON_IsString(v);
    return *ok ? v->valuestring : "";
  };
  bool ok = false;
  if (o == "key") {
    const cJSON* key = cJSON_GetObjectItemCaseSensitive(req, "key");
    if (!cJSON_IsNumber(key) || key->valuedouble < 1 || key->valuedouble > 255) return Error("key must be 1 to 255");
    return PressKey(h, static_cast<unsigned>(key->valuedouble));
  }
  if (o == "png") {
    std::string path = str("path", &ok);
    if (!ok) return Error("png needs a path");
    return SavePng(h, path);
  }
  std::string control = str("control", &ok);
  if (!ok) return Error(o + " needs a control");
  if (o == "get") return GetControl(h, control);
  if (o == "click") return ClickControl(h, control);
  if (o == "rclick") return RightClickControl(h, control);
  std::string text = str("text", &ok);
  if (!ok) return Error("settext needs a text");
  return SetEditText(h, control, text);
}

// ---- The listener ------------------------------------------------------------------------------

namespace {

// One connection and the thread that serves it. The connection is closed
// only once its thread has been joined, so that the stop never shuts down a
// descriptor number that has been given to something else meanwhile.
struct Worker {
  int fd = -1;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct Listener {
  int fd = -1;
  std::string path;
  std::thread acceptor;
  std::mutex mutex;
  std::list<Worker> workers;  // under mutex
  std::atomic<bool> stopping{false};
};

std::mutex g_listenerMutex;
std::unique_ptr<Listener> g_listener;

bool PeerIsUs(int fd) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void Serve(Listener* l, int fd) {
  std::string buffer;
  char chunk[4096];
  while (!l->stopping) {
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      std::string answer = HandleAutomationRequest(line) + "\n";
      size_t sent = 0;
      while (sent < answer.size()) {
        ssize_t m = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += static_cast<size_t>(m);
      }
    }
    if (buffer.size() > (1u << 20)) break;  // a line that never ends
  }
}

// Joins the threads of connections their clients have closed and closes
// those connections; with the mutex held.
void ReapFinishedWorkers(Listener* l) {
  for (auto it = l->workers.begin(); it != l->workers.end();) {
    if (!*it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    ::close(it->fd);
    it = l->workers.erase(it);
  }
}

void Accept(Listener* l) {
  while (!l->stopping) {
    int c = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (l->stopping) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for now: what has finished is given
        // back, and the next request is taken a little later.
        {
          std::lock_guard<std::mutex> lock(l->mutex);
          ReapFinishedWorkers(l);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    if (!PeerIsUs(c)) {
      ::close(c);
      continue;
    }
    std::lock_guard<std::mutex> lock(l->mutex);
    ReapFinishedWorkers(l);
    Worker& w = l->workers.emplace_back();
    w.fd = c;
    w.thread = std::thread([l, c, done = w.done] {
      Serve(l, c);
      *done = true;
    });
  }
}

}  // namespace

bool StartAutomation(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  if (g_listener) return false;
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  // Only this user may connect: the mode is set before anyone can.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  auto l = std::make_unique<Listener>();
  l->fd = fd;
  l->path = path;
  Listener* raw = l.get();
  l->acceptor = std::thread([raw] { Accept(raw); });
  g_listener = std::move(l);
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(StopAutomation); });
  return true;
}

void StopAutomation() {
  std::unique_ptr<Listener> l;
  {
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    l = std::move(g_listener);
  }
  if (!l) return;
  g_ending = true;
  l->stopping = true;
  ::shutdown(l->fd, SHUT_RDWR);
  ::close(l->fd);
  if (l->acceptor.joinable()) l->acceptor.join();
  {
    // No more requests are read; an answer being written still goes out.
    std::lock_guard<std::mutex> lock(l->mutex);
    for (Worker& w : l->workers) ::shutdown(w.fd, SHUT_RD);
  }
  for (Worker& w : l->workers) {
    if (w.thread.joinable()) w.thread.join();
    ::close(w.fd);
  }
  ::unlink(l->path.c_str());
  g_ending = false;
}

}  // namespace ui
