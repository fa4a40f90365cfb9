#include "tests/teacher/program/console_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "platform/win/profile.h"
#include "tests/standins/web/client.h"

extern char** environ;

namespace console_test {

namespace fs = std::filesystem;

namespace {

bool PortFree(int port, int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// "#<handle>" names a window by its handle, anything else by its class.
std::string WindowArg(const std::string& window) {
  if (!window.empty() && window[0] == '#') return "\"window\":" + window.substr(1);
  return "\"window\":\"" + Escape(window) + "\"";
}

}  // namespace

namespace {

// Ranges are handed out in blocks of eight ports. A process takes a block by
// locking the block's file, and keeps the lock (its descriptor stays open)
// until it ends.
bool ReservePortBlock(int block) {
  const std::string path =
      (fs::temp_directory_path() / ("vudaze-test-ports-" + std::to_string(block) + ".lock")).string();
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

}  // namespace

int FreePortRange() {
  static std::mt19937 random(static_cast<unsigned>(getpid()) ^
                             static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Below the ephemeral ports, which the stand-ins and clients take.
    const int block = static_cast<int>(random() % 1500);
    if (!ReservePortBlock(block)) continue;
    const int base = 20000 + 8 * block;
    bool free = true;
    for (int p = base; p <= base + 5 && free; ++p) free = PortFree(p, SOCK_STREAM) && PortFree(p, SOCK_DGRAM);
    if (free) return base;
  }
  return 0;
}

int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// ---- folder ---------------------------------------------------------------------

ConsoleFolder::ConsoleFolder(const standin_test::WebStandin& web, int firstPort, const std::string& folder) {
  const fs::path from(folder);
  fs::copy_file(from / "Vureziva", fs::path(path()) / "Vureziva");
  fs::copy(from / "res", fs::path(path()) / "res", fs::copy_options::recursive);
  const std::string base = web.https_url();
  const std::string host = base.substr(base.find("://") + 3);
  std::ofstream site(File("site.ini"));
  site << "[site]\n"
       << "web_scheme=https\n"
       << "web_host=" << host << "\n"
       << "ca_file=" << standin_test::TestCaDir() << "/ca.pem\n"
       << "analytics_scheme=https\n"
       << "analytics_host=" << host << "\n"
       << "discovery_first_port=" << firstPort << "\n";
}

ConsoleFolder::~ConsoleFolder() {
  if (!::testing::Test::HasFailure()) return;
  Keep();
  std::cerr << "---- the failed test's console folder is kept: " << path() << "\n";
  const std::string out = ReadText("console.out");
  const size_t keep = 20000;
  std::cerr << "---- the console's output in " << path() << (out.size() > keep ? " (its end)" : "") << ":\n"
            << (out.size() > keep ? out.substr(out.size() - keep) : out) << "----\n";
}

void ConsoleFolder::AddInstaller() const {
  fs::copy_file(INSTALLER_PATH, fs::path(path()) / "DavuveRo", fs::copy_options::overwrite_existing);
}

// ---- process ---------------------------------------------------------------------

Console::~Console() { Kill(); }

bool Console::Start(const ConsoleFolder& folder, const std::string& socketName, const std::vector<std::string>& env) {
  socket_ = folder.File(socketName);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["UI_BACKEND"] = "headless";
  vars["UI_AUTOMATION"] = socket_;
  // Each console folder is a machine of its own, with its own locks; the
  // user's lock folder is shared by every test that runs meanwhile.
  if (!vars.count("VUDAZE_RUNTIME_DIR")) vars["VUDAZE_RUNTIME_DIR"] = folder.File("run");
  vars.erase("DISPLAY");
  for (const std::string& entry : env) {
    size_t eq = entry.find('=');
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string program = folder.File("Vureziva");
  const std::string out = folder.File("console.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  child_.Started(pid);
  return WaitUntil(
      [this] { return !Running() || Request("{\"op\":\"windows\"}").find("\"ok\":true") != std::string::npos; });
}

bool Console::Running() { return child_.Running(); }

int Console::Wait(int timeoutMs) { return child_.Wait(timeoutMs); }

void Console::Kill() { child_.Kill(); }

std::string Console::Request(const std::string& json) {
  // The console answers from the window's thread, which may be busy for a
  // while on a loaded machine.
  std::string answer = testsupport::AutomationRequest(socket_, json, testsupport::kPatience);
  return answer;
}

bool Console::HasWindow(const std::string& cls) {
  rapidjson::Document doc;
  std::string answer = Request("{\"op\":\"windows\"}");
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return false;
  for (const auto& w : doc["windows"].GetArray()) {
    if (cls == w["class"].GetString()) return true;
  }
  return false;
}

std::string Console::WindowWithSkin(const std::string& skin, bool visibleOnly) {
  rapidjson::Document doc;
  std::string answer = Request("{\"op\":\"windows\"}");
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return "";
  for (const auto& w : doc["windows"].GetArray()) {
    if (!w.HasMember("skin") || !w["skin"].IsString() || skin != w["skin"].GetString()) continue;
    if (visibleOnly && !w["visible"].GetBool()) continue;
    return "#" + std::to_string(w["hwnd"].GetInt64());
  }
  return "";
}

std::string Console::WaitWindowWithSkin(const std::string& skin, int timeoutMs) {
  std::string found;
  WaitUntil([&] { return !(found = WindowWithSkin(skin)).empty(); }, timeoutMs);
  return found;
}

bool Console::WaitClosed(const std::string& window, bool visibleOnly, int timeoutMs) {
  if (window.empty() || window[0] != '#') return false;
  const int64_t handle = std::stoll(window.substr(1));
  return WaitUntil(
      [&] {
        rapidjson::Document doc;
        std::string answer = Request("{\"op\":\"windows\"}");
        doc.Parse(answer.c_str());
        // No list is no news: the window may still be there, unless the
        // console ended (a box whose answer quits it closes with it).
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return !Running();
        for (const auto& w : doc["windows"].GetArray()) {
          if (w["hwnd"].GetInt64() == handle && (!visibleOnly || w["visible"].GetBool())) return false;
        }
        return true;
      },
      timeoutMs);
}

bool SignOutOfExamRoom(Console& console) {
  const std::string room = console.WaitWindowWithSkin("list_wnd.xml");
  if (room.empty() || !console.Click(room, "exitLoginBtn")) return false;
  const std::string box = console.WaitWindowWithSkin("pop_wnd.xml");
  if (box.empty() || !console.Click(box, "confirmBtn")) return false;
  return console.WaitClosed(room, false);
}

bool Console::WaitWindow(const std::string& cls, bool visible, int timeoutMs) {
  return WaitUntil(
      [&] {
        rapidjson::Document doc;
        std::string answer = Request("{\"op\":\"windows\"}");
        doc.Parse(answer.c_str());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return false;
        for (const auto& w : doc["windows"].GetArray()) {
          if (cls == w["class"].GetString() && w["visible"].GetBool() == visible) return true;
        }
        return false;
      },
      timeoutMs);
}

std::string Console::Get(const std::string& window, const std::string& control) {
  return Request("{\"op\":\"get\"," + WindowArg(window) + ",\"control\":\"" + Escape(control) + "\"}");
}

std::string Console::Text(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  std::string answer = Get(window, control);
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("text")) return "<error>";
  return doc["text"].GetString();
}

bool Console::Enabled(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  std::string answer = Get(window, control);
  doc.Parse(answer.c_str());
  return !doc.HasParseError() && doc.IsObject() && doc.HasMember("enabled") && doc["enabled"].GetBool();
}

bool Console::Visible(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  std::string answer = Get(window, control);
  doc.Parse(answer.c_str());
  return !doc.HasParseError() && doc.IsObject() && doc.HasMember("visible") && doc["visible"].GetBool();
}

bool Console::WaitText(const std::string& window, const std::string& control, const std::string& text, int timeoutMs) {
  return WaitUntil([&] { return Text(window, control) == text; }, timeoutMs);
}

std::vector<std::vector<std::string>> Console::Rows(const std::string& window, const std::string& control) {
  std::vector<std::vector<std::string>> rows;
  rapidjson::Document doc;
  std::string answer = Get(window, control);
  doc.Parse(answer.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("rows")) return rows;
  for (const auto& row : doc["rows"].GetArray()) {
    std::vector<std::string> cells;
    for (const auto& cell : row.GetArray()) cells.push_back(cell.GetString());
    rows.push_back(cells);
  }
  return rows;
}

bool Console::Click(const std::string& window, const std::string& control) {
  return Request("{\"op\":\"click\"," + WindowArg(window) + ",\"control\":\"" + Escape(control) + "\"}") ==
         "{\"ok\":true}";
}

bool Console::RightClick(const std::string& window, const std::string& control) {
  return Request("{\"op\":\"rclick\"," + WindowArg(window) + ",\"control\":\"" + Escape(control) + "\"}") ==
         "{\"ok\":true}";
}

bool Console::Key(const std::string& window, int key) {
  return Request("{\"op\":\"key\"," + WindowArg(window) + ",\"key\":" + std::to_string(key) + "}") == "{\"ok\":true}";
}

bool Console::Type(const std::string& window, const std::string& control, const std::string& text) {
  return Request("{\"op\":\"settext\"," + WindowArg(window) + ",\"control\":\"" + Escape(control) + "\",\"text\":\"" +
                 Escape(text) + "\"}") == "{\"ok\":true}";
}

bool Console::Png(const std::string& window, const std::string& path) {
  return Request("{\"op\":\"png\"," + WindowArg(window) + ",\"path\":\"" + Escape(path) + "\"}") == "{\"ok\":true}";
}

// ---- waiting and records -------------------------------------------------------------

bool WaitUntil(const std::function<bool()>& check, int timeoutMs) {
  return testsupport::WaitUntil(check, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(50));
}

bool WaitIni(const ConsoleFolder& folder, const std::string& file, const std::string& section, const std::string& key,
             int timeoutMs) {
  return WaitUntil([&] { return !folder.Ini(file, section, key).empty(); }, timeoutMs);
}

std::vector<std::string> CallRecords(const standin_test::WebStandin& web, const std::string& call) {
  std::vector<std::string> lines;
  for (const std::string& line : web.RecordLines()) {
    if (line.find("\"call\":\"" + call + "\"") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::string RecordParam(const std::string& line, const std::string& key) {
  rapidjson::Document doc;
  doc.Parse(line.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("params")) return "";
  const auto& params = doc["params"];
  auto it = params.FindMember(key.c_str());
  return it != params.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

bool Control(const standin_test::WebStandin& web, const std::string& json) {
  standin_test::Reply reply = standin_test::Post(web.https_url(), "/__control", json, "application/json");
  return reply.ok && reply.status == 200;
}

bool WaitHeld(const standin_test::WebStandin& web, const std::string& call, int timeoutMs) {
  return standin_test::WaitHeld(web.https_url(), call, timeoutMs);
}

bool ReleaseOne(const standin_test::WebStandin& web, const std::string& match) {
  return standin_test::Release(web.https_url(), match) == 1;
}

}  // namespace console_test
