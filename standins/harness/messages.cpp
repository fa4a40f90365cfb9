#include "standins/harness/messages.h"

#include "standins/harness/bytes.h"

namespace harness {
namespace msg {

namespace {
std::string Zeroed(std::size_t size, std::int32_t type, std::int32_t uid) {
  std::string m(size, '\0');
  PutInt32(m, 0, type);
  PutInt32(m, 4, uid);
  return m;
}
}  // namespace

std::string Header(std::int32_t type, std::int32_t uid) { return Zeroed(8, type, uid); }

std::string Ping(std::int32_t uid) { return Header(kPing, uid); }

std::string SeatCheck(std::int32_t uid, std::string_view mac, std::int32_t seat) {
  std::string m = Zeroed(36, kCheckUpdate, uid);
  PutText(m, 8, 21, mac);
  PutInt32(m, 32, seat);
  return m;
}

std::string LoginMsg(std::int32_t type, std::int32_t uid, std::string_view name, std::string_view password) {
  std::string m = Zeroed(210, type, uid);
  PutText(m, 8, 101, name);
  PutText(m, 109, 101, password);
  return m;
}

std::string Login(std::string_view name, std::string_view password, std::int32_t uid) {
  return LoginMsg(kLogin, uid, name, password);
}

std::string Progress(std::int32_t uid, std::string_view text) {
  std::string m = Zeroed(216, kProgress, uid);
  PutInt32(m, 8, uid);
  PutText(m, 12, 201, text);
  return m;
}

std::string UploadLog(std::int32_t uid) { return Zeroed(8192, kUploadLog, uid); }

std::string Token(std::int32_t uid, std::string_view token) {
  std::string m = Zeroed(209, kTokenInfo, uid);
  PutText(m, 8, 201, token);
  return m;
}

std::string ProxyRequest(std::int32_t uid, std::int32_t seq, std::string_view text, const std::int32_t* length) {
  std::string m = Zeroed(16 + text.size() + 1, kProxyReq, uid);
  PutInt32(m, 8, length ? *length : static_cast<std::int32_t>(text.size() + 9));
  PutInt32(m, 12, seq);
  m.replace(16, text.size(), text);
  return m;
}

std::string DownloadMsg(std::int32_t already, std::int32_t size, std::string_view name, std::int32_t counter) {
  std::string m(kDownloadMsgSize, '\0');
  PutInt32(m, 4, already);
  PutInt32(m, 8, size);
  PutText(m, 12, 204, name);
  PutInt32(m, 216, counter);
  return m;
}

}  // namespace msg

std::size_t ConsoleMessageLength(std::string_view head) {
  if (head.size() < kHeaderSize) return 0;
  switch (GetInt32(head, 0)) {
    case 2:
    case 115:
      return 116;
    case 4:
    case 6:
      return 1232;
    case 5:
    case 19:
      return 8192;
    case 22:
    case 30:
      return 36;
    case 24:
      return 48;
    case 29:
      return 16;
    case 201:
      return 28;
    case 32: {
      if (head.size() < 12) return 0;
      std::int64_t field = GetInt32(head, 8);
      // N + 8 is written at offset 8 and the message is N + 17 bytes. A length
      // below its smallest value is taken as the 12 bytes already read.
      if (field < 8 || field > (64 << 20)) return 12;
      return static_cast<std::size_t>(field + 9);
    }
    default:
      return kHeaderSize;
  }
}

}  // namespace harness
