#include "platform/media/player.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win/site.h"

namespace media {

namespace {

// How long opening a file may take to reach its first frame.
constexpr GstClockTime kOpenTimeout = 5 * GST_SECOND;
// How long reading a whole file through for its length may take.
constexpr GstClockTime kScanTimeout = 5 * GST_SECOND;

bool g_mediaReady = false;

// A sink that takes data as fast as it comes.
GstElement* MakeFreeRunningSink() {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (sink != nullptr) g_object_set(sink, "sync", FALSE, nullptr);
  return sink;
}

// The null sink plays in real time, like a device would.
GstElement* MakeNullSink() {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (sink != nullptr) g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

// The machine's audio output, or the null sink where there is none or the
// site asks for it.
GstElement* MakeAudioSink(std::string* name) {
  if (SiteSetting("audio_sink", "auto") != "null") {
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (sink != nullptr && gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
      *name = "autoaudiosink";
      return sink;
    }
    if (sink != nullptr) {
      gst_element_set_state(sink, GST_STATE_NULL);
      gst_object_unref(sink);
    }
  }
  *name = "fakesink";
  return MakeNullSink();
}

// Each stream the parser finds goes to a sink of its own, so that no
// stream is left unlinked.
void LinkToNewSink(GstElement*, GstPad* pad, gpointer pipeline) {
  GstElement* sink = MakeFreeRunningSink();
  if (sink == nullptr) return;
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

// The length of a file whose header does not tell it (a constant bit rate
// MP3 without a frame count): its streams are parsed through to the end,
// without decoding, and the length read there. -1 when that fails.
int64_t ScanDuration(const std::string& path) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* parser = gst_element_factory_make("parsebin", nullptr);
  if (pipeline == nullptr || source == nullptr || parser == nullptr) {
    for (GstElement* e : {pipeline, source, parser}) {
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
    }
    return -1;
  }
  g_object_set(source, "location", path.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, parser, nullptr);
  g_signal_connect(parser, "pad-added", G_CALLBACK(LinkToNewSink), pipeline);
  gint64 duration = -1;
  const bool started = gst_element_link(source, parser) &&
                       gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  if (started) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end =
        gst_bus_timed_pop_filtered(bus, kScanTimeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS &&
        !gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration)) {
      duration = -1;
    }
    if (end != nullptr) gst_message_unref(end);
    gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return duration > 0 ? duration : -1;
}

}  // namespace

bool InitMedia() {
  static std::once_flag once;
  std::call_once(once, [] {
    GError* error = nullptr;
    g_mediaReady = gst_init_check(nullptr, nullptr, &error) == TRUE;
    if (error != nullptr) g_error_free(error);
  });
  return g_mediaReady;
}

struct Player::Impl {
  GstElement* pipeline = nullptr;
  std::string sinkName;
  int64_t scannedDuration = -1;  // the length read at open where the pipeline cannot tell it

  // Shared with GStreamer's threads.
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool endSeen = false;  // an end of this run is being reported
  bool ended = false;    // ... and has been
  bool failed = false;
  unsigned runs = 0;  // counts Run calls
  std::function<void()> endHandler;

  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) self->MarkEnd(type == GST_MESSAGE_ERROR);
    // Nobody pops the bus: drop everything so that it does not pile up.
    return GST_BUS_DROP;
  }

  // The end counts once per run, and only after the handler has heard of
  // it, so that a waiter never sees an end the handler has not.
  void MarkEnd(bool error) {
    std::function<void()> handler;
    unsigned run = 0;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (error) failed = true;
      if (!running || endSeen) {
        changed.notify_all();
        return;
      }
      endSeen = true;
      handler = endHandler;
      run = runs;
    }
    if (handler) handler();
    {
      std::lock_guard<std::mutex> guard(mutex);
      // Not when the sound was run again meanwhile.
      if (run == runs) ended = true;
    }
    changed.notify_all();
  }

  void Release() {
    if (pipeline == nullptr) return;
    // Going to NULL joins the streaming threads, so no bus message arrives
    // after this.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    pipeline = nullptr;
    sinkName.clear();
    scannedDuration = -1;
    std::lock_guard<std::mutex> guard(mutex);
    running = endSeen = ended = failed = false;
  }
};

Player::Player() : impl_(std::make_unique<Impl>()) {}

Player::~Player() { Close(); }

bool Player::Open(const std::string& path) {
  Close();
  if (!InitMedia() || path.empty()) return false;
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &error);
  if (uri == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  if (pipeline == nullptr) {
    g_free(uri);
    return false;
  }
  GstElement* sink = MakeAudioSink(&impl_->sinkName);
  GstElement* noVideo = gst_element_factory_make("fakesink", nullptr);
  g_object_set(pipeline, "uri", uri, nullptr);
  if (sink != nullptr) g_object_set(pipeline, "audio-sink", sink, nullptr);
  if (noVideo != nullptr) g_object_set(pipeline, "video-sink", noVideo, nullptr);
  g_free(uri);
  impl_->pipeline = pipeline;
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, &Impl::OnBusMessage, impl_.get(), nullptr);
  gst_object_unref(bus);

  GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (result != GST_STATE_CHANGE_FAILURE) {
    GstState state = GST_STATE_NULL;
    result = gst_element_get_state(pipeline, &state, nullptr, kOpenTimeout);
    if (result != GST_STATE_CHANGE_FAILURE && state != GST_STATE_PAUSED) result = GST_STATE_CHANGE_FAILURE;
  }
  bool failed;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    failed = impl_->failed;
  }
  if (result == GST_STATE_CHANGE_FAILURE || failed) {
    Close();
    return false;
  }
  if (DurationNs() < 0) impl_->scannedDuration = ScanDuration(path);
  return true;
}

bool Player::IsOpen() const { return impl_->pipeline != nullptr; }

int64_t Player::DurationNs() const {
  gint64 duration = -1;
  if (impl_->pipeline == nullptr) return -1;
  if (!gst_element_query_duration(impl_->pipeline, GST_FORMAT_TIME, &duration) || duration < 0) {
    return impl_->scannedDuration;
  }
  return duration;
}

int Player::DurationSeconds() const {
  int64_t ns = DurationNs();
  if (ns <= 0) return 0;
  return static_cast<int>((ns + GST_SECOND - 1) / GST_SECOND);
}

bool Player::Run() {
  if (impl_->pipeline == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->running = true;
    ++impl_->runs;
    impl_->endSeen = false;
    impl_->ended = false;
  }
  return gst_element_set_state(impl_->pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void Player::Stop() {
  if (impl_->pipeline == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->running = false;
  }
  gst_element_set_state(impl_->pipeline, GST_STATE_READY);
}

void Player::Close() { impl_->Release(); }

bool Player::Ended() const {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->ended;
}

bool Player::WaitForEnd(int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return impl_->ended; });
}

void Player::SetEndHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->endHandler = std::move(handler);
}

std::string Player::SinkName() const { return impl_->sinkName; }

}  // namespace media
