// The messages of the link between the console and the scoring process, as
// the scoring process reads and writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scoring {

constexpr std::int32_t kHeartbeat = 117;
constexpr std::int32_t kAnswerFetchFailed = 102;
constexpr std::int32_t kModelConfigFailed = 116;
constexpr std::int32_t kExamInfo = 113;
constexpr std::int32_t kStudentStatus = 114;
constexpr std::size_t kStatusSize = 340;

// Total size of a console message by its type; 0 for a type the scoring
// process does not know.
std::size_t ConsoleMessageSize(std::int32_t type);

// The body of message 114 and of the window-message fallback.
struct StatusRecord {
  std::int32_t uid = 0;
  std::int32_t model_id = 0;
  std::string exam_no;  // bytes as they travel (GBK)
  std::string message;  // GBK
  std::string file_name;
  std::uint8_t reserved = 0;
  std::uint8_t status = 1;
  std::int32_t report_type = 1;
  std::int32_t err_code = 0;
};

std::string StatusBytes(const StatusRecord& r);  // 340 bytes

std::string HeaderOnly(std::int32_t type);  // 8 bytes, second word 0
// Message 114: {114, uid} and the record.
std::string StudentStatus(std::int32_t uid, const StatusRecord& r);
// Message 113 as the scoring process fills it: session number at body 16, the
// exam number at 20 and the exam name at 60; 280 bytes.
std::string ExamInfo(std::int32_t session, std::string_view exam_no, std::string_view exam_name);

// A JSON object of the named fields of a console message, "" for none.
std::string ConsoleMessageFields(std::string_view message);
// The exam number a console message carries ("" when none).
std::string ExamNumberOf(std::string_view message);

}  // namespace scoring
