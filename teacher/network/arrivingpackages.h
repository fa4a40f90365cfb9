// The stored paths of the answer packages being received: one reception of
// a path at a time, so that each one's outcome is judged on what lies in
// place after the other's, and so that no two unpack into the same folder.
//
// Transfers are numbered in the order their requests came whole. A student
// starts a transfer of a package only after it gave up on the one before
// (or a run of it that was killed left that one going), so of two
// receptions of a path the newer speaks for the student:
// - a newer one takes the place of one still receiving its bytes, whose
//   connection is shut down; the older one stores nothing and says nothing;
// - a newer one waits for one that has its bytes whole and is handing the
//   package on (local work), a bounded while; the older one's word is not
//   sent, since the student waits for the newer one's;
// - an older one that reaches the path after a newer one did stores nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "base/threadsafety.h"

namespace classroom {

class ArrivingPackages {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Claim {
    kHeld,      // the path is the reception's until Release
    kReplaced,  // a newer transfer of the path came: nothing is stored or said
    kBusy,      // an earlier reception still hands the package on after the bound
    kStopped,   // the channel stops
  };

  // A transfer's request came whole (seq) and its transfer ended.
  void Begin(uint64_t seq) EXCLUDES(lock_);
  void End(uint64_t seq) EXCLUDES(lock_);
  // Takes path for the transfer seq on connection fd; onWait is called
  // (without the lock) before it waits for an earlier reception.
  Claim Take(const std::string& path, uint64_t seq, int fd, Clock::duration bound,
             const std::function<void()>& onWait) EXCLUDES(lock_);
  // The reception has its bytes whole: from now on it keeps the path. False
  // when a newer transfer took its place first.
  bool BecomeWhole(const std::string& path, uint64_t seq) EXCLUDES(lock_);
  // A newer transfer took the place of the reception while it received.
  bool Replaced(const std::string& path, uint64_t seq) EXCLUDES(lock_);
  // A newer transfer of the path came while the reception held it.
  bool NewerCame(const std::string& path, uint64_t seq) EXCLUDES(lock_);
  void Release(const std::string& path, uint64_t seq) EXCLUDES(lock_);
  // Every wait ends, and no path is taken any more.
  void Stop() EXCLUDES(lock_);

 private:
  struct Holder {
    uint64_t seq = 0;
    int fd = -1;
    bool whole = false;
    bool replaced = false;
    bool newerCame = false;
  };
  const Holder* HolderOf(const std::string& path, uint64_t seq) const REQUIRES(lock_);
  void ForgetSettledPaths() REQUIRES(lock_);

  mutable Mutex lock_;
  CondVar freed_;
  bool stopped_ GUARDED_BY(lock_) = false;
  std::map<std::string, Holder> held_ GUARDED_BY(lock_);
  // The newest transfer that reached each path, kept while a transfer
  // older than it may still reach the path.
  std::map<std::string, uint64_t> newest_ GUARDED_BY(lock_);
  std::multiset<uint64_t> live_ GUARDED_BY(lock_);
};

}  // namespace classroom
