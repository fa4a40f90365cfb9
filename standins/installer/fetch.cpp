#include "standins/installer/fetch.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "standins/common/digest.h"

namespace standin {

namespace {

constexpr curl_off_t kMaxPackageBytes = curl_off_t{2} << 30;

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// A private temporary folder, removed with its content when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "davuvero-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

FetchResult FetchPackage(const std::string& url, const std::string& ca_file) {
  FetchResult result;
  TempFolder folder;
  if (folder.path().empty()) {
    result.error = "no temporary folder";
    return result;
  }
  const std::string path = folder.path() + "/teacher.zip";
  FILE* file = fopen(path.c_str(), "wb");
  CURL* curl = curl_easy_init();
  if (file == nullptr || curl == nullptr) {
    if (file != nullptr) fclose(file);
    if (curl != nullptr) curl_easy_cleanup(curl);
    result.error = "cannot start the download";
    return result;
  }
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, kMaxPackageBytes);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.http_status);
  curl_easy_cleanup(curl);
  bool written = fclose(file) == 0;
  if (code != CURLE_OK || !written) {
    result.error = code != CURLE_OK ? std::string(curl_easy_strerror(code)) + (message[0] ? ": " : "") + message
                                    : "cannot write the package";
    return result;
  }
  std::error_code ec;
  result.bytes = static_cast<int64_t>(std::filesystem::file_size(path, ec));
  result.md5 = FileMd5Hex(path);
  result.ok = !ec;
  return result;
}

}  // namespace standin
