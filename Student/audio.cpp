#include "Student/audio.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "Student/answerpackage.h"
#include "Student/daylog.h"
#include "platform/win/payload.h"

namespace {

std::vector<HWND>& FailureWindows() {
  static std::vector<HWND> windows;
  return windows;
}

void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

int FirstSampleLevel(const WaveBuffer& buffer) {
  if (buffer.data.size() < 2) return 0;
  int sample = static_cast<int16_t>(buffer.data[0] | (buffer.data[1] << 8));
  return std::abs(sample);
}

std::string WaveFileHeader(uint32_t dataLength) {
  std::string header = "RIFF";
  PutLe(&header, 38 + dataLength, 4);
  header += "WAVEfmt ";
  PutLe(&header, 18, 4);
  PutLe(&header, 1, 2);      // PCM
  PutLe(&header, 1, 2);      // mono
  PutLe(&header, 16000, 4);  // samples per second
  PutLe(&header, 32000, 4);  // bytes per second
  PutLe(&header, 2, 2);      // block alignment
  PutLe(&header, 16, 2);     // bits per sample
  PutLe(&header, 0, 2);      // extra size
  header += "data";
  PutLe(&header, dataLength, 4);
  return header;
}

CAudio::~CAudio() { recorder_.Stop(); }

void CAudio::RegisterFailureWindow(HWND hwnd) { FailureWindows().push_back(hwnd); }

void CAudio::UnregisterFailureWindow(HWND hwnd) {
  auto& windows = FailureWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), hwnd), windows.end());
}

bool CAudio::StartRecording(HWND owner) {
  LogInfo("StartRecording begin");
  recorder_.Stop();
  saved_.clear();
  saved_.shrink_to_fit();
  owner_ = owner;
  LogInfo("waveInOpen begin");
  bool started = recorder_.Start([owner](std::vector<uint8_t> bytes) {
    PostPayload(owner, MM_WIM_DATA, 0, std::make_unique<WaveBuffer>(WaveBuffer{std::move(bytes)}));
  });
  if (!started) {
    if (reportDeviceFailure_) {
      for (HWND hwnd : FailureWindows()) ::PostMessage(hwnd, kRecordDeviceFailedMsg, 0, 0);
      reportDeviceFailure_ = false;
    }
    LogError("waveInOpen->打开录音设备失败 errorCode->" + recorder_.Error());
    return false;
  }
  LogInfo("waveInOpen success");
  ::PostMessage(owner, MM_WIM_OPEN, 0, 0);
  LogInfo("StartRecording end");
  return true;
}

void CAudio::OnMM_WIM_DATA(const WaveBuffer& buffer, bool ending) {
  if (saved_.size() + buffer.data.size() == 0) {
    LogError("OnMM_WIM_DATA : dwDataLength + pWavHdr->dwBytesRecorded == 0");
    return;
  }
  if (ending) {
    LogInfo("bEnding is ture! discard WIM_DATA");
    return;
  }
  try {
    saved_.insert(saved_.end(), buffer.data.begin(), buffer.data.end());
  } catch (const std::bad_alloc&) {
    // The recording so far is kept; only this buffer is lost.
    LogError("realloc fail! pSaveBuffer is NULL!!");
  }
}

void CAudio::StopRecording() {
  LogInfo("StopRecording begin");
  const bool wasRunning = recorder_.Running();
  recorder_.Stop();
  LogInfo("waveInStop finish");
  LogInfo("waveInClose finish");
  if (wasRunning) ::PostMessage(owner_, MM_WIM_CLOSE, 0, 0);
  LogInfo("StopRecording end");
}

bool CAudio::WriteWaveFile(const std::string& path) {
  std::string bytes = WaveFileHeader(DataLength());
  bytes.append(saved_.begin(), saved_.end());
  saved_.clear();
  saved_.shrink_to_fit();
  LogInfo("free pSaveBuffer success");
  return WriteItemFile(path, bytes);
}
