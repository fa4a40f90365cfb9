// The console's network with the console's message module: the one place
// that knows both, so that neither needs the other's header.
#include "teacher/network/response.h"
#include "teacher/network/socketserver.h"

void CSocketServer::Init() { Init(MakeStudentMessages()); }
