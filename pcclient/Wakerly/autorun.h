// Registering the agent to start at the user's sign-in, once: the autostart
// entry "AppName" runs the agent with "-auto"; version.ini [Register]
// Register = 1 remembers that it was written.
#pragma once

namespace wakerly {

// True when the entry was written now. Writes nothing when version.ini
// says it was done, even if the entry has been removed since.
bool RegisterAutoRun();

}  // namespace wakerly
