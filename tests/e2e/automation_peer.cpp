/*
 * Turns each question or action into a JSON request on the socket and reads the JSON answer.
 * Everything goes through Ask, which accepts only an object whose "ok" is true; Get and Act add
 * the window and control to the request, while the window queries search the list that the
 * "windows" request returns. No window state is kept between calls, so each one sees the program
 * as it is then. A failed request comes back as false, an empty result or "<error>", which lets a
 * caller poll.
 */
#include "tests/e2e/automation_peer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace classroom {

namespace {

// A JSON string literal of text, quotes included.
std::string Quoted(const std::string& text) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  // The writer escapes quotes, backslashes and control characters, so no text can end the literal
  // early.
  writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return out.GetString();
}

// "#1234" becomes the number 1234 and anything else a quoted class name. What follows the # goes
// in unquoted, so it must be digits.
std::string WindowMember(const std::string& window) {
  if (!window.empty() && window[0] == '#') return "\"window\":" + window.substr(1);
  return "\"window\":" + Quoted(window);
}

// A missing member or one that is not a boolean counts as false.
bool Flag(const rapidjson::Document& doc, const char* name) {
  auto it = doc.FindMember(name);
  return it != doc.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

}  // namespace

// An empty reply is a parse error and so gives false.
bool AutomationPeer::Ask(const std::string& json, rapidjson::Document& answer, std::chrono::milliseconds limit) {
  const std::string line = testsupport::AutomationRequest(socket_, json, limit);
  answer.Parse(line.c_str());
  return !answer.HasParseError() && answer.IsObject() && Flag(answer, "ok");
}

bool AutomationPeer::Answers() {
  rapidjson::Document doc;
  return Ask(R"({"op":"windows"})", doc);
}

std::string AutomationPeer::WindowOfSkin(const std::string& skin, bool visibleOnly) {
  rapidjson::Document doc;
  if (!Ask(R"({"op":"windows"})", doc) || !doc.HasMember("windows")) return "";
  std::string found;
  for (const auto& w : doc["windows"].GetArray()) {
    if (!w.HasMember("skin") || !w["skin"].IsString() || skin != w["skin"].GetString()) continue;
    if (visibleOnly && !(w.HasMember("visible") && w["visible"].GetBool())) continue;
    // The loop does not stop at a match, so the last one listed wins.
    found = "#" + std::to_string(w["hwnd"].GetUint64());
  }
  return found;
}

// No answer, or a window not given as a handle, gives false, so silence is not taken for a closed
// window.
bool AutomationPeer::Closed(const std::string& window, bool visibleOnly) {
  rapidjson::Document doc;
  if (window.empty() || window[0] != '#') return false;
  if (!Ask(R"({"op":"windows"})", doc) || !doc.HasMember("windows")) return false;
  for (const auto& w : doc["windows"].GetArray()) {
    if ("#" + std::to_string(w["hwnd"].GetUint64()) != window) continue;
    // By default a window that is listed but hidden counts as closed; with visibleOnly false,
    // being listed is enough to count as open.
    if (!visibleOnly || (w.HasMember("visible") && w["visible"].GetBool())) return false;
  }
  return true;
}

// Asking for visible = false needs a hidden window in the list; a window that is absent does not
// match.
bool AutomationPeer::HasWindow(const std::string& cls, bool visible) {
  rapidjson::Document doc;
  if (!Ask(R"({"op":"windows"})", doc) || !doc.HasMember("windows")) return false;
  for (const auto& w : doc["windows"].GetArray()) {
    if (w.HasMember("class") && cls == w["class"].GetString() && w["visible"].GetBool() == visible) return true;
  }
  return false;
}

bool AutomationPeer::Get(const std::string& window, const std::string& control, rapidjson::Document& answer) {
  return Ask("{\"op\":\"get\"," + WindowMember(window) + ",\"control\":" + Quoted(control) + "}", answer);
}

// The marker keeps a failed read apart from a control whose text is empty.
std::string AutomationPeer::Text(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  if (!Get(window, control, doc) || !doc.HasMember("text") || !doc["text"].IsString()) return "<error>";
  return doc["text"].GetString();
}

// False also covers a failed request, so it does not prove that the control is hidden.
bool AutomationPeer::Visible(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  return Get(window, control, doc) && Flag(doc, "visible");
}

bool AutomationPeer::Enabled(const std::string& window, const std::string& control) {
  rapidjson::Document doc;
  return Get(window, control, doc) && Flag(doc, "enabled");
}

std::vector<std::vector<std::string>> AutomationPeer::Rows(const std::string& window, const std::string& control) {
  std::vector<std::vector<std::string>> rows;
  rapidjson::Document doc;
  if (!Get(window, control, doc) || !doc.HasMember("rows") || !doc["rows"].IsArray()) return rows;
  for (const auto& row : doc["rows"].GetArray()) {
    std::vector<std::string> cells;
    // A cell that is not a string becomes an empty one, so later cells keep their column index.
    for (const auto& cell : row.GetArray()) cells.push_back(cell.IsString() ? cell.GetString() : "");
    rows.push_back(cells);
  }
  return rows;
}

// extra is pasted in as it stands, so it must be empty or start with a comma and hold finished
// JSON members, as Type passes it.
bool AutomationPeer::Act(const std::string& op, const std::string& window, const std::string& control,
                         const std::string& extra) {
  // An action is not asked again: one the window's thread, busy on a
  // loaded machine, answers late has still been done, and a second would
  // be done too.
  rapidjson::Document doc;
  return Ask("{\"op\":\"" + op + "\"," + WindowMember(window) + ",\"control\":" + Quoted(control) + extra + "}", doc,
             testsupport::kPatience);
}

bool AutomationPeer::Click(const std::string& window, const std::string& control) {
  return Act("click", window, control);
}

bool AutomationPeer::Type(const std::string& window, const std::string& control, const std::string& text) {
  return Act("settext", window, control, ",\"text\":" + Quoted(text));
}

// Names no control, so it calls Ask itself, with the same long limit as Act.
bool AutomationPeer::Key(const std::string& window, int key) {
  rapidjson::Document doc;
  return Ask("{\"op\":\"key\"," + WindowMember(window) + ",\"key\":" + std::to_string(key) + "}", doc,
             testsupport::kPatience);
}

}  // namespace classroom
