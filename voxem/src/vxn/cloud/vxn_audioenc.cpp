/*
 * Turns a running stream of 16-bit mono PCM into Speex packets inside Ogg pages.
 * vxn_audioenc_start sets up the codec and emits two header packets; vxn_audioenc_feed then fills
 * a frame buffer and encodes it whenever it is full, and vxn_audioenc_stop encodes a last padded
 * frame that ends the stream. Finished pages reach the sink during those three calls, on the
 * caller's thread. Feed and stop do nothing while no stream is started. One object can run many
 * streams in turn, as each accepted start resets it.
 */
#include "voxem/src/vxn/cloud/vxn_audioenc.h"

#include "voxem/src/vxn/os/vxn_random.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { VXN_MAX_PACKET = 2048 };

// vxn_audioenc_start overwrites the codec values set here, but frames_per_packet and
// pages_per_second hold for every stream. calloc leaves state null, which _reset relies on.
vxn_audioenc *vxn_audioenc_new(vxn_audioenc_sink sink, void *sink_data) {
  vxn_audioenc *enc = static_cast<vxn_audioenc *>(calloc(1, sizeof(vxn_audioenc)));
  if (!enc) return nullptr;
  enc->quality = 8;
  enc->rate = 8000;
  enc->channels = 1;
  enc->bits_per_sample = 16;
  enc->frames_per_packet = 1;
  enc->vbr = 0;
  enc->complexity = 2;
  enc->pages_per_second = 8.0f;
  enc->sink = sink;
  enc->sink_data = sink_data;
  // The serial number stays the engine's for all its evaluations.
  ogg_stream_init(&enc->os, static_cast<int>(vxn_random32() & 0x7fffffff));
  speex_bits_init(&enc->bits);
  return enc;
}

// After one refusal no page reaches the sink until the next start, feed or stop clears
// stopped_sink.
static bool _hand_on(vxn_audioenc *enc) {
  if (enc->stopped_sink) return false;
  if (enc->sink(enc->sink_data, enc->og.body, enc->og.body_len, enc->og.header, enc->og.header_len) != 0) {
    enc->stopped_sink = 1;
    return false;
  }
  return true;
}

static void _flush_all(vxn_audioenc *enc) {
  while (ogg_stream_flush(&enc->os, &enc->og) != 0)
    if (!_hand_on(enc)) return;
}

// Drops unsent pages and buffered samples but keeps the Ogg serial number. state is nulled so that
// a later reset or free does not destroy it again.
static void _reset(vxn_audioenc *enc) {
  ogg_stream_reset(&enc->os);
  speex_bits_reset(&enc->bits);
  if (enc->state) {
    speex_encoder_destroy(enc->state);
    enc->state = nullptr;
  }
  enc->frames = 0;
  enc->last_paged = 0;
  enc->nsamples = 0;
  enc->started = 0;
}

int vxn_audioenc_start(vxn_audioenc *enc, int rate, int channels, int bits, const vxn_audioenc_settings *settings) {
  // Checked before _reset, so a rejected format leaves the current stream untouched.
  if ((rate != 8000 && rate != 16000) || channels != 1 || bits != 16) return -1;
  _reset(enc);
  enc->stopped_sink = 0;
  enc->rate = rate;
  enc->channels = 1;
  enc->bits_per_sample = 16;
  enc->quality = settings->quality;
  enc->complexity = settings->complexity;
  enc->vbr = settings->vbr;
  enc->mode = speex_lib_get_mode(rate == 8000 ? SPEEX_MODEID_NB : SPEEX_MODEID_WB);
  enc->state = speex_encoder_init(enc->mode);
  if (!enc->state) return -1;
  speex_encoder_ctl(enc->state, SPEEX_GET_FRAME_SIZE, &enc->frame_size);
  speex_encoder_ctl(enc->state, SPEEX_GET_LOOKAHEAD, &enc->lookahead);
  speex_encoder_ctl(enc->state, SPEEX_SET_SAMPLING_RATE, &enc->rate);
  speex_encoder_ctl(enc->state, SPEEX_SET_COMPLEXITY, &enc->complexity);
  // VBR itself is never switched on: the switch only keeps the encoder's own quality.
  if (!enc->vbr) speex_encoder_ctl(enc->state, SPEEX_SET_QUALITY, &enc->quality);

  speex_init_header(&enc->header, rate, 1, enc->mode);
  enc->header.frames_per_packet = enc->frames_per_packet;
  enc->header.vbr = enc->vbr;
  int header_size = 0;
  char *header_packet = speex_header_to_packet(&enc->header, &header_size);
  enc->op.packet = reinterpret_cast<unsigned char *>(header_packet);
  enc->op.bytes = header_size;
  enc->op.b_o_s = 1;
  enc->op.e_o_s = 0;
  enc->op.granulepos = 0;
  enc->op.packetno = 0;
  ogg_stream_packetin(&enc->os, &enc->op);
  // ogg_stream_packetin has copied the bytes, so the packet can go. The flush that follows puts
  // the header on a page of its own.
  speex_header_free(header_packet);
  _flush_all(enc);

  const char *version = "";
  speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &version);
  snprintf(enc->vendor, sizeof enc->vendor, "Encoded with Speex %s", version);
  int vendor_len = static_cast<int>(strlen(enc->vendor));
  // The comment packet is a 4-byte little-endian length, the vendor text and a 4-byte zero count.
  // A 24-character vendor text gives 32 bytes, beginning 24, 0, 0, 0.
  unsigned char comment[8 + sizeof enc->vendor];
  comment[0] = static_cast<unsigned char>(vendor_len);
  comment[1] = static_cast<unsigned char>(vendor_len >> 8);
  comment[2] = static_cast<unsigned char>(vendor_len >> 16);
  comment[3] = static_cast<unsigned char>(vendor_len >> 24);
  memcpy(comment + 4, enc->vendor, vendor_len);
  memset(comment + 4 + vendor_len, 0, 4);  // no user comments
  enc->op.packet = comment;
  enc->op.bytes = 8 + vendor_len;
  enc->op.b_o_s = 0;
  enc->op.e_o_s = 0;
  enc->op.granulepos = 0;
  enc->op.packetno = 1;
  ogg_stream_packetin(&enc->os, &enc->op);
  _flush_all(enc);
  enc->started = 1;
  return 0;
}

static void _encode_frame(vxn_audioenc *enc, bool last) {
  // Pads only a partly filled frame with silence; a full one skips the loop.
  for (int i = enc->nsamples; i < enc->frame_size; i++) enc->samples[i] = 0;
  speex_bits_reset(&enc->bits);
  speex_encode_int(enc->state, enc->samples, &enc->bits);
  speex_bits_insert_terminator(&enc->bits);
  char packet[VXN_MAX_PACKET];
  int n = speex_bits_write(&enc->bits, packet, VXN_MAX_PACKET);
  enc->op.packet = reinterpret_cast<unsigned char *>(packet);
  enc->op.bytes = n;
  enc->op.b_o_s = 0;
  enc->op.e_o_s = last ? 1 : 0;
  // The two header packets took numbers 0 and 1, so frame 0 is packet 2.
  enc->op.packetno = enc->frames + 2;
  // The samples of the frames so far, less the encoder's look-ahead. A
  // decoder thus trims a few samples at the end of the stream; the peer
  // relies on this numbering, so it stays.
  enc->op.granulepos = static_cast<long long>(enc->frames + 1) * enc->frame_size - enc->lookahead;
  ogg_stream_packetin(&enc->os, &enc->op);
  enc->op.packet = nullptr;  // the bytes were local; the numbering stays readable
  enc->frames++;

  while (ogg_stream_pageout(&enc->os, &enc->og) != 0) {
    if (!_hand_on(enc)) break;
    enc->last_paged = enc->frames;
  }
  // A Speex frame lasts 20 ms, so there are 50 a second; 50 / 8.0 cut to an int gives 6. A page
  // that is not yet full is thus forced out after 6 frames, about 120 ms, which bounds the delay
  // at low bit rates.
  int every = static_cast<int>(50 / enc->pages_per_second);
  int since = enc->frames - enc->last_paged;
  if (every > 0 && since != 0 && since % every == 0) {
    if (ogg_stream_flush(&enc->os, &enc->og) != 0 && _hand_on(enc)) enc->last_paged = enc->frames;
  }
  if (last) _flush_all(enc);
  enc->nsamples = 0;
}

// Little-endian 16-bit samples from bytes.
static void _put_samples(short *out, const unsigned char *p, int count) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(out, p, static_cast<size_t>(count) * 2);
#else
  for (int i = 0; i < count; i++) out[i] = static_cast<short>(p[2 * i] | (p[2 * i + 1] << 8));
#endif
}

void vxn_audioenc_feed(vxn_audioenc *enc, const void *bytes, int size) {
  if (!enc->started || !enc->state) return;
  enc->stopped_sink = 0;
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // Only whole samples count: size 5 gives 2, and the odd byte is not carried over.
  int count = size / 2;
  // Whole runs of samples at a time, up to the end of the frame.
  while (count > 0) {
    // With 160-sample frames, 100 buffered and 200 arriving, the first turn takes 60 and encodes;
    // the second takes 140 and leaves them for the next call.
    int take = enc->frame_size - enc->nsamples;
    if (take > count) take = count;
    _put_samples(enc->samples + enc->nsamples, p, take);
    enc->nsamples += take;
    p += 2 * take;
    count -= take;
    if (enc->nsamples == enc->frame_size) _encode_frame(enc, false);
  }
}

void vxn_audioenc_stop(vxn_audioenc *enc) {
  if (!enc->started || !enc->state) return;
  enc->stopped_sink = 0;
  // One last frame, the buffered samples padded with silence, ends the
  // stream, also when nothing is buffered.
  _encode_frame(enc, true);
  // A second stop, or a feed before the next start, now does nothing.
  enc->started = 0;
}

void vxn_audioenc_free(vxn_audioenc *enc) {
  if (!enc) return;
  _reset(enc);
  speex_bits_destroy(&enc->bits);
  ogg_stream_clear(&enc->os);
  free(enc);
}
