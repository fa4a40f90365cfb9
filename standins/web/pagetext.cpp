#include "standins/web/pagetext.h"

namespace standin {

namespace {

// Calls a page-bridge function when the host put it on window; pages opened
// in an ordinary browser keep working.
const char kBridgeHelper[] = R"JS(
function bridge(name) {
  var args = Array.prototype.slice.call(arguments, 1);
  var log = document.getElementById('log');
  if (log) log.textContent += name + '(' + args.join(',') + ')\n';
  if (typeof window[name] === 'function') return window[name].apply(window, args);
}
)JS";

}  // namespace

std::string ExamPageHtml(const std::string& title, const std::string& exam_id, const std::string& content_id,
                         bool training, const std::string& trace_base, const std::string& service_base) {
  const std::string heading = content_id.empty() ? title : title + " (" + content_id + ")";
  std::string html = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>)HTML" +
                     heading + R"HTML(</title></head>
<body style="font-family: sans-serif">
<h1 id="title">)HTML" +
                     heading + R"HTML(</h1>
<p id="step">指导语</p>
<pre id="log"></pre>
<script>)HTML" + kBridgeHelper +
                     R"HTML(
var training = )HTML" +
                     (training ? "true" : "false") + R"HTML(;
var traceBase = ')HTML" +
                     trace_base + R"HTML(';
var serviceBase = ')HTML" +
                     service_base + R"HTML(';
var examId = ')HTML" +
                     exam_id + R"HTML(';
var paper = ')HTML" + content_id +
                     R"HTML(';
var tracePage = training ? 'train' : 'exam';
// Every call the page makes or receives goes to the server's record; an
// image request is sent even from a page opened from disk.
function trace(call, args) {
  var q = 'page=' + tracePage + '&paper=' + paper + '&call=' + encodeURIComponent(call) +
          '&args=' + encodeURIComponent((args || []).map(function (a) {
            return typeof a === 'object' ? JSON.stringify(a) : String(a); }).join('|'));
  try { new Image().src = traceBase + '/exam/trace?' + q; } catch (e) {}
  var log = document.getElementById('log');
  if (log) log.textContent += call + '(' + (args || []).join(',') + ')\n';
}
function call(name) {
  var args = Array.prototype.slice.call(arguments, 1);
  trace('bridge:' + name, args);
  if (typeof window[name] === 'function') window[name].apply(window, args);
}
function step(text) { document.getElementById('step').textContent = text; }
// The steps of one run; an end call that comes late or twice moves nothing.
var stage = 'loading';
function advance(from, to, action) { if (stage !== from) return; stage = to; action(); }
function received(name, fn) {
  window[name] = function () {
    var args = Array.prototype.slice.call(arguments);
    trace('page:' + name, args);
    if (fn) fn.apply(window, args);
  };
}
received('setUser');
received('setTextSize');
received('submitSuccess', function () { step('已交卷'); });
received('clickFinishExam', function () { call('examSubmit', false); });
received('playAnsAudioEnd');
received('waitTimeEnd');
received('nextTimeEnd');
received('examStart', function () {
  advance('loading', 'ready', function () { step('请准备'); call('setCurIndex', 1, 1); call('readyTime', 1); });
});
// Two passes of the prompt with a one-second pause between them.
received('countDownEnd', function () {
  advance('ready', 'playing', function () { step('播放'); call('playAudio', 'audio/prompt.wav', 0, 2, 1); });
});
received('playAudioEnd', function () {
  advance('playing', 'recording', function () { step('录音'); call('testRecord', 2, '12', '1'); });
});
received('testRecordEndBack', function (name) {
  advance('recording', 'answered', function () {
    // The answers in the shape the console and the scoring process read: a
    // spoken item of one answer names its recording under its model id.
    call('ansModelSubmit', '12', JSON.stringify([{first_type: 1, model_type: '2', model_id: '12',
      ques_list: {'12': name}, other_list: []}]));
    call('ansModelSubmit', '13', JSON.stringify([{first_type: 2, model_type: '5', model_id: '13',
      ques_list: [{ques_id: '2', answer: '中文回答 & more', choose_list: []}], other_list: []}]));
    if (training) { call('ansModelSubmit', '-1', ''); return; }
    call('examSubmit', true);
  });
});
received('scoreFinish', function (result) { step('得分 ' + JSON.stringify(result)); });
received('trainAgainDone');
received('relayAnswer');
// In training every round after the first starts by clearing the answers
// of the round before.
window.addEventListener('load', function () {
  trace('load', []);
  if (training) {
    var round = Number(sessionStorage.getItem('round') || '0') + 1;
    sessionStorage.setItem('round', String(round));
    if (round > 1) call('trainAgain');
  }
  call('setCurIndex', 0, 1);
  call('loadEnd');
  // A request the console carries out for the page; its answer comes back
  // to relayAnswer.
  call('proxy', JSON.stringify({url: serviceBase + '/dorozi/api/common', type: 'GET',
                                data: {_version: '1.4', _call: 'getmodelconfig', exam_id: examId}}), 'relayAnswer');
});
</script>
</body></html>
)HTML";
  return html;
}

std::string ReviewPageHtml(const std::string& exam_id, const std::string& audio_url) {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>考试查阅</title></head>
<body>
<h1>考试查阅</h1>
<button id="play" onclick="bridge('startPlay', ')HTML" +
         audio_url + R"HTML(')">播放录音</button>
<button id="stop" onclick="bridge('stopPlay')">停止</button>
<pre id="log"></pre>
<script>)HTML" +
         kBridgeHelper + R"HTML(
function playEnd() { document.getElementById('log').textContent += 'playEnd\n'; }
function consultEnd() { document.getElementById('log').textContent += 'consultEnd\n'; }
function returnPrePage(flag) { document.getElementById('log').textContent += 'returnPrePage\n'; }
function previousPage() {}
function nextPage() {}
function refresh() { location.reload(); }
window.addEventListener('load', function () {
  bridge('loadEnd');
  bridge('enterFirstPage');
  bridge('checkData', ')HTML" +
         exam_id + R"HTML(');
});
</script>
</body></html>
)HTML";
}

std::string ScoreDetailPageHtml(const std::string& exam_id, const std::string& uid, const std::string& audio_url) {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>成绩详情</title></head>
<body>
<h1 id="title" data-exam=")HTML" +
         exam_id + R"HTML(" data-uid=")HTML" + uid + R"HTML(">成绩详情</h1>
<button id="play" onclick="bridge('startPlay', ')HTML" +
         audio_url + R"HTML(')">播放录音</button>
<button id="stop" onclick="bridge('stopPlay')">停止</button>
<pre id="log"></pre>
<script>)HTML" +
         kBridgeHelper + R"HTML(
// Every call the page makes or receives goes to the server's record as well.
var tracePage = 'scoredetail';
function trace(call, args) {
  var q = 'page=' + tracePage + '&call=' + encodeURIComponent(call) +
          '&args=' + encodeURIComponent((args || []).join('|'));
  try { fetch('/exam/trace?' + q, {cache: 'no-store'}); } catch (e) {}
}
function play() {
  trace('bridge:startPlay', [')HTML" +
         audio_url + R"HTML(']);
  bridge('startPlay', ')HTML" +
         audio_url + R"HTML(');
}
// The recording plays as the page opens, and once more after its first end.
var ends = 0;
function playEnd() {
  document.getElementById('log').textContent += 'playEnd\n';
  trace('page:playEnd', []);
  if (++ends === 1) play();
}
function setUser(seat, flag) {}
window.addEventListener('load', play);
</script>
</body></html>
)HTML";
}

std::string PublishPageHtml() {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>发布考试</title></head>
<body>
<h1>发布考试</h1>
<pre id="log"></pre>
<script>)HTML" +
         std::string(kBridgeHelper) + R"HTML(
function previousPage() {}
function nextPage() {}
function refresh() { location.reload(); }
window.addEventListener('load', function () { bridge('loadEnd'); });
</script>
</body></html>
)HTML";
}

}  // namespace standin
