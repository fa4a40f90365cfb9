/*
 * Runs single blocking HTTP transfers on libcurl: a download into a file, or a POST of a body or a
 * form whose reply is kept in memory. The three entry points take their handle from NewTransfer,
 * add their own options and have Perform run it on the calling thread. Steps after Perform may
 * still turn libcurl's success into a failure. The handle only points to the options, sinks, body
 * and form, so these must live until the transfer is over.
 */
#include "base/httptransfer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "base/curlsetup.h"
#include "platform/win/site.h"

namespace http {

namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeFree {
  void operator()(curl_mime* form) const { curl_mime_free(form); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MimeForm = std::unique_ptr<curl_mime, MimeFree>;

// Where a reply's body goes when it is kept in memory.
struct ReplySink {
  std::string* text;
  size_t limit;
  bool longFails;           // a reply past the limit ends the transfer
  bool overflowed = false;  // it did
};

// With a limit of 10, 8 bytes kept and 5 arriving, room is 2. If longFails is set, nothing is
// added and the transfer ends; otherwise 2 bytes are appended and all 5 reported as taken, so the
// transfer runs on and the rest is dropped.
size_t KeepReply(char* data, size_t size, size_t count, void* sink) {
  auto* to = static_cast<ReplySink*>(sink);
  const size_t n = size * count;
  // The min keeps the unsigned subtraction from wrapping should the text already be longer than
  // the limit.
  const size_t room = to->limit - std::min(to->limit, to->text->size());
  if (to->longFails && n > room) {
    to->overflowed = true;
    return 0;  // less than given: libcurl ends the transfer
  }
  to->text->append(data, std::min(n, room));
  return n;
}

// libcurl compares the returned byte count with what it gave, so a short write, as on a full disk,
// ends the transfer with CURLE_WRITE_ERROR.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// Runs on the thread that performs the transfer. total is 0 while the length of the reply is
// unknown.
int OnProgress(void* options, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  const auto* o = static_cast<const TransferOptions*>(options);
  if (o->stop.stop_requested()) {
    return 1;  // ends the transfer
  }
  if (o->progress) {
    o->progress(static_cast<int64_t>(received), static_cast<int64_t>(total));
  }
  return 0;
}

TransferResult Failed(CURLcode code, std::string error) {
  TransferResult result;
  result.code = code;
  result.error = std::move(error);
  return result;
}

// A handle with the options of one transfer set; empty when libcurl could
// not make one. The options outlive the transfer (the progress calls read them).
EasyHandle NewTransfer(const std::string& url, const TransferOptions& options) {
  InitCurlOnce();
  EasyHandle handle(curl_easy_init());
  if (!handle) {
    return handle;
  }
  CURL* h = handle.get();
  // libcurl copies string options like this one, so url need not outlive the handle.
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // the host's signals are left alone
  CheckPeers(h, SiteSetting("ca_file", ""));
  SpeakWebOnly(h);
  if (options.timeoutSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeoutSeconds);
  }
  if (options.connectTimeoutSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  }
  // Ends a transfer that stays under 1 byte a second for stallSeconds; unlike the total timeout,
  // it leaves a long download alone while data keeps moving.
  if (options.stallSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
  }
  // Without this a redirect is not followed, and its 3xx reply is the result.
  if (options.maxRedirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(h, CURLOPT_AUTOREFERER, 1L);
  }
  if (!options.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (!options.userAgent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
  }
  // libcurl calls the progress function only while NOPROGRESS is 0, so it is switched on just when
  // there is a stop to watch or a callback to tell.
  if (options.stop.stop_possible() || options.progress) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &options);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  return handle;
}

// Runs the transfer to its end and says how it went.
TransferResult Perform(CURL* handle) {
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  TransferResult result;
  const CURLcode code = curl_easy_perform(handle);
  result.code = code;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  if (code != CURLE_OK) {
    // The buffer stays empty when libcurl has no detail to give; the general text of the code is
    // used then.
    result.error = error[0] != '\0' ? error : curl_easy_strerror(code);
  }
  return result;
}

// Performs a transfer whose reply is kept in memory.
TransferResult PerformKeepingReply(CURL* handle, const TransferOptions& options) {
  std::string reply;
  ReplySink sink{&reply, options.replyLimit, options.longReplyFails};
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepReply);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  TransferResult result = Perform(handle);
  // KeepReply's refusal reaches here as CURLE_WRITE_ERROR; the code stays and only the text is
  // replaced by the real reason.
  if (sink.overflowed) {
    result.error = "reply longer than " + std::to_string(options.replyLimit) + " bytes";
  }
  result.reply = std::move(reply);
  return result;
}

// Only a success status brings the file: libcurl already fails an error
// page, and a redirect that was not followed is not the file either.
void FailUnlessTheFile(TransferResult& result) {
  // A 302 with maxRedirects 0 ends as CURLE_OK, because FAILONERROR acts only from status 400 up;
  // here it becomes a failure.
  if (result.ok() && (result.httpStatus < 200 || result.httpStatus > 299)) {
    result.code = CURLE_HTTP_RETURNED_ERROR;
    result.error = "the reply's status " + std::to_string(result.httpStatus) + " brings no file";
  }
}

// Gives the finished file its final name, or removes what a failure left.
void Land(TransferResult& result, const std::string& written, const std::string& path, Landing landing) {
  if (landing != Landing::kWhenComplete) {
    return;
  }
  // On POSIX systems rename replaces an existing file in one step, so a reader of path finds
  // either the old file or the complete new one.
  if (result.ok() && std::rename(written.c_str(), path.c_str()) != 0) {
    result.code = CURLE_WRITE_ERROR;
    result.error = "cannot rename " + written + " to " + path;
  }
  // Tested anew because a failed rename has just made the result a failure, and its part file must
  // go too.
  if (!result.ok()) {
    std::remove(written.c_str());
  }
}

}  // namespace

TransferResult DownloadToFile(const std::string& url, const std::string& path, Landing landing,
                              const TransferOptions& options) {
  // Opening with "wb" empties an existing file at once, so only the ".part" name lets an older
  // file at path survive a failed download.
  const std::string written = landing == Landing::kWhenComplete ? path + ".part" : path;
  FILE* file = std::fopen(written.c_str(), "wb");
  if (file == nullptr) {
    return Failed(CURLE_WRITE_ERROR, "cannot create " + written);
  }
  TransferResult result;
  if (EasyHandle handle = NewTransfer(url, options)) {
    curl_easy_setopt(handle.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, file);
    result = Perform(handle.get());
    FailUnlessTheFile(result);
  } else {
    result = Failed(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  }
  // Set after both branches, since each assigns result as a whole. It tells that the file was
  // created, not that it is still there: Land may remove it.
  result.fileMade = true;
  // Closing flushes the last buffered bytes, so a write error may show only now; it must be known
  // before Land gives the file its final name.
  if (std::fclose(file) != 0 && result.ok()) {
    result.code = CURLE_WRITE_ERROR;
    result.error = "cannot write " + written;
  }
  Land(result, written, path, landing);
  return result;
}

TransferResult PostBody(const std::string& url, const std::string& body, const TransferOptions& options) {
  EasyHandle handle = NewTransfer(url, options);
  if (!handle) {
    return Failed(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  }
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  // With the size given, the body may hold zero bytes. libcurl does not copy POSTFIELDS, but body
  // outlives the blocking transfer.
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, body.c_str());
  return PerformKeepingReply(handle.get(), options);
}

TransferResult PostForm(const std::string& url, const Form& form, const TransferOptions& options) {
  EasyHandle handle = NewTransfer(url, options);
  if (!handle) {
    return Failed(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  }
  MimeForm mime(curl_mime_init(handle.get()));
  for (const auto& [name, value] : form.texts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  for (const auto& [name, path] : form.files) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name.c_str());
    // Only the path is stored here; the contents are read while the form is sent.
    curl_mime_filedata(part, path.c_str());
    curl_mime_type(part, "application/octet-stream");
  }
  curl_easy_setopt(handle.get(), CURLOPT_MIMEPOST, mime.get());
  return PerformKeepingReply(handle.get(), options);
}

std::string ResultText(int code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }

}  // namespace http
