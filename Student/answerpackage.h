// Answer packages: every answered item of the exam page becomes one zip in the
// student's answer folder, holding the item's text answer and, for a spoken
// item, its recording; the package is then queued for upload to the console.
//
// Layout under the answer folder (<program>/stu_ans/<examId>/<uid>):
//   <modelId>/<modelId>.txt        the text answer (AnswerTextBytes)
//   <modelId>/<modelId>_<n>.wav    the recording, when the item is spoken
//   <examId>_<examNo>_<contentId>_<uid>_<modelId>.zip
//
// Saves of one item are done one after the other (a second answer to the same
// item waits for the first to be packed and queued), and a recording written
// with WriteItemFile never meets a packing half-way. A package appears under
// its name only once it is whole (the zip library writes it aside and renames
// it), so a failed packing leaves the previous package as it was.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Student/uploadqueue.h"

struct AnswerSaveTask {
  std::string modelId;
  std::u16string answerText;  // as the page gave it
  std::string answerDir;
  std::string zipName;
};

// What a save needs besides its task: the session's exam, and where the
// package goes once it is packed.
struct AnswerSaveContext {
  std::string examId, examNo;
  std::string uidText;
  std::function<void(const UpTask&)> push;  // the upload queue's Push
  // Called after the text file is written and before packing (tests).
  std::function<void(const std::string& modelId)> afterTextWritten;
  // Called when the save gave up (SaveAnswerPackage's -1): nothing of the
  // answer was queued.
  std::function<void(const std::string& modelId)> failed;
};

// The folder of every exam's answer folders on this machine.
std::string AnswerRootFor(const std::string& programDir);
// The student's answer folder; an empty exam id makes both ids "0".
std::string AnswerDirFor(const std::string& programDir, std::string examId, std::string uidText);
std::string AnswerPackageName(const std::string& examId, const std::string& examNo, const std::string& contentId,
                              const std::string& uidText, const std::string& modelId);
// The bytes of the text file: FF FE, the answer in UTF-16LE with every "&"
// written as "%26", then CR LF.
std::string AnswerTextBytes(const std::u16string& answer);

// Attempts at creating the text file and at packing before a save gives up.
constexpr int kAnswerTextAttempts = 5;
constexpr int kAnswerPackAttempts = 5;

// Writes the text, packs the item folder and queues the package. 0 once it
// is queued; -1 when the text could not be written or packing failed every
// attempt (the answer's files stay on disk, nothing is queued). Any thread.
int SaveAnswerPackage(AnswerSaveTask task, const AnswerSaveContext& context);
// Runs SaveAnswerPackage on a new thread of its own; a save that gives up
// calls the context's failed.
std::thread StartAnswerSave(AnswerSaveTask task, AnswerSaveContext context);

// The items whose package of one session lies in the answer folder: packed
// and on its way to the console, or sent. packagePrefix is the packages'
// name up to the model id (AnswerPackageName with an empty model id, without
// ".zip").
std::set<std::string> PackagedItems(const std::string& answerDir, const std::string& packagePrefix);

// The lock of one item folder: held by a save from its text to its queuing,
// and by whoever writes another file of the item (the recording).
std::unique_lock<std::mutex> LockAnswerItem(const std::string& itemDir);
// Writes a file of an item folder whole: the bytes go to a hidden file beside
// it, which is renamed over the name under the item's lock. False when it
// cannot be written.
bool WriteItemFile(const std::string& path, const std::string& bytes);
