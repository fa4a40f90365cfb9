// The review page's recordings: which addresses a page may make the console
// download, the file each is stored under in "AudioDownload", and the
// download itself, which runs on a thread of its own with a time-out and
// reports to the review window by a posted message.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/win.h"

// Posted when a download has ended.
struct AudioDownloadResult {
  std::string url;
  std::string path;
  bool ok = false;
};

// True for an http or https address on host (port not compared) whose path
// does not climb out of its folder ("..", also percent-encoded) and that names
// no user.
bool IsAllowedAudioUrl(const std::string& url, const std::string& host);
// The host part of a setting like "example.org:8443" or "http://example.org/".
std::string HostOfSite(const std::string& site);
// localName without its query or fragment, kept to [A-Za-z0-9._-]; "" when
// nothing but dots would be left.
std::string AudioFileName(const std::string& localName);

// Downloads one address after another, each on a thread of its own; the
// destructor waits for the running ones (each is bounded by its time-out).
class AudioDownloader {
 public:
  AudioDownloader() = default;
  ~AudioDownloader();
  AudioDownloader(const AudioDownloader&) = delete;
  AudioDownloader& operator=(const AudioDownloader&) = delete;

  // Downloads url to path, then posts (hwnd, msg, wParam, AudioDownloadResult).
  void Start(const std::string& url, const std::string& path, HWND hwnd, UINT msg, WPARAM wParam, long timeoutSeconds);

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
};
