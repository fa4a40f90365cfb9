#pragma once
// The message cipher: XXTEA (the corrected Block TEA) over a text padded to
// whole words with a trailing word that holds the text's length.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standins/cloud/digest.h"

namespace cloud {

constexpr uint32_t kDefaultCipherDelta = 0x9e3779b9u;

struct CipherKey {
  uint32_t words[4];
};

// The first 16 bytes of a 20-byte digest, read as four little-endian words.
CipherKey cipherKeyFromDigest(const Sha1Digest& digest);
// SHA-1 of the text followed by the four-letter suffix.
CipherKey deriveCipherKey(std::string_view text, std::string_view suffix);

// In place; fewer than two words are left as they are.
void xxteaEncipher(std::vector<uint32_t>& v, const CipherKey& key, uint32_t delta);
void xxteaDecipher(std::vector<uint32_t>& v, const CipherKey& key, uint32_t delta);

std::string encipherText(std::string_view text, const CipherKey& key, uint32_t delta);
// nullopt when the size is not whole words or the length word is out of range.
std::optional<std::string> decipherText(std::string_view bytes, const CipherKey& key, uint32_t delta);

}  // namespace cloud
