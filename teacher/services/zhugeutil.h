// Usage events for the analytics service: one JSON event per call, handed to
// the web client, which posts it without waiting for the reply. Nothing in
// the console depends on the outcome.
//
// Site setting: analytics_app_key (the application key sent as "ak"; the web
// client signs the upload with it and analytics_app_secret).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The fields of one event, in the order they are written.
struct ZhugeEvent {
  std::string appKey;                                      // ak
  int64_t timeMs = 0;                                      // pr.$ct, milliseconds since 1970 (UTC)
  std::string name;                                        // pr.$eid
  std::string uid;                                         // pr.$cuid
  int32_t session = 0;                                     // pr.$sid
  std::string version;                                     // pr.$vn
  std::string deviceId;                                    // usr.did
  std::vector<std::pair<std::string, std::string>> props;  // after pr.$os, in order
};

class ZhugeUtil {
 public:
  // Sets the session number from the clock the first time; later calls do
  // nothing.
  static void InitSession();
  static int32_t SessionId();

  static void TrackEvent(const std::string& eventName);
  // count properties, names[i] = values[i]; a count beyond either list is cut
  // to the shorter list.
  static void TrackEventProps(const std::string& eventName, const std::vector<std::string>& names,
                              const std::vector<std::string>& values, int count);
  // Builds the event and hands it to the web client. Properties are added
  // only when both lists are given.
  static void ZhuGe(const std::string& eventName, const std::vector<std::string>* names,
                    const std::vector<std::string>* values, int count);

  // The event as ZhuGe fills it from the clock, the signed-in teacher, the
  // session, version.ini and the machine identity.
  static ZhugeEvent MakeEvent(const std::string& eventName, const std::vector<std::string>* names,
                              const std::vector<std::string>* values, int count);
  // The compact JSON text of an event (texts in UTF-8).
  static std::string EventJson(const ZhugeEvent& event);
};
