// voxem_encode_wav IN.wav OUT.spx: the speech library's encoder as a program,
// to be timed the way speexenc is (a process that reads a WAV file and writes
// an Ogg Speex file). The WAV header is skipped; the samples are read and fed
// to the encoder in 1024-byte pieces, as an engine's caller feeds them; every
// page the encoder hands on is written to the file.
#include "voxem/src/vxn/cloud/vxn_audioenc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

uint32_t Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Format {
  int rate = 0, channels = 0, bits = 0;
  uint32_t data_size = 0;
};

// Reads a RIFF WAVE header up to the start of its "data" chunk.
bool ReadWavHeader(FILE *in, Format *format) {
  unsigned char riff[12];
  if (fread(riff, 1, sizeof riff, in) != sizeof riff || memcmp(riff, "RIFF", 4) != 0 ||
      memcmp(riff + 8, "WAVE", 4) != 0)
    return false;
  unsigned char chunk[8];
  while (fread(chunk, 1, sizeof chunk, in) == sizeof chunk) {
    uint32_t size = Le32(chunk + 4);
    if (memcmp(chunk, "data", 4) == 0) {
      format->data_size = size;
      return format->rate != 0;
    }
    if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (fread(fmt, 1, sizeof fmt, in) != sizeof fmt) return false;
      format->channels = Le16(fmt + 2);
      format->rate = static_cast<int>(Le32(fmt + 4));
      format->bits = Le16(fmt + 14);
      size -= 16;
    }
    if (fseek(in, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) return false;
  }
  return false;
}

int WritePage(void *out, const unsigned char *body, long body_len, const unsigned char *header, long header_len) {
  FILE *f = static_cast<FILE *>(out);
  return fwrite(header, 1, header_len, f) == static_cast<size_t>(header_len) &&
                 fwrite(body, 1, body_len, f) == static_cast<size_t>(body_len)
             ? 0
             : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN.wav OUT.spx\n", argv[0]);
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  Format format;
  if (!ReadWavHeader(in, &format)) {
    fprintf(stderr, "%s: not a WAV file\n", argv[1]);
    return 1;
  }
  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 1;
  }
  vxn_audioenc *enc = vxn_audioenc_new(WritePage, out);
  vxn_audioenc_settings settings{8, 2, 0};
  if (vxn_audioenc_start(enc, format.rate, format.channels, format.bits, &settings) != 0) {
    fprintf(stderr, "%s: %d Hz, %d channels, %d bits cannot be encoded\n", argv[1], format.rate, format.channels,
            format.bits);
    return 1;
  }
  unsigned char piece[1024];
  for (uint32_t left = format.data_size; left > 0;) {
    size_t n = fread(piece, 1, left < sizeof piece ? left : sizeof piece, in);
    if (n == 0) break;
    vxn_audioenc_feed(enc, piece, static_cast<int>(n));
    left -= static_cast<uint32_t>(n);
  }
  fclose(in);
  vxn_audioenc_stop(enc);
  vxn_audioenc_free(enc);
  return fclose(out) == 0 ? 0 : 1;
}
