// The message cipher: XXTEA (corrected Block TEA) over the text and its length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The value added to the sum in each cycle.
uint32_t vxn_cipher_delta();
// The four letters mixed into every key derivation (the setting voxem_key_suffix).
std::string vxn_cipher_suffix();
// SHA-1 of text followed by the suffix.
void vxn_cipher_key(const std::string &text, unsigned char key[20]);

// XXTEA over n words in place, key = 4 little-endian words.
void vxn_xxtea_encrypt_words(uint32_t *v, size_t n, const uint32_t k[4]);
void vxn_xxtea_decrypt_words(uint32_t *v, size_t n, const uint32_t k[4]);
// Pads the text to whole words, appends its length as a word and enciphers with
// the first 16 bytes of key: 4 x n bytes.
std::string vxn_xxtea_encrypt(const void *text, size_t len, const unsigned char key[20]);
// The text, or empty when the length word is out of range.
std::string vxn_xxtea_decrypt(const void *data, size_t len, const unsigned char key[20]);
