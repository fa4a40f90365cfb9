// Files the file server hands out, made at start in <data>/files:
// exam packages, update packages, avatars and review audio.
#pragma once

#include <string>
#include <vector>

namespace standin {

struct ExamPackageSpec {
  std::string exam_id;
  std::string title;
  // Content ids of a one-paper-per-seat exam; their pages go to sub-folders.
  std::vector<std::string> content_ids;
};

// A mono 16-bit PCM WAV file of a sine tone.
std::string ToneWav(int sample_rate, int milliseconds, double frequency);
// A zip of (entry name, data) pairs written to path; false on failure.
bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);
// Where the exam pages report their calls (trace) and where the requests
// they have relayed go (service, the web service's own address).
struct PageSites {
  std::string trace;
  std::string service;
};
// Makes every file under files_dir; false with error on failure.
bool MakeFiles(const std::string& files_dir, const std::vector<ExamPackageSpec>& exams, const PageSites& sites,
               std::string* error);

}  // namespace standin
