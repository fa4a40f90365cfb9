#include "standins/web/consolepages.h"

namespace standin {

namespace {

// trace(): one request per call; bridge(): traces, then calls the console's
// function when the host put it on window (pages opened in an ordinary
// browser keep working).
std::string Helpers(const std::string& page) {
  return R"JS(
var tracePage = ')JS" +
         page + R"JS(';
function trace(call, args) {
  var q = 'page=' + tracePage + '&call=' + encodeURIComponent(call) +
          '&args=' + encodeURIComponent((args || []).join('|'));
  var sent = Promise.resolve();
  try { sent = fetch('/exam/trace?' + q, {cache: 'no-store', keepalive: true}).catch(function () {}); } catch (e) {}
  var log = document.getElementById('log');
  if (log) log.textContent += call + '(' + (args || []).join(',') + ')\n';
  return sent;
}
function bridge(name) {
  var args = Array.prototype.slice.call(arguments, 1);
  trace('bridge:' + name, args);
  if (typeof window[name] === 'function') return window[name].apply(window, args);
}
function page(name) {
  var args = Array.prototype.slice.call(arguments, 1);
  return trace('page:' + name, args);
}
)JS";
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string ConsolePublishPageHtml() {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>发布考试</title></head>
<body style="font-family: sans-serif">
<h1>发布考试</h1>
<p><a id="second" href="?step=2">下一步</a> <a id="popup" href="?step=popup" target="_blank">新窗口</a></p>
<pre id="log"></pre>
<script>)HTML" +
         Helpers("publish") + R"HTML(
// A navigation cancels the requests its page still has on the way, so these
// leave only once their trace has been sent.
function previousPage() { page('previousPage').then(function () { history.back(); }); }
function nextPage() { page('nextPage').then(function () { history.forward(); }); }
function refresh() { page('refresh').then(function () { location.reload(); }); }
window.addEventListener('load', function () { trace('load', [location.search.indexOf('token=') >= 0 ? 'token' : 'none']); bridge('loadEnd'); });
</script>
</body></html>
)HTML";
}

std::string ConsoleReviewListHtml(const std::vector<ReviewExam>& exams, const std::string& pick) {
  std::string rows;
  for (const ReviewExam& e : exams) {
    rows += "<li><a class=\"exam\" id=\"exam-" + e.id + "\" href=\"javascript:void(0)\" onclick=\"openExam('" + e.id +
            "')\">" + EscapeHtml(e.title) + "</a></li>\n";
  }
  if (rows.empty()) rows = "<li>暂无考试</li>\n";
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>考试查阅</title></head>
<body style="font-family: sans-serif">
<h1>考试查阅</h1>
<ul id="exams">
)HTML" + rows +
         R"HTML(</ul>
<pre id="log"></pre>
<script>)HTML" +
         Helpers("review") + R"HTML(
// The exam's own page: this address and the exam's id.
function openExam(id) {
  trace('open', [id]).then(function () {
    location.href = location.pathname + (location.search ? location.search + '&' : '?') + 'exam_id=' + id;
  });
}
function playEnd() { page('playEnd'); }
function consultEnd() { page('consultEnd'); }
function returnPrePage(flag) { page('returnPrePage', flag); }
function previousPage() { page('previousPage'); }
function nextPage() { page('nextPage'); }
function refresh() { page('refresh').then(function () { location.reload(); }); }
var pick = ')HTML" +
         pick + R"HTML(';
window.addEventListener('load', function () {
  trace('load', []);
  bridge('loadEnd');
  bridge('enterFirstPage');
  // The teacher's click, when a test asked the stand-in for one.
  var picked = pick ? document.getElementById('exam-' + pick) : null;
  if (picked) picked.click();
});
</script>
</body></html>
)HTML";
}

std::string ConsoleReviewPageHtml(const ReviewExam& exam, const std::string& audio_url,
                                  const std::string& missing_url) {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>考试查阅</title></head>
<body style="font-family: sans-serif">
<h1>)HTML" + EscapeHtml(exam.title) +
         R"HTML(</h1>
<button id="play" onclick="bridge('startPlay', ')HTML" +
         audio_url + R"HTML(')">播放录音</button>
<button id="stop" onclick="bridge('stopPlay')">停止</button>
<pre id="log"></pre>
<script>)HTML" +
         Helpers("review") + R"HTML(
// A navigation cancels the requests its page still has on the way, so these
// leave only once their trace has been sent.
function back() { if (history.length > 1) history.back(); }
function playEnd() { page('playEnd'); }
function consultEnd() { page('consultEnd'); }
function returnPrePage(flag) { page('returnPrePage', flag).then(back); }
function previousPage() { page('previousPage').then(back); }
function nextPage() { page('nextPage'); bridge('startPlay', ')HTML" +
         missing_url + R"HTML('); }
function refresh() { page('refresh').then(function () { location.reload(); }); }
window.addEventListener('load', function () {
  trace('load', []);
  bridge('loadEnd');
  bridge('checkData', ')HTML" +
         exam.id + R"HTML(');
  bridge('startPlay', ')HTML" +
         audio_url + R"HTML(');
});
</script>
</body></html>
)HTML";
}

std::string ConsoleReviewNoticeHtml(const std::string& text) {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>考试查阅</title></head>
<body style="font-family: sans-serif">
<p id="notice">)HTML" + EscapeHtml(text) +
         R"HTML(</p>
<pre id="log"></pre>
<script>)HTML" +
         Helpers("review") + R"HTML(
function playEnd() { page('playEnd'); }
function consultEnd() { page('consultEnd'); }
function returnPrePage(flag) { page('returnPrePage', flag); }
function previousPage() { page('previousPage').then(function () { history.back(); }); }
function nextPage() { page('nextPage'); }
function refresh() { page('refresh').then(function () { location.reload(); }); }
window.addEventListener('load', function () { trace('load', []); bridge('loadEnd'); });
</script>
</body></html>
)HTML";
}

std::string HostileReviewPageHtml(const std::string& exam_id, const std::string& same_host_base) {
  return R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>考试查阅</title></head>
<body>
<pre id="log"></pre>
<script>)HTML" +
         Helpers("hostile") + R"HTML(
function playEnd() { page('playEnd'); }
function consultEnd() { page('consultEnd'); }
function returnPrePage(flag) { page('returnPrePage', flag); }
function previousPage() {}
function nextPage() {}
function refresh() {}
var plays = [
  'http://hostile.invalid/files/audio/7001_12.wav',
  ')HTML" +
         same_host_base + R"HTML(/files/audio/../../school.db',
  ')HTML" +
         same_host_base + R"HTML(/files/audio/%2e%2e/%2e%2e/school.db',
  'file:///etc/passwd'
];
window.addEventListener('load', function () {
  bridge('loadEnd');
  bridge('checkData', ')HTML" +
         exam_id + R"HTML(');
  plays.forEach(function (url, i) { setTimeout(function () { bridge('startPlay', url); }, i * 700); });
});
</script>
</body></html>
)HTML";
}

}  // namespace standin
