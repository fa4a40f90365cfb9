#include "platform/win/remote.h"
std::string WindowSocketPath(unsigned) { return ""; }
bool StartWindowListener() { return false; }
