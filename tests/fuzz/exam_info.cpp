// The student client's reader of the console's exam information (type 19):
// the first 8,192 bytes of the input as the message, its texts decoded from
// GBK as the client shows them.
#include <cstdint>
#include <string>

#include "protocol/command.h"
#include "protocol/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Bytes msg(data, data + size);
  auto info = proto::ExamInfo::Decode(msg);
  if (!info) return 0;
  for (const std::string* text : {&info->exam_no, &info->exam_name, &info->paper_name, &info->province_name}) {
    bool valid = true;
    wire::TextFromWire(*text, &valid);
  }
  return 0;
}
