// A blocking download of one URL into a given file path.
#pragma once

#include <string>

// 0 when the file was downloaded, -1 when it was not. The file is written
// under a temporary name beside path and renamed when the transfer completed;
// on failure nothing is left at path (an earlier file there stays).
// timeoutSeconds > 0 bounds the whole transfer.
int CurlDownloadFile(const std::string& url, const std::string& path, long timeoutSeconds = 0);
