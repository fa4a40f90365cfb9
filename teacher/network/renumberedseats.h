// The seats the teacher renumbered in this run of the console, by machine.
// The new number is sent once, on the machine's connection of the moment: a
// machine that was not connected then, or whose connection broke with the
// message unread, still claims its old seat at its next seat check. Stored
// as a new claim, the old seat would be the machine's again and the
// teacher's renumbering lost; the machine is given the seat the plan holds
// for it instead. A machine that claims that seat has it, and one given
// another seat since (its student typed one) is renumbered no more: either
// settles it.
//
// Safe from any thread: the seat window notes a renumbering on the UI
// thread, the command channel's thread reads and settles.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/threadsafety.h"

namespace classroom {

class RenumberedSeats {
 public:
  // The machine of mac was moved away from seat oldNo.
  void Note(const std::string& mac, int32_t oldNo);
  // True when the machine of mac was moved away from seatNo and has not
  // shown since that it knows.
  bool MovedFrom(const std::string& mac, int32_t seatNo) const;
  void Settle(const std::string& mac);
  void Clear();

 private:
  mutable Mutex lock_;
  std::map<std::string, std::set<int32_t>> moved_ GUARDED_BY(lock_);  // old seats by MAC text
};

RenumberedSeats& TheRenumberedSeats();

}  // namespace classroom
