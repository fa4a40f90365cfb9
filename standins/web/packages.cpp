#include "standins/web/packages.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <utility>

#include "standins/web/pagetext.h"

namespace standin {

namespace {

constexpr double kPi = 3.14159265358979323846;

void PutLe(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool MakeDir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

// A 1x1 grey PNG.
std::string TinyPng() {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00,
      0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81,
      0x77, 0xcd, 0x72, 0xb6, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng));
}

// The package's own pages (content_id empty), or one paper's under prefix.
std::vector<std::pair<std::string, std::string>> ExamEntries(const ExamPackageSpec& exam, const std::string& content_id,
                                                             const std::string& prefix, const std::string& wav,
                                                             const PageSites& sites) {
  return {
      {prefix + "index.html", ExamPageHtml(exam.title, exam.exam_id, content_id, false, sites.trace, sites.service)},
      {prefix + "train.html", ExamPageHtml(exam.title, exam.exam_id, content_id, true, sites.trace, sites.service)},
      {prefix + "audio/prompt.wav", wav},
  };
}

}  // namespace

std::string ToneWav(int sample_rate, int milliseconds, double frequency) {
  const uint32_t samples = static_cast<uint32_t>(sample_rate) * milliseconds / 1000;
  std::string data;
  for (uint32_t i = 0; i < samples; ++i) {
    double v = 0.3 * std::sin(2 * kPi * frequency * i / sample_rate);
    PutLe(&data, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
  }
  std::string wav = "RIFF";
  PutLe(&wav, 36 + static_cast<uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  PutLe(&wav, 16, 4);
  PutLe(&wav, 1, 2);  // PCM
  PutLe(&wav, 1, 2);  // mono
  PutLe(&wav, sample_rate, 4);
  PutLe(&wav, sample_rate * 2, 4);
  PutLe(&wav, 2, 2);
  PutLe(&wav, 16, 2);
  wav += "data";
  PutLe(&wav, static_cast<uint32_t>(data.size()), 4);
  return wav + data;
}

bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!zip) return false;
  for (const auto& [name, data] : entries) {
    // The data outlives zip_close, which is when libzip reads it.
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      zip_discard(zip);
      return false;
    }
  }
  return zip_close(zip) == 0;
}

bool MakeFiles(const std::string& files_dir, const std::vector<ExamPackageSpec>& exams, const PageSites& sites,
               std::string* error) {
  for (const char* sub : {"", "/exam", "/update", "/avatar", "/audio"}) {
    if (!MakeDir(files_dir + sub)) {
      *error = "cannot create " + files_dir + sub;
      return false;
    }
  }
  const std::string wav = ToneWav(16000, 1000, 440.0);
  for (const auto& exam : exams) {
    auto entries = ExamEntries(exam, "", "", wav, sites);
    for (const auto& content : exam.content_ids) {
      auto more = ExamEntries(exam, content, exam.exam_id + "_" + content + "/", wav, sites);
      entries.insert(entries.end(), more.begin(), more.end());
    }
    if (!WriteZip(files_dir + "/exam/" + exam.exam_id + ".zip", entries)) {
      *error = "cannot write the package of exam " + exam.exam_id;
      return false;
    }
  }
  bool ok = WriteZip(files_dir + "/update/teacher.zip", {{"version.txt", "console update\n"}}) &&
            WriteZip(files_dir + "/update/student.zip", {{"version.txt", "student update\n"}}) &&
            WriteFile(files_dir + "/avatar/5001.png", TinyPng()) &&
            WriteFile(files_dir + "/audio/7001_12.wav", ToneWav(16000, 500, 660.0));
  if (!ok) *error = "cannot write the update packages, avatar or audio";
  return ok;
}

}  // namespace standin
