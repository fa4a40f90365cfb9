/*
 * Builds a program folder for one test, starts the program in it and turns test steps into JSON
 * requests on its automation socket. Start comes first: it sets the socket path that the requests
 * use and gives child_ the process to watch and kill. Questions about windows and controls go
 * through Request and are repeated by WaitUntil until they hold, while clicks, texts and pictures
 * go through Act once. A Student declared after its StudentFolder is killed before the folder's
 * destructor reads the logs.
 */
#include "tests/Student/program/student_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/win/profile.h"

extern char** environ;

namespace student_test {

namespace fs = std::filesystem;

namespace {

// Puts a backslash before each quote and backslash, so that a path such as C:\a becomes C:\\a
// inside a JSON string and a quote cannot end the value early. Other characters pass unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool IsHandle(const std::string& w) { return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos; }

// A handle goes as a JSON number, a name as a string: 123 gives "window":123 and main gives
// "window":"main".
std::string WindowArg(const std::string& window) {
  return IsHandle(window) ? "\"window\":" + window : "\"window\":\"" + Escape(window) + "\"";
}

}  // namespace

StudentFolder::StudentFolder(const std::map<std::string, std::string>& site) {
  const fs::path from(VEVIDAZ_DIR);
  fs::copy_file(from / "Vevidaz", fs::path(path()) / "Vevidaz");
  fs::copy(from / "res", fs::path(path()) / "res", fs::copy_options::recursive);
  fs::copy(from / "audio", fs::path(path()) / "audio", fs::copy_options::recursive);
  std::ofstream out(File("site.ini"));
  out << "[site]\n";
  for (const auto& [k, v] : site) out << k << "=" << v << "\n";
  // The machine's own sound, muted or missing, must not change what a test sees.
  if (!site.contains("volume")) out << "volume=fake\n";
}

StudentFolder::~StudentFolder() {
  if (!::testing::Test::HasFailure()) return;
  Keep();
  std::cerr << "---- the failed test's student folder is kept: " << path() << "\n";
  const std::string logs = Logs();
  // Only the last 12000 bytes of the log are printed: one of 15000 bytes starts at byte 3000,
  // possibly inside a line.
  const size_t keep = 12000;
  std::cerr << "---- the student's log in " << path() << ":\n"
            << (logs.size() > keep ? logs.substr(logs.size() - keep) : logs) << "\n---- its output:\n"
            << ReadText("student.out") << "----\n";
}

bool StudentFolder::WaitLog(const std::string& text, int timeoutMs) const {
  return WaitUntil([&] { return Logs().find(text) != std::string::npos; }, timeoutMs);
}

namespace {

// Low byte first, as WAV wants it. The masks also suit negative samples: -2 goes out as FE FF.
void Put16(std::string& out, int v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// One second gives 16000 samples and 32000 data bytes. The peak must stay within 32767, since
// Put16 keeps only the low 16 bits.
std::string ToneWav(int milliseconds, int peak) {
  constexpr int kRate = 16000;
  const uint32_t samples = static_cast<uint32_t>(milliseconds) * (kRate / 1000);
  std::string wav = "RIFF";
  // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk, 8 for the data
  // header, then the samples at two bytes each. One second gives 32036.
  Put32(wav, 36 + samples * 2);
  wav += "WAVEfmt ";
  // The fmt chunk is 16 bytes long and holds, in this order, PCM, one channel, the sample rate,
  // bytes per second, bytes per frame and bits per sample.
  Put32(wav, 16);
  Put16(wav, 1);
  Put16(wav, 1);
  Put32(wav, kRate);
  Put32(wav, kRate * 2);
  Put16(wav, 2);
  Put16(wav, 16);
  wav += "data";
  Put32(wav, samples * 2);
  for (uint32_t i = 0; i < samples; ++i) Put16(wav, static_cast<int>(peak * std::sin(2 * M_PI * 440.0 * i / kRate)));
  return wav;
}

std::string PngPath(const std::string& name) {
  const char* dir = std::getenv("STUDENT_PNG_DIR");
  return dir ? std::string(dir) + "/" + name + ".png" : "";
}

void StudentFolder::SetMicrophone(int peak, int seconds) const {
  const std::string wav = File("microphone.wav");
  // The temporary stream closes at the end of this statement, so the WAV is complete before
  // site.ini names it.
  std::ofstream(wav, std::ios::binary) << ToneWav(seconds * 1000, peak);
  SetIni("site.ini", "site", "record_wav", wav);
}

void StudentFolder::UseConsole(int port) const {
  SetIni("history.ini", "config", "ip", "127.0.0.1");
  SetIni("history.ini", "config", "port", std::to_string(port));
}

void StudentFolder::AddProgram(const std::string& from, const std::string& name) const {
  fs::copy_file(from, fs::path(path()) / name, fs::copy_options::overwrite_existing);
}

// A test that leaves early through an ASSERT still ends its process here.
Student::~Student() { Kill(); }

// The environment is built in layers, where a later one wins: the test process's own variables,
// the fixed settings below, then env. True means the program answered or has already exited, so a
// test of a quick exit can go on to Wait.
bool Student::Start(const StudentFolder& folder, const std::string& socketName, const std::vector<std::string>& env,
                    const std::vector<std::string>& args) {
  socket_ = folder.File(socketName);
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Splitting at the first equals sign keeps those inside a value: A=b=c gives A and b=c.
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["UI_BACKEND"] = "headless";
  vars["UI_AUTOMATION"] = socket_;
  vars["VUDAZE_RUNTIME_DIR"] = folder.File("run");
  vars["HOME"] = folder.path();
  vars["XDG_CONFIG_HOME"] = folder.File("config");
  vars.erase("DISPLAY");
  vars.erase("DBUS_SESSION_BUS_ADDRESS");
  // Applied last, so an entry can replace a fixed setting or bring DISPLAY back. Each entry must
  // have the form NAME=value.
  for (const std::string& entry : env) {
    size_t eq = entry.find('=');
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  fs::create_directories(folder.File("run"));
  fs::permissions(folder.File("run"), fs::perms::owner_all);
  std::vector<std::string> envText;
  for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
  // The pointers lead into the strings of envText, which must be complete by now and stay
  // unchanged until the spawn: another push_back could move the strings.
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = folder.File("Vevidaz");
  const std::string out = folder.File("student.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in order, so standard error copies descriptor 1 only after it leads to
  // student.out.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  child_.Started(pid);
  return WaitUntil(
      [this] { return !Running() || Request("{\"op\":\"windows\"}").find("\"ok\":true") != std::string::npos; });
}

bool Student::Running() { return child_.Running(); }

int Student::Wait(int timeoutMs) { return child_.Wait(timeoutMs); }

void Student::Kill() { child_.Kill(); }

std::string Student::Request(const std::string& json) {
  // A request without an answer is asked again by the waits around it
  // rather than taking all their patience.
  std::string answer = testsupport::AutomationRequest(socket_, json, std::chrono::seconds(10));
  return answer;
}

std::string Student::Act(const std::string& json) {
  // An action is not asked again: one the window's thread, busy on a
  // loaded machine, answers late has still been done, and a second would
  // be done too.
  return testsupport::AutomationRequest(socket_, json, testsupport::kPatience);
}

// An answer that cannot be read gives an empty list, just as no match does. Handles become decimal
// text, the form IsHandle recognises when they are passed back.
std::vector<std::string> Student::WindowsOfSkin(const std::string& skin) {
  rapidjson::Document doc;
  doc.Parse(Request("{\"op\":\"windows\"}").c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return {};
  std::vector<std::string> found;
  for (const auto& w : doc["windows"].GetArray())
    if (w.HasMember("skin") && skin == w["skin"].GetString()) found.push_back(std::to_string(w["hwnd"].GetUint64()));
  return found;
}

std::string Student::WindowOfSkin(const std::string& skin) {
  const std::vector<std::string> found = WindowsOfSkin(skin);
  return found.empty() ? "" : found.back();
}

bool Student::WaitSkin(const std::string& skin, bool present, int timeoutMs) {
  return WaitUntil([&] { return WindowOfSkin(skin).empty() != present; }, timeoutMs);
}

bool Student::WaitClosed(const std::string& window, int timeoutMs) {
  return WaitUntil(
      [&] {
        rapidjson::Document doc;
        doc.Parse(Request("{\"op\":\"windows\"}").c_str());
        // No list is no news: the window may still be there.
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("windows")) return false;
        for (const auto& w : doc["windows"].GetArray())
          if (std::to_string(w["hwnd"].GetUint64()) == window) return false;
        return true;
      },
      timeoutMs);
}

std::string Student::Get(const std::string& window, const std::string& control) {
  return Request("{\"op\":\"get\"," + WindowArg(window) + ",\"control\":\"" + Escape(control) + "\"}");
}

std::string Student::Text(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  doc.Parse(Get(window, control).c_str());
  // The marker keeps a failed question apart from an empty text, so waiting for "" does not end on
  // an error.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("text")) return "<error>";
  return doc["text"].GetString();
}

// False also when the answer cannot be read or has no visible member, so a poll simply asks again.
bool Student::Visible(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  doc.Parse(Get(window, control).c_str());
  return !doc.HasParseError() && doc.IsObject() && doc.HasMember("visible") && doc["visible"].GetBool();
}

bool Student::Enabled(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  doc.Parse(Get(window, control).c_str());
  return !doc.HasParseError() && doc.IsObject() && doc.HasMember("enabled") && doc["enabled"].GetBool();
}

bool Student::WaitText(const std::string& window, const std::string& control, const std::string& text, int timeoutMs) {
  return WaitUntil([&] { return Text(window, control) == text; }, timeoutMs);
}

bool Student::WaitMainText(const std::string& control, const std::string& text, int timeoutMs) {
  return WaitUntil([&] { return Text(MainWindow(), control) == text; }, timeoutMs);
}

// The answer must match to the letter. False does not prove that nothing happened, since a late
// answer can follow a click that was done.
bool Student::Click(const std::string& window, const std::string& control) {
  return Act("{\"op\":\"click\"," + WindowArg(window) + ",\"control\":\"" + Escape(control) + "\"}") ==
         "{\"ok\":true}";
}

bool Student::Type(const std::string& window, const std::string& control, const std::string& text) {
  return Act("{\"op\":\"settext\"," + WindowArg(window) + ",\"control\":\"" + Escape(control) + "\",\"text\":\"" +
                 Escape(text) + "\"}") == "{\"ok\":true}";
}

bool Student::Png(const std::string& window, const std::string& path) {
  return Act("{\"op\":\"png\"," + WindowArg(window) + ",\"path\":\"" + Escape(path) + "\"}") == "{\"ok\":true}";
}

std::string Student::AnswerPop(int timeoutMs) {
  if (!WaitSkin("pop_wnd.xml", true, timeoutMs)) return "<no box>";
  // The handle is fetched once, so the text, the click and the wait below concern the same box
  // even if another opens meanwhile.
  const std::string pop = WindowOfSkin("pop_wnd.xml");
  // Read before the click, which closes the box and its text with it.
  const std::string text = Text(pop, "msgText");
  Click(pop, "confirmBtn");
  // The box goes once its loop has ended; until then it is still the newest
  // box, and the next call would read it again.
  WaitUntil([&] { return WindowOfSkin("pop_wnd.xml") != pop; }, timeoutMs);
  return text;
}

::testing::AssertionResult LogInAndConfirm(Student& student, const std::string& account, const std::string& name) {
  if (!WaitUntil([&] { return student.Visible(student.MainWindow(), "login_submit"); })) {
    return ::testing::AssertionFailure() << "no login form";
  }
  // The || chain stops at the first step that fails, so the form is not sent with a field
  // unfilled.
  if (!student.Type(student.MainWindow(), "edit_username", account) ||
      !student.Type(student.MainWindow(), "edit_password", "123456") ||
      !student.Click(student.MainWindow(), "login_submit")) {
    return ::testing::AssertionFailure() << "the login form could not be filled and sent";
  }
  if (!student.WaitMainText("user_name", name)) return ::testing::AssertionFailure() << "no account " << name;
  if (!student.Click(student.MainWindow(), "confirm_meg"))
    return ::testing::AssertionFailure() << "confirm_meg not clicked";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PassDeviceTest(Student& student) {
  constexpr const char* kSkin = "record_wnd.xml";
  if (!student.WaitSkin(kSkin)) return ::testing::AssertionFailure() << "no device test";
  // One handle serves the whole test, so WaitClosed at the end follows this window and not a later
  // one with the same skin.
  const std::string test = student.WindowOfSkin(kSkin);
  if (!student.Click(test, "start_test")) return ::testing::AssertionFailure() << "start_test not clicked";
  // The choice is offered once the recording plays back.
  if (!WaitUntil([&] { return student.Visible(test, "record_clear"); })) {
    return ::testing::AssertionFailure() << "no playback of the recording";
  }
  if (!student.Click(test, "record_clear")) return ::testing::AssertionFailure() << "record_clear not clicked";
  if (!student.WaitClosed(test)) return ::testing::AssertionFailure() << "the device test stays open";
  return ::testing::AssertionSuccess();
}

bool WaitUntil(const std::function<bool()>& check, int timeoutMs) {
  return testsupport::WaitUntil(check, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(50));
}

}  // namespace student_test
