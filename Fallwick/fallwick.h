// The reporter's interface, as a host program calls it: install crash
// reporting (a dump file per crash in a folder of the host's choice) and post
// log files or a machine-information text, with parameters of the host's own,
// to a report-receiving address as a multipart form.
//
// The arguments are standard-library objects, so a host must be built with
// the same compiler and standard library as the library. Narrow strings are
// UTF-8 (this platform's code page); wide strings are UTF-16. None of the
// calls reports a failure to its caller: problems go to standard error, which
// stands in for a debugger's output here. Initialisers and senders must not
// run at the same time on different threads.
#pragma once

#include <map>
#include <string>

// Name -> value: form fields (SendLogInfo's files: field name -> file path).
using ReportMap = std::map<std::u16string, std::u16string>;

extern "C" {

// Sets the upload address (every call). The first call in the process also
// installs a crash handler that writes dumps into dump_folder; later calls
// change only the address.
void InitCrashReport(void* context, const std::string& upload_url, const std::string& dump_folder);
// Does nothing.
void InitCrashReportByCallMainFunc();
// As InitCrashReport without a context, with a crash handler of its own.
void InitCrashReportRaw(std::string upload_url, std::string dump_folder);
// Posts the parameters and the files, with InfoType = log_info.
void SendLogInfo(const ReportMap& files, ReportMap parameters);
// Posts the parameters with InfoType = machine_info and MachineInfo = the text.
void SendMachineInfo(const std::u16string& machine_info, ReportMap parameters);
// Posts only InfoType = machine_info and MachineInfo = the text.
void SendMachineInfoRaw(std::string machine_info);

}  // extern "C"
