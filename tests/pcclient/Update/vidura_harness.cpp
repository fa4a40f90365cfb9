#include "tests/pcclient/Update/vidura_harness.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/win/profile.h"

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace vidura_test {

namespace fs = std::filesystem;

namespace {

// Covers quotes and backslashes only, so a"b becomes a\"b. UTF-8 text passes unchanged, but a
// newline or other control character would make the request invalid JSON.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string WindowAndControl(const std::string& window, const std::string& control) {
  return "\"window\":\"" + Escape(window) + "\",\"control\":\"" + Escape(control) + "\"";
}

// Our environment with the given entries ("K=V") set over it.
std::vector<std::string> MergedEnv(const std::vector<std::string>& entries) {
  std::map<std::string, std::string> vars;
  auto put = [&vars](const std::string& entry) {
    // Splits at the first equals sign, so A=b=c sets A to b=c. An entry without one is dropped.
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  };
  // Order matters: the map keeps the last value put for a name, so entries override the inherited
  // environment, and later entries override earlier ones.
  for (char** e = environ; *e != nullptr; ++e) put(*e);
  for (const std::string& entry : entries) put(entry);
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Starts program in its folder with env, its output going to out; in the
// child, file sizes are limited when asked.
pid_t Spawn(const std::string& program, const std::vector<std::string>& env, const std::string& out,
            long file_size_limit) {
  // execve takes pointers to mutable strings, so envp points into this copy, which must not change
  // afterwards. It is all built before the fork because the child must not allocate memory.
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_text = program;
  char* argv[] = {program_text.data(), nullptr};
  const std::string folder = fs::path(program).parent_path().string();
  // The parent returns here with the child's pid, or with -1 when the fork failed.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  if (chdir(folder.c_str()) != 0) _exit(126);
  if (file_size_limit > 0) {
    // An ignored signal stays ignored across exec. Without this, a write past the limit would kill
    // the program instead of failing with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  execve(argv[0], argv, envp.data());
  _exit(127);
}

}  // namespace

// Checks before looking at the clock, so even a timeout of 0 gives one try. A slow check can
// overrun the timeout, as it is not interrupted.
bool WaitUntil(const std::function<bool()>& check, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---- folder ---------------------------------------------------------------------

ConsoleFolder::ConsoleFolder() : path_(root_.File("console")) {
  fs::create_directories(path_);
  fs::create_directories(Outside());
  // Real copies rather than links, so that /proc/<pid>/exe of a started program points into this
  // folder, which the destructor relies on.
  fs::copy_file(VIDURA_PATH, File("Vidura"));
  fs::copy_file(CONSOLE_STANDIN_PATH, File("Vureziva"));
  fs::copy(RES_DIR, File("res"), fs::copy_options::recursive);
}

ConsoleFolder::~ConsoleFolder() {
  StopOldConsole(SIGKILL);
  // Consoles the updater started: each its own process, still ours to end
  // when it runs the folder's program.
  for (const ConsoleRun& run : ConsoleRuns()) {
    if (run.event != "started") continue;
    std::error_code ec;
    // The recorded process may have ended and its pid gone to a stranger, so the running program's
    // path decides. Comparing only the start also matches a replaced program, whose link ends in "
    // (deleted)".
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(run.pid) + "/exe", ec);
    if (!ec && exe.string().rfind(path_ + "/", 0) == 0) kill(static_cast<pid_t>(run.pid), SIGKILL);
  }
}

std::vector<std::string> ConsoleFolder::Env() const {
  return {"VUDAZE_RUNTIME_DIR=" + root_.File("run"), "STANDIN_CONSOLE_RECORD=" + root_.File("console.jsonl"),
          "STANDIN_CONSOLE_STAY_MS=60000"};
}

std::string ConsoleFolder::Ini(const std::string& section, const std::string& key) const {
  return ReadProfileString(File("version.ini"), section, key, "");
}

void ConsoleFolder::SetIni(const std::string& section, const std::string& key, const std::string& value) const {
  WriteProfileString(File("version.ini"), section, key, value);
}

void ConsoleFolder::WritePackage(const std::string& zip) const {
  testsupport::WriteFile(File("update/teacher.zip"), zip);
}

std::vector<std::string> ConsoleFolder::LogLines() const {
  std::vector<std::string> lines;
  const std::string log = testsupport::ReadFile(File("logs/update.teacher.log"));
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t text = line.find("] ");
    lines.push_back(text == std::string::npos ? line : line.substr(0, 1) + " " + line.substr(text + 2));
    start = end + 2;
  }
  return lines;
}

std::vector<ConsoleRun> ConsoleFolder::ConsoleRuns() const {
  std::vector<ConsoleRun> runs;
  std::istringstream in(testsupport::ReadFile(root_.File("console.jsonl")));
  std::string line;
  while (std::getline(in, line)) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    // Skips a line that is still being written. A line that does parse must hold all five members
    // read below, with these types.
    if (doc.HasParseError() || !doc.IsObject()) continue;
    ConsoleRun run;
    run.event = doc["event"].GetString();
    run.pid = static_cast<long>(doc["pid"].GetInt64());
    run.ppid = static_cast<long>(doc["ppid"].GetInt64());
    run.program = doc["program"].GetString();
    run.main_before = doc["main_before"].GetString();
    runs.push_back(run);
  }
  return runs;
}

bool ConsoleFolder::StartOldConsole() {
  old_console_ = Spawn(File("Vureziva"), MergedEnv(Env()), root_.File("old-console.out"), 0);
  return WaitUntil([this] {
    for (const ConsoleRun& run : ConsoleRuns()) {
      // Matching the pid keeps records of other runs from counting as this start.
      if (run.pid == old_console_ && run.event == "started") return true;
    }
    return false;
  });
}

void ConsoleFolder::StopOldConsole(int signal) {
  if (old_console_ < 0) return;
  kill(old_console_, signal);
  int status = 0;
  // Reaps the child and blocks until it has ended, however long that takes. Resetting the pid then
  // makes a second stop, or the destructor's, do nothing.
  waitpid(old_console_, &status, 0);
  old_console_ = -1;
}

// ---- program --------------------------------------------------------------------

Program::~Program() { Kill(); }

bool Program::Start(const ConsoleFolder& folder, const std::vector<std::string>& env, long file_size_limit,
                    const std::string& socket_name) {
  socket_ = folder.File(socket_name);
  // Defaults come first, then the folder's entries, then the caller's, so a test can replace any
  // of them, such as UI_BACKEND.
  std::vector<std::string> entries = {"UI_BACKEND=headless", "UI_AUTOMATION=" + socket_, "DISPLAY="};
  const std::vector<std::string> own = folder.Env();
  entries.insert(entries.end(), own.begin(), own.end());
  entries.insert(entries.end(), env.begin(), env.end());
  child_.Started(Spawn(folder.File("Vidura"), MergedEnv(entries), folder.File("vidura.out"), file_size_limit));
  // Says only that the fork worked. A failed exec shows up later as exit code 127, and the socket
  // may not be answering yet, so wait for a window first.
  return child_.pid() > 0;
}

bool Program::Running() { return child_.Running(); }

int Program::Wait(int timeout_ms) { return child_.Wait(timeout_ms); }

void Program::Kill() { child_.Kill(); }

std::string Program::Request(const std::string& json) {
  // Longer than the program's own wait for its window thread.
  const std::string answer = testsupport::AutomationRequest(socket_, json, std::chrono::seconds(40));
  last_answer_ = answer;
  return answer;
}

bool Program::WaitWindow(const std::string& cls, int timeout_ms) {
  return WaitUntil(
      [&] {
        rapidjson::Document doc;
        doc.Parse(Request("{\"op\":\"windows\"}").c_str());
        // An answer that is not the expected JSON counts as not yet, so this can be called right
        // after Start.
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return false;
        for (const auto& w : doc["windows"].GetArray()) {
          if (cls == w["class"].GetString() && w["visible"].GetBool()) return true;
        }
        return false;
      },
      timeout_ms);
}

std::string Program::Text(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  doc.Parse(Request("{\"op\":\"get\"," + WindowAndControl(window, control) + "}").c_str());
  // The marker tells a failed request from a control whose text is empty.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("text")) return "<error>";
  return doc["text"].GetString();
}

bool Program::Click(const std::string& window, const std::string& control) {
  // Compares the whole answer, so any extra member or spacing counts as failure.
  return Request("{\"op\":\"click\"," + WindowAndControl(window, control) + "}") == "{\"ok\":true}";
}

// The program receives the path as text and was started in the console folder, so pass an absolute
// one.
bool Program::Png(const std::string& window, const std::string& path) {
  return Request("{\"op\":\"png\",\"window\":\"" + Escape(window) + "\",\"path\":\"" + Escape(path) + "\"}") ==
         "{\"ok\":true}";
}

}  // namespace vidura_test
