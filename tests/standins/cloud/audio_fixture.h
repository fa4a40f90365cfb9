#pragma once
// Audio for the tests: tones and silence as 16-bit samples, and an Ogg/Speex
// encoder of the tests' own (header packet, comment packet, one frame per
// packet) that returns every page as it comes out.
#include <cstdint>
#include <string>
#include <vector>

namespace cloudtest {

std::vector<int16_t> tone(int rate, double seconds, double hz = 440.0, int amplitude = 8000);
std::vector<int16_t> silence(int rate, double seconds);
std::vector<int16_t> concat(std::vector<int16_t> a, const std::vector<int16_t>& b);

// Little-endian bytes of the samples.
std::string pcmBytes(const std::vector<int16_t>& samples);
// A 44-byte RIFF/WAVE header followed by the samples.
std::string wavFile(int rate, const std::vector<int16_t>& samples);

// Each string is one Ogg page (header then body).
std::vector<std::string> encodeOggSpeex(int rate, const std::vector<int16_t>& samples);
std::string joinPages(const std::vector<std::string>& pages);

}  // namespace cloudtest
