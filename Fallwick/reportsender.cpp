#include "Fallwick/reportsender.h"

#include <curl/curl.h>

#include <ctime>
#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/win/site.h"

namespace fallwick {

namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte/s for this long is given up.
constexpr long kStallSeconds = 60;
// Replies are texts for a log; more than this is cut.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

size_t CollectReply(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (reply->size() < kMaxReplyBytes) reply->append(data, std::min(n, kMaxReplyBytes - reply->size()));
  return n;
}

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

void StartCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The form: every parameter as a text field, every file as a file field
// named by its key, with the file's own name.
curl_mime* BuildForm(CURL* curl, const std::map<std::string, std::string>& parameters,
                     const std::map<std::string, std::string>& files) {
  curl_mime* form = curl_mime_init(curl);
  for (const auto& [name, value] : parameters) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  for (const auto& [name, path] : files) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name.c_str());
    curl_mime_filedata(part, path.c_str());
    curl_mime_type(part, "application/octet-stream");
  }
  return form;
}

}  // namespace

ReportSender::ReportSender(std::string checkpoint_file) : checkpoint_file_(std::move(checkpoint_file)) {}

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
  StartCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    outcome.error = "cannot start a transfer";
    return outcome;
  }
  std::unique_ptr<curl_mime, CurlDeleter> form(BuildForm(curl.get(), parameters, files));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // a library leaves the host's signals alone
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca_file = SiteSetting("ca_file", "");
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectReply);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &outcome.reply);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    outcome.error = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return outcome;
  }
  outcome.posted = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.http_status);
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
