// The addresses of the console's pages on the web service and how they are
// logged: the teacher's token never reaches a log.
#pragma once

#include <string>

// The web service's plain-HTTP site the pages come from (setting "page_site",
// by default http:// and the web host).
std::string PageSite();
// site + path + "?uid=" + uid + "&from_type=1&client_type=" + type +
// "&token=" + token, nothing encoded.
std::string BuildPageUrl(const std::string& path);
// The client type of the pages: 3 in training mode, else 2.
int PageClientType();
// An address or call text with the value of every token parameter masked.
std::string PageUrlForLog(const std::string& url);
