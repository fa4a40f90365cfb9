/*
 * Hands the whole run to WinMain; its result becomes the exit code.
 */
#include "pcclient/Update/updater.h"

int main() { return vidura::WinMain(); }
