// DavuveRo: stand-in for the outside update installer. The console starts it
// as "DavuveRo hwnd:<login window> zip:<console package address>". It
// announces itself to that window with message 1025 (lParam its own window),
// waits for the console's 1025 back, downloads the package only when told to
// (STANDIN_INSTALLER_DOWNLOAD=1 or --download; TLS checked against the site
// setting ca_file), appends what it was asked and did to its record
// (STANDIN_INSTALLER_RECORD or --record FILE) and exits. It installs nothing.
//
// Exit codes: 0 done; 1 the console could not be reached or did not answer
// within the wait (STANDIN_INSTALLER_WAIT_MS or --wait-ms, default 60 s);
// 2 bad command line; 3 answered, but the download it was told to make failed.
#include <curl/curl.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/site.h"
#include "standins/common/jsontext.h"
#include "standins/installer/args.h"
#include "standins/installer/fetch.h"
#include "standins/installer/handshake.h"

namespace {

struct Outcome {
  std::string error;
  standin::HandshakeResult handshake;
  bool fetched = false;
  standin::FetchResult fetch;
  int exit_code = 0;
};

using standin::AddText;

void Record(const std::string& path, const std::vector<std::string>& args, const standin::InstallerArgs& in,
            const Outcome& out) {
  if (path.empty()) return;
  rapidjson::Document doc = standin::TimedRecord();
  auto& a = doc.GetAllocator();
  rapidjson::Value list(rapidjson::kArrayType);
  for (const auto& arg : args) list.PushBack(rapidjson::Value(arg.c_str(), a), a);
  doc.AddMember("arguments", list, a);
  doc.AddMember("hwnd", static_cast<uint64_t>(in.hwnd), a);
  AddText(doc, "zip", in.zip);
  doc.AddMember("own_hwnd", static_cast<uint64_t>(out.handshake.own), a);
  doc.AddMember("announced", out.handshake.announced, a);
  doc.AddMember("answered", out.handshake.answered, a);
  doc.AddMember("ignored", out.handshake.ignored, a);
  doc.AddMember("download_allowed", in.download, a);
  doc.AddMember("downloaded", out.fetched && out.fetch.ok, a);
  doc.AddMember("http_status", static_cast<int64_t>(out.fetch.http_status), a);
  doc.AddMember("bytes", out.fetch.bytes, a);
  AddText(doc, "md5", out.fetch.md5);
  AddText(doc, "error", !out.error.empty() ? out.error : out.fetch.error);
  doc.AddMember("exit_code", out.exit_code, a);
  standin::AppendJsonLine(path, doc);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  standin::InstallerArgs in;
  standin::ApplyInstallerEnv(&in);
  Outcome out;
  if (!standin::ParseInstallerArgs(args, &in, &out.error)) {
    fprintf(stderr,
            "DavuveRo: %s\nusage: DavuveRo hwnd:<window handle> zip:<package address> "
            "[--download] [--record FILE] [--wait-ms N]\n",
            out.error.c_str());
    out.exit_code = 2;
    Record(in.record, args, in, out);
    return out.exit_code;
  }
  out.handshake = standin::RunHandshake(in.hwnd, in.wait_ms);
  if (!out.handshake.answered) {
    out.error = out.handshake.announced ? "the console did not answer" : "the console's window cannot be reached";
    fprintf(stderr, "DavuveRo: %s\n", out.error.c_str());
    out.exit_code = 1;
  } else if (in.download) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    out.fetched = true;
    out.fetch = standin::FetchPackage(in.zip, SiteSetting("ca_file", ""));
    curl_global_cleanup();
    if (!out.fetch.ok) {
      fprintf(stderr, "DavuveRo: download failed: %s\n", out.fetch.error.c_str());
      out.exit_code = 3;
    }
  }
  Record(in.record, args, in, out);
  return out.exit_code;
}
