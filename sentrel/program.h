// The program's entry: run by systemd it is the service; run by hand it
// installs and starts the service.
#pragma once

namespace sentrel {

// Settings (site.ini beside the program, or SITE_<KEY>), for tests and odd
// machines:
//   unit_dir        where the unit is installed (/etc/systemd/system)
//   systemctl       the service manager's command (systemctl)
//   systemctl_timeout_ms       how long one systemctl call may take (60000)
//   session_lookup  a program that names the signed-in session (see
//                   platform/win/session.h); empty: ask logind
//   session_lookup_timeout_ms  how long one lookup may take (10000)
//   session_lookup_max_bytes   how much it may write (65536)
int RunServiceOrInstall(int argc, char** argv);

}  // namespace sentrel
