// The scoring process from start to end: the day log, the hidden window that
// announces it to the console, the services in their fixed order, the link
// to the console and the message loop.
#pragma once

#include <string>

// Runs the process with the text after the program name; returns its exit code.
int RunScoringProcess(const std::string& commandLine);
