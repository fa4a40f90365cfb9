#include "tests/standins/cloud/audio_fixture.h"

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include <cmath>
#include <cstring>

namespace cloudtest {
namespace {

void appendLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void takePages(ogg_stream_state& os, std::vector<std::string>& pages, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
    std::string p(reinterpret_cast<char*>(page.header), page.header_len);
    p.append(reinterpret_cast<char*>(page.body), page.body_len);
    pages.push_back(std::move(p));
  }
}

}  // namespace

std::vector<int16_t> tone(int rate, double seconds, double hz, int amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
  return out;
}

std::vector<int16_t> silence(int rate, double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(rate * seconds), 0);
}

std::vector<int16_t> concat(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string pcmBytes(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) appendLe(out, static_cast<uint16_t>(s), 2);
  return out;
}

std::string wavFile(int rate, const std::vector<int16_t>& samples) {
  const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  appendLe(out, 36 + dataSize, 4);
  out += "WAVEfmt ";
  appendLe(out, 16, 4);
  appendLe(out, 1, 2);  // PCM
  appendLe(out, 1, 2);  // mono
  appendLe(out, rate, 4);
  appendLe(out, rate * 2, 4);  // bytes per second
  appendLe(out, 2, 2);         // block align
  appendLe(out, 16, 2);        // bits
  out += "data";
  appendLe(out, dataSize, 4);
  return out + pcmBytes(samples);
}

std::vector<std::string> encodeOggSpeex(int rate, const std::vector<int16_t>& samples) {
  const SpeexMode* mode = speex_lib_get_mode(rate == 16000 ? SPEEX_MODEID_WB : SPEEX_MODEID_NB);
  void* enc = speex_encoder_init(mode);
  int frameSize = 0;
  speex_encoder_ctl(enc, SPEEX_GET_FRAME_SIZE, &frameSize);
  int quality = 8;
  speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
  int lookahead = 0;
  speex_encoder_ctl(enc, SPEEX_GET_LOOKAHEAD, &lookahead);
  SpeexBits bits;
  speex_bits_init(&bits);
  ogg_stream_state os;
  ogg_stream_init(&os, 4242);
  std::vector<std::string> pages;

  SpeexHeader header;
  speex_init_header(&header, rate, 1, mode);
  header.frames_per_packet = 1;
  int headerSize = 0;
  char* headerBytes = speex_header_to_packet(&header, &headerSize);
  ogg_packet op{};
  op.packet = reinterpret_cast<unsigned char*>(headerBytes);
  op.bytes = headerSize;
  op.b_o_s = 1;
  op.packetno = 0;
  ogg_stream_packetin(&os, &op);
  speex_header_free(headerBytes);
  takePages(os, pages, true);

  const std::string vendor = "test encoder";
  std::string comment;
  appendLe(comment, static_cast<uint32_t>(vendor.size()), 4);
  comment += vendor;
  appendLe(comment, 0, 4);
  op = ogg_packet{};
  op.packet = reinterpret_cast<unsigned char*>(comment.data());
  op.bytes = static_cast<long>(comment.size());
  op.packetno = 1;
  ogg_stream_packetin(&os, &op);
  takePages(os, pages, true);

  const size_t frames = (samples.size() + frameSize - 1) / frameSize;
  std::vector<spx_int16_t> frame(static_cast<size_t>(frameSize));
  char packet[2048];
  for (size_t f = 0; f < std::max<size_t>(frames, 1); ++f) {
    std::fill(frame.begin(), frame.end(), 0);
    for (size_t i = 0; i < frame.size() && f * frameSize + i < samples.size(); ++i)
      frame[i] = samples[f * frameSize + i];
    speex_bits_reset(&bits);
    speex_encode_int(enc, frame.data(), &bits);
    speex_bits_insert_terminator(&bits);
    const int n = speex_bits_write(&bits, packet, sizeof packet);
    op = ogg_packet{};
    op.packet = reinterpret_cast<unsigned char*>(packet);
    op.bytes = n;
    op.e_o_s = f + 1 == std::max<size_t>(frames, 1);
    op.packetno = static_cast<ogg_int64_t>(f + 2);
    op.granulepos = static_cast<ogg_int64_t>((f + 1) * frameSize) - lookahead;
    ogg_stream_packetin(&os, &op);
    takePages(os, pages, op.e_o_s || (f + 1) % 6 == 0);
  }
  ogg_stream_clear(&os);
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return pages;
}

std::string joinPages(const std::vector<std::string>& pages) {
  std::string out;
  for (const std::string& p : pages) out += p;
  return out;
}

}  // namespace cloudtest
