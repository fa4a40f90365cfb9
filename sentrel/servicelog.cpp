#include "sentrel/servicelog.h"

namespace sentrel {

bool ServiceLog::Open(const std::string& path) { return file_.Open(path, DayLogFile::Start::Empty); }

void ServiceLog::Write(const std::string& text) { file_.Write(text + "\n"); }

void ServiceLog::Write(const std::string& text, long long number) { Write(text + std::to_string(number)); }

}  // namespace sentrel
