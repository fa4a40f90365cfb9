// The uploader kit: a folder that a separate uploader program, run on a
// machine with a network, uses to send answer packages that never reached
// object storage. The exam-room window's export and the upload-records
// window both write it here.
//
// The kit folder "上传答案包 <%Y-%m-%d %H%M%S>" holds a copy of the program
// folder's upload_exe/ and, in data/upload/, the packages and upload.ini.
// The two INI files point at each other: the kit's upload.ini [upload]
// upload_inipath names the console's history.ini (where the uploader reports
// back), and history.ini [upload] upload_inipath names the kit's upload.ini.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "teacher/foundation/dbrecords.h"

struct UploadKitRequest {
  std::string parent;      // the folder that gets the kit folder
  std::string programDir;  // holds upload_exe/, upload/<exam id>/<exam number>/ and history.ini
  std::string examId;
  std::string examName;
  // A kit of one session also names it: [upload] exam_num and exam_no.
  bool oneSession = false;
  int32_t sessionNum = 0;
  std::string examNo;
  std::vector<UploadData> records;  // the packages to put in, in this order
};

struct UploadKitResult {
  bool ok = false;
  std::string folder;              // the kit folder; empty on failure
  std::vector<UploadData> listed;  // the records whose packages it holds
};

// Writes one kit. On failure (upload_exe missing, a kit folder of the same
// second already there, upload.ini that cannot be written, a package name
// that would leave its folder, a package that is missing or cannot be
// copied) no kit remains and history.ini is left as it was.
UploadKitResult WriteUploadKit(const UploadKitRequest& request);

// The upload folder of a session's packages: <programDir>/upload/<exam id>/<exam number>.
std::string SessionUploadFolder(const std::string& programDir, const std::string& examId, const std::string& examNo);
// "a_b.zip" -> "a_b": the text from the last "." on is removed.
std::string WithoutExtension(const std::string& name);
