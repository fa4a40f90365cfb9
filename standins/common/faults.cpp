#include "standins/common/faults.h"

#include <rapidjson/document.h>

#include <cstdlib>

#include "standins/common/jsontext.h"

namespace standin {

namespace {

bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < 0 || v > 1000000000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool FaultRules::IsKnownMode(const std::string& mode) {
  return mode == "delay" || mode == "hold" || mode == "fail" || mode == "nonjson" || mode == "notice" ||
         mode == "drop" || mode == "nolength" || mode == "datafalse" || mode == "redirect";
}

std::optional<FaultRule> FaultRules::ParseSpec(const std::string& rule_text, std::string* error) {
  FaultRule rule;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = rule_text.find(':', start);
    parts.push_back(rule_text.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) {
    *error = "too many ':' in fault rule " + rule_text;
    return std::nullopt;
  }
  std::string mode = parts[0];
  size_t eq = mode.find('=');
  if (eq != std::string::npos) {
    if (!ParseInt(mode.substr(eq + 1), &rule.delay_ms)) {
      *error = "bad number in fault rule " + rule_text;
      return std::nullopt;
    }
    mode = mode.substr(0, eq);
    if (mode != "delay") {
      *error = "only delay takes a value: " + rule_text;
      return std::nullopt;
    }
  }
  if (!IsKnownMode(mode)) {
    *error = "unknown fault mode " + mode;
    return std::nullopt;
  }
  if (mode == "redirect") {
    *error = "a redirect takes its location in JSON, posted to the control endpoint";
    return std::nullopt;
  }
  rule.mode = mode;
  if (parts.size() > 1 && !parts[1].empty()) rule.match = parts[1];
  if (parts.size() > 2 && !ParseInt(parts[2], &rule.remaining)) {
    *error = "bad count in fault rule " + rule_text;
    return std::nullopt;
  }
  return rule;
}

std::optional<FaultRule> FaultRules::ParseJson(const std::string& json, std::string* error) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("fault") || !doc["fault"].IsString()) {
    *error = "expected an object with a text member \"fault\"";
    return std::nullopt;
  }
  FaultRule rule;
  rule.mode = doc["fault"].GetString();
  if (!IsKnownMode(rule.mode)) {
    *error = "unknown fault mode " + rule.mode;
    return std::nullopt;
  }
  if (doc.HasMember("match")) {
    if (!doc["match"].IsString()) {
      *error = "\"match\" must be text";
      return std::nullopt;
    }
    rule.match = doc["match"].GetString();
    if (rule.match.empty()) rule.match = "*";
  }
  auto read_int = [&](const char* name, int* out) {
    if (!doc.HasMember(name)) return true;
    if (!doc[name].IsInt() || doc[name].GetInt() < 0) {
      *error = std::string("\"") + name + "\" must be a number of 0 or more";
      return false;
    }
    *out = doc[name].GetInt();
    return true;
  };
  if (!read_int("count", &rule.remaining) || !read_int("ms", &rule.delay_ms) ||
      !read_int("http_status", &rule.http_status)) {
    return std::nullopt;
  }
  if (doc.HasMember("error_mess") && doc["error_mess"].IsString()) {
    rule.error_mess = doc["error_mess"].GetString();
  }
  if (rule.mode == "redirect") {
    if (!doc.HasMember("location") || !doc["location"].IsString() || doc["location"].GetStringLength() == 0) {
      *error = "a redirect needs a text member \"location\"";
      return std::nullopt;
    }
    rule.location = doc["location"].GetString();
  }
  return rule;
}

void FaultRules::Add(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(rule);
}

void FaultRules::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

bool FaultRules::Matches(const FaultRule& rule, const FaultTarget& t) {
  if (rule.match == "*") return true;
  if (rule.match == t.call || rule.match == t.role) return true;
  return rule.match[0] == '/' && t.path.compare(0, rule.match.size(), rule.match) == 0;
}

std::optional<FaultRule> FaultRules::Take(const FaultTarget& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!Matches(*it, target)) continue;
    FaultRule hit = *it;
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return hit;
  }
  return std::nullopt;
}

std::string FaultRules::ListJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  rapidjson::Document doc(rapidjson::kArrayType);
  auto& a = doc.GetAllocator();
  for (const auto& r : rules_) {
    rapidjson::Value o(rapidjson::kObjectType);
    o.AddMember("fault", rapidjson::Value(r.mode.c_str(), a), a);
    o.AddMember("match", rapidjson::Value(r.match.c_str(), a), a);
    o.AddMember("count", r.remaining, a);
    o.AddMember("ms", r.delay_ms, a);
    doc.PushBack(o, a);
  }
  return JsonText(doc);
}

}  // namespace standin
