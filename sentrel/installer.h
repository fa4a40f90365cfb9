// Installing the keep-alive service when the program is run by hand.
#pragma once

#include <string>

#include "platform/win/service.h"
#include "sentrel/servicelog.h"

namespace sentrel {

// Installs the service that runs program, enabled at boot, and starts it.
// True only when it was installed and started now; a service that exists
// already is started and counts as a failure.
bool InstallService(service::ServiceManager& manager, const std::string& program, ServiceLog& log);

}  // namespace sentrel
