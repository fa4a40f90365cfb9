// Upload: stand-in for the outside answer-package uploader that an upload
// kit carries as data/Upload. The console starts it with one parameter, the
// handle of its export-tips window in decimal. Switches come from the
// environment (STANDIN_UPLOAD_RECORD, STANDIN_UPLOAD_FAIL,
// STANDIN_UPLOAD_DELAY_MS) or, when run by hand, from the options
// --record FILE, --fail and --delay-ms N after the handle.
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win/paths.h"
#include "standins/common/jsontext.h"
#include "standins/common/record.h"
#include "standins/uploader/kit.h"
#include "standins/uploader/report.h"

namespace {

bool ParseHandle(const char* text, HWND* hwnd) {
  std::string s = text;
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *hwnd = std::strtoull(s.c_str(), nullptr, 10);
  return true;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

using standin::AddText;

void AddList(rapidjson::Document& doc, const char* name, const std::vector<std::string>& list) {
  auto& a = doc.GetAllocator();
  rapidjson::Value arr(rapidjson::kArrayType);
  for (const auto& s : list) arr.PushBack(rapidjson::Value(s.c_str(), a), a);
  doc.AddMember(rapidjson::Value(name, a), arr, a);
}

struct Switches {
  std::string record = Env("STANDIN_UPLOAD_RECORD");
  bool fail = Env("STANDIN_UPLOAD_FAIL") == "1";
  int delay_ms = std::atoi(Env("STANDIN_UPLOAD_DELAY_MS").c_str());
};

// The options after the handle; false on an unknown or incomplete one.
bool ParseSwitches(int argc, char** argv, Switches* sw) {
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--fail") {
      sw->fail = true;
    } else if (arg == "--record" && i + 1 < argc) {
      sw->record = argv[++i];
    } else if (arg == "--delay-ms" && i + 1 < argc) {
      sw->delay_ms = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return true;
}

void Record(const std::string& path, const std::string& argument, HWND hwnd, const standin::KitJob& job,
            const standin::KitOutcome& out, bool posted) {
  if (path.empty()) return;
  rapidjson::Document doc = standin::TimedRecord();
  auto& a = doc.GetAllocator();
  AddText(doc, "argument", argument);
  doc.AddMember("hwnd", static_cast<uint64_t>(hwnd), a);
  AddText(doc, "ini", job.ini_path);
  AddText(doc, "exam_id", out.exam_id);
  AddText(doc, "exam_num", out.exam_num);
  AddText(doc, "exam_no", out.exam_no);
  AddText(doc, "total", out.total);
  AddText(doc, "upload_inipath", out.history_path);
  AddList(doc, "packages", out.packages);
  AddList(doc, "missing", out.missing);
  doc.AddMember("ok", out.ok, a);
  AddText(doc, "error", out.error);
  doc.AddMember("history_written", out.history_written, a);
  doc.AddMember("posted", posted, a);
  standin::AppendJsonLine(path, doc);
}

}  // namespace

int main(int argc, char** argv) {
  HWND hwnd = 0;
  Switches sw;
  if (argc < 2 || !ParseHandle(argv[1], &hwnd) || !ParseSwitches(argc, argv, &sw)) {
    fprintf(stderr,
            "usage: Upload <window handle in decimal> [--record FILE] [--fail] "
            "[--delay-ms N]\n");
    standin::KitOutcome none;
    none.error = "bad command line";
    Record(sw.record, argc > 1 ? argv[1] : "", 0, {}, none, false);
    return 2;
  }
  standin::KitJob job;
  job.package_dir = GetProgramDir() + "/upload";
  job.ini_path = job.package_dir + "/upload.ini";
  job.told_to_fail = sw.fail;
  if (sw.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sw.delay_ms));

  standin::KitOutcome out = standin::RunKitJob(job);
  if (!out.ok) fprintf(stderr, "Upload: %s\n", out.error.c_str());
  bool posted = standin::ReportToConsole(hwnd, out.ok);
  if (!posted) fprintf(stderr, "Upload: cannot post the result to window %s\n", argv[1]);
  Record(sw.record, argv[1], hwnd, job, out, posted);
  if (!out.ok) return 1;
  return posted ? 0 : 3;
}
