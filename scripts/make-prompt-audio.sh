#!/usr/bin/env bash
# Makes the spoken prompts of the student client (Student/audio/*.mp3):
# the device test's, the tones around a recorded answer and the login's
# confirmation prompt, from their texts. Run by hand when a text changes;
# the files are committed, so building needs none of these tools
# (espeak-ng, sox, lame).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/Student/audio
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# speak <file name> <text> [beep]: Mandarin speech, 16 kHz mono, a short
# tone after it when asked (the sign to start speaking), MP3.
speak() {
  local name=$1 text=$2 beep=${3:-}
  espeak-ng -v cmn -s 170 -w "$work/voice.wav" "$text"
  # Leading and trailing silence cut, the level a little under full scale.
  sox "$work/voice.wav" -r 16000 -c 1 "$work/voice16.wav" silence 1 0.05 1% reverse silence 1 0.05 1% reverse gain -n -2
  if [ -n "$beep" ]; then
    sox -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 0.3
    sox -n -r 16000 -c 1 -b 16 "$work/tone.wav" synth 0.4 sine 880 vol 0.5
    sox "$work/voice16.wav" "$work/gap.wav" "$work/tone.wav" "$work/all.wav"
  else
    cp "$work/voice16.wav" "$work/all.wav"
  fi
  # Variable bit rate: its header carries the frame count, from which the
  # player reads the length before playing.
  lame --quiet -m m -V 9 -B 32 "$work/all.wav" "$out/$name"
}

mkdir -p "$out"
speak check_device.mp3 "请戴好耳机，调整好话筒，然后点击开始测试。"
speak check_device2.mp3 "请在提示音后朗读一句话。" beep
speak play_record.mp3 "下面播放您的录音。"
speak check_device3.mp3 "设备检测通过。"
speak retry_check_device.mp3 "请调整话筒位置，重新测试。"
speak start_record.mp3 "请在提示音后开始录音。" beep
speak stop_record.mp3 "录音结束。"
speak check_message.mp3 "请核对你的姓名、班级和考号，无误后点击确认。"
