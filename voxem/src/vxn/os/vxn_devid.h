// The machine's device id: made once from the machine's identifiers and kept
// in a file readable by every user, so that every run on the machine agrees.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct vxn_devid_sources {
  std::string mac;  // permanent addresses of the physical adapters, comma-joined
  std::string biosid;
  std::string boardid;
  std::string cpuid;
  std::string diskid;
};

// Every non-blank line trimmed, reduced to lower-case letters and digits, and
// comma-joined while the result fits in 255 characters.
std::string vxn_devid_normalise(const std::string &lines);
// The udid: the first address, else the first cpu id, else eight hash digits of
// the four identifiers followed by four digits taken from random_bits.
std::string vxn_devid_make_udid(const vxn_devid_sources &src, uint32_t random_bits);
vxn_devid_sources vxn_devid_collect();
// Path of the machine-wide store: the setting voxem_device_id_file.
std::string vxn_devid_store_path();
// The cached device id, made (and stored) at the first call. Returns 0, or -1
// leaving out empty. Callers serialise it.
int vxn_device_id(char *out, size_t size);
// Forgets the cached id (tests use it to exercise the store).
void vxn_device_id_forget();
