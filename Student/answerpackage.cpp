#include "Student/answerpackage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "Student/statusword.h"
#include "base/zip.h"

namespace fs = std::filesystem;

namespace {

// Pause between two attempts at creating the text file: long enough for a
// scanner or indexer that holds it to let go.
constexpr auto kTextRetryPause = std::chrono::milliseconds(200);

// Files being written by WriteItemFile end in this; packing leaves them out.
constexpr const char* kPartSuffix = ".part";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ItemKey(const std::string& itemDir) { return fs::path(itemDir).lexically_normal().string(); }

bool WriteTextFile(const std::string& path, const std::string& bytes) {
  for (int attempt = 1; attempt <= kAnswerTextAttempts; ++attempt) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.flush();
      if (out) return true;
    }
    LogError("创建文本->" + path + " 失败");
    if (attempt < kAnswerTextAttempts) std::this_thread::sleep_for(kTextRetryPause);
  }
  return false;
}

// The item folder's files (and folders), in name order, without files
// still being written.
std::vector<std::string> ItemEntries(const std::string& itemDir) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(itemDir, ec)) {
    std::string path = entry.path().string();
    if (!EndsWith(path, kPartSuffix)) entries.push_back(path);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

std::string AnswerRootFor(const std::string& programDir) { return programDir + "/" + kAnswerFolder; }

std::string AnswerDirFor(const std::string& programDir, std::string examId, std::string uidText) {
  if (examId.empty()) {
    examId = "0";
    uidText = "0";
  }
  return programDir + "/" + kAnswerFolder + "/" + examId + "/" + uidText;
}

std::string AnswerPackageName(const std::string& examId, const std::string& examNo, const std::string& contentId,
                              const std::string& uidText, const std::string& modelId) {
  return examId + "_" + examNo + "_" + contentId + "_" + uidText + "_" + modelId + ".zip";
}

std::string AnswerTextBytes(const std::u16string& answer) {
  std::string bytes = "\xFF\xFE";
  auto put = [&bytes](char16_t c) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  };
  for (char16_t c : answer) {
    if (c == u'&') {
      for (char16_t e : std::u16string(u"%26")) put(e);
    } else {
      put(c);
    }
  }
  put(u'\r');
  put(u'\n');
  return bytes;
}

std::unique_lock<std::mutex> LockAnswerItem(const std::string& itemDir) {
  static std::mutex mapLock;
  // Never erased: one small mutex per item answered in this run.
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::mutex* item;
  {
    std::lock_guard<std::mutex> guard(mapLock);
    auto& slot = locks[ItemKey(itemDir)];
    if (!slot) slot = std::make_unique<std::mutex>();
    item = slot.get();
  }
  return std::unique_lock<std::mutex>(*item);
}

bool WriteItemFile(const std::string& path, const std::string& bytes) {
  const std::string part = path + kPartSuffix;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      LogError("写入文件失败->" + path);
      std::error_code ignored;
      fs::remove(part, ignored);
      return false;
    }
  }
  auto lock = LockAnswerItem(fs::path(path).parent_path().string());
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) {
    LogError("写入文件失败->" + path);
    fs::remove(part, ec);
    return false;
  }
  return true;
}

int SaveAnswerPackage(AnswerSaveTask task, const AnswerSaveContext& context) {
  const std::string itemDir = task.answerDir + "/" + task.modelId;
  if (!CreateDirPath(itemDir)) LogError("创建路径->" + itemDir + " 失败");
  auto lock = LockAnswerItem(itemDir);
  LogInfo("保存答案到路径->" + itemDir);

  const std::string textPath = itemDir + "/" + task.modelId + ".txt";
  if (!WriteTextFile(textPath, AnswerTextBytes(task.answerText))) {
    LogError("文本写入失败，答案未打包->" + textPath);
    return -1;
  }
  LogInfo("文本数据写入完成");
  if (context.afterTextWritten) context.afterTextWritten(task.modelId);

  const std::vector<std::string> entries = ItemEntries(itemDir);
  const std::string zipPath = task.answerDir + "/" + task.zipName;
  bool packed = false;
  for (int attempt = 0; attempt < kAnswerPackAttempts && !packed; ++attempt) {
    packed = ZipFolder(zipPath, entries, {LogInfo, LogError});
    if (!packed) LogError("压缩答案包失败->" + zipPath);
  }
  if (!packed) return -1;
  LogInfo("压缩成功->" + zipPath);

  UpTask up;
  up.path = zipPath;
  up.fileName = task.zipName;
  up.examId = context.examId;
  up.examNo = context.examNo;
  up.uid = static_cast<int32_t>(std::strtol(context.uidText.c_str(), nullptr, 10));
  up.isNew = true;
  up.onUploaded = [](const UpTask&) {};
  if (context.push) context.push(up);
  return 0;
}

std::thread StartAnswerSave(AnswerSaveTask task, AnswerSaveContext context) {
  return std::thread([task = std::move(task), context = std::move(context)]() mutable {
    const std::string modelId = task.modelId;
    if (SaveAnswerPackage(std::move(task), context) != 0 && context.failed) context.failed(modelId);
  });
}

std::set<std::string> PackagedItems(const std::string& answerDir, const std::string& packagePrefix) {
  std::set<std::string> items;
  const std::string suffix = ".zip";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(answerDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= packagePrefix.size() + suffix.size() ||
        name.compare(0, packagePrefix.size(), packagePrefix) != 0 || !EndsWith(name, suffix) ||
        !entry.is_regular_file(ec)) {
      continue;
    }
    items.insert(name.substr(packagePrefix.size(), name.size() - packagePrefix.size() - suffix.size()));
  }
  return items;
}
