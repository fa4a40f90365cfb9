#include "platform/media/recorder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <filesystem>
#include <mutex>

#include "platform/media/player.h"
#include "platform/win/site.h"

namespace media {

namespace {

// How long the source may take to start.
constexpr GstClockTime kStartTimeout = 5 * GST_SECOND;

constexpr const char* kCaptureCaps = "audio/x-raw,format=S16LE,rate=16000,channels=1,layout=interleaved";

// The microphone: the sound server's default source, else the sound card's.
// Nothing stands in for a source that does not open (a silent stand-in
// would record every answer as silence without anybody being told).
constexpr const char* kMicrophoneSources[] = {"pulsesrc", "alsasrc"};

std::string MicrophonePipeline(const std::string& source) {
  return source + " ! queue ! audioconvert ! audioresample ! " + kCaptureCaps + " ! appsink name=sink sync=false";
}

// A file played at the pace of a microphone (the sink keeps to the clock).
std::string WavPipeline() {
  return std::string("filesrc name=src ! wavparse ! audioconvert ! audioresample ! ") + kCaptureCaps +
         " ! appsink name=sink sync=true";
}

}  // namespace

struct Recorder::Impl {
  GstElement* pipeline = nullptr;
  std::string error;

  // Held while the handler runs, so that Stop knows when it has returned.
  std::mutex deliver;
  BufferHandler handler;
  std::vector<uint8_t> pending;  // captured bytes not yet a whole buffer

  std::mutex errorLock;
  std::string streamError;
  bool ended = false;

  static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      self->Deliver(map.data, map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      std::lock_guard<std::mutex> guard(self->errorLock);
      self->ended = true;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      std::lock_guard<std::mutex> guard(self->errorLock);
      if (self->streamError.empty()) self->streamError = error != nullptr ? error->message : "capture failed";
      if (error != nullptr) g_error_free(error);
    }
    return GST_BUS_DROP;
  }

  void Deliver(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(deliver);
    pending.insert(pending.end(), data, data + size);
    size_t whole = pending.size() / kRecordBufferBytes * kRecordBufferBytes;
    for (size_t at = 0; at < whole; at += kRecordBufferBytes) {
      if (handler) handler(std::vector<uint8_t>(pending.begin() + at, pending.begin() + at + kRecordBufferBytes));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  // The WAV file when one is configured, else the first microphone source
  // that starts. False with error telling why none did.
  bool Open() {
    const std::string wav = ConfiguredWav();
    if (!wav.empty()) {
      if (!std::filesystem::is_regular_file(wav)) {
        error = "the recording file does not exist: " + wav;
        return false;
      }
      if (Build(WavPipeline(), wav) && Run()) return true;
      Release();
      return false;
    }
    std::string tried;
    for (const char* source : kMicrophoneSources) {
      if (Build(MicrophonePipeline(source), "") && Run()) return true;
      Release();
      tried += (tried.empty() ? "" : "; ") + std::string(source) + ": " + error;
      ClearStreamError();
    }
    error = "no recording device opens (" + tried + ")";
    return false;
  }

  void ClearStreamError() {
    std::lock_guard<std::mutex> guard(errorLock);
    streamError.clear();
  }

  bool Build(const std::string& description, const std::string& wav) {
    GError* parseError = nullptr;
    pipeline = gst_parse_launch(description.c_str(), &parseError);
    if (parseError != nullptr) {
      error = parseError->message;
      g_error_free(parseError);
      Release();
      return false;
    }
    if (pipeline == nullptr) {
      error = "no capture pipeline";
      return false;
    }
    if (!wav.empty()) {
      GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
      g_object_set(src, "location", wav.c_str(), nullptr);
      gst_object_unref(src);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = &Impl::OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &Impl::OnBusMessage, this, nullptr);
    gst_object_unref(bus);
    return true;
  }

  bool Run() {
    GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (result == GST_STATE_CHANGE_ASYNC) result = gst_element_get_state(pipeline, nullptr, nullptr, kStartTimeout);
    std::lock_guard<std::mutex> guard(errorLock);
    if (result == GST_STATE_CHANGE_FAILURE || result == GST_STATE_CHANGE_ASYNC || !streamError.empty()) {
      error = !streamError.empty() ? streamError : "the recording source cannot be started";
      return false;
    }
    return true;
  }

  void Release() {
    if (pipeline == nullptr) return;
    // Going to NULL joins the streaming threads: no sample arrives after it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }
};

Recorder::Recorder() : impl_(std::make_unique<Impl>()) {}

Recorder::~Recorder() { Stop(); }

std::string Recorder::ConfiguredWav() { return SiteSetting("record_wav", ""); }

bool Recorder::Start(BufferHandler handler) {
  Stop();
  impl_->error.clear();
  {
    std::lock_guard<std::mutex> guard(impl_->errorLock);
    impl_->streamError.clear();
    impl_->ended = false;
  }
  if (!InitMedia()) {
    impl_->error = "GStreamer cannot be set up";
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(impl_->deliver);
    impl_->handler = std::move(handler);
    impl_->pending.clear();
  }
  if (!impl_->Open()) {
    std::lock_guard<std::mutex> guard(impl_->deliver);
    impl_->handler = nullptr;
    impl_->pending.clear();
    return false;
  }
  return true;
}

void Recorder::Stop() {
  if (impl_->pipeline == nullptr) return;
  impl_->Release();
  std::lock_guard<std::mutex> guard(impl_->deliver);
  if (!impl_->pending.empty() && impl_->handler) impl_->handler(std::move(impl_->pending));
  impl_->pending.clear();
  impl_->handler = nullptr;
}

bool Recorder::Running() const { return impl_->pipeline != nullptr; }

bool Recorder::SourceEnded() const {
  std::lock_guard<std::mutex> guard(impl_->errorLock);
  return impl_->ended;
}

std::string Recorder::Error() const { return impl_->error; }

}  // namespace media
