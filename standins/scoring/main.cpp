// scoring_standin: plays the scoring process for the console (see README.md).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/window.h"
#include "standins/harness/record.h"
#include "standins/scoring/command_line.h"
#include "standins/scoring/commands.h"
#include "standins/scoring/console_link.h"
#include "standins/scoring/control_server.h"
#include "standins/scoring/event_record.h"

namespace {

constexpr UINT kAnnounceMessage = WM_USER + 1;  // 1025 to the console window
constexpr UINT kShutdownMessage = WM_USER + 2;  // 1026 to our own window

std::string ArgsJson(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + harness::JsonString(args[i]);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  scoring::Options options;
  std::string error;
  if (!scoring::ParseCommandLine(std::vector<std::string>(argv, argv + argc), &options, &error)) {
    std::fprintf(stderr, "scoring_standin: %s\n", error.c_str());
    return 2;
  }
  scoring::EventRecord record;
  if (!options.record_path.empty() && !record.Open(options.record_path)) {
    std::fprintf(stderr, "scoring_standin: cannot open record file %s\n", options.record_path.c_str());
    return 2;
  }

  HWND own = CreateMessageWindow([](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == kShutdownMessage) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  });
  record.Event("start", "\"pid\":" + std::to_string(getpid()) + ",\"port\":" + std::to_string(options.port) +
                            ",\"hwnd\":" + std::to_string(options.console_hwnd) +
                            ",\"own_hwnd\":" + std::to_string(own) + ",\"args\":" + ArgsJson(options.args));

  if (options.console_hwnd != 0) {
    bool posted = PostMessage(options.console_hwnd, kAnnounceMessage, 1, static_cast<LPARAM>(own));
    record.Event("announced", std::string("\"posted\":") + (posted ? "true" : "false"));
  }

  scoring::ConsoleLink link(options.port, &record, [own] { PostMessage(own, WM_CLOSE, 0, 0); });
  if (!link.Connect()) {
    // The console is told that the scoring process is closing.
    if (options.console_hwnd != 0) PostMessage(options.console_hwnd, kAnnounceMessage, 0, 0);
    record.Event("exit", "\"code\":0");
    return 0;
  }
  link.Start(options.heartbeat_ms);

  scoring::Commands commands(&link, &record, own, options.console_hwnd, options.port,
                             [own] { PostMessage(own, kShutdownMessage, 0, 0); });
  scoring::ControlServer control([&commands](const std::string& line) { return commands.Run(line); });
  if (!options.control_path.empty() && !control.Start(options.control_path)) {
    std::fprintf(stderr, "scoring_standin: cannot listen on %s\n", options.control_path.c_str());
    return 2;
  }
  record.Event("ready", "\"control\":" + harness::JsonString(options.control_path));

  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);

  control.Stop();
  link.Stop();
  record.Event("exit", "\"code\":0");
  return 0;
}
