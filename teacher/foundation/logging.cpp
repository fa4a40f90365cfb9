#include "teacher/foundation/logging.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "teacher/foundation/tool.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogKinds[] = {"info.", "error."};

// glog goes on to a new file when one reaches FLAGS_max_log_size megabytes
// and tells nobody. The folder is pruned after every tenth of that many bytes
// of lines, so soon after each new file.
class RotationWatch : public google::LogSink {
 public:
  void Watch(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    folder_ = folder;
    written_ = 0;
  }
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char*,
            size_t length) override {
    std::lock_guard<std::mutex> guard(lock_);
    // The line's own prefix (time, thread, source) adds about this much.
    written_ += length + 40;
    const size_t step = std::max<size_t>(1, static_cast<size_t>(FLAGS_max_log_size) << 20) / 10;
    if (written_ < step || folder_.empty()) return;
    written_ = 0;
    PruneLogFolder(folder_);
  }

  // True while glog hands this sink its lines.
  std::atomic<bool> attached{false};

 private:
  std::mutex lock_;
  std::string folder_;
  size_t written_ = 0;
};

RotationWatch& Watch() {
  static RotationWatch* watch = new RotationWatch;  // outlives glog's own shutdown
  return *watch;
}

}  // namespace

void PruneLogFolder(const std::string& folder) {
  struct LogFile {
    fs::path path;
    fs::file_time_type written;
  };
  const auto oldest = fs::file_time_type::clock::now() - std::chrono::hours(24 * kKeptLogDays);
  for (const char* kind : kLogKinds) {
    std::vector<LogFile> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(kind, 0) != 0 || !it->is_regular_file(ec)) continue;
      auto written = it->last_write_time(ec);
      if (!ec) files.push_back({it->path(), written});
    }
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
      return a.written != b.written ? a.written > b.written : a.path.filename() > b.path.filename();
    });
    // The newest stays whatever its age: glog may be writing it.
    for (size_t i = 1; i < files.size(); ++i) {
      if (i >= kKeptLogFiles || files[i].written <= oldest) fs::remove(files[i].path, ec);
    }
  }
}

void InitLogging() { InitLogging(GetExeDir()); }

void InitLogging(const std::string& programDir) {
  google::InitGoogleLogging("");
  const std::string folder = programDir + "/logs/";
  CreateDirs(folder);
  google::SetLogDestination(google::GLOG_INFO, (folder + "info.").c_str());
  google::SetLogDestination(google::GLOG_ERROR, (folder + "error.").c_str());
  // Warnings and fatal lines land in the info and error files; files of
  // their own would go to glog's default folder, outside the program's.
  google::SetLogDestination(google::GLOG_WARNING, "");
  google::SetLogDestination(google::GLOG_FATAL, "");
  FLAGS_logtostderr = false;
  FLAGS_alsologtostderr = true;
  FLAGS_minloglevel = 0;
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 10;
  FLAGS_stop_logging_if_full_disk = true;
  PruneLogFolder(folder);
  Watch().Watch(folder);
  if (!Watch().attached.exchange(true)) google::AddLogSink(&Watch());
}

void ShutdownGoogleLogging() {
  if (Watch().attached.exchange(false)) google::RemoveLogSink(&Watch());
  google::ShutdownGoogleLogging();
}

ZipLog ConsoleZipLog() {
  return {[](const std::string& text) { LOG(INFO) << text; }, [](const std::string& text) { LOG(ERROR) << text; }};
}
