#include "platform/win/payload.h"

#include <mutex>
#include <unordered_map>

namespace win_payload {
namespace {

struct Boxed {
  void* record;
  Deleter deleter;
  std::type_index type;
};

// Tickets are never given twice. The queue keeps the ticket of a message
// after its handler took the record (to free it if the handler did not), so a
// ticket made again for a new record would have that new record freed with
// the old message. They start far above the small integers and the addresses
// other messages carry in lParam.
constexpr LPARAM kFirstTicket = LPARAM{1} << 62;

struct Table {
  std::mutex mu;
  std::unordered_map<LPARAM, Boxed*> live;
  LPARAM next = kFirstTicket;  // under mu
};

Table& Tickets() {
  static Table* table = new Table;  // outlives every thread's queue
  return *table;
}

Boxed* Remove(LPARAM ticket) {
  Table& t = Tickets();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.live.find(ticket);
  if (it == t.live.end()) return nullptr;
  Boxed* b = it->second;
  t.live.erase(it);
  return b;
}

}  // namespace

LPARAM Box(void* record, Deleter deleter, std::type_index type) {
  Boxed* b = new Boxed{record, deleter, type};
  Table& t = Tickets();
  std::lock_guard<std::mutex> lock(t.mu);
  LPARAM ticket = t.next++;
  t.live[ticket] = b;
  return ticket;
}

void* Unbox(LPARAM ticket, std::type_index type) {
  if (ticket == 0) return nullptr;
  Table& t = Tickets();
  Boxed* b;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.live.find(ticket);
    if (it == t.live.end() || it->second->type != type) return nullptr;
    b = it->second;
    t.live.erase(it);
  }
  void* record = b->record;
  delete b;
  return record;
}

void Discard(LPARAM ticket) {
  if (ticket == 0) return;
  Boxed* b = Remove(ticket);
  if (!b) return;
  b->deleter(b->record);
  delete b;
}

bool IsLive(LPARAM ticket) {
  Table& t = Tickets();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.live.count(ticket) != 0;
}

std::size_t LiveCount() {
  Table& t = Tickets();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.live.size();
}

}  // namespace win_payload
