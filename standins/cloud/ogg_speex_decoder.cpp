#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include <vector>

#include "standins/cloud/audio_decoder.h"

namespace cloud {
namespace {

class OggSpeexDecoder : public AudioDecoder {
 public:
  OggSpeexDecoder() {
    stats_.type = "ogg";
    ogg_sync_init(&sync_);
    speex_bits_init(&bits_);
  }
  ~OggSpeexDecoder() override {
    if (decoder_) speex_decoder_destroy(decoder_);
    speex_bits_destroy(&bits_);
    if (streamStarted_) ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
  }

  void feed(std::string_view bytes) override {
    if (!error_.empty() || bytes.empty()) return;
    char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(bytes.size()));
    if (!buffer) return fail("out of memory for Ogg data");
    std::copy(bytes.begin(), bytes.end(), buffer);
    ogg_sync_wrote(&sync_, static_cast<long>(bytes.size()));
    takePages();
  }

  void finish() override {
    if (!error_.empty()) return;
    if (sync_.fill > sync_.returned) return fail("the audio ends inside an Ogg page");
    if (stats_.pages == 0) return fail("no Ogg page in the audio");
    if (stats_.packets < 2) return fail("the Ogg stream lacks the Speex header and comment");
  }

 private:
  void takePages() {
    ogg_page page;
    while (error_.empty()) {
      int r = ogg_sync_pageout(&sync_, &page);
      if (r == 0) return;
      if (r < 0) return fail("bytes that are not an Ogg page (lost sync)");
      takePage(page);
    }
  }

  void takePage(ogg_page& page) {
    if (!streamStarted_) {
      if (!ogg_page_bos(&page)) return fail("the first Ogg page does not begin a stream");
      ogg_stream_init(&stream_, ogg_page_serialno(&page));
      streamStarted_ = true;
    }
    if (ogg_stream_pagein(&stream_, &page) != 0) return fail("Ogg page of another stream or out of order");
    ++stats_.pages;
    ogg_packet packet;
    while (error_.empty()) {
      int r = ogg_stream_packetout(&stream_, &packet);
      if (r == 0) return;
      if (r < 0) return fail("gap in the Ogg packet sequence");
      takePacket(packet);
    }
  }

  void takePacket(ogg_packet& packet) {
    const uint64_t index = stats_.packets++;
    if (index == 0) return takeHeader(packet);
    if (index == 1) return takeComment(packet);
    decodeFrames(packet);
    stats_.granule = packet.granulepos;
    if (packet.e_o_s) stats_.eos = true;
  }

  void takeHeader(ogg_packet& packet) {
    SpeexHeader* header =
        speex_packet_to_header(reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
    if (!header) return fail("first packet is not a Speex header");
    stats_.speexRate = header->rate;
    stats_.speexMode = header->mode;
    stats_.framesPerPacket = header->frames_per_packet;
    const int channels = header->nb_channels;
    speex_header_free(header);
    if (stats_.speexMode < 0 || stats_.speexMode > 1)
      return fail("Speex header names mode " + std::to_string(stats_.speexMode));
    if (stats_.speexRate != 8000 && stats_.speexRate != 16000)
      return fail("Speex header names rate " + std::to_string(stats_.speexRate));
    if (channels != 1) return fail("Speex header names " + std::to_string(channels) + " channels");
    if (stats_.framesPerPacket < 1 || stats_.framesPerPacket > 10)
      return fail("Speex header names " + std::to_string(stats_.framesPerPacket) + " frames per packet");
    decoder_ = speex_decoder_init(speex_lib_get_mode(stats_.speexMode));
    if (!decoder_) return fail("cannot make a Speex decoder");
    speex_decoder_ctl(decoder_, SPEEX_GET_FRAME_SIZE, &frameSize_);
    int rate = stats_.speexRate;
    speex_decoder_ctl(decoder_, SPEEX_SET_SAMPLING_RATE, &rate);
    analysis_.setSampleRate(stats_.speexRate);
  }

  void takeComment(ogg_packet& packet) {
    const auto* p = packet.packet;
    if (packet.bytes < 8) return fail("Speex comment packet too short");
    const uint32_t vendorLength = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    if (vendorLength > static_cast<uint64_t>(packet.bytes) - 8)
      return fail("Speex comment packet's vendor length runs past its end");
    stats_.vendor.assign(reinterpret_cast<const char*>(p + 4), vendorLength);
  }

  void decodeFrames(ogg_packet& packet) {
    speex_bits_read_from(&bits_, reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
    std::vector<spx_int16_t> out(static_cast<size_t>(frameSize_));
    for (int i = 0; i < stats_.framesPerPacket; ++i) {
      int r = speex_decode_int(decoder_, &bits_, out.data());
      if (r == -1) break;
      if (r == -2 || speex_bits_remaining(&bits_) < 0)
        return fail("corrupt Speex packet " + std::to_string(stats_.packets - 1));
      analysis_.addSamples(out.data(), out.size());
    }
  }

  ogg_sync_state sync_;
  ogg_stream_state stream_;
  bool streamStarted_ = false;
  SpeexBits bits_;
  void* decoder_ = nullptr;
  int frameSize_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoder> makeOggSpeexDecoder() { return std::make_unique<OggSpeexDecoder>(); }

}  // namespace cloud
