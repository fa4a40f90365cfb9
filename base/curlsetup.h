// What every libcurl transfer of the programs shares, for the web client's
// own files only (the only ones that include libcurl): the library's global
// set-up, made once per process, and the checks of the peer.
#pragma once

#include <curl/curl.h>

#include <string>

// Sets up libcurl's global state the first time it is called; later calls,
// from any thread, wait for that set-up and do nothing. It is never undone:
// undoing it is not safe while other threads may transfer.
void InitCurlOnce();

// Certificates and host names are checked on every TLS connection of the
// handle, against caFile when one is given, else against the system's.
void CheckPeers(CURL* handle, const std::string& caFile);

// The handle speaks http and https only, to its address and to every
// redirect: an address a peer gave cannot make it read a local file or
// speak another of libcurl's protocols. Any other scheme fails the transfer
// with CURLE_UNSUPPORTED_PROTOCOL.
void SpeakWebOnly(CURL* handle);
