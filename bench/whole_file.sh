#!/usr/bin/env bash
# Whole-file benchmark of the command-line host against ffmpeg's decoder (run as a black box).
#
# Two 60-second 16-bit stereo inputs: a real recording (make_input.sh, from drascula-music) and
# a synthetic mix (ape_make_synth). Each is encoded by our host at every level; then, per level,
# the decoders run in alternation (one run of each tool per round, RUNS rounds, medians):
#   ours    native apehost, PCM to /dev/null
#   ffmpeg  ffmpeg -f null
#   wine    the 32-bit Windows apehost under Wine (when WIN_BUILD is given)
#   ours32  the 32-bit native apehost (-m32, the product's word size; when BUILD32 is given)
# and the encoder alternates with our decoder of its result (and with the 32-bit encoder, whose
# file must be the same). Everything runs pinned to one core,
# with one thread (--threads 1); bench/scaling.sh measures the threads.
# The table has the medians and their ratios, and the ratio of the best runs as a check on a
# loaded machine.
# Then the peak resident memory of decoding and encoding a 60-minute file against a 1-minute
# file (the 60-minute file is built in OUT and removed afterwards).
#
# Usage: bench/whole_file.sh
#   BUILD=build/native       native build dir (needs apehost and ape_make_synth)
#   WIN_BUILD=build/windows  Windows build dir, or empty (the default) to skip Wine
#   BUILD32=build/native32   32-bit native Release build dir (preset native32), or empty (the
#                            default) to skip it
#   OUT=/tmp/ape-bench        work and result dir (table.tsv, report.txt, chart.png)
#   RUNS=5  CORE=<last cpu>  LEVELS="fast normal high extra insane"  MEMORY=1
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD=$(cd "$root" && realpath "${BUILD:-build/native}")
WIN_BUILD=${WIN_BUILD-}
BUILD32=${BUILD32-}
OUT=${OUT:-/tmp/ape-bench}
RUNS=${RUNS:-5}
CORE=${CORE:-$(($(nproc) - 1))}
LEVELS=${LEVELS:-fast normal high extra insane}
MEMORY=${MEMORY:-1}
mkdir -p "$OUT"
OUT=$(realpath "$OUT")

host="$BUILD/bin/apehost"
pin="taskset -c $CORE"
for tool in "$host" "$BUILD/bin/ape_make_synth"; do
  [ -x "$tool" ] || { echo "missing $tool: build $BUILD first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset (util-linux) is needed" >&2; exit 1; }

wine_host=
if [ -n "$WIN_BUILD" ]; then
  WIN_BUILD=$(cd "$root" && realpath "$WIN_BUILD")
  wine_host="$WIN_BUILD/bin/apehost.exe"
  [ -f "$wine_host" ] || { echo "missing $wine_host" >&2; exit 1; }
  export WINEPREFIX="$WIN_BUILD/wineprefix" WINEDEBUG=-all WINEARCH=win32
  mkdir -p "$WINEPREFIX"
  # A persistent wineserver, so that each timed run pays only for its own process (one that
  # is already running for this prefix is fine).
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1 || true
fi

host32=
if [ -n "$BUILD32" ]; then
  host32="$(cd "$root" && realpath "$BUILD32")/bin/apehost"
  [ -x "$host32" ] || { echo "missing $host32: build the native32 preset first" >&2; exit 1; }
fi

# ---- machine -----------------------------------------------------------------------------
report="$OUT/report.txt"
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
. "$here/kernel_sets.sh"
kernels=$(KernelSets "$BUILD")
if [ -n "$BUILD32" ]; then
  # The 32-bit build has no kernel benchmark without a 32-bit benchmark library.
  sets32=$(KernelSets "$(cd "$root" && realpath "$BUILD32")")
  [ "$sets32" = unknown ] || kernels="$kernels; 32-bit build: $sets32"
fi
{
  echo "processor: $cpu"
  echo "NN kernel set: ${kernels}${APE_NN_KERNELS:+ (forced by APE_NN_KERNELS=$APE_NN_KERNELS)}"
  echo "pinned to core $CORE; $RUNS alternating rounds, medians; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "commit: $(git -C "$root" log -1 --format='%h %s' 2>/dev/null || echo '?')"
} | tee "$report"

# ---- inputs ------------------------------------------------------------------------------
[ -f "$OUT/real.wav" ] || "$here/make_input.sh" "$OUT/real.wav"
[ -f "$OUT/synth.wav" ] || "$BUILD/bin/ape_make_synth" "$OUT/synth.wav" 60

table="$OUT/table.tsv"
printf 'input\tlevel\tours_s\tffmpeg_s\twine_s\tencode_s\tours/ffmpeg\twine/ffmpeg\tencode/ours\tbest_ours/ffmpeg\tbytes\tours32_s\tencode32_s\tdecode32/64\tencode32/64\n' >"$table"

for input in real synth; do
  for level in $LEVELS; do
    ape="$OUT/${input}_$level.ape"
    "$host" encode "$OUT/$input.wav" "$ape" --level "$level" --force >/dev/null 2>&1
    # Our PCM must be ffmpeg's before their times mean anything.
    ours_md5=$("$host" decode "$ape" - --raw 2>/dev/null | md5sum | cut -d' ' -f1)
    peer_md5=$(ffmpeg -nostdin -v error -i "$ape" -f s16le - | md5sum | cut -d' ' -f1)
    [ "$ours_md5" = "$peer_md5" ] || { echo "$ape: our PCM differs from ffmpeg's" >&2; exit 1; }
    jobs=("ours=$pin $host --threads 1 decode $ape - --raw"
          "ffmpeg=$pin ffmpeg -nostdin -v error -threads 1 -i $ape -f null -")
    [ -n "$wine_host" ] && jobs+=("wine=$pin wine $wine_host --threads 1 decode $ape - --raw")
    [ -n "$host32" ] && jobs+=("ours32=$pin $host32 --threads 1 decode $ape - --raw")
    declare -A t=() best=()
    while IFS=$'\t' read -r label median low _; do t[$label]=$median best[$label]=$low; done < <(
      python3 "$here/alternate.py" "$RUNS" 1 "${jobs[@]}")
    # The encoder against our decoder of its result, alternating the same way.
    encoders=("encode=$pin $host --threads 1 encode $OUT/$input.wav $OUT/enc.ape --level $level --force"
              "decode=$pin $host --threads 1 decode $ape - --raw")
    [ -n "$host32" ] && encoders+=("encode32=$pin $host32 --threads 1 encode $OUT/$input.wav $OUT/enc32.ape --level $level --force")
    while IFS=$'\t' read -r label median _; do t[$label]=$median; done < <(
      python3 "$here/alternate.py" "$RUNS" 1 "${encoders[@]}")
    if [ -n "$host32" ]; then
      cmp -s "$OUT/enc.ape" "$OUT/enc32.ape" || { echo "$input $level: the 32-bit build wrote another file" >&2; exit 1; }
      [ "$("$host32" decode "$ape" - --raw 2>/dev/null | md5sum | cut -d' ' -f1)" = "$ours_md5" ] ||
        { echo "$ape: the 32-bit build decodes other PCM" >&2; exit 1; }
    fi
    wine=${t[wine]:-nan}
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan") print "nan"; else printf "%.2f", a / b }'; }
    ours32=${t[ours32]:-nan} encode32=${t[encode32]:-nan}
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$input" "$level" "${t[ours]}" "${t[ffmpeg]}" "$wine" \
      "${t[encode]}" "$(ratio "${t[ours]}" "${t[ffmpeg]}")" "$(ratio "$wine" "${t[ffmpeg]}")" \
      "$(ratio "${t[encode]}" "${t[decode]}")" "$(ratio "${best[ours]}" "${best[ffmpeg]}")" \
      "$(stat -c %s "$ape")" "$ours32" "$encode32" "$(ratio "$ours32" "${t[ours]}")" \
      "$(ratio "$encode32" "${t[encode]}")" >>"$table"
    unset t best
  done
done
rm -f "$OUT/enc.ape" "$OUT/enc32.ape"
echo | tee -a "$report"
column -t -s $'\t' "$table" | tee -a "$report"

# ---- chart -------------------------------------------------------------------------------
if command -v gnuplot >/dev/null; then
  for f in real synth; do
    awk -F'\t' -v f=$f 'NR > 1 && $1 == f { print $2, $7, ($8 == "nan" ? 0 : $8), $9, ($14 == "nan" ? 0 : $14), ($15 == "nan" ? 0 : $15) }' \
      "$table" >"$OUT/chart_$f.dat"
  done
  gnuplot <<EOF
set terminal pngcairo size 1000,450 font ",10"
set output "$OUT/chart.png"
set multiplot layout 1,2 title "ours / ffmpeg decode time, encode / our decode time, 32-bit / 64-bit build (core $CORE, median of $RUNS)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set yrange [0:1.5]
set grid ytics
set key top left horizontal
set ylabel "time ratio"
do for [f in "real synth"] {
  set title f." input"
  plot "$OUT/chart_".f.".dat" using 2:xtic(1) title "decode ours/ffmpeg", \
       "" using 3 title "decode Wine/ffmpeg", \
       "" using 4 title "encode/decode", \
       "" using 5 title "decode 32/64-bit", \
       "" using 6 title "encode 32/64-bit", \
       1 with lines lc "black" dt 2 notitle
}
unset multiplot
EOF
  echo "chart: $OUT/chart.png" | tee -a "$report"
fi

# ---- peak memory: 60 minutes against 1 minute ----------------------------------------------
if [ "$MEMORY" = 1 ]; then
  long="$OUT/long.wav"
  ffmpeg -nostdin -v error -y -stream_loop 59 -i "$OUT/real.wav" -c:a pcm_s16le "$long"
  rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
  {
    echo
    echo "peak resident memory (KiB), level extra"
    printf '%-10s %10s %10s\n' length encode decode
    for f in real long; do
      enc=$(rss "$host" --threads 1 encode "$OUT/$f.wav" "$OUT/mem.ape" --level extra --force)
      dec=$(rss "$host" --threads 1 decode "$OUT/mem.ape" - --raw)
      printf '%-10s %10s %10s\n' "$([ $f = real ] && echo 1-min || echo 60-min)" "$enc" "$dec"
    done
  } | tee -a "$report"
  rm -f "$long" "$OUT/mem.ape"
fi
[ -n "$wine_host" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
echo "report: $report"
