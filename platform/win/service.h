// A program that runs as a system service under systemd: installing its unit
// through a small service-manager interface (that tests replace), telling
// whether systemd started it, and turning the stop signals into control
// codes handed to the program's handler on a thread of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace service {

// Control codes given to a service's handler.
constexpr int kControlStop = 1;
constexpr int kControlInterrogate = 4;
constexpr int kControlShutdown = 5;

struct ServiceConfig {
  std::string name;     // unit name without ".service", also its description
  std::string program;  // full path of the program the service runs
};

// The unit file of an automatically started service that runs program as
// its main process. Stopping it ends only that process (KillMode=process):
// whatever the program started lives on unless the program ends it.
std::string SystemdUnitText(const ServiceConfig& config);

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Whether services can be installed here: 0, or an error number.
  virtual int Open() = 0;
  virtual bool Exists(const std::string& name) = 0;
  // Installs the service, enabled to start at boot: 0, or an error number
  // (a failed systemctl gives its exit code).
  virtual int Create(const ServiceConfig& config) = 0;
  // Starts the installed service: 0, or an error number.
  virtual int Start(const std::string& name) = 0;
};

// How long one systemctl call may take by default.
constexpr int kSystemctlTimeoutMs = 60000;

// Units go to unit_dir (/etc/systemd/system on a real machine); systemctl
// is the program run to reload, enable and start them. A call still running
// after timeout_ms is killed, with what it started, and fails with
// ETIMEDOUT.
std::unique_ptr<ServiceManager> MakeSystemdServiceManager(const std::string& unit_dir, const std::string& systemctl,
                                                          int timeout_ms = kSystemctlTimeoutMs);

// True when this process was started as the service name (its unit says so
// in the environment).
bool StartedAsService(const std::string& name);

// Runs service_main on a thread of its own and, on the calling thread, hands
// each stop signal (SIGTERM, as systemd sends on stop and at shutdown, or
// SIGINT) to handler as kControlStop, until service_main returns. The
// signals are blocked in every thread started meanwhile. 0, or the error
// number when the signals could not be taken over (nothing was run then).
int RunServiceDispatcher(const std::function<void()>& service_main, const std::function<void(int)>& handler);

enum class ServiceState { kRunning, kStopped };
// Tells the service manager the state, where it listens for it (no-op
// otherwise): 0, or an error number.
int ReportServiceStatus(ServiceState state);

}  // namespace service
