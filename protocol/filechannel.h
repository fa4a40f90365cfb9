// The file channel: short TCP connections on the command port + 1 that carry
// one file each, after a TcpMsg request (3 update package, 8 exam package,
// 9 answer package from the student) and a 220-byte DownloadMsg header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/wire.h"

namespace proto {

constexpr size_t kFileChunkSize = 8192;

struct DownloadMsg {
  static constexpr size_t kSize = 220;
  static constexpr size_t kNameWidth = 204;
  int32_t already = 0;  // bytes already transferred; the receive counts on from it
  int32_t file_size = 0;
  std::string file_name;  // bytes as they travel (ASCII for answer packages)
  int32_t upload_counter = 0;

  wire::Bytes Encode() const;
  static std::optional<DownloadMsg> Decode(const uint8_t* data, size_t size);
};

// The five parts of an answer package's name:
// <exam id>_<exam number>_<content id>_<uid>_<model id>.zip
struct AnswerPackageName {
  std::string exam_id, exam_no, content_id, uid, model_id;
  std::string FileName() const;
};

// Parses a bare answer-package file name. Anything else (a path, "..",
// another extension, a part that is empty or not of the expected kind)
// gives nullopt, so a name from the network can never leave its folder.
std::optional<AnswerPackageName> ParseAnswerPackageName(std::string_view name);

}  // namespace proto
