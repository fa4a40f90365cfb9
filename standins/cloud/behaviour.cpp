#include "standins/cloud/behaviour.h"

#include <charconv>
#include <vector>

namespace cloud {
namespace {

constexpr std::string_view kMarker = "standin:";

bool parseInt(std::string_view v, int& out) {
  int value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || end != v.data() + v.size()) return false;
  out = value;
  return true;
}

bool parseMode(std::string_view v, Mode& out) {
  static const std::pair<std::string_view, Mode> table[] = {
      {"final", Mode::Final}, {"partial", Mode::Partial}, {"error", Mode::Error}, {"silence", Mode::Silence},
      {"slow", Mode::Slow},   {"close", Mode::Close},     {"pong", Mode::Pong}};
  for (const auto& [name, mode] : table)
    if (v == name) {
      out = mode;
      return true;
    }
  return false;
}

bool parseClosePoint(std::string_view v, ClosePoint& out) {
  static const std::pair<std::string_view, ClosePoint> table[] = {{"handshake", ClosePoint::Handshake},
                                                                  {"connect", ClosePoint::Connect},
                                                                  {"start", ClosePoint::Start},
                                                                  {"audio", ClosePoint::Audio},
                                                                  {"stop", ClosePoint::Stop}};
  for (const auto& [name, point] : table)
    if (v == name) {
      out = point;
      return true;
    }
  return false;
}

bool parseListShape(std::string_view v, ListShape& out) {
  if (v == "ok")
    out = ListShape::Ok;
  else if (v == "notjson")
    out = ListShape::NotJson;
  else if (v == "nolist")
    out = ListShape::NoList;
  else
    return false;
  return true;
}

bool parseEofShape(std::string_view v, EofShape& out) {
  if (v == "1")
    out = EofShape::One;
  else if (v == "true")
    out = EofShape::True;
  else if (v == "1.0")
    out = EofShape::OnePointZero;
  else
    return false;
  return true;
}

bool parseInterlude(std::string_view v, Interlude& out) {
  if (v == "none")
    out = Interlude::None;
  else if (v == "ping")
    out = Interlude::Ping;
  else if (v == "binary")
    out = Interlude::Binary;
  else
    return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view modeName(Mode mode) {
  switch (mode) {
    case Mode::Final:
      return "final";
    case Mode::Partial:
      return "partial";
    case Mode::Error:
      return "error";
    case Mode::Silence:
      return "silence";
    case Mode::Slow:
      return "slow";
    case Mode::Close:
      return "close";
    case Mode::Pong:
      return "pong";
  }
  return "final";
}

int Behaviour::effectiveDelayMs() const {
  if (delayMs >= 0) return delayMs;
  return mode == Mode::Slow ? 2000 : 0;
}

std::string Behaviour::set(std::string_view key, std::string_view value) {
  bool ok = true;
  if (key == "mode")
    ok = parseMode(value, mode);
  else if (key == "delay_ms")
    ok = parseInt(value, delayMs) && delayMs >= 0;
  else if (key == "partial_every_ms")
    ok = parseInt(value, partialEveryMs) && partialEveryMs > 0;
  else if (key == "error_id")
    ok = parseInt(value, errorId);
  else if (key == "error_text")
    errorText = std::string(value);
  else if (key == "close_at")
    ok = parseClosePoint(value, closeAt);
  else if (key == "pong_gap_ms")
    ok = parseInt(value, pongGapMs) && pongGapMs >= 0;
  else if (key == "list_timeout_ms")
    ok = parseInt(value, listTimeoutMs) && listTimeoutMs >= 0;
  else if (key == "serverlist")
    ok = parseListShape(value, serverList);
  else if (key == "eof")
    ok = parseEofShape(value, eof);
  else if (key == "interlude")
    ok = parseInterlude(value, interlude);
  else if (key == "hold_file")
    ok = !(holdFile = std::string(value)).empty();
  else
    return "unknown key \"" + std::string(key) + "\"";
  if (!ok) return "bad value \"" + std::string(value) + "\" for " + std::string(key);
  return {};
}

std::string parseScript(std::string_view text, Behaviour& out) {
  int lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return "line " + std::to_string(lineNo) + ": expected key=value";
    std::string problem = out.set(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    if (!problem.empty()) return "line " + std::to_string(lineNo) + ": " + problem;
  }
  return {};
}

std::string applyRefTextOverrides(std::string_view refText, Behaviour& b, std::string& problem) {
  std::string kept;
  bool found = false;
  size_t i = 0;
  while (i < refText.size()) {
    size_t start = refText.find_first_not_of(" \t\r\n", i);
    if (start == std::string_view::npos) break;
    size_t end = refText.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = refText.size();
    std::string_view word = refText.substr(start, end - start);
    i = end;
    if (word.rfind(kMarker, 0) == 0) {
      found = true;
      std::string_view setting = word.substr(kMarker.size());
      size_t eq = setting.find('=');
      std::string p = eq == std::string_view::npos ? "expected standin:KEY=VALUE, got \"" + std::string(word) + "\""
                                                   : b.set(setting.substr(0, eq), setting.substr(eq + 1));
      if (!p.empty() && problem.empty()) problem = p;
      continue;
    }
    if (!kept.empty()) kept += ' ';
    kept += word;
  }
  return found ? kept : std::string(refText);
}

}  // namespace cloud
