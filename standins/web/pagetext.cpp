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

std::string ExamPageHtml(const std::string& title, bool training) {
  std::string html = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>)HTML" + title + R"HTML(</title></head>
<body>
<h1 id="title">)HTML" + title + R"HTML(</h1>
<p id="step">指导语</p>
<button id="play" onclick="playPrompt()">播放</button>
<button id="record" onclick="recordAnswer()">录音</button>
<button id="submit" onclick="submitAll()">交卷</button>
<pre id="log"></pre>
<script>)HTML" + kBridgeHelper + R"HTML(
var training = )HTML" + (training ? "true" : "false") + R"HTML(;
function playPrompt() { bridge('setCurIndex', 1, 1); bridge('playAudio', 'audio/prompt.wav', 1, 1); }
function recordAnswer() {
  bridge('readyTime', 3);
  bridge('testRecord', 12, '12', 'I like reading books in the evening.');
}
function submitAll() {
  bridge('ansModelSubmit', '12', 'I like reading books in the evening.');
  bridge('examSubmit', true);
}
function scoreFinish(result) { document.getElementById('step').textContent = '得分 ' + result; }
function setUser(seat, flag) { document.getElementById('step').dataset.seat = seat; }
window.addEventListener('load', function () { bridge('setCurIndex', 0, 1); bridge('loadEnd'); });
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
<button id="play" onclick="bridge('startPlay', ')HTML" + audio_url + R"HTML(')">播放录音</button>
<button id="stop" onclick="bridge('stopPlay')">停止</button>
<pre id="log"></pre>
<script>)HTML" + kBridgeHelper + R"HTML(
function playEnd() { document.getElementById('log').textContent += 'playEnd\n'; }
function consultEnd() { document.getElementById('log').textContent += 'consultEnd\n'; }
function returnPrePage(flag) { document.getElementById('log').textContent += 'returnPrePage\n'; }
function previousPage() {}
function nextPage() {}
function refresh() { location.reload(); }
window.addEventListener('load', function () {
  bridge('loadEnd');
  bridge('enterFirstPage');
  bridge('checkData', ')HTML" + exam_id + R"HTML(');
});
</script>
</body></html>
)HTML";
}

std::string ScoreDetailPageHtml(const std::string& exam_id, const std::string& uid,
                                const std::string& audio_url) {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>成绩详情</title></head>
<body>
<h1 id="title" data-exam=")HTML" + exam_id + R"HTML(" data-uid=")HTML" + uid + R"HTML(">成绩详情</h1>
<button id="play" onclick="bridge('startPlay', ')HTML" + audio_url + R"HTML(')">播放录音</button>
<button id="stop" onclick="bridge('stopPlay')">停止</button>
<pre id="log"></pre>
<script>)HTML" + kBridgeHelper + R"HTML(
function playEnd() { document.getElementById('log').textContent += 'playEnd\n'; }
function setUser(seat, flag) {}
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
<script>)HTML" + std::string(kBridgeHelper) + R"HTML(
function previousPage() {}
function nextPage() {}
function refresh() { location.reload(); }
window.addEventListener('load', function () { bridge('loadEnd'); });
</script>
</body></html>
)HTML";
}

}  // namespace standin
