#include "Fallwick/reportsender.h"

#include <ctime>
#include <fstream>
#include <utility>

#include "base/httptransfer.h"

namespace fallwick {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte/s for this long is given up.
constexpr long kStallSeconds = 60;

bool Readable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

}  // namespace

ReportSender::ReportSender(std::string checkpoint_file, ReportBounds bounds)
    : checkpoint_file_(std::move(checkpoint_file)), bounds_(bounds) {}

ReportOutcome ReportSender::Send(const std::string& url, const std::map<std::string, std::string>& parameters,
                                 const std::map<std::string, std::string>& files) const {
  ReportOutcome outcome;
  if (url.empty()) {
    outcome.error = "no upload address";
    return outcome;
  }
  for (const auto& [name, path] : files) {
    if (!Readable(path)) {
      outcome.error = "cannot read the file " + path + " of field " + name;
      return outcome;
    }
  }
  http::TransferOptions options;
  options.timeoutSeconds = bounds_.totalSeconds;
  options.connectTimeoutSeconds = kConnectTimeoutSeconds;
  options.stallSeconds = kStallSeconds;
  options.replyLimit = bounds_.replyBytes;
  options.longReplyFails = true;
  http::TransferResult result = http::PostForm(url, http::Form{parameters, files}, options);
  outcome.reply = std::move(result.reply);
  if (!result.ok()) {
    outcome.error = result.error;
    return outcome;
  }
  outcome.posted = true;
  outcome.http_status = result.httpStatus;
  if (outcome.http_status == 200) RecordAccepted();
  return outcome;
}

void ReportSender::RecordAccepted() const {
  if (checkpoint_file_.empty()) return;
  const std::string today = Today();
  std::string day;
  long count = 0;
  {
    std::ifstream in(checkpoint_file_);
    in >> day >> count;
  }
  if (day != today || count < 0) count = 0;
  std::ofstream out(checkpoint_file_, std::ios::trunc);
  out << today << ' ' << count + 1 << '\n';  // a failed write only loses the count
}

}  // namespace fallwick
