// Speex in Ogg: encodes 16-bit PCM frame by frame and hands every finished Ogg
// page to a sink.
#pragma once
#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

// Returns non-zero to stop handing on pages.
typedef int (*vxn_audioenc_sink)(void *data, const unsigned char *body, long body_len, const unsigned char *header,
                                 long header_len);

struct vxn_audioenc_settings {
  int quality;
  int complexity;
  int vbr;
};

struct vxn_audioenc {
  const SpeexMode *mode;
  void *state;
  SpeexBits bits;
  int frame_size;
  int lookahead;
  int quality;
  int rate;
  int channels;
  int bits_per_sample;
  int frames_per_packet;
  int vbr;
  int complexity;
  int frames;      // frames encoded
  int last_paged;  // frame count when the last page was handed on
  SpeexHeader header;
  char vendor[128];
  short samples[640];  // one frame (at most 320 samples at 16 kHz)
  int nsamples;
  ogg_stream_state os;
  ogg_page og;
  ogg_packet op;
  float pages_per_second;
  vxn_audioenc_sink sink;
  void *sink_data;
  int started;
  int stopped_sink;  // the sink refused a page during the current call
};

vxn_audioenc *vxn_audioenc_new(vxn_audioenc_sink sink, void *sink_data);
int vxn_audioenc_start(vxn_audioenc *enc, int rate, int channels, int bits, const vxn_audioenc_settings *settings);
void vxn_audioenc_feed(vxn_audioenc *enc, const void *bytes, int size);
void vxn_audioenc_stop(vxn_audioenc *enc);
void vxn_audioenc_free(vxn_audioenc *enc);
