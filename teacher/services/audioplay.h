// The player behind the review window's sounds: one sound at a time, played
// from the UI thread (or stopped from the browser's page thread, so every
// call here takes the player's lock).
#pragma once

#include <string>

// Releases the previous sound, opens the file and starts playing it. Returns
// its length in whole seconds, rounded up; 10 when the length reads 0 (a file
// that cannot be played plays nothing and still gives 10).
int PlayAudio(const std::string& path);
// Creates the player; without it every later step of a playback is skipped.
void InitAudio();
// Releases the player, silencing what it plays.
void ReleaseAudio();
// Stops what the player plays.
void StopAudio();
// Stops and releases in one hold of the player's lock, so that a playback
// started on another thread cannot slip in between.
void StopAndReleaseAudio();
