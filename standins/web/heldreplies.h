// Replies the stand-in keeps back until the test lets them go: a test that
// looks at what a program shows while it waits for an answer holds the
// answer for as long as it looks, instead of hoping a delay outlasts it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "standins/common/faults.h"

namespace standin {

class HeldReplies {
 public:
  // A test that failed before its release leaves no request held for longer.
  static constexpr std::chrono::seconds kLimit{120};

  // Keeps the caller until a release names the rule's match, until Close,
  // or until kLimit has passed; false in that last case.
  bool Hold(const std::string& match, const FaultTarget& target);
  // Lets the requests held under match ("*": all of them) go on; how many.
  int Release(const std::string& match);
  // Lets every held request go on; later ones are no longer held.
  void Close();
  // The requests held now, as a JSON array of {"match","role","path","call"}.
  std::string ListJson() const;

 private:
  struct Held {
    std::string match;
    FaultTarget target;
    bool released = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Held> held_;
  bool closed_ = false;
};

}  // namespace standin
