#include "teacher/network/arrivingpackages.h"

#include "platform/net/sock.h"

namespace classroom {

void ArrivingPackages::Begin(uint64_t seq) {
  MutexLock guard(lock_);
  live_.insert(seq);
}

void ArrivingPackages::End(uint64_t seq) {
  MutexLock guard(lock_);
  auto it = live_.find(seq);
  if (it != live_.end()) live_.erase(it);
  ForgetSettledPaths();
}

// A path's newest transfer matters only while it or an older transfer lives.
void ArrivingPackages::ForgetSettledPaths() {
  for (auto it = newest_.begin(); it != newest_.end();) {
    const bool mayCome = !live_.empty() && *live_.begin() <= it->second;
    it = mayCome || held_.count(it->first) != 0 ? std::next(it) : newest_.erase(it);
  }
}

ArrivingPackages::Claim ArrivingPackages::Take(const std::string& path, uint64_t seq, int fd, Clock::duration bound,
                                               const std::function<void()>& onWait) {
  bool waits = false;
  {
    MutexLock guard(lock_);
    if (stopped_) return Claim::kStopped;
    uint64_t& newest = newest_[path];
    if (newest > seq) return Claim::kReplaced;
    newest = seq;
    auto it = held_.find(path);
    if (it != held_.end()) {
      Holder& earlier = it->second;
      earlier.newerCame = true;
      if (!earlier.whole) {
        earlier.replaced = true;
        // Wakes its receive; the connection stays open until it ends.
        net::Shutdown(earlier.fd);
      }
      waits = earlier.whole;
    }
  }
  if (waits && onWait) onWait();
  MutexLock guard(lock_);
  const auto deadline = Clock::now() + bound;
  while (held_.count(path) != 0 && !stopped_ && newest_[path] == seq) {
    if (!freed_.WaitUntil(lock_, deadline)) break;
  }
  if (stopped_) return Claim::kStopped;
  if (newest_[path] != seq) return Claim::kReplaced;
  if (held_.count(path) != 0) return Claim::kBusy;
  held_[path] = Holder{seq, fd};
  return Claim::kHeld;
}

const ArrivingPackages::Holder* ArrivingPackages::HolderOf(const std::string& path, uint64_t seq) const {
  auto it = held_.find(path);
  return it != held_.end() && it->second.seq == seq ? &it->second : nullptr;
}

bool ArrivingPackages::BecomeWhole(const std::string& path, uint64_t seq) {
  MutexLock guard(lock_);
  auto it = held_.find(path);
  if (it == held_.end() || it->second.seq != seq || it->second.replaced) return false;
  it->second.whole = true;
  return true;
}

bool ArrivingPackages::Replaced(const std::string& path, uint64_t seq) {
  MutexLock guard(lock_);
  const Holder* holder = HolderOf(path, seq);
  return holder && holder->replaced;
}

bool ArrivingPackages::NewerCame(const std::string& path, uint64_t seq) {
  MutexLock guard(lock_);
  const Holder* holder = HolderOf(path, seq);
  return holder && holder->newerCame;
}

void ArrivingPackages::Release(const std::string& path, uint64_t seq) {
  MutexLock guard(lock_);
  if (!HolderOf(path, seq)) return;
  held_.erase(path);
  ForgetSettledPaths();
  freed_.NotifyAll();
}

void ArrivingPackages::Stop() {
  MutexLock guard(lock_);
  stopped_ = true;
  freed_.NotifyAll();
}

}  // namespace classroom
