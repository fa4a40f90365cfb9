#include "standins/cloud/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "standins/cloud/audio_decoder.h"
#include "standins/cloud/handshake.h"
#include "standins/cloud/scorer.h"
#include "standins/cloud/server.h"
#include "standins/cloud/server_list.h"
#include "standins/cloud/ws_frame.h"

namespace cloud {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr size_t kMaxHead = 8192;
constexpr int kHeadTimeoutMs = 10000;
constexpr int kPollMs = 100;
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kClosePolicy = 1008;
// What the interludes carry.
constexpr const char* kPingPayload = "standin";
constexpr const char kBinaryPayload[] = "\0\1binary\377\376";

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void writeText(JsonWriter& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

// Writes a JSON text as a member value, or null when it does not parse.
void writeRaw(JsonWriter& w, const std::string& json) {
  rapidjson::Document d;
  if (json.empty() || d.Parse<rapidjson::kParseIterativeFlag>(json.c_str()).HasParseError()) {
    w.Null();
    return;
  }
  d.Accept(w);
}

std::string_view closePointName(ClosePoint p) {
  switch (p) {
    case ClosePoint::Handshake:
      return "handshake";
    case ClosePoint::Connect:
      return "connect";
    case ClosePoint::Start:
      return "start";
    case ClosePoint::Audio:
      return "audio";
    case ClosePoint::Stop:
      return "stop";
  }
  return "stop";
}

struct Evaluation {
  int seq = 0;
  bool newConnection = true;
  Behaviour behaviour;
  StartInfo start;
  std::string refText;  // without the stand-in's own words
  std::unique_ptr<AudioDecoder> decoder;
  uint64_t frames = 0;
  uint64_t bytes = 0;
  int partials = 0;
  bool stopped = false;
  bool answered = false;
  std::string answer = "none";  // result, error, none, closed
  std::string sent;
  std::string problem;
};

class Connection {
 public:
  Connection(int fd, const ConnectionContext& ctx) : fd_(fd), ctx_(ctx), script_(ctx.options.script) {}

  void serve() {
    std::optional<HttpRequest> req = readRequest();
    if (!req) return;
    if (!isUpgradeRequest(*req)) return serveServerList(*req);
    if (!upgrade(*req)) return;
    frameLoop();
    finishConnection();
  }

 private:
  // ---- the first request --------------------------------------------------

  std::optional<HttpRequest> readRequest() {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxHead) return refuseHead("request header larger than 8 KB");
      if (std::chrono::steady_clock::now() > deadline) return refuseHead("no complete request header");
      std::string chunk;
      int r = readSome(chunk);
      if (r < 0) return std::nullopt;
      head += chunk;
    }
    size_t end = head.find("\r\n\r\n") + 4;
    leftover_ = head.substr(end);
    head.resize(end);
    std::string problem;
    std::optional<HttpRequest> req = parseHttpRequest(head, problem);
    if (!req) return refuseHead(problem);
    return req;
  }

  std::optional<HttpRequest> refuseHead(const std::string& problem) {
    logLine(ctx_.connId, "refused: " + problem);
    sendAll(fd_, buildRefusal(400, "Bad Request"));
    recordConnection(problem);
    return std::nullopt;
  }

  void serveServerList(const HttpRequest& req) {
    if (req.method != "GET") {
      logLine(ctx_.connId, "refused: server list asked with " + req.method);
      sendAll(fd_, buildRefusal(405, "Method Not Allowed"));
      recordConnection("server list asked with " + req.method);
      return;
    }
    sendAll(fd_, serverListReply(serverListBody(script_, ctx_.options.extraServers, ctx_.port)));
    ::shutdown(fd_, SHUT_WR);
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.StartObject();
    w.Key("kind");
    w.String("serverlist");
    w.Key("conn");
    w.Int(ctx_.connId);
    w.Key("path");
    writeText(w, req.target);
    w.EndObject();
    ctx_.record.append(buf.GetString());
  }

  bool upgrade(const HttpRequest& req) {
    path_ = req.target;
    std::string problem = checkUpgradeRequest(req);
    if (!problem.empty()) {
      logLine(ctx_.connId, "bad handshake: " + problem);
      sendAll(fd_, buildRefusal(400, "Bad Request"));
      recordConnection("bad handshake: " + problem);
      return false;
    }
    cipherMode_ = cipherModeOfPath(path_);
    const std::string key = *req.header("Sec-WebSocket-Key");
    const std::string accept = acceptValueFor(key);
    const std::string& suffix = ctx_.options.cipherSuffix;
    clientKey_ = deriveCipherKey(key, suffix);
    serverKey_ = deriveCipherKey(accept, suffix);
    if (!sendAll(fd_, buildUpgradeReply(accept))) return false;
    open_ = true;
    if (closesAt(script_, ClosePoint::Handshake)) dropConnection(ClosePoint::Handshake);
    return true;
  }

  // ---- frames ---------------------------------------------------------------

  void frameLoop() {
    if (open_ && !leftover_.empty()) {
      std::string bytes;
      bytes.swap(leftover_);
      takeBytes(bytes);
    }
    while (open_ && !ctx_.stopping) {
      std::string chunk;
      int r = readSome(chunk);
      if (r < 0) {
        open_ = false;
        if (!closedByClient_ && parser_.midFrame()) logLine(ctx_.connId, "connection ended inside a frame");
        break;
      }
      if (r > 0 && !takeBytes(chunk)) break;
    }
  }

  bool takeBytes(const std::string& bytes) {
    std::vector<Frame> frames;
    bool ok = parser_.feed(bytes, frames);
    for (Frame& f : frames) {
      if (!open_) return false;
      handleFrame(f);
    }
    if (!ok && open_) {
      logLine(ctx_.connId, "bad frame: " + parser_.error());
      noteProblem("bad frame: " + parser_.error());
      sendAll(fd_, buildCloseFrame(kCloseProtocolError));
      open_ = false;
    }
    return open_;
  }

  void handleFrame(const Frame& f) {
    switch (f.opcode) {
      case kOpClose:
        closedByClient_ = true;
        sendAll(fd_, buildCloseFrame(kCloseNormal));
        open_ = false;
        return;
      case kOpPing:
        sendAll(fd_, buildServerFrame(kOpPong, f.payload));
        return;
      case kOpPong:
        return;
      case kOpText:
        return handleText(f.payload);
      default:
        if (f.opcode == kOpContinuation && f.payload.empty()) return handleStop();
        return handleAudio(f.payload);
    }
  }

  // ---- text messages --------------------------------------------------------

  void handleText(const std::string& payload) {
    std::string text = payload;
    if (cipherMode_ != 0) {
      std::optional<std::string> plain =
          decipherText(payload, connect_ ? sessionKey_ : clientKey_, ctx_.options.cipherDelta);
      if (!plain) {
        const std::string what = connect_ ? "start message" : "connect message";
        logLine(ctx_.connId, "bad cipher: cannot decipher the " + what);
        noteProblem("bad cipher: cannot decipher the " + what);
        sendText(buildErrorJson(connect_ ? 41003 : 41001, "cannot decipher the " + what,
                                current_ ? current_->start.tokenId : ""));
        if (current_ && !current_->answered) current_->answer = "error";
        closeWith(kClosePolicy);
        return;
      }
      text = *plain;
    }
    if (!connect_) return handleConnect(text);
    handleStart(text);
  }

  void handleConnect(const std::string& text) {
    connect_ = checkConnectMessage(text, ctx_.options.credentials);
    if (!connect_->ok) {
      logLine(ctx_.connId, "bad connect message: " + connect_->problem);
      sendText(buildErrorJson(connect_->errId, connect_->problem, ""));
      noteProblem(connect_->problem);
      closeWith(kClosePolicy);
      return;
    }
    sessionKey_ = deriveCipherKey(connect_->applicationId + connect_->timestamp, ctx_.options.cipherSuffix);
    if (closesAt(script_, ClosePoint::Connect)) dropConnection(ClosePoint::Connect);
  }

  void handleStart(const std::string& text) {
    if (current_ && !current_->answered) {
      current_->problem = "restarted before an answer";
      recordEvaluation(*current_);
    }
    auto ev = std::make_unique<Evaluation>();
    ev->seq = ++evaluations_;
    ev->newConnection = ev->seq == 1;
    ev->behaviour = script_;
    ev->start = checkStartMessage(text, *connect_, ctx_.options.credentials);
    std::string overrideProblem;
    ev->refText = applyRefTextOverrides(ev->start.refText, ev->behaviour, overrideProblem);
    if (!overrideProblem.empty()) {
      logLine(ctx_.connId, "reference text setting ignored: " + overrideProblem);
      ev->problem = overrideProblem;
    }
    current_ = std::move(ev);
    Evaluation& e = *current_;
    if (!e.start.ok) {
      logLine(ctx_.connId, "bad start message: " + e.start.problem);
      e.problem = e.start.problem;
      answerError(e, e.start.errId, e.start.problem);
      return;
    }
    e.decoder = e.start.audioType == "ogg" ? makeOggSpeexDecoder() : makePcmDecoder(e.start.sampleRate);
    if (closesAt(e.behaviour, ClosePoint::Start)) dropConnection(ClosePoint::Start);
  }

  // ---- audio and stop -------------------------------------------------------

  Evaluation* running() {
    return current_ && current_->start.ok && !current_->stopped && !current_->answered ? current_.get() : nullptr;
  }

  void handleAudio(const std::string& payload) {
    Evaluation* e = running();
    if (!e) {
      logLine(ctx_.connId, "audio of " + std::to_string(payload.size()) + " bytes outside an evaluation ignored");
      return;
    }
    ++e->frames;
    e->bytes += payload.size();
    const bool hadError = !e->decoder->error().empty();
    e->decoder->feed(payload);
    if (!hadError && !e->decoder->error().empty()) logLine(ctx_.connId, "audio not decodable: " + e->decoder->error());
    if (e->frames == 1 && closesAt(e->behaviour, ClosePoint::Audio)) return dropConnection(ClosePoint::Audio);
    if (e->behaviour.mode == Mode::Partial && e->decoder->error().empty()) sendDuePartials(*e);
  }

  void sendDuePartials(Evaluation& e) {
    const double decodedMs = e.decoder->analysis().durationSeconds() * 1000;
    while (decodedMs >= double(e.partials + 1) * e.behaviour.partialEveryMs) sendPartial(e);
  }

  void sendPartial(Evaluation& e) {
    ++e.partials;
    sendText(buildResultJson(scoreAudio(e.decoder->analysis(), e.refText), idsOf(e), false));
  }

  void handleStop() {
    Evaluation* e = running();
    if (!e) {
      logLine(ctx_.connId, "stop outside an evaluation ignored");
      return;
    }
    e->stopped = true;
    const bool hadError = !e->decoder->error().empty();
    e->decoder->finish();
    if (closesAt(e->behaviour, ClosePoint::Stop)) return dropConnection(ClosePoint::Stop);
    if (!e->decoder->error().empty()) {
      if (!hadError) logLine(ctx_.connId, "audio not decodable: " + e->decoder->error());
      e->problem = e->decoder->error();
      return answerError(*e, 41004, "audio not decodable: " + e->decoder->error());
    }
    answerStop(*e);
  }

  void answerStop(Evaluation& e) {
    const Behaviour& b = e.behaviour;
    if (b.mode == Mode::Silence) {
      // A service may show a sign of life and then say nothing more.
      sendInterlude(b.interlude);
      return;
    }
    holdUntilReleased(b.holdFile);
    pause(b.effectiveDelayMs());
    if (!open_) return;
    if (b.mode == Mode::Error) return answerError(e, b.errorId, b.errorText);
    if (b.mode == Mode::Partial && e.partials == 0) sendPartial(e);
    if (b.mode == Mode::Pong) {
      sendAll(fd_, buildServerFrame(kOpPong, ""));
      pause(b.pongGapMs);
      if (!open_) return;
    }
    sendInterlude(b.interlude);
    if (!open_) return;
    e.sent = buildResultJson(scoreAudio(e.decoder->analysis(), e.refText), idsOf(e), true, b.eof);
    sendText(e.sent);
    e.answered = true;
    e.answer = "result";
    recordEvaluation(e);
  }

  // A ping, or a binary frame of 10 bytes, while the client waits for the
  // result. In cipher mode 3 the service enciphers every payload it sends,
  // these too.
  void sendInterlude(Interlude interlude) {
    if (interlude == Interlude::None) return;
    const bool ping = interlude == Interlude::Ping;
    const std::string payload = ping ? std::string(kPingPayload) : std::string(kBinaryPayload, 10);
    const std::string sent = cipherMode_ == 3 ? encipherText(payload, serverKey_, ctx_.options.cipherDelta) : payload;
    if (!sendAll(fd_, buildServerFrame(ping ? kOpPing : kOpBinary, sent))) open_ = false;
  }

  void answerError(Evaluation& e, int errId, const std::string& text) {
    e.sent = buildErrorJson(errId, text, e.start.tokenId);
    sendText(e.sent);
    e.answered = true;
    e.answer = "error";
    recordEvaluation(e);
  }

  ResultIds idsOf(const Evaluation& e) const {
    char recordId[64];
    std::snprintf(recordId, sizeof recordId, "%u%04d%04d", ctx_.port, ctx_.connId, e.seq);
    return ResultIds{e.start.tokenId, recordId, connect_ ? connect_->applicationId : "", e.refText,
                     e.start.requestJson};
  }

  // ---- sending and closing --------------------------------------------------

  void sendText(const std::string& text) {
    const std::string payload = cipherMode_ == 3 ? encipherText(text, serverKey_, ctx_.options.cipherDelta) : text;
    if (!sendAll(fd_, buildServerFrame(kOpText, payload))) open_ = false;
  }

  void closeWith(uint16_t code) {
    sendAll(fd_, buildCloseFrame(code));
    open_ = false;
  }

  static bool closesAt(const Behaviour& b, ClosePoint p) { return b.mode == Mode::Close && b.closeAt == p; }

  // The scripted abrupt end: no close frame, the TCP connection just goes.
  void dropConnection(ClosePoint at) {
    logLine(ctx_.connId, "closing abruptly after " + std::string(closePointName(at)) + " (script)");
    droppedAt_ = closePointName(at);
    if (current_ && !current_->answered) current_->answer = "closed";
    ::shutdown(fd_, SHUT_RDWR);
    open_ = false;
  }

  // Sleeps in small steps so that a stopping server is not held up.
  void pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ctx_.stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
    if (ctx_.stopping) open_ = false;
  }

  // Waits until the file exists (none given: not at all), or the server stops.
  void holdUntilReleased(const std::string& file) {
    if (file.empty()) return;
    logLine(ctx_.connId, "holding the answer until " + file + " exists");
    std::error_code ec;
    while (!ctx_.stopping && !std::filesystem::exists(file, ec))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ctx_.stopping) open_ = false;
  }

  // 1 bytes read, 0 nothing yet, -1 the connection ended.
  int readSome(std::string& out) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, kPollMs);
    if (ctx_.stopping) return -1;
    if (r == 0 || (r < 0 && errno == EINTR)) return 0;
    if (r < 0) return -1;
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    if (n <= 0) return -1;
    out.assign(buf, static_cast<size_t>(n));
    return 1;
  }

  void noteProblem(const std::string& p) {
    if (current_ && !current_->answered && current_->problem.empty()) current_->problem = p;
    if (connectionProblem_.empty()) connectionProblem_ = p;
  }

  // ---- records --------------------------------------------------------------

  void finishConnection() {
    if (current_ && !current_->answered) {
      recordEvaluation(*current_);
      current_->answered = true;
    }
    if (evaluations_ == 0) recordConnection(connectionProblem_);
  }

  void writeConnectInfo(JsonWriter& w) const {
    w.Key("connect");
    if (!connect_) {
      w.Null();
      return;
    }
    w.StartObject();
    w.Key("ok");
    w.Bool(connect_->ok);
    w.Key("applicationId");
    writeText(w, connect_->applicationId);
    w.Key("timestamp");
    writeText(w, connect_->timestamp);
    w.Key("sig_ok");
    w.Bool(connect_->sigOk);
    w.Key("sdk");
    writeRaw(w, connect_->sdkJson);
    w.EndObject();
  }

  void recordConnection(const std::string& problem) {
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.StartObject();
    w.Key("kind");
    w.String("connection");
    w.Key("conn");
    w.Int(ctx_.connId);
    w.Key("path");
    writeText(w, path_);
    w.Key("cipher_mode");
    w.Int(cipherMode_);
    writeConnectInfo(w);
    w.Key("closed_by");
    writeText(w, closedBy());
    w.Key("problem");
    writeText(w, problem);
    w.EndObject();
    ctx_.record.append(buf.GetString());
  }

  std::string closedBy() const {
    if (!droppedAt_.empty()) return "abrupt:" + droppedAt_;
    if (closedByClient_) return "client";
    return open_ ? "open" : "server";
  }

  void writeAudio(JsonWriter& w, const Evaluation& e) const {
    w.Key("audio");
    if (!e.decoder) {
      w.Null();
      return;
    }
    const AudioStats& s = e.decoder->stats();
    const AudioAnalysis& a = e.decoder->analysis();
    w.StartObject();
    w.Key("type");
    writeText(w, s.type);
    w.Key("frames");
    w.Uint64(e.frames);
    w.Key("bytes");
    w.Uint64(e.bytes);
    w.Key("pages");
    w.Uint64(s.pages);
    w.Key("packets");
    w.Uint64(s.packets);
    w.Key("speex_rate");
    w.Int(s.speexRate);
    w.Key("speex_mode");
    w.Int(s.speexMode);
    w.Key("frames_per_packet");
    w.Int(s.framesPerPacket);
    w.Key("vendor");
    writeText(w, s.vendor);
    w.Key("eos");
    w.Bool(s.eos);
    w.Key("granule");
    w.Int64(s.granule);
    w.Key("riff_header");
    w.Bool(s.riffHeader);
    w.Key("sample_rate");
    w.Int(a.sampleRate());
    w.Key("samples");
    w.Uint64(a.samples());
    w.Key("duration_ms");
    w.Int64(static_cast<int64_t>(a.durationSeconds() * 1000 + 0.5));
    w.Key("rms_dbfs");
    w.Double(static_cast<double>(static_cast<int64_t>(a.rmsDbfs() * 10)) / 10);
    w.Key("decode_error");
    writeText(w, e.decoder->error());
    w.EndObject();
  }

  void recordEvaluation(const Evaluation& e) {
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.StartObject();
    w.Key("kind");
    w.String("evaluation");
    w.Key("conn");
    w.Int(ctx_.connId);
    w.Key("seq");
    w.Int(e.seq);
    w.Key("path");
    writeText(w, path_);
    w.Key("cipher_mode");
    w.Int(cipherMode_);
    w.Key("new_connection");
    w.Bool(e.newConnection);
    writeConnectInfo(w);
    w.Key("start");
    writeRaw(w, e.start.paramJson);
    w.Key("start_ok");
    w.Bool(e.start.ok);
    w.Key("start_sig_ok");
    w.Bool(e.start.sigOk);
    writeAudio(w, e);
    w.Key("stopped");
    w.Bool(e.stopped);
    w.Key("mode");
    writeText(w, modeName(e.behaviour.mode));
    w.Key("partials");
    w.Int(e.partials);
    w.Key("answer");
    writeText(w, e.answer);
    w.Key("sent");
    writeRaw(w, e.sent);
    w.Key("closed_by");
    writeText(w, closedBy());
    w.Key("problem");
    writeText(w, e.problem);
    w.EndObject();
    ctx_.record.append(buf.GetString());
  }

  int fd_;
  const ConnectionContext& ctx_;
  Behaviour script_;
  std::string leftover_;
  std::string path_;
  int cipherMode_ = 0;
  CipherKey clientKey_{};
  CipherKey serverKey_{};
  CipherKey sessionKey_{};
  std::optional<ConnectInfo> connect_;
  FrameParser parser_;
  bool open_ = false;
  bool closedByClient_ = false;
  std::string droppedAt_;
  std::string connectionProblem_;
  int evaluations_ = 0;
  std::unique_ptr<Evaluation> current_;
};

}  // namespace

void logLine(int connId, const std::string& text) {
  static std::mutex mutex;
  std::string line = "cloud_standin: conn " + std::to_string(connId) + ": " + text + "\n";
  std::lock_guard<std::mutex> lock(mutex);
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

void serveConnection(int fd, const ConnectionContext& ctx) {
  Connection c(fd, ctx);
  c.serve();
}

}  // namespace cloud
