#!/usr/bin/env bash
# Makes the benchmark input: exactly 60 s of 16-bit stereo 44.1 kHz PCM from a freely
# licensed recording (Debian's drascula-music), as a canonical WAV file.
# Usage: bench/make_input.sh OUT.wav
set -euo pipefail
out=${1:?usage: make_input.sh OUT.wav}
src=/usr/share/scummvm/drascula/audio/track4.ogg
if [ ! -f "$src" ]; then
  apt-get install -y drascula-music >/dev/null
fi
ffmpeg -v error -y -i "$src" -map 0:a:0 -map_metadata -1 -fflags +bitexact -flags:a +bitexact \
  -c:a pcm_s16le -ar 44100 -ac 2 -t 60 "$out"
