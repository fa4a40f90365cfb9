// One student's bytes on the console's command channel: cut into messages
// as the console's reader cuts them, and each message through the decoders
// of the wire formats (both ways) and the web-request relay's reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/command.h"
#include "protocol/proxy.h"
#include "teacher/network/response.h"
#include "teacher/network/socketserver.h"
#include "fuzz_quiet.h"

namespace {

void DecodeEveryWay(const wire::Bytes& msg) {
  proto::LoginMsg::Decode(msg);
  proto::LoginReply::Decode(msg);
  proto::AccountList::Decode(msg);
  proto::SeatCheck::Decode(msg);
  proto::VersionReply::Decode(msg);
  proto::ProgressMsg::Decode(msg);
  proto::ExamInfo::Decode(msg);
  proto::Md5Reply::Decode(msg);
  proto::HandleMsg::Decode(msg);
  proto::TokenInfo::Decode(msg);
  proto::StartTestReply::Decode(msg);
  proto::StuEvaluateResult::Decode(msg);
  proto::ProxyInfo::Decode(msg);
  proto::ProxyResponse::Decode(msg);
  if (auto request = proto::ProxyRequest::Decode(msg)) {
    int method = 0;
    ParseProxyRequest(request->text, method);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogs();
  size_t at = 0;
  for (;;) {
    Frame frame = TcpMsgLength(data + at, size - at);
    if (frame.status != FrameStatus::Complete) break;
    if (frame.length < proto::kHeaderSize || frame.length > size - at) {
      std::fprintf(stderr, "a complete message of %zu bytes at %zu of %zu\n", frame.length, at, size);
      std::abort();
    }
    wire::Bytes msg(data + at, data + at + frame.length);
    auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
    TcpMsgTypeName(header->type);
    DecodeEveryWay(msg);
    at += frame.length;
  }
  return 0;
}
