#!/usr/bin/env bash
# Long files through apehost, with the source format kept (the 16-bit path stays limited to
# 2^31 - 1 bytes of PCM):
#  1. round trips of generated input, decoded back and compared by the MD5 of the PCM:
#     2.2 GB of silence (16-bit stereo, 550,000,000 blocks: past 2^31 bytes) and 4.5 GB of
#     noise (1,125,000,000 blocks: the file itself passes 4 GiB, so its seek entries wrap and
#     the descriptor carries the frame data's high 32 bits); verify, info, the decoded WAV's
#     RF64 header, the seek table against the frame count, and ffmpeg's decoder as a peer;
#  2. peak resident memory and speed of a 5-minute and a 5-hour file of real music (the
#     60-second recording of bench/make_input.sh looped), encode and decode, 1 and 8 threads.
# Inputs come through a pipe (nothing but the APE files is stored); the files are removed at
# the end. Needs about 5 GB in OUT.
# Usage: bench/long_files.sh [OUT_DIR]   (BUILD=build/native, LEVEL=normal, SKIP_ROUNDTRIP=1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
BUILD=${BUILD:-$root/build/native}
LEVEL=${LEVEL:-normal}
OUT=${1:-$(mktemp -d)}
mkdir -p "$OUT"
host="$BUILD/bin/apehost"
gen="$here/long_wav.py"
report="$OUT/long_files.txt"
: >"$report"
log() { echo "$*" | tee -a "$report"; }
measure() {  # measure LABEL CMD...: elapsed seconds and peak KiB of CMD (the last in a pipe: its own)
  /usr/bin/time -f "%e %M" -o "$OUT/time.txt" "$@"
}

log "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
log "apehost: $host"

if [ "${SKIP_ROUNDTRIP:-0}" != 1 ]; then
  log
  log "round trips (--keep-format, level fast, 8 threads)"
  for run in "silence 550000000" "noise 1125000000"; do
    set -- $run
    kind=$1 blocks=$2
    ape="$OUT/$kind.ape"
    rm -f "$ape"
    python3 "$gen" "$kind" "$blocks" 2 16 44100 "$OUT/$kind.md5" |
      measure "$host" --threads 8 encode - "$ape" --keep-format --level fast --quiet
    read -r secs kib <"$OUT/time.txt"
    log "$kind: $((blocks * 4)) bytes of PCM -> $(stat -c %s "$ape") bytes in ${secs} s (peak ${kib} KiB)"
    python3 - "$ape" <<'PY' | tee -a "$report"
import struct, sys
d = open(sys.argv[1], 'rb').read(52 + 24)
table, frames = struct.unpack('<I', d[16:20])[0], struct.unpack('<I', d[52 + 12:52 + 16])[0]
low, high = struct.unpack('<II', d[24:32])
print(f"  seek table {table} bytes for {frames} frames; frame data {high << 32 | low} bytes (high word {high})")
PY
    "$host" info --json "$ape" | python3 -c 'import json,sys; j=json.load(sys.stdin); print("  info: total_samples", j["total_samples"], "pcm_bytes", j["pcm_bytes"], "file_bytes", j["file_bytes"], "duration_ms", j["duration_ms"])' | tee -a "$report"
    log "  verify: $("$host" --threads 8 verify "$ape")"
    got=$("$host" --threads 8 decode "$ape" - --raw | md5sum | cut -d' ' -f1)
    log "  decode --raw MD5 $got, input $(cat "$OUT/$kind.md5") -> $([ "$got" = "$(cat "$OUT/$kind.md5")" ] && echo bit-exact || echo DIFFERENT)"
    log "  decode to WAV: header $("$host" decode "$ape" - | head -c 4; true)"
    peer=$(ffmpeg -nostdin -v error -i "$ape" -f s16le - | md5sum | cut -d' ' -f1 || true)
    log "  ffmpeg's decoder: MD5 $peer -> $([ "$peer" = "$(cat "$OUT/$kind.md5")" ] && echo bit-exact || echo different)"
    rm -f "$ape"
  done
fi

log
log "peak resident memory (KiB) and speed (x real time), level $LEVEL, 16-bit stereo real music"
src="$OUT/real-60s.wav"
[ -f "$src" ] || "$here/make_input.sh" "$src"
printf '%-8s %-8s %12s %10s %12s %10s\n' length threads "encode KiB" "encode x" "decode KiB" "decode x" | tee -a "$report"
for run in "5-min 13230000" "5-hour 793800000"; do
  set -- $run
  name=$1 blocks=$2
  seconds=$((blocks / 44100))
  for n in 1 8; do
    ape="$OUT/mem.ape"
    rm -f "$ape"
    python3 "$gen" "loop:$src" "$blocks" 2 16 44100 "$OUT/mem.md5" |
      measure "$host" --threads $n encode - "$ape" --keep-format --level "$LEVEL" --quiet
    read -r esecs ekib <"$OUT/time.txt"
    got=$(measure "$host" --threads $n decode "$ape" - --raw | md5sum | cut -d' ' -f1)
    read -r dsecs dkib <"$OUT/time.txt"
    ok=$([ "$got" = "$(cat "$OUT/mem.md5")" ] && echo "" || echo " (decode DIFFERENT)")
    printf '%-8s %-8s %12s %10.1f %12s %10.1f%s\n' "$name" "$n" "$ekib" "$(echo "$seconds / $esecs" | bc -l)" \
      "$dkib" "$(echo "$seconds / $dsecs" | bc -l)" "$ok" | tee -a "$report"
  done
done
rm -f "$OUT/mem.ape" "$OUT"/*.md5 "$OUT/time.txt"
echo "report: $report"
