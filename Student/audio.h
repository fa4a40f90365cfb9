// The recorder of the student's voice: 16 000 Hz, mono, 16-bit, from the
// machine's default microphone (or the WAV file a setting names), kept in
// memory and written as a WAVE file.
//
// Everything runs on the owner window's thread: the capture posts each filled
// 512-byte buffer to the owner as MM_WIM_DATA (lParam a WaveBuffer payload),
// and the owner hands it back with OnMM_WIM_DATA. MM_WIM_OPEN follows a good
// start, MM_WIM_CLOSE a stop. Order of one recording: StartRecording,
// OnMM_WIM_DATA for each buffer, StopRecording (with the owner's ending flag
// set, so that the part-filled buffer the stop returns is dropped),
// WriteWaveFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/recorder.h"
#include "platform/win/window.h"

constexpr UINT MM_WIM_OPEN = 0x3BE;
constexpr UINT MM_WIM_CLOSE = 0x3BF;
constexpr UINT MM_WIM_DATA = 0x3C0;
// Posted to the exam and device-test windows when no recording device opens.
constexpr UINT kRecordDeviceFailedMsg = 1130;

// One filled buffer: its bytes are the bytes recorded.
struct WaveBuffer {
  std::vector<uint8_t> data;
};

// The absolute value of a buffer's first sample (0 to 32768); 0 when empty.
int FirstSampleLevel(const WaveBuffer& buffer);
// The 46-byte header of a 16 kHz mono 16-bit WAVE file with dataLength
// bytes of samples (its format chunk is 18 bytes long).
std::string WaveFileHeader(uint32_t dataLength);

class CAudio {
 public:
  CAudio() = default;
  ~CAudio();
  CAudio(const CAudio&) = delete;
  CAudio& operator=(const CAudio&) = delete;

  // Starts a new, empty recording whose buffers go to owner. False when the
  // device cannot be opened: the first time in this recorder's life the
  // windows registered below are told with kRecordDeviceFailedMsg.
  bool StartRecording(HWND owner);
  // One buffer came back; ending is the owner's state of stopping.
  void OnMM_WIM_DATA(const WaveBuffer& buffer, bool ending);
  void StopRecording();
  // The owner calls it on MM_WIM_CLOSE; the buffers live in the capture
  // layer, so nothing is left to free here.
  void ReleaseBuffers() {}
  // Writes the recording as a WAVE file and forgets it. The file appears
  // whole under its name (see WriteItemFile). False when it cannot be
  // written; the recording is forgotten all the same.
  bool WriteWaveFile(const std::string& path);

  uint32_t DataLength() const { return static_cast<uint32_t>(saved_.size()); }
  // A file standing in for the microphone has been read to its end.
  bool SourceEnded() const { return recorder_.SourceEnded(); }

  // The windows told when the device cannot be opened (the exam window and
  // the device-test window register while they are open). UI thread.
  static void RegisterFailureWindow(HWND hwnd);
  static void UnregisterFailureWindow(HWND hwnd);

 private:
  media::Recorder recorder_;
  HWND owner_ = 0;
  std::vector<uint8_t> saved_;
  bool reportDeviceFailure_ = true;
};
