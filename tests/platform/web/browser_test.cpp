// The browser layer: nothing happens without a display; with one (Xvfb in
// CI) a web view sits in a GTK window at its rectangle and loads pages.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/browser.h"
#include "platform/web/browser_state.h"
#include "platform/web/webview.h"
#include "tests/support/descendants.h"
#include "tests/support/page_patience.h"
#include "tests/support/recording_proxy.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

// The view's questions to its page process (the watch's script "0") may
// have their answers held back on their way to the view, as a busy machine
// holds an answer back behind what the process said after it: the engine's
// call is wrapped here, in the program, and passes everything else on.
namespace heldanswers {

struct Answer {
  GObject* source;
  GAsyncResult* result;
  GAsyncReadyCallback callback;
  gpointer data;
};
struct Call {
  GAsyncReadyCallback callback;
  gpointer data;
};
bool hold = false;  // the main thread's, as every call and answer is
std::vector<Answer> held;

void Keep(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  held.push_back({G_OBJECT(g_object_ref(source)), G_ASYNC_RESULT(g_object_ref(result)), call->callback, call->data});
  delete call;
}

// Each answer held goes to the view now, and the next ones at once.
void Release() {
  hold = false;
  std::vector<Answer> answers;
  answers.swap(held);
  for (const Answer& a : answers) {
    a.callback(a.source, a.result, a.data);
    g_object_unref(a.result);
    g_object_unref(a.source);
  }
}

}  // namespace heldanswers

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* web_view, const gchar* script, gssize length,
                                                    const char* world_name, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  using Engine = void (*)(WebKitWebView*, const gchar*, gssize, const char*, const char*, GCancellable*,
                          GAsyncReadyCallback, gpointer);
  static const Engine engine = reinterpret_cast<Engine>(::dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
  if (heldanswers::hold && script != nullptr && std::string(script) == "0" && callback != nullptr) {
    engine(web_view, script, length, world_name, source_uri, cancellable, heldanswers::Keep,
           new heldanswers::Call{callback, user_data});
    return;
  }
  engine(web_view, script, length, world_name, source_uri, cancellable, callback, user_data);
}

namespace {

namespace fs = std::filesystem;

using TempFolder = testsupport::TempDir;

std::string ReadAll(const std::string& path) { return testsupport::ReadFile(path); }

TEST(BrowserWithoutDisplay, SetsNothingUpAndRefusesViews) {
  ::setenv("UI_BACKEND", "headless", 1);
  int ready_calls = 0;
  web::BrowserSettings settings;
  settings.on_context_initialized = [&] { ++ready_calls; };
  EXPECT_FALSE(web::HasDisplay());
  EXPECT_FALSE(web::InitBrowser(settings));
  EXPECT_FALSE(web::BrowserReady());
  EXPECT_EQ(ready_calls, 0);
  EXPECT_EQ(web::CreateChildView(nullptr, {0, 0, 100, 100}), nullptr);
  web::LoadUrl(nullptr, "file:///x");  // null views are ignored
  EXPECT_EQ(web::ViewUrl(nullptr), "");
  web::ShutdownBrowser();
  ::unsetenv("UI_BACKEND");
}

// Runs the UI thread's main context until the handler reported a load, at
// most the patience for a page, so a browser that cannot start fails
// instead of hanging. The first page starts the browser's own processes,
// which on a busy machine takes a good part of a minute or more.
std::optional<web::LoadEvent> WaitForLoad(web::WebView* view, const std::string& url) {
  std::optional<web::LoadEvent> got;
  web::SetLoadHandler(view, [&](const web::LoadEvent& e) { got = e; });
  web::LoadUrl(view, url);
  auto until = std::chrono::steady_clock::now() + testsupport::PagePatience();
  while (!got && std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  web::SetLoadHandler(view, nullptr);
  return got;
}

TEST(BrowserOnDisplay, ViewSitsAtItsRectangleAndLoadsPages) {
  if (!web::HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  int ready_calls = 0;
  web::BrowserSettings settings;
  settings.log_file = dir.path() + "/cef.log";
  settings.on_context_initialized = [&] { ++ready_calls; };
  ASSERT_TRUE(web::InitBrowser(settings));
  EXPECT_TRUE(web::BrowserReady());
  EXPECT_EQ(ready_calls, 1);
  EXPECT_FALSE(web::InitBrowser(settings)) << "set up twice";

  // A window with content of its own, as the window toolkit makes them.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GtkWidget* content = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), content);
  EXPECT_EQ(web::CreateChildView(content, {0, 0, 10, 10}), nullptr) << "not a window";
  web::WebView* view = web::CreateChildView(window, {20, 30, 400, 300});
  ASSERT_NE(view, nullptr);
  gtk_widget_show_all(window);

  std::string page = dir.path() + "/page.html";
  std::ofstream(page) << "<html><head><title>exam</title></head><body>考试</body></html>";
  std::string url = "file://" + page;
  auto loaded = WaitForLoad(view, url);
  ASSERT_TRUE(loaded.has_value()) << "no load reported within the limit";
  EXPECT_TRUE(loaded->ok) << loaded->error_text;
  EXPECT_EQ(loaded->url, url);
  EXPECT_EQ(web::ViewUrl(view), url);
  EXPECT_FALSE(loaded->can_go_back);

  // Placed where it was asked, over the window's own content.
  GtkWidget* widget = GTK_WIDGET(web::ViewWidget(view));
  int x = -1, y = -1;
  ASSERT_TRUE(gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y));
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 30);
  GtkAllocation at;
  gtk_widget_get_allocation(widget, &at);
  EXPECT_EQ(at.width, 400);
  EXPECT_EQ(at.height, 300);
  GtkWidget* host = gtk_bin_get_child(GTK_BIN(window));
  ASSERT_TRUE(GTK_IS_OVERLAY(host));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(host)), content);

  // A second page: the view can go back now.
  std::string second = dir.path() + "/second.html";
  std::ofstream(second) << "<html><body>2</body></html>";
  loaded = WaitForLoad(view, "file://" + second);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->ok);
  EXPECT_TRUE(loaded->can_go_back);

  // A page that is not there fails; its query stays out of the log.
  loaded = WaitForLoad(view, "file://" + dir.path() + "/missing.html?token=tk5001secret");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->ok);
  EXPECT_NE(loaded->error_code, 0);
  std::string log = ReadAll(settings.log_file);
  EXPECT_NE(log.find("browser ready"), std::string::npos);
  EXPECT_NE(log.find("load failed: file://" + dir.path() + "/missing.html"), std::string::npos) << log;
  EXPECT_EQ(log.find("tk5001secret"), std::string::npos);

  web::ShutdownBrowser();
  EXPECT_FALSE(web::BrowserReady());
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(host)), content);
  gtk_widget_destroy(window);
}

// Runs the main context until done() holds, at most the patience for a page.
bool IterateUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + testsupport::PagePatience();
  while (!done() && std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return done();
}

struct BridgeCall {
  std::string name;
  std::vector<std::string> args;
};

// The page bridge both ways, in the main page and in a frame; pop-ups load
// in place.
TEST(BrowserOnDisplay, BridgeReachesTheProgramFromEveryFrameAndPopupsLoadInPlace) {
  if (!web::HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
  TempFolder dir;
  web::BrowserSettings settings;
  if (!web::BrowserReady()) {
    ASSERT_TRUE(web::InitBrowser(settings));
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  web::WebView* view = web::CreateChildView(window, {0, 0, 640, 480});
  ASSERT_NE(view, nullptr);
  gtk_widget_show_all(window);

  std::vector<BridgeCall> calls;
  web::SetBridge(view, {"checkData", "loadEnd"}, [&](const std::string& name, const std::vector<std::string>& args) {
    calls.push_back({name, args});
  });
  std::ofstream(dir.path() + "/frame.html") << "<html><body><script>loadEnd('from frame');</script></body></html>";
  std::ofstream(dir.path() + "/popped.html") << "<html><body><script>checkData('popped');</script></body></html>";
  // The functions exist before the page's first script; a number reads as "".
  std::ofstream(dir.path() + "/page.html")
      << "<html><body><script>"
         "var r = checkData('12ab', 5); window.result = typeof r + ',' + typeof window.stopPlay;"
         "function echo(t) { checkData(t); }"
         "</script><iframe src='frame.html'></iframe></body></html>";
  auto loaded = WaitForLoad(view, "file://" + dir.path() + "/page.html");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(IterateUntil([&] { return calls.size() >= 2; }));
  EXPECT_EQ(calls[0].name, "checkData");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"12ab", ""}));
  EXPECT_EQ(calls[1].name, "loadEnd");
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"from frame"}));

  // Program -> page: the page's own function runs and answers through the bridge.
  web::RunScript(view, "echo(window.result);");
  ASSERT_TRUE(IterateUntil([&] { return calls.size() >= 3; }));
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"undefined,undefined"}));

  // A new window's page loads in this view.
  bool poppedLoaded = false;
  web::SetLoadHandler(view, [&](const web::LoadEvent& e) {
    if (e.url.find("popped.html") != std::string::npos) poppedLoaded = true;
  });
  web::RunScript(view, "window.open('popped.html', '_blank');");
  ASSERT_TRUE(IterateUntil([&] { return calls.size() >= 4 && poppedLoaded; }));
  web::SetLoadHandler(view, nullptr);
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"popped"}));
  EXPECT_EQ(web::ViewUrl(view), "file://" + dir.path() + "/popped.html");

  // A refused connection is the browser's -102.
  int port = 0;
  GSocket* held = nullptr;
  {
    GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(lo, 0);
    ASSERT_TRUE(g_socket_bind(s, any, TRUE, nullptr));
    GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(lo);
    held = s;  // bound but not listening: refuses, and nobody else takes it
  }
  loaded = WaitForLoad(view, "http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->ok);
  EXPECT_EQ(loaded->error_code, -102) << loaded->error_text;
  g_socket_close(held, nullptr);
  g_object_unref(held);

  DestroyView(view);
  gtk_widget_destroy(window);
}

TEST(BrowserOnDisplay, PagesGoThroughTheProxySetForTheProcess) {
  if (!web::HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
  if (!web::BrowserReady()) {
    ASSERT_TRUE(web::InitBrowser(web::BrowserSettings{}));
  }
  testsupport::RecordingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  web::SetNetworkProxy("127.0.0.1:" + std::to_string(proxy.port()));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  web::WebView* view = web::CreateChildView(window, {0, 0, 640, 480});
  ASSERT_NE(view, nullptr);
  gtk_widget_show_all(window);

  // The engine may open connections ahead of need and send nothing on them:
  // one such comes first here, and stays open through the load.
  const int idle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in proxyAddr{};
  proxyAddr.sin_family = AF_INET;
  proxyAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  proxyAddr.sin_port = htons(static_cast<uint16_t>(proxy.port()));
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&proxyAddr), sizeof proxyAddr), 0);

  // A host no resolver knows: only the proxy can answer it.
  auto loaded = WaitForLoad(view, "http://exam.invalid/paper/index.html?k=1");
  close(idle);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->ok) << loaded->error_text;
  EXPECT_THAT(proxy.Lines(), testing::Contains("GET http://exam.invalid/paper/index.html?k=1 HTTP/1.1"));

  web::SetNetworkProxy("");
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  DestroyView(view);
  gtk_widget_destroy(window);
}

// A loopback port that takes connections and never answers: a load from it
// stays in progress until something ends it.
class SilentServer {
 public:
  SilentServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0) return;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  int fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int port_ = 0;
};

struct LoadWatch {
  explicit LoadWatch(web::WebView* view) {
    web::SetLoadHandler(view, [this](const web::LoadEvent& e) { events.push_back(e); });
    web::SetLoadingHandler(view, [this](bool loading) { starts += loading ? 1 : 0; });
  }
  std::vector<web::LoadEvent> events;
  int starts = 0;
  bool Failed() const {
    for (const web::LoadEvent& e : events) {
      if (!e.ok) return true;
    }
    return false;
  }
};

class BrowserLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!web::HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (!web::BrowserReady()) {
      ASSERT_TRUE(web::InitBrowser(web::BrowserSettings{}));
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view = web::CreateChildView(window, {0, 0, 320, 240});
    ASSERT_NE(view, nullptr);
    gtk_widget_show_all(window);
  }
  void TearDown() override {
    if (view != nullptr) DestroyView(view);
    if (window != nullptr) gtk_widget_destroy(window);
  }
  // Runs the main context for a while in which nothing should happen.
  static void IterateFor(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    }
  }
  // Longer than a cancelled load waits for the load that replaces it.
  static constexpr std::chrono::milliseconds kQuiet{5000};

  GtkWidget* window = nullptr;
  web::WebView* view = nullptr;
};

// A load the engine refuses or cancels is a failed load, reported once: a
// page waiting for it would otherwise wait for good.
TEST_F(BrowserLoadTest, ALoadTheEngineRefusesOrCancelsFails) {
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  struct Case {
    const char* what;
    std::string url;
    bool stopOnceStarted;
  };
  // Port 6000 is one the engine keeps pages away from.
  const Case cases[] = {{"refused port", "http://127.0.0.1:6000/paper/index.html", false},
                        {"stopped while waiting", silent.Url("/paper/index.html"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadWatch watch(view);
    web::LoadUrl(view, c.url);
    if (c.stopOnceStarted) {
      ASSERT_TRUE(IterateUntil([&] { return watch.starts > 0; }));
      webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(web::ViewWidget(view)));
    }
    ASSERT_TRUE(IterateUntil([&] { return !watch.events.empty(); }));
    EXPECT_FALSE(watch.events[0].ok);
    EXPECT_EQ(watch.events[0].url, c.url);
    EXPECT_EQ(watch.events[0].error_code, -3);
    IterateFor(kQuiet);
    EXPECT_EQ(watch.events.size(), 1u);
  }
}

// A load cancelled because a newer one replaced it, asked for by the program
// or by the page, is no failure: the newer load reports, and only it.
TEST_F(BrowserLoadTest, ALoadReplacedByANewerOneIsNoFailure) {
  SilentServer silent;
  testsupport::RecordingProxy answering;  // answers any request with a page
  ASSERT_NE(silent.port(), 0);
  ASSERT_NE(answering.port(), 0);
  const std::string next = "http://127.0.0.1:" + std::to_string(answering.port()) + "/next.html";

  LoadWatch byProgram(view);
  web::LoadUrl(view, silent.Url("/slow.html"));
  ASSERT_TRUE(IterateUntil([&] { return byProgram.starts > 0; }));
  web::LoadUrl(view, next);
  ASSERT_TRUE(IterateUntil([&] { return !byProgram.events.empty(); }));
  EXPECT_TRUE(byProgram.events[0].ok);
  EXPECT_EQ(byProgram.events[0].url, next);

  // The page goes to a page that never comes, and soon elsewhere.
  TempFolder dir;
  const std::string page = "<html><body><script>location.href='" + silent.Url("/slow.html") +
                           "';setTimeout(function(){location.href='" + next + "?page';},500);</script></body></html>";
  std::ofstream(dir.path() + "/going.html") << page;
  LoadWatch byPage(view);
  web::LoadUrl(view, "file://" + dir.path() + "/going.html");
  ASSERT_TRUE(IterateUntil([&] { return !byPage.events.empty() && byPage.events.back().url == next + "?page"; }));
  IterateFor(kQuiet);
  EXPECT_FALSE(byProgram.Failed());
  EXPECT_FALSE(byPage.Failed());
  EXPECT_TRUE(byPage.events.back().ok);
}

// The process behind the pages dies: a view whose owner asked to hear of it
// is handed over once, any other view loads its page again.
TEST(BrowserOnDisplay, APageWhoseProcessDiesIsLoadedAgainOrHandedToItsOwner) {
  if (!web::HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
  TempFolder dir;
  web::BrowserSettings settings;
  settings.log_file = dir.path() + "/cef.log";
  // The log is set up with the browser: one an earlier test set up has none.
  if (web::BrowserReady()) web::ShutdownBrowser();
  ASSERT_TRUE(web::InitBrowser(settings));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  web::WebView* reloaded = web::CreateChildView(window, {0, 0, 320, 480});
  web::WebView* owned = web::CreateChildView(window, {320, 0, 320, 480});
  ASSERT_NE(reloaded, nullptr);
  ASSERT_NE(owned, nullptr);
  gtk_widget_show_all(window);
  std::ofstream(dir.path() + "/page.html") << "<html><body>考试</body></html>";
  const std::string url = "file://" + dir.path() + "/page.html";
  ASSERT_TRUE(WaitForLoad(reloaded, url).has_value());
  ASSERT_TRUE(WaitForLoad(owned, url).has_value());

  int handedOver = 0;
  web::SetPageGoneHandler(owned, [&] { ++handedOver; });
  std::vector<web::LoadEvent> loads;
  web::SetLoadHandler(reloaded, [&](const web::LoadEvent& e) { loads.push_back(e); });
  web::SetLoadHandler(owned, [&](const web::LoadEvent& e) { loads.push_back(e); });
  const std::vector<pid_t> processes = testsupport::DescendantsNamed("WebKitWebProces");
  ASSERT_FALSE(processes.empty()) << "no web process found";
  for (pid_t pid : processes) ::kill(pid, SIGKILL);

  ASSERT_TRUE(IterateUntil([&] { return handedOver > 0 && !loads.empty(); }))
      << "handed over " << handedOver << " times, " << loads.size() << " loads";
  EXPECT_EQ(handedOver, 1);
  ASSERT_EQ(loads.size(), 1u) << "the owned view loaded its page itself";
  EXPECT_TRUE(loads[0].ok) << loads[0].error_text;
  EXPECT_EQ(loads[0].url, url);
  const std::string log = ReadAll(settings.log_file);
  EXPECT_NE(log.find("web process ended: crashed"), std::string::npos) << log;

  web::SetLoadHandler(reloaded, nullptr);
  web::SetLoadHandler(owned, nullptr);
  DestroyView(reloaded);
  DestroyView(owned);
  gtk_widget_destroy(window);
}

// A loopback server that holds its first request unanswered, the first load
// of a page held in progress, and answers every later one with a page.
class FirstHeldServer {
 public:
  FirstHeldServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_, 8) != 0) return;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~FirstHeldServer() {
    shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(lock_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : served_) t.join();
    close(listen_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  int Requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(lock_);
      open_.insert(fd);
      served_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::string head;
    char buf[1024];
    ssize_t n = 0;
    while (head.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0) head.append(buf, n);
    int number = 0;
    if (head.find("\r\n\r\n") != std::string::npos) {
      std::lock_guard<std::mutex> lock(lock_);
      number = ++requests_;
    }
    if (number == 1) {
      // Held until the peer or the end of the test closes it.
      while (read(fd, buf, sizeof buf) > 0) {
      }
    } else if (number > 1) {
      const std::string body = "<html><body>back</body></html>";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!write(fd, reply.data(), reply.size());
    }
    std::lock_guard<std::mutex> lock(lock_);
    open_.erase(fd);
    close(fd);
  }

  int listen_ = socket(AF_INET, SOCK_STREAM, 0);
  int port_ = 0;
  std::thread acceptor_;
  std::mutex lock_;
  std::set<int> open_;
  std::vector<std::thread> served_;
  int requests_ = 0;
};

// The process behind the pages dies while a view's first load is still
// waiting for its page: nothing was shown that a reload could load again,
// yet the page comes back, whether the view loads it itself or its owner
// asks it to.
TEST_F(BrowserLoadTest, APageWhoseProcessDiesDuringItsFirstLoadComesBack) {
  for (const bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "the owner reloads" : "the view reloads itself");
    if (owned) {
      DestroyView(view);
      view = web::CreateChildView(window, {0, 0, 320, 240});
      ASSERT_NE(view, nullptr);
      gtk_widget_show_all(window);
      web::SetPageGoneHandler(view, [v = view] { web::Reload(v); });
    }
    FirstHeldServer server;
    ASSERT_NE(server.port(), 0);
    LoadWatch watch(view);
    const std::string url = server.Url("/exam/index.html");
    web::LoadUrl(view, url);
    ASSERT_TRUE(IterateUntil([&] { return server.Requests() >= 1; }));
    const std::vector<pid_t> processes = testsupport::DescendantsNamed("WebKitWebProces");
    ASSERT_FALSE(processes.empty()) << "no web process found";
    for (pid_t pid : processes) ::kill(pid, SIGKILL);
    ASSERT_TRUE(IterateUntil([&] {
      for (const web::LoadEvent& e : watch.events) {
        if (e.ok) return true;
      }
      return false;
    })) << "the page did not come back; requests: "
        << server.Requests();
    EXPECT_EQ(watch.events.back().url, url);
    EXPECT_EQ(web::ViewUrl(view), url);
    web::SetLoadHandler(view, nullptr);
    web::SetLoadingHandler(view, nullptr);
  }
}

// Stops the page processes below this test (alive, answering nothing), and
// ends whichever of them the view left behind.
class StoppedPages {
 public:
  void Stop() {
    for (pid_t pid : testsupport::DescendantsNamed("WebKitWebProces")) {
      if (::kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
    }
  }
  bool Any() const { return !stopped_.empty(); }
  ~StoppedPages() {
    for (pid_t pid : stopped_) ::kill(pid, SIGKILL);
  }

 private:
  std::vector<pid_t> stopped_;
};

// The process behind a view's page stops answering while the view's first
// load waits for its page, then again once the page is back: each time the
// view ends it and the page comes back, by the view itself or by its owner,
// though no load or input of the engine's own ever went unanswered.
TEST_F(BrowserLoadTest, APageWhoseProcessStopsAnsweringComesBack) {
  for (const bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "the owner reloads" : "the view reloads itself");
    if (owned) {
      DestroyView(view);
      view = web::CreateChildView(window, {0, 0, 320, 240});
      ASSERT_NE(view, nullptr);
      gtk_widget_show_all(window);
    }
    int handedOver = 0;
    web::SetPageGoneHandler(view, owned ? web::PageGoneHandler([&, v = view] {
      ++handedOver;
      web::Reload(v);
    })
                                        : web::PageGoneHandler());
    FirstHeldServer server;
    ASSERT_NE(server.port(), 0);
    LoadWatch watch(view);
    const std::string url = server.Url("/exam/index.html");
    auto loadsOk = [&] {
      return std::count_if(watch.events.begin(), watch.events.end(), [](const web::LoadEvent& e) { return e.ok; });
    };
    web::LoadUrl(view, url);
    ASSERT_TRUE(IterateUntil([&] { return server.Requests() >= 1; }));
    {
      StoppedPages stopped;
      stopped.Stop();
      ASSERT_TRUE(stopped.Any()) << "no web process found";
      ASSERT_TRUE(IterateUntil([&] { return loadsOk() >= 1; }))
          << "the page did not come back from its first load; requests: " << server.Requests();
    }
    EXPECT_EQ(watch.events.back().url, url);
    {
      StoppedPages stopped;
      stopped.Stop();
      ASSERT_TRUE(stopped.Any()) << "no web process found";
      ASSERT_TRUE(IterateUntil([&] { return loadsOk() >= 2; })) << "the page shown did not come back";
    }
    EXPECT_EQ(watch.events.back().url, url);
    EXPECT_EQ(web::ViewUrl(view), url);
    EXPECT_EQ(handedOver, owned ? 2 : 0);
    web::SetLoadHandler(view, nullptr);
    web::SetLoadingHandler(view, nullptr);
    web::SetPageGoneHandler(view, nullptr);
  }
}

// The watch on the pages' processes under a clock that the test alone moves:
// how long a question went unanswered is what the test says, whatever a busy
// machine makes of the real time. Every tick of the watch reads the clock.
using namespace std::chrono_literals;

class BrowserWatchTest : public BrowserLoadTest {
 protected:
  void SetUp() override {
    BrowserLoadTest::SetUp();
    now_ = g_get_monotonic_time();
    reads_ = 0;
    web::State().watchClock = [] {
      ++reads_;
      return now_.load();
    };
  }
  // After the view is gone: its watch must not see the real clock jump back.
  void TearDown() override {
    BrowserLoadTest::TearDown();
    web::State().watchClock = g_get_monotonic_time;
  }
  static void Advance(std::chrono::milliseconds span) { now_ += span.count() * 1000; }
  // Runs the main context until the watch ticked n times more.
  static bool TicksPass(int n) {
    const int target = reads_.load() + n;
    return IterateUntil([&] { return reads_.load() >= target; });
  }
  // Shows a page of its own and tells when it is gone.
  void ShowPage() {
    std::ofstream(dir_.path() + "/page.html") << "<html><body>page</body></html>";
    web::SetPageGoneHandler(view, [this] { ++gone_; });
    LoadWatch watch(view);
    web::LoadUrl(view, "file://" + dir_.path() + "/page.html");
    ASSERT_TRUE(IterateUntil([&] { return !watch.events.empty(); }));
    ASSERT_TRUE(watch.events.back().ok);
    web::SetLoadHandler(view, nullptr);
    web::SetLoadingHandler(view, nullptr);
  }

  static constexpr std::chrono::milliseconds kBound{10000};
  static inline std::atomic<gint64> now_{0};
  static inline std::atomic<int> reads_{0};
  TempFolder dir_;
  int gone_ = 0;
};

// A page whose process stops answering is judged once its question went
// unanswered for ten seconds, not before.
TEST_F(BrowserWatchTest, AStoppedPageIsJudgedOnceItsQuestionWaitedTenSeconds) {
  ShowPage();
  StoppedPages stopped;
  stopped.Stop();
  ASSERT_TRUE(stopped.Any()) << "no web process found";
  // A question is in flight, asked at the clock's time.
  ASSERT_TRUE(TicksPass(3));
  Advance(kBound - 1s);
  ASSERT_TRUE(TicksPass(3));
  EXPECT_EQ(gone_, 0) << "judged before its question waited ten seconds";
  Advance(2s);
  EXPECT_TRUE(IterateUntil([&] { return gone_ == 1; })) << "not judged once its question waited ten seconds";
}

// The dialog the engine shows for the page inside the view; nullptr when
// none shows.
GtkWidget* ShownDialog(web::WebView* view) {
  GtkWidget* found = nullptr;
  gtk_container_forall(
      GTK_CONTAINER(web::ViewWidget(view)),
      [](GtkWidget* child, gpointer data) {
        const GType type = g_type_from_name("WebKitScriptDialogImpl");
        if (type != 0 && g_type_is_a(G_OBJECT_TYPE(child), type)) *static_cast<GtkWidget**>(data) = child;
      },
      &found);
  return found;
}

// The first button under widget, as the student would click it.
GtkWidget* FirstButton(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  struct Search {
    GtkWidget** found;
  } search{&found};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (*s->found == nullptr) *s->found = FirstButton(child);
      },
      &search);
  return found;
}

// A dialog of the page holds its process until the student closes it: while
// it is open the process is not judged, however long; once it closed the
// process is judged again, its question counted from the close, though the
// process stopped meanwhile and can answer nothing.
TEST_F(BrowserWatchTest, APageIsNotJudgedWhileItsDialogIsOpenAndIsJudgedAgainOnceItClosed) {
  ShowPage();
  web::RunScript(view, "setTimeout(function(){alert('注意');},0);");
  ASSERT_TRUE(IterateUntil([&] { return ShownDialog(view) != nullptr; })) << "the page's dialog never showed";
  ASSERT_TRUE(TicksPass(3));
  StoppedPages stopped;
  stopped.Stop();
  ASSERT_TRUE(stopped.Any()) << "no web process found";
  ASSERT_TRUE(TicksPass(3));
  Advance(6 * kBound);
  ASSERT_TRUE(TicksPass(3));
  EXPECT_EQ(gone_, 0) << "judged while its dialog was open";

  GtkWidget* button = FirstButton(ShownDialog(view));
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
  ASSERT_TRUE(IterateUntil([&] { return ShownDialog(view) == nullptr; })) << "the dialog did not close";
  ASSERT_TRUE(TicksPass(3));
  EXPECT_EQ(gone_, 0) << "its question was counted from before the close";
  Advance(kBound + 1s);
  EXPECT_TRUE(IterateUntil([&] { return gone_ == 1; })) << "never judged again after its dialog closed";
}

// The page processes started from now on are slow to start, by the library
// preloaded into them (page_held_at_start): each of the next `count` tells
// the browser its id and then answers nothing until the test continues it.
class HeldPageStarts {
 public:
  explicit HeldPageStarts(int count) {
    std::ofstream(countFile_).close();
    ::setenv("LD_PRELOAD", PAGE_HELD_AT_START_PATH, 1);
    ::setenv("VUDAZE_TEST_PAGE_HOLD", (countFile_ + ":" + std::to_string(count) + ":0").c_str(), 1);
  }
  ~HeldPageStarts() {
    ::unsetenv("VUDAZE_TEST_PAGE_HOLD");
    ::unsetenv("LD_PRELOAD");
    for (pid_t pid : Held()) ::kill(pid, SIGCONT);
  }
  // The nth process held (from 1), once it is stopped at its hold.
  std::optional<pid_t> Holding(size_t nth) const {
    const std::vector<pid_t> held = Held();
    if (held.size() < nth || !Stopped(held[nth - 1])) return std::nullopt;
    return held[nth - 1];
  }

 private:
  std::vector<pid_t> Held() const {
    std::vector<pid_t> pids;
    std::ifstream in(countFile_);
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }
  static bool Stopped(pid_t pid) {
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  }

  TempFolder dir_;
  const std::string countFile_ = dir_.path() + "/held";
};

// Page processes slow to start, each heard from first 12 s after its start,
// three in a row (each later one replaces one that crashed once its page
// showed): none is ended for its slow start, and each page shows. Once one
// has answered, it is judged by the ten seconds again when it stops.
TEST_F(BrowserWatchTest, APageProcessSlowToStartIsNotTakenForAHungOne) {
  constexpr int kRounds = 3;
  std::ofstream(dir_.path() + "/page.html") << "<html><body>page</body></html>";
  int crashes = 0;
  web::SetPageGoneHandler(view, [this] {
    ++gone_;
    web::Reload(view);
  });
  HeldPageStarts held(kRounds);
  LoadWatch watch(view);
  auto loadsOk = [&] {
    return std::count_if(watch.events.begin(), watch.events.end(), [](const web::LoadEvent& e) { return e.ok; });
  };
  web::LoadUrl(view, "file://" + dir_.path() + "/page.html");
  pid_t pid = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("page process " + std::to_string(round));
    std::optional<pid_t> holding;
    ASSERT_TRUE(IterateUntil([&] { return (holding = held.Holding(static_cast<size_t>(round))).has_value(); }))
        << "no page process held at its start";
    pid = *holding;
    // Its start takes 12 s of the watch's clock, a second at a time.
    for (int second = 0; second < 12; ++second) {
      Advance(1s);
      ASSERT_TRUE(TicksPass(2));
    }
    EXPECT_EQ(gone_, crashes) << "a process still starting was ended";
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(IterateUntil([&] { return loadsOk() >= round; })) << "the page did not show";
    if (round == kRounds) break;
    ::kill(pid, SIGKILL);
    ++crashes;
    ASSERT_TRUE(IterateUntil([&] { return gone_ == crashes; }));
  }
  EXPECT_EQ(gone_, crashes);

  StoppedPages stopped;
  stopped.Stop();
  ASSERT_TRUE(stopped.Any()) << "no web process found";
  ASSERT_TRUE(TicksPass(3));
  Advance(kBound - 1s);
  ASSERT_TRUE(TicksPass(3));
  EXPECT_EQ(gone_, crashes) << "judged before its question waited ten seconds";
  Advance(2s);
  EXPECT_TRUE(IterateUntil([&] { return gone_ == crashes + 1; }))
      << "a process that answered late and then stopped was not judged by the ten seconds";
  web::SetLoadHandler(view, nullptr);
  web::SetLoadingHandler(view, nullptr);
  web::SetPageGoneHandler(view, nullptr);
}

// Each page process of the view is told as answered once, when it is first
// heard from: not while it is held at its start, not again for its later
// answers, and anew for the process that replaces one that crashed.
TEST_F(BrowserWatchTest, EachPageProcessIsToldAsAnsweredOnceWhenFirstHeardFrom) {
  std::ofstream(dir_.path() + "/page.html") << "<html><body>page</body></html>";
  int answered = 0;
  web::SetProcessAnsweredHandler(view, [&answered] { ++answered; });
  web::SetPageGoneHandler(view, [this] {
    ++gone_;
    web::Reload(view);
  });
  HeldPageStarts held(2);
  LoadWatch watch(view);
  web::LoadUrl(view, "file://" + dir_.path() + "/page.html");
  for (int process = 1; process <= 2; ++process) {
    SCOPED_TRACE("page process " + std::to_string(process));
    std::optional<pid_t> holding;
    ASSERT_TRUE(IterateUntil([&] { return (holding = held.Holding(static_cast<size_t>(process))).has_value(); }))
        << "no page process held at its start";
    ASSERT_TRUE(TicksPass(3));
    EXPECT_EQ(answered, process - 1) << "told as answered while held at its start";
    ::kill(*holding, SIGCONT);
    ASSERT_TRUE(IterateUntil([&] { return answered == process; })) << "its answer was not told";
    ASSERT_TRUE(IterateUntil([&] {
      return std::count_if(watch.events.begin(), watch.events.end(), [](const web::LoadEvent& e) { return e.ok; }) >=
             process;
    })) << "the page did not show";
    ASSERT_TRUE(TicksPass(3));
    EXPECT_EQ(answered, process) << "told again for a later answer";
    if (process == 2) break;
    ::kill(*holding, SIGKILL);
    ASSERT_TRUE(IterateUntil([&] { return gone_ == 1; }));
  }
  web::SetProcessAnsweredHandler(view, nullptr);
  web::SetLoadHandler(view, nullptr);
  web::SetLoadingHandler(view, nullptr);
  web::SetPageGoneHandler(view, nullptr);
}

// The answers held back on their way to the view from construction to
// destruction, then let go.
struct AnswersHeldBack {
  AnswersHeldBack() { heldanswers::hold = true; }
  ~AnswersHeldBack() { heldanswers::Release(); }
};

// A page process slow to start (12 s of the watch's clock, past the ten
// seconds) is first heard from through its load, the view's question of its
// start still open: on a busy machine the answer comes after what the
// process said later. The question counts from that first word, not from the
// start: the process is not ended as hung at the next tick, and is judged by
// the ten seconds from its first word.
TEST_F(BrowserWatchTest, AQuestionOfTheStartCountsFromTheProcessesFirstWord) {
  std::ofstream(dir_.path() + "/page.html") << "<html><body>page</body></html>";
  web::SetPageGoneHandler(view, [this] { ++gone_; });
  bool heard = false;
  web::SetProcessAnsweredHandler(view, [&heard] { heard = true; });
  HeldPageStarts held(1);
  AnswersHeldBack answers;
  web::LoadUrl(view, "file://" + dir_.path() + "/page.html");
  std::optional<pid_t> holding;
  ASSERT_TRUE(IterateUntil([&] { return (holding = held.Holding(1)).has_value(); }))
      << "no page process held at its start";
  ASSERT_TRUE(TicksPass(3));  // its question asked
  Advance(12s);
  ASSERT_TRUE(TicksPass(3));
  ASSERT_EQ(gone_, 0) << "a process still starting was ended";
  ::kill(*holding, SIGCONT);
  ASSERT_TRUE(IterateUntil([&] { return heard; })) << "the process was never heard from";
  ASSERT_TRUE(TicksPass(3));
  EXPECT_EQ(gone_, 0) << "ended for the question asked as it started";
  Advance(kBound - 1s);
  ASSERT_TRUE(TicksPass(3));
  EXPECT_EQ(gone_, 0) << "judged before ten seconds from its first word";
  Advance(2s);
  EXPECT_TRUE(IterateUntil([&] { return gone_ == 1; })) << "not judged by the ten seconds from its first word";
  web::SetProcessAnsweredHandler(view, nullptr);
  web::SetPageGoneHandler(view, nullptr);
}

// A page process that stops for good as it starts, before it was heard
// from, is ended once its start took the view's start bound, not before,
// and the page comes back in a process that starts.
TEST_F(BrowserWatchTest, APageProcessStoppedAsItStartsIsEndedAtTheStartBound) {
  const struct {
    const char* what;
    int boundMs;  // 0: the view's own
    std::chrono::milliseconds bound;
  } cases[] = {{"the view's own bound", 0, 60s}, {"a bound its owner gave", 20000, 20s}};
  std::ofstream(dir_.path() + "/page.html") << "<html><body>page</body></html>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DestroyView(view);
    view = web::CreateChildView(window, {0, 0, 320, 240});
    ASSERT_NE(view, nullptr);
    gtk_widget_show_all(window);
    gone_ = 0;
    web::SetPageGoneHandler(view, [this] {
      ++gone_;
      web::Reload(view);
    });
    if (c.boundMs != 0) web::SetStartBound(view, c.boundMs);
    HeldPageStarts held(1);
    LoadWatch watch(view);
    web::LoadUrl(view, "file://" + dir_.path() + "/page.html");
    ASSERT_TRUE(IterateUntil([&] { return held.Holding(1).has_value(); })) << "no page process held at its start";
    ASSERT_TRUE(TicksPass(3));
    Advance(c.bound - 1s);
    ASSERT_TRUE(TicksPass(3));
    EXPECT_EQ(gone_, 0) << "ended before its start took the bound";
    Advance(2s);
    EXPECT_TRUE(IterateUntil([&] { return gone_ == 1; })) << "never ended";
    EXPECT_TRUE(IterateUntil([&] {
      return std::any_of(watch.events.begin(), watch.events.end(), [](const web::LoadEvent& e) { return e.ok; });
    })) << "the page did not come back";
    web::SetLoadHandler(view, nullptr);
    web::SetLoadingHandler(view, nullptr);
    web::SetPageGoneHandler(view, nullptr);
  }
}

// Once a page of the address first asked for was shown, a reload loads the
// page shown, not that address again: a page that went elsewhere stays
// where it went.
TEST_F(BrowserLoadTest, AReloadAfterThePageWentElsewhereLoadsThePageShown) {
  TempFolder dir;
  std::ofstream(dir.path() + "/first.html") << "<html><body>first</body></html>";
  std::ofstream(dir.path() + "/next.html") << "<html><body>next</body></html>";
  const std::string first = "file://" + dir.path() + "/first.html";
  const std::string next = "file://" + dir.path() + "/next.html";
  LoadWatch watch(view);
  web::LoadUrl(view, first);
  ASSERT_TRUE(IterateUntil([&] { return !watch.events.empty(); }));
  ASSERT_TRUE(watch.events.back().ok);
  web::RunScript(view, "location.href='" + next + "';");
  ASSERT_TRUE(IterateUntil([&] { return watch.events.size() >= 2; }));
  ASSERT_EQ(watch.events.back().url, next);
  web::Reload(view);
  ASSERT_TRUE(IterateUntil([&] { return watch.events.size() >= 3; }));
  EXPECT_TRUE(watch.events.back().ok);
  EXPECT_EQ(watch.events.back().url, next);
  EXPECT_EQ(web::ViewUrl(view), next);
  web::SetLoadHandler(view, nullptr);
  web::SetLoadingHandler(view, nullptr);
}

// Where a view is and how large, in its window.
struct ViewPlace {
  int x = -1, y = -1, width = 0, height = 0;
  bool operator==(const ViewPlace&) const = default;
};

ViewPlace PlaceOf(web::WebView* view, GtkWidget* window) {
  GtkWidget* widget = GTK_WIDGET(web::ViewWidget(view));
  ViewPlace place;
  gtk_widget_translate_coordinates(widget, window, 0, 0, &place.x, &place.y);
  GtkAllocation at;
  gtk_widget_get_allocation(widget, &at);
  place.width = at.width;
  place.height = at.height;
  return place;
}

// A view placed again takes exactly its new rectangle, smaller or larger,
// after its page was laid out at the old one: what the window shows beside
// or under the new rectangle (a note under an exam page) is not covered.
TEST(BrowserOnDisplay, AViewPlacedAgainTakesExactlyItsNewRectangle) {
  if (!web::HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
  TempFolder dir;
  if (!web::BrowserReady()) {
    ASSERT_TRUE(web::InitBrowser(web::BrowserSettings{}));
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 700);
  web::WebView* view = web::CreateChildView(window, {20, 30, 600, 600});
  ASSERT_NE(view, nullptr);
  gtk_widget_show_all(window);
  // A page as tall as its view, as an exam page is.
  std::ofstream(dir.path() + "/page.html")
      << "<html><body style=\"margin:0\"><div style=\"height:100vh;background:#fff\">考试</div></body></html>";
  ASSERT_TRUE(WaitForLoad(view, "file://" + dir.path() + "/page.html").has_value());
  ASSERT_TRUE(IterateUntil([&] { return PlaceOf(view, window) == ViewPlace{20, 30, 600, 600}; }));

  const struct {
    const char* what;
    web::ViewRect rect;
  } moves[] = {
      {"less high", {20, 30, 600, 560}}, {"narrower", {20, 30, 500, 560}},       {"elsewhere", {60, 10, 500, 560}},
      {"larger", {0, 0, 760, 680}},      {"much smaller", {100, 100, 200, 150}},
  };
  for (const auto& move : moves) {
    web::MoveView(view, move.rect);
    const ViewPlace want{move.rect.x, move.rect.y, move.rect.width, move.rect.height};
    ViewPlace got;
    EXPECT_TRUE(IterateUntil([&] { return (got = PlaceOf(view, window)) == want; }))
        << move.what << ": at " << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
  DestroyView(view);
  gtk_widget_destroy(window);
}

// A page's process that dies as it starts, before it could tell the
// browser its id, makes the web engine end the whole program, with no way
// on; the program hears of it first, with the engine's text. The program
// under test is a child run of this test, whose page processes die as they
// start (the library preloaded into it, in a folder of that run's own); its
// handler ends it with a code of its own.
TEST(BrowserOnDisplay, APageProcessThatDiesAsItStartsReachesTheFatalErrorHandler) {
  if (!web::HasDisplay()) GTEST_SKIP() << "no display (run under xvfb-run)";
  TempFolder dir;
  const std::string deaths = dir.path() + "/deaths";
  std::ofstream(deaths).close();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kHeard = 7;
  EXPECT_EXIT(
      {
        ::setenv("LD_PRELOAD", PAGE_DIES_AT_START_PATH, 1);
        ::setenv("VUDAZE_TEST_PAGE_DEATHS", (deaths + ":1").c_str(), 1);
        web::SetFatalErrorHandler([](const std::string& text) {
          std::fprintf(stderr, "heard: %s\n", text.c_str());
          std::_Exit(kHeard);
        });
        web::BrowserSettings settings;
        if (!web::BrowserReady() && !web::InitBrowser(settings)) std::_Exit(1);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        web::WebView* view = web::CreateChildView(window, {0, 0, 320, 240});
        gtk_widget_show_all(window);
        std::optional<web::LoadEvent> loaded = WaitForLoad(view, "about:blank");
        std::fprintf(stderr, "the program went on: %s\n", loaded ? "loaded" : "nothing loaded");
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(kHeard), "heard: readPIDFromPeer");
}

}  // namespace
