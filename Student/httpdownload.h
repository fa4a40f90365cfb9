// Fetching a file from the web (review audio and the like). Certificates are
// checked, against the site's ca_file when one is set; when the web service
// is not reachable directly, the request goes through the console's proxy.
#pragma once

#include <string>

// 0 when the file was downloaded, -1 on failure (a partial file stays).
int HttpDownloadFile(const std::string& url, const std::string& path);
