#pragma once
// Checks of the client's connect and start messages.
#include <string>
#include <string_view>

namespace cloud {

struct Credentials {
  std::string appKey;  // empty: any applicationId is accepted
  std::string secretKey;
};

struct ConnectInfo {
  bool ok = false;
  int errId = 0;  // 41001 malformed, 41002 signature
  std::string problem;
  std::string applicationId;
  std::string timestamp;
  bool sigOk = false;
  std::string sdkJson;  // the "sdk" object as received
};

struct StartInfo {
  bool ok = false;
  int errId = 0;  // 41002 signature, 41003 malformed, 41005 audio type
  std::string problem;
  std::string paramJson;    // the whole "param" object as received
  std::string requestJson;  // "param"."request"
  std::string coreType;
  std::string tokenId;
  std::string refText;
  std::string audioType;  // "ogg", "wav", ...
  int sampleRate = 0;
  bool sigOk = false;
};

ConnectInfo checkConnectMessage(std::string_view text, const Credentials& creds);
StartInfo checkStartMessage(std::string_view text, const ConnectInfo& connect, const Credentials& creds);

// The signature: SHA-1 of appKey, timestamp and secretKey, in hex.
std::string signatureFor(std::string_view appKey, std::string_view timestamp, std::string_view secretKey);

}  // namespace cloud
