#include "platform/web/webview.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "platform/web/browser_state.h"

namespace web {

class WebView {
 public:
  WebKitWebView* widget = nullptr;  // null once GTK destroyed it with its window
  LoadHandler handler;
  bool loadFailed = false;  // the load in progress reported its failure already
  // Loads asked for, by the program or by the page; the count when the load
  // in progress started, and the address of the newest.
  unsigned requests = 0;
  unsigned requestsAtStart = 0;
  std::string requested;
  // The address the program last asked for, until a page of it committed:
  // a reload then has nothing to reload, and loads it again.
  std::string uncommitted;
  // A cancelled load waiting to be told as failed, unless a newer load comes.
  guint cancelWait = 0;
  LoadEvent cancelled;
  BridgeHandler bridge;
  TypedBridgeHandler typedBridge;
  LoadingHandler loading;
  PageGoneHandler gone;
  ProcessAnsweredHandler answered;
  ViewRect placed{-1, -1, -1, -1};
  // The watch on the page's process (see WatchTick): a timer from the first
  // load on, the probe in flight since when (0: none), since when the engine
  // holds the process for one that stopped answering (0: it answers),
  // whether a dialog of the page waits for the student, and the dialog's
  // widget once the watch found it.
  guint watch = 0;
  GCancellable* probes = nullptr;
  gint64 probeSent = 0;
  gint64 silentSince = 0;
  bool inDialog = false;
  GtkWidget* dialog = nullptr;
  // The program ended the page's process because it stopped answering: the
  // end it hears of next is a death like a crash.
  bool endAsked = false;
  // Whether the page's process was heard from since it started (a question
  // answered, a load or a call of its own), since when the watch counts its
  // start, how long one never heard from is given, and whether its log
  // already told that it is slow.
  bool heard = false;
  gint64 startedAt = 0;
  gint64 startBound = 0;
  bool slowTold = false;
};

namespace {

// The watch's view of the process behind a view (defined with the watch).
void Heard(WebView* view);
void NewProcess(WebView* view);

// Addresses without their query, which may carry tokens.
std::string WithoutQuery(const char* url) {
  std::string text = url != nullptr ? url : "";
  return text.substr(0, text.find('?'));
}

LoadEvent MakeEvent(WebView* view, bool ok) {
  LoadEvent event;
  event.ok = ok;
  const char* uri = webkit_web_view_get_uri(view->widget);
  event.url = uri != nullptr ? uri : "";
  event.can_go_back = webkit_web_view_can_go_back(view->widget);
  event.can_go_forward = webkit_web_view_can_go_forward(view->widget);
  return event;
}

void Report(WebView* view, const LoadEvent& event) {
  // A copy: the handler may replace itself.
  LoadHandler handler = view->handler;
  if (handler) handler(event);
}

void ReportFailure(WebView* view, const LoadEvent& event) {
  BrowserLog("load failed: " + WithoutQuery(event.url.c_str()) + " (" + std::to_string(event.error_code) + " " +
             event.error_text + ")");
  Report(view, event);
}

constexpr int kCancelled = -3;

void DropCancelled(WebView* view) {
  if (view->cancelWait != 0) g_source_remove(view->cancelWait);
  view->cancelWait = 0;
}

// A load the program or the page asks for; it replaces the one in progress.
void Requested(WebView* view, const std::string& url) {
  ++view->requests;
  view->requested = url;
  DropCancelled(view);
}

// The engine shows an empty page in place of an address it refuses (a port
// it keeps pages away from) and reports the load as finished.
bool RefusedByTheEngine(const WebView* view, const char* committed) {
  const std::string blank = "about:blank";
  return committed != nullptr && committed == blank && !view->requested.empty() && view->requested != blank;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  Heard(view);
  if (load == WEBKIT_LOAD_STARTED) {
    view->loadFailed = false;
    view->requestsAtStart = view->requests;
    DropCancelled(view);
  }
  if (load == WEBKIT_LOAD_COMMITTED) view->uncommitted.clear();
  if (load == WEBKIT_LOAD_COMMITTED && RefusedByTheEngine(view, webkit_web_view_get_uri(view->widget))) {
    view->loadFailed = true;
    LoadEvent event = MakeEvent(view, false);
    event.url = view->requested;
    event.error_code = kCancelled;
    event.error_text = "the browser refused the address";
    ReportFailure(view, event);
  }
  if (load == WEBKIT_LOAD_STARTED || load == WEBKIT_LOAD_FINISHED) {
    LoadingHandler loading = view->loading;  // a copy: the handler may replace itself
    if (loading) loading(load == WEBKIT_LOAD_STARTED);
  }
  if (load != WEBKIT_LOAD_FINISHED || view->loadFailed) return;
  Report(view, MakeEvent(view, true));
}

// Every load the page starts passes here first (redirects of a load are the
// same load).
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (action == nullptr || webkit_navigation_action_is_redirect(action)) return FALSE;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  Requested(static_cast<WebView*>(data), uri != nullptr ? uri : "");
  return FALSE;  // the engine decides as it would
}

// The browser's error numbers for WebKit's and GIO's errors.
int ErrorCode(const GError* error) {
  constexpr int kFailed = -2;
  if (error == nullptr) return kFailed;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return -3;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return -6;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return -301;
      default:
        return kFailed;
    }
  }
  // A load that turned into a download or was stopped by a policy decision.
  if (error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return -3;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return -3;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return -102;
      case G_IO_ERROR_TIMED_OUT:
        return -7;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return -105;
      default:
        return kFailed;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return -105;
  return kFailed;
}

// A load that turned into a download, or was stopped by a policy decision:
// the page shown stays, and nothing failed.
bool Interrupted(const GError* error) {
  return error != nullptr && error->domain == WEBKIT_POLICY_ERROR &&
         error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
}

// How long a cancelled load waits for the load that replaced it. A page that
// goes elsewhere has the engine cancel its load in progress first and ask
// for the new one right after.
constexpr guint kReplacementWaitMs = 2000;

gboolean ReportCancelled(gpointer data) {
  auto* view = static_cast<WebView*>(data);
  view->cancelWait = 0;
  if (view->widget != nullptr) ReportFailure(view, view->cancelled);
  return G_SOURCE_REMOVE;
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  view->loadFailed = true;
  const int code = ErrorCode(error);
  LoadEvent event = MakeEvent(view, false);
  event.url = failingUri != nullptr ? failingUri : event.url;
  event.error_code = code;
  event.error_text = error != nullptr ? error->message : "";
  if (code != kCancelled) {
    ReportFailure(view, event);
    return FALSE;
  }
  // A load replaced by a newer one is no failure: the newer one reports.
  if (Interrupted(error) || view->requests != view->requestsAtStart) return FALSE;
  // Cancelled with nothing newer asked for yet: a failure, unless the page
  // asks for another load at once.
  DropCancelled(view);
  view->cancelled = event;
  view->cancelWait = g_timeout_add(kReplacementWaitMs, ReportCancelled, view);
  return FALSE;
}

// The engine reloads only a page that committed: a view whose process died
// during its first load would stay empty, one that died while going to a new
// address would show the old page again.
void LoadAgain(WebView* view) {
  if (!view->uncommitted.empty()) {
    const std::string url = view->uncommitted;
    Requested(view, url);
    webkit_web_view_load_uri(view->widget, url.c_str());
    return;
  }
  Requested(view, view->requested);
  webkit_web_view_reload(view->widget);
}

const char* TerminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "out of memory";
    default:
      return "ended by the program";
  }
}

// Every view of the shared web process hears of its end. A page left dead
// would sit there without a word (an exam page would never go on), so it
// is loaded again, or its owner is told and decides.
void OnWebProcessTerminated(WebKitWebView* widget, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  const bool hung = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && view->endAsked;
  view->endAsked = false;
  view->probeSent = 0;
  view->silentSince = 0;
  view->inDialog = false;
  // Whatever loads next starts a new process.
  NewProcess(view);
  BrowserLog(std::string("web process ended: ") + (hung ? "not answering" : TerminationText(reason)));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !hung) return;
  if (view->gone) {
    view->gone();
    return;
  }
  BrowserLog("page loaded again: " + WithoutQuery(webkit_web_view_get_uri(widget)));
  LoadAgain(view);
}

// A page's process that stops answering (stopped, or stuck in a loop) shows
// nothing and takes no call, yet it is alive: nothing would ever tell of it.
// The engine tells only when a load or an input of its own goes unanswered,
// and says nothing of a page sitting idle or of a first load waiting for its
// page; so the view also asks its page a trivial script every tick. A
// process that has left a question unanswered, or been held silent by the
// engine, for kHungAfterUs is ended and its views hear of it as of a crash.
// The bound is far above what a busy machine makes a live page wait.
//
// That holds for a process that has answered once. One not heard from since
// it started may be still starting: on a busy machine that takes longer than
// the bound, and ending it would only start another just as slow, again and
// again. Such a process is judged only once its start took the view's start
// bound (kStartBoundUs unless its owner gives one), after which its page
// would be given up anyway; a process that stopped for good as it started
// is ended then. A process that has started a load or answered anything is
// running: from then on the ten seconds hold.
constexpr guint kWatchTickMs = 1000;
constexpr gint64 kHungAfterUs = 10 * G_USEC_PER_SEC;
constexpr gint64 kStartBoundUs = 60 * G_USEC_PER_SEC;

void EndHungProcess(WebView* view, const char* why) {
  BrowserLog(std::string("web process not answering (") + why + "): " + WithoutQuery(webkit_web_view_get_uri(view->widget)));
  // One shared process runs every view's page: each hears of its end.
  for (WebView* other : State().views) {
    if (other->widget != nullptr && (other == view || State().singleProcess)) other->endAsked = true;
  }
  webkit_web_view_terminate_web_process(view->widget);
}

gint64 WatchNow() { return State().watchClock(); }

// The process behind the view was heard from: it runs.
void Heard(WebView* view) {
  if (view->heard) return;
  view->heard = true;
  // A question asked while the process was still starting waited for its
  // start, not for an answer: it counts from the process's first word, or a
  // process heard first through its load would be ended as hung at once.
  const gint64 now = WatchNow();
  if (view->probeSent != 0) view->probeSent = now;
  if (view->silentSince != 0) view->silentSince = now;
  if (view->slowTold) {
    BrowserLog("web process answered " + std::to_string((WatchNow() - view->startedAt) / G_USEC_PER_SEC) +
               " s after it started");
  }
  ProcessAnsweredHandler answered = view->answered;  // a copy: the handler may replace itself
  if (answered) answered();
}

// The view's next page runs in a process not heard from yet.
void NewProcess(WebView* view) {
  view->heard = false;
  view->slowTold = false;
  view->startedAt = WatchNow();
}

void OnProbeAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool answered = value != nullptr;
  if (value != nullptr) g_object_unref(value);
  // Cancelled: the view is gone, data with it.
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) return;
  auto* view = static_cast<WebView*>(data);
  // Answered, or failed because the page or its process went: either way
  // no question waits. Only an answer comes from the process itself.
  view->probeSent = 0;
  view->inDialog = false;
  if (answered) Heard(view);
}

// The dialog closed, whichever way (the student's answer, the page or its
// process gone): the process is judged again, and a question it left
// unanswered while the dialog held it counts from now.
void OnDialogDestroyed(GtkWidget*, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  view->dialog = nullptr;
  view->inDialog = false;
  const gint64 now = WatchNow();
  if (view->probeSent != 0) view->probeSent = now;
  if (view->silentSince != 0) view->silentSince = now;
}

void FindDialogChild(GtkWidget* child, gpointer data) {
  const GType dialogType = g_type_from_name("WebKitScriptDialogImpl");
  auto** found = static_cast<GtkWidget**>(data);
  if (*found == nullptr && dialogType != 0 && g_type_is_a(G_OBJECT_TYPE(child), dialogType)) *found = child;
}

// The engine shows a page's dialog as a widget inside the view, gone once the
// dialog closed: its end tells of the close even when the process that asked
// can answer nothing any more. Without that widget (the engine shows it some
// other way) the flag waits for an answered question or the process's end.
void FollowDialog(WebView* view) {
  GtkWidget* found = nullptr;
  gtk_container_forall(GTK_CONTAINER(view->widget), FindDialogChild, &found);
  if (found == nullptr) return;
  view->dialog = found;
  g_signal_connect(found, "destroy", G_CALLBACK(OnDialogDestroyed), view);
}

// Why the process counts as silent for the bound, or nullptr.
const char* Silence(const WebView* view, gint64 now) {
  if (view->probeSent != 0 && now - view->probeSent > kHungAfterUs) return "no answer to the view";
  if (view->silentSince != 0 && now - view->silentSince > kHungAfterUs) return "the engine's word";
  return nullptr;
}

// A silent process is judged at once when it was heard from since it
// started, else once its start took the view's start bound.
bool JudgedNow(WebView* view, gint64 now) {
  if (view->heard) return true;
  const gint64 bound = view->startBound > 0 ? view->startBound : kStartBoundUs;
  if (now - view->startedAt > bound) return true;
  if (!view->slowTold) {
    view->slowTold = true;
    BrowserLog("web process slow to start, nothing heard yet: " + WithoutQuery(webkit_web_view_get_uri(view->widget)));
  }
  return false;
}

gboolean WatchTick(gpointer data) {
  auto* view = static_cast<WebView*>(data);
  if (view->widget == nullptr) {
    view->watch = 0;
    return G_SOURCE_REMOVE;
  }
  if (view->inDialog && view->dialog == nullptr) FollowDialog(view);
  const gint64 now = WatchNow();
  // A dialog of the page holds its process until the student closes it.
  const char* silent = view->inDialog ? nullptr : Silence(view, now);
  if (silent != nullptr && JudgedNow(view, now)) {
    EndHungProcess(view, view->heard ? silent : "nothing heard since it started");
    return G_SOURCE_CONTINUE;
  }
  if (view->probeSent == 0) {
    view->probeSent = now;
    webkit_web_view_evaluate_javascript(view->widget, "0", -1, nullptr, nullptr, view->probes, OnProbeAnswered, view);
  }
  return G_SOURCE_CONTINUE;
}

void OnResponsiveChanged(GObject*, GParamSpec*, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  if (webkit_web_view_get_is_web_process_responsive(view->widget)) {
    // Not taken for a word of the process: the engine's flag may turn
    // back on without one.
    view->silentSince = 0;
    return;
  }
  BrowserLog("web process not answering the engine: " + WithoutQuery(webkit_web_view_get_uri(view->widget)));
  if (view->silentSince == 0) view->silentSince = WatchNow();
}

gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
  static_cast<WebView*>(data)->inDialog = true;
  return FALSE;  // the engine shows it
}

// From the view's first page on.
void Watch(WebView* view) {
  if (view->watch != 0) return;
  NewProcess(view);
  view->watch = g_timeout_add(kWatchTickMs, WatchTick, view);
}

void Unwatch(WebView* view) {
  if (view->watch != 0) g_source_remove(view->watch);
  view->watch = 0;
  g_cancellable_cancel(view->probes);
  g_clear_object(&view->probes);
}

void OnWidgetDestroyed(GtkWidget*, gpointer data) { static_cast<WebView*>(data)->widget = nullptr; }

// A page asks for a new window: its address loads in this view instead.
GtkWidget* OnCreate(WebKitWebView* widget, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && *uri != '\0') {
    Requested(static_cast<WebView*>(data), uri);
    webkit_web_view_load_uri(widget, uri);
  }
  return nullptr;
}

// The page's own menu (and a frame's) is empty; menus of selections, links,
// images, media and fields stay.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  const guint kept = WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK | WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE |
                     WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE |
                     WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION;
  if ((webkit_hit_test_result_get_context(hit) & kept) != 0) return FALSE;
  webkit_context_menu_remove_all(menu);
  return TRUE;  // nothing to show
}

const char kBridgeMessage[] = "vudazeBridge";

// Defines each name on window; a call hands [name, [type, value]...] to the
// program (the value only for texts, numbers and booleans).
std::string BridgeScript(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    std::string quoted;
    for (char c : name) {
      if (g_ascii_isalnum(c) || c == '_') quoted += c;  // names are identifiers
    }
    list += (list.empty() ? "'" : ",'") + quoted + "'";
  }
  return "(function(){var post=function(m){try{window.webkit.messageHandlers." + std::string(kBridgeMessage) +
         ".postMessage(m);}catch(e){}};[" + list +
         "].forEach(function(n){window[n]=function(){var m=[n];for(var i=0;i<arguments.length;i++)"
         "{var a=arguments[i],t=a===null?'null':typeof a;"
         "m.push([t,(t==='string'||t==='number'||t==='boolean')?a:0]);}post(m);return undefined;};});})();";
}

std::string JsText(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return "";
  gchar* text = jsc_value_to_string(value);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

BridgeArg ReadArg(JSCValue* pair) {
  BridgeArg arg;
  JSCValue* type = jsc_value_object_get_property_at_index(pair, 0);
  JSCValue* value = jsc_value_object_get_property_at_index(pair, 1);
  const std::string kind = JsText(type);
  if (kind == "string") {
    arg.kind = BridgeArg::Kind::String;
    arg.text = JsText(value);
  } else if (kind == "number") {
    arg.kind = BridgeArg::Kind::Number;
    arg.number = jsc_value_to_double(value);
  } else if (kind == "boolean") {
    arg.kind = BridgeArg::Kind::Bool;
    arg.boolean = jsc_value_to_boolean(value);
  } else if (kind == "undefined") {
    arg.kind = BridgeArg::Kind::Undefined;
  } else if (kind == "null") {
    arg.kind = BridgeArg::Kind::Null;
  } else {
    arg.kind = BridgeArg::Kind::Other;
  }
  g_object_unref(type);
  g_object_unref(value);
  return arg;
}

void OnBridgeMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  Heard(view);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (message == nullptr || !jsc_value_is_array(message)) return;
  JSCValue* lengthValue = jsc_value_object_get_property(message, "length");
  const int length = jsc_value_to_int32(lengthValue);
  g_object_unref(lengthValue);
  if (length < 1) return;
  JSCValue* nameValue = jsc_value_object_get_property_at_index(message, 0);
  const std::string name = JsText(nameValue);
  g_object_unref(nameValue);
  if (name.empty()) return;
  std::vector<BridgeArg> args;
  for (int i = 1; i < length; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(message, static_cast<guint>(i));
    args.push_back(jsc_value_is_array(item) ? ReadArg(item) : BridgeArg{});
    g_object_unref(item);
  }
  // Copies: a handler may replace itself.
  TypedBridgeHandler typed = view->typedBridge;
  if (typed) {
    typed(name, args);
    return;
  }
  BridgeHandler handler = view->bridge;
  if (!handler) return;
  std::vector<std::string> texts;
  for (const BridgeArg& arg : args) texts.push_back(arg.kind == BridgeArg::Kind::String ? arg.text : "");
  handler(name, texts);
}

const char kPlacedView[] = "vudaze-placed-view";

// Every view gets exactly its rectangle. Left to the overlay, a view would
// get at least its natural size, which the engine keeps at the size of the
// page it laid out last: a view made smaller would go on covering what lies
// under its old rectangle.
gboolean OnChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  const auto* view = static_cast<const WebView*>(g_object_get_data(G_OBJECT(widget), kPlacedView));
  if (view == nullptr) return FALSE;
  *allocation =
      GdkRectangle{view->placed.x, view->placed.y, std::max(view->placed.width, 0), std::max(view->placed.height, 0)};
  return TRUE;
}

// The overlay that holds the window's content and its views; the window's
// existing content becomes the overlay's main child.
GtkOverlay* OverlayOf(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child != nullptr && GTK_IS_OVERLAY(child)) return GTK_OVERLAY(child);
  GtkWidget* overlay = gtk_overlay_new();
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(OnChildPosition), nullptr);
  if (child != nullptr) {
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(window), child);
    gtk_container_add(GTK_CONTAINER(overlay), child);
    g_object_unref(child);
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
  return GTK_OVERLAY(overlay);
}

// The overlay lays its views out again, each at its rectangle
// (OnChildPosition); the window's own size is left alone.
void Place(WebView* view, const ViewRect& rect) {
  view->placed = rect;
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view->widget));
  if (overlay != nullptr) gtk_widget_queue_allocate(overlay);
}

// A live view to share a web process with, when every view shares one.
WebKitWebView* RelatedView() {
  BrowserState& state = State();
  if (!state.singleProcess) return nullptr;
  for (WebView* view : state.views) {
    if (view->widget != nullptr) return view->widget;
  }
  return nullptr;
}

}  // namespace

WebView* CreateChildView(void* gtk_window, const ViewRect& rect) {
  BrowserState& state = State();
  if (state.context == nullptr || gtk_window == nullptr || !GTK_IS_WINDOW(gtk_window)) return nullptr;
  WebKitWebView* related = RelatedView();
  // Each view its own content manager, so that its bridge is its own.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* widget = related != nullptr ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                                   "user-content-manager", content, nullptr))
                                         : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context,
                                                                   "user-content-manager", content, nullptr));
  g_object_unref(content);
  auto* view = new WebView();
  view->widget = WEBKIT_WEB_VIEW(widget);
  g_signal_connect(widget, "create", G_CALLBACK(OnCreate), view);
  g_signal_connect(widget, "context-menu", G_CALLBACK(OnContextMenu), view);
  g_signal_connect(widget, "load-changed", G_CALLBACK(OnLoadChanged), view);
  g_signal_connect(widget, "load-failed", G_CALLBACK(OnLoadFailed), view);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(OnDecidePolicy), view);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), view);
  g_signal_connect(widget, "destroy", G_CALLBACK(OnWidgetDestroyed), view);
  g_signal_connect(widget, "notify::is-web-process-responsive", G_CALLBACK(OnResponsiveChanged), view);
  g_signal_connect(widget, "script-dialog", G_CALLBACK(OnScriptDialog), view);
  view->probes = g_cancellable_new();
  g_object_set_data(G_OBJECT(widget), kPlacedView, view);
  view->placed = rect;
  gtk_overlay_add_overlay(OverlayOf(GTK_WINDOW(gtk_window)), widget);
  gtk_widget_show(widget);
  state.views.insert(view);
  return view;
}

void MoveView(WebView* view, const ViewRect& rect) {
  if (view == nullptr || view->widget == nullptr) return;
  // Placing the view again where it is would still queue a new layout of the
  // window, which the window answers with its size again, and so on.
  const ViewRect& was = view->placed;
  if (was.x == rect.x && was.y == rect.y && was.width == rect.width && was.height == rect.height) return;
  Place(view, rect);
}

void LoadUrl(WebView* view, const std::string& url) {
  if (view == nullptr || view->widget == nullptr) return;
  Requested(view, url);
  view->uncommitted = url;
  Watch(view);
  webkit_web_view_load_uri(view->widget, url.c_str());
}

std::string ViewUrl(const WebView* view) {
  if (view == nullptr || view->widget == nullptr) return "";
  const char* uri = webkit_web_view_get_uri(view->widget);
  return uri != nullptr ? uri : "";
}

void SetLoadHandler(WebView* view, LoadHandler handler) {
  if (view != nullptr) view->handler = std::move(handler);
}

void DestroyView(WebView* view) {
  if (view == nullptr) return;
  DropCancelled(view);
  Unwatch(view);
  State().views.erase(view);
  if (view->dialog != nullptr) g_signal_handlers_disconnect_by_data(view->dialog, view);
  if (view->widget != nullptr) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view->widget), view);
    g_signal_handlers_disconnect_by_data(view->widget, view);
    g_object_set_data(G_OBJECT(view->widget), kPlacedView, nullptr);
    gtk_widget_destroy(GTK_WIDGET(view->widget));
  }
  delete view;
}

void* ViewWidget(WebView* view) { return view != nullptr ? view->widget : nullptr; }

namespace {

// Puts the names on window in every frame from now on; the message handler
// is registered with the first bridge of the view.
void InstallBridge(WebView* view, const std::vector<std::string>& names, bool first) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view->widget);
  webkit_user_content_manager_remove_all_scripts(content);
  WebKitUserScript* script = webkit_user_script_new(BridgeScript(names).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!first) return;
  webkit_user_content_manager_register_script_message_handler(content, kBridgeMessage);
  g_signal_connect(content, (std::string("script-message-received::") + kBridgeMessage).c_str(),
                   G_CALLBACK(OnBridgeMessage), view);
}

}  // namespace

void SetBridge(WebView* view, const std::vector<std::string>& names, BridgeHandler handler) {
  if (view == nullptr || view->widget == nullptr) return;
  const bool first = !view->bridge && !view->typedBridge;
  view->bridge = std::move(handler);
  view->typedBridge = nullptr;
  InstallBridge(view, names, first);
}

void SetTypedBridge(WebView* view, const std::vector<std::string>& names, TypedBridgeHandler handler) {
  if (view == nullptr || view->widget == nullptr) return;
  const bool first = !view->bridge && !view->typedBridge;
  view->typedBridge = std::move(handler);
  view->bridge = nullptr;
  InstallBridge(view, names, first);
}

void SetLoadingHandler(WebView* view, LoadingHandler handler) {
  if (view != nullptr) view->loading = std::move(handler);
}

void SetPageGoneHandler(WebView* view, PageGoneHandler handler) {
  if (view != nullptr) view->gone = std::move(handler);
}

void SetProcessAnsweredHandler(WebView* view, ProcessAnsweredHandler handler) {
  if (view != nullptr) view->answered = std::move(handler);
}

void SetStartBound(WebView* view, int bound_ms) {
  if (view != nullptr) view->startBound = static_cast<gint64>(std::max(bound_ms, 0)) * 1000;
}

void Reload(WebView* view) {
  if (view == nullptr || view->widget == nullptr) return;
  LoadAgain(view);
}

void RunScript(WebView* view, const std::string& code) {
  if (view == nullptr || view->widget == nullptr) return;
  webkit_web_view_evaluate_javascript(view->widget, code.c_str(), static_cast<gssize>(code.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void ShowErrorHtml(WebView* view, const std::string& html, const std::string& url) {
  if (view == nullptr || view->widget == nullptr) return;
  Requested(view, url.empty() ? "about:blank" : url);
  view->uncommitted.clear();
  Watch(view);
  webkit_web_view_load_alternate_html(view->widget, html.c_str(), url.c_str(), nullptr);
}

void ShowHtml(WebView* view, const std::string& html, const std::string& url) {
  if (view == nullptr || view->widget == nullptr) return;
  Requested(view, url.empty() ? "about:blank" : url);
  view->uncommitted.clear();
  Watch(view);
  webkit_web_view_load_html(view->widget, html.c_str(), url.c_str());
}

std::string EscapeHtml(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace web
