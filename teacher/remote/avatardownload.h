// The signed-in teacher's picture, fetched on a thread of its own with a
// time-out so that the login window keeps running while it comes.
#pragma once

#include <stop_token>
#include <string>
#include <thread>

#include "platform/win/win.h"

constexpr long kAvatarTimeoutSeconds = 8;

// Downloads url into path (written under a temporary name and renamed once
// complete) and then posts msg to hwnd with wParam 1 when the file is there,
// 0 when it is not (failure, time-out, error page, stop). The caller owns
// the returned thread: destroying it asks the download to stop and waits for
// it, which the time-out bounds in any case.
std::jthread StartAvatarDownload(HWND hwnd, UINT msg, const std::string& url, const std::string& path,
                                 long timeoutSeconds = kAvatarTimeoutSeconds);

// The same download on the calling thread; true when the file is there.
bool DownloadAvatarFile(const std::string& url, const std::string& path, long timeoutSeconds,
                        std::stop_token stop = {});
