#include "pcclient/Wakerly/agent.h"

int main(int argc, char** argv) { return wakerly::AgentMain(argc, argv); }
