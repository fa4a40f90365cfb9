// The exam window's calls into the page, built so that no text from the
// console or the page can change their code: texts go in as escaped string
// literals, function names given by the page are looked up by name, and a
// relayed reply goes in only when it is JSON.
// The scoring result's call is in scorefinishcall.h.
#pragma once

#include <optional>
#include <string>

// A single-quoted JavaScript string literal of a UTF-8 text.
std::string JsStringLiteral(const std::string& text);

// The page's callback of a relayed request, called with the console's reply;
// nullopt when the reply is not JSON.
std::optional<std::string> ProxyCallbackCall(const std::string& callbackName, const std::string& reply);

// testRecordEndBack with the recording's name.
std::string TestRecordEndBackCall(const std::string& recordingName);
