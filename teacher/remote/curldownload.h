// Whole-file downloads into a folder beside the program, reporting progress
// to a window by posted messages (lParam the percentage 1 to 100, or -1 when
// the download failed). Blocks the calling thread for the whole transfer.
//
// The file is written under a temporary name and takes its final name only
// once the transfer completed: a failed or partial download never sits under
// the final name.
#pragma once

#include <stop_token>
#include <string>

#include "platform/win/win.h"

class CCurlDownload {
 public:
  // Writes url to <program folder>/<folder>/<fileName><extension>, the
  // extension being the URL's tail from its last "." while that tail is
  // letters and digits. False when the folder or the file could not be
  // made, or when that name is not one plain file name of the folder (it
  // holds "/" or "\\", a control character, or is "." or ".."), after
  // posting -1; true once a transfer was attempted, whatever
  // its outcome: a failure is told by the -1 post. A stop asked for through
  // stop ends the transfer as a failed one.
  static bool execute(HWND hWnd, const std::string& url, const std::string& fileName, UINT msg, WPARAM wParam,
                      const std::string& folder, std::stop_token stop = {});

  // Where execute writes: <program folder>/<folder>/<fileName><extension>;
  // "" when that name is not one plain file name (execute refuses it).
  static std::string FilePath(const std::string& folder, const std::string& fileName, const std::string& url);

  // The extension execute uses for url: "." and the letters and digits
  // after the URL's last "."; "" when there are none.
  static std::string Extension(const std::string& url);
};
