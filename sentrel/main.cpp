#include "sentrel/program.h"

int main(int argc, char** argv) { return sentrel::RunServiceOrInstall(argc, argv); }
