// The six exported functions. Everything else of the library stays hidden
// (fallwick.map).
#include <string>

#include "Fallwick/crashhandler.h"
#include "Fallwick/debugoutput.h"
#include "Fallwick/fallwick.h"
#include "Fallwick/reportsender.h"
#include "platform/win/codepage.h"

namespace {

constexpr char16_t kNoFiles[] = u"传入文件数目为0";
constexpr char16_t kNoParameters[] = u"传入参数数目为0";
constexpr char16_t kNoMachineInfo[] = u"传入机器信息为空";
constexpr char kCheckpointFile[] = "./checkpoint.txt";

// The address every sender posts to; empty until an initialiser ran.
std::u16string& UploadAddress() {
  static std::u16string address;
  return address;
}

std::map<std::string, std::string> Utf8Map(const ReportMap& map) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : map) out.emplace(Utf16ToUtf8(name), Utf16ToUtf8(value));
  return out;
}

void SendReport(const ReportMap& parameters, const ReportMap& files) {
  const fallwick::ReportSender sender(kCheckpointFile);
  const fallwick::ReportOutcome outcome =
      sender.Send(Utf16ToUtf8(UploadAddress()), Utf8Map(parameters), Utf8Map(files));
  if (outcome.posted) {
    fallwick::DebugOutput(outcome.reply);
  } else {
    fallwick::DebugOutput("report not sent: " + outcome.error);
  }
}

void Init(fallwick::HandlerKind kind, void* context, const std::string& upload_url, const std::string& dump_folder) {
  UploadAddress() = Utf8ToUtf16(upload_url);
  fallwick::InstallCrashHandlerOnce(kind, dump_folder, context);
}

}  // namespace

extern "C" {

void InitCrashReport(void* context, const std::string& upload_url, const std::string& dump_folder) {
  Init(fallwick::HandlerKind::kWithContext, context, upload_url, dump_folder);
}

void InitCrashReportByCallMainFunc() {}

void InitCrashReportRaw(std::string upload_url, std::string dump_folder) {
  Init(fallwick::HandlerKind::kRaw, nullptr, upload_url, dump_folder);
}

void SendLogInfo(const ReportMap& files, ReportMap parameters) {
  if (files.empty()) fallwick::DebugOutput(kNoFiles);
  if (parameters.empty()) fallwick::DebugOutput(kNoParameters);
  if (files.empty() && parameters.empty()) return;
  parameters[u"InfoType"] = u"log_info";
  SendReport(parameters, files);
}

void SendMachineInfo(const std::u16string& machine_info, ReportMap parameters) {
  if (machine_info.empty()) fallwick::DebugOutput(kNoMachineInfo);
  if (parameters.empty()) fallwick::DebugOutput(kNoParameters);
  if (machine_info.empty() && parameters.empty()) return;
  fallwick::DebugOutput(machine_info);
  parameters[u"InfoType"] = u"machine_info";
  parameters[u"MachineInfo"] = machine_info;
  SendReport(parameters, {});
}

void SendMachineInfoRaw(std::string machine_info) {
  if (machine_info.empty()) {
    fallwick::DebugOutput(kNoMachineInfo);
    return;
  }
  const std::u16string text = Utf8ToUtf16(machine_info);
  fallwick::DebugOutput(text);
  SendReport({{u"InfoType", u"machine_info"}, {u"MachineInfo", text}}, {});
}

}  // extern "C"
