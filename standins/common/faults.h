// Faults a stand-in can be told to inject: delay, hold, fail, non-JSON, drop, redirect, ...
// Rules come from the command line ("MODE[:MATCH[:COUNT]]") or from JSON
// posted to the control endpoint; the first rule that matches a request wins.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct FaultRule {
  std::string mode;         // delay, hold, fail, nonjson, notice, drop, nolength, datafalse, redirect
  std::string match = "*";  // call name, role, path prefix ("/..."), or "*"
  int remaining = -1;       // requests left to hit; -1 without limit
  int delay_ms = 0;         // for delay
  int http_status = 500;    // for fail
  std::string error_mess;   // for fail, the failure text of the envelope
  std::string location;     // for redirect, where it sends the client
};

// What a request is matched by.
struct FaultTarget {
  std::string role;
  std::string path;
  std::string call;
};

class FaultRules {
 public:
  // Parses a command-line rule; on failure returns nullopt and sets error.
  static std::optional<FaultRule> ParseSpec(const std::string& rule_text, std::string* error);
  // Parses a control object such as {"fault":"fail","match":"x","count":1}.
  static std::optional<FaultRule> ParseJson(const std::string& json, std::string* error);
  static bool IsKnownMode(const std::string& mode);

  void Add(const FaultRule& rule);
  void Clear();
  // The first rule matching target; uses up one of its count.
  std::optional<FaultRule> Take(const FaultTarget& target);
  // The rules with their remaining counts, as a JSON array.
  std::string ListJson() const;

 private:
  static bool Matches(const FaultRule& rule, const FaultTarget& target);

  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace standin
