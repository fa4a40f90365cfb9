#include "platform/win/payload.h"
namespace win_payload {
LPARAM Box(void* record, Deleter deleter, std::type_index) { deleter(record); return 0; }
void* Unbox(LPARAM, std::type_index) { return nullptr; }
void Discard(LPARAM) {}
bool IsLive(LPARAM) { return false; }
std::size_t LiveCount() { return 0; }
}  // namespace win_payload
