/*
 * Remembers under a mutex which seat numbers each machine was moved away from, until Settle or
 * Clear drops them.
 */
#include "teacher/network/renumberedseats.h"

namespace classroom {

void RenumberedSeats::Note(const std::string& mac, int32_t oldNo) {
  if (mac.empty() || oldNo <= 0) return;
  MutexLock guard(lock_);
  // Old seats add up: a machine moved from 5 to 8 and then to 12 may still claim 5 or 8.
  moved_[mac].insert(oldNo);
}

bool RenumberedSeats::MovedFrom(const std::string& mac, int32_t seatNo) const {
  MutexLock guard(lock_);
  auto it = moved_.find(mac);
  return it != moved_.end() && it->second.count(seatNo) > 0;
}

void RenumberedSeats::Settle(const std::string& mac) {
  MutexLock guard(lock_);
  moved_.erase(mac);
}

void RenumberedSeats::Clear() {
  MutexLock guard(lock_);
  moved_.clear();
}

RenumberedSeats& TheRenumberedSeats() {
  static RenumberedSeats seats;
  return seats;
}

}  // namespace classroom
