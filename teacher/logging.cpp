#include "teacher/logging.h"

#include <glog/logging.h>

#include "teacher/tool.h"

void InitLogging() { InitLogging(GetExeDir()); }

void InitLogging(const std::string& programDir) {
  google::InitGoogleLogging("");
  const std::string folder = programDir + "/logs/";
  CreateDirs(folder);
  google::SetLogDestination(google::GLOG_INFO, (folder + "info.").c_str());
  google::SetLogDestination(google::GLOG_ERROR, (folder + "error.").c_str());
  FLAGS_logtostderr = false;
  FLAGS_alsologtostderr = true;
  FLAGS_minloglevel = 0;
  FLAGS_logbufsecs = 0;
  FLAGS_max_log_size = 10;
  FLAGS_stop_logging_if_full_disk = true;
}

void ShutdownGoogleLogging() { google::ShutdownGoogleLogging(); }
