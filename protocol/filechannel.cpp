#include "protocol/filechannel.h"

#include <cctype>
#include <vector>

namespace proto {

wire::Bytes DownloadMsg::Encode() const {
  wire::Writer w(kSize);
  w.i32(0, 0).i32(4, already).i32(8, file_size);
  w.bytes_field(12, kNameWidth, file_name);
  w.i32(216, upload_counter);
  return w.take();
}

std::optional<DownloadMsg> DownloadMsg::Decode(const uint8_t* data, size_t size) {
  if (size < kSize) return std::nullopt;
  wire::Reader r(data, size);
  return DownloadMsg{r.i32(4), r.i32(8), r.bytes_field(12, kNameWidth), r.i32(216)};
}

std::string AnswerPackageName::FileName() const {
  return exam_id + "_" + exam_no + "_" + content_id + "_" + uid + "_" + model_id + ".zip";
}

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Exam numbers are letters and digits (and "-"), never a path.
bool IsExamNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace

std::optional<AnswerPackageName> ParseAnswerPackageName(std::string_view name) {
  constexpr std::string_view ext = ".zip";
  if (name.size() <= ext.size() || name.substr(name.size() - ext.size()) != ext) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - ext.size());
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = stem.find('_', start);
    parts.push_back(stem.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  if (parts.size() != 5) return std::nullopt;
  if (!AllDigits(parts[0]) || !IsExamNumber(parts[1]) || !AllDigits(parts[2]) || !AllDigits(parts[3]) ||
      !AllDigits(parts[4]))
    return std::nullopt;
  return AnswerPackageName{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
                           std::string(parts[4])};
}

}  // namespace proto
