#!/usr/bin/env bash
# Scaling benchmark of frame-parallel coding: encode and decode (PCM to a null output) with
# 1, 2, 4, 8 and all threads per level, with apehost's --threads, on
#   long   a 10-minute file of real recordings (drascula-music tracks, looped to 600 s)
#   real   the 60-second real track of make_input.sh
# and, when WIN_BUILD is given, the 32-bit Windows apehost under Wine on the long file at
# insane (encode, 8 threads against 1). For each input, level and operation the thread counts
# run in alternation (alternate.py, RUNS rounds, medians); each time is also given as a
# fraction of the one-thread time. Then what the machine allows 8 threads at all: the same
# one-thread job alone and as 8 copies at once on 8 cores (together.py), whose slowdown / 8 is
# the best fraction any 8-thread run can reach. Then the peak resident memory of an insane encode and
# decode of a 60-minute file with 1 and 8 threads.
#
# Usage: bench/scaling.sh
#   BUILD=build/native  WIN_BUILD=        OUT=/tmp/ape-scaling (table.tsv, report.txt, chart.png)
#   RUNS=3  LEVELS="fast normal high extra insane"  THREADS="1 2 4 8 all"  MEMORY=1
#   CEILING_LEVELS="normal extra" (empty: no ceiling runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD=$(cd "$root" && realpath "${BUILD:-build/native}")
WIN_BUILD=${WIN_BUILD-}
OUT=${OUT:-/tmp/ape-scaling}
RUNS=${RUNS:-3}
LEVELS=${LEVELS:-fast normal high extra insane}
THREADS=${THREADS:-1 2 4 8 all}
MEMORY=${MEMORY:-1}
CEILING_LEVELS=${CEILING_LEVELS-normal extra}
mkdir -p "$OUT"
OUT=$(realpath "$OUT")
host="$BUILD/bin/apehost"
[ -x "$host" ] || { echo "missing $host: build $BUILD first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }
all=$(nproc)

report="$OUT/report.txt"
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
. "$here/kernel_sets.sh"
kernels=$(KernelSets "$BUILD")
{
  echo "processor: $cpu ($all usable processors; 'all' = $all threads)"
  echo "NN kernel set: ${kernels}${APE_NN_KERNELS:+ (forced by APE_NN_KERNELS=$APE_NN_KERNELS)}"
  echo "$RUNS alternating rounds, medians; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "commit: $(git -C "$root" log -1 --format='%h %s' 2>/dev/null || echo '?')"
} | tee "$report"

# ---- inputs ------------------------------------------------------------------------------
[ -f "$OUT/real.wav" ] || "$here/make_input.sh" "$OUT/real.wav"
if [ ! -f "$OUT/long.wav" ]; then
  # Every track of the collection in turn, looped until 600 s: ten minutes of real music.
  list="$OUT/tracks.txt"
  : >"$list"
  for t in /usr/share/scummvm/drascula/audio/*.ogg; do echo "file '$t'" >>"$list"; done
  ffmpeg -nostdin -v error -y -stream_loop -1 -f concat -safe 0 -i "$list" -map 0:a:0 -map_metadata -1 \
    -fflags +bitexact -flags:a +bitexact -c:a pcm_s16le -ar 44100 -ac 2 -t 600 "$OUT/long.wav"
fi

count() { [ "$1" = all ] && echo "$all" || echo "$1"; }
table="$OUT/table.tsv"
printf 'input\tlevel\top\tthreads\tseconds\tof_one_thread\n' >"$table"
for input in long real; do
  for level in $LEVELS; do
    ape="$OUT/${input}_$level.ape"
    "$host" --threads 1 encode "$OUT/$input.wav" "$ape" --level "$level" --force >/dev/null 2>&1
    for n in $THREADS; do  # every count writes the same file
      "$host" --threads "$(count "$n")" encode "$OUT/$input.wav" "$OUT/check.ape" --level "$level" --force \
        >/dev/null 2>&1
      cmp -s "$ape" "$OUT/check.ape" || { echo "$input $level: $n threads wrote another file" >&2; exit 1; }
    done
    for op in encode decode; do
      jobs=()
      remove=()  # each encode writes a new file, as when a library is converted
      for n in $THREADS; do
        if [ $op = encode ]; then
          jobs+=("$n=$host --threads $(count "$n") encode $OUT/$input.wav $OUT/enc_$n.ape --level $level --force")
          remove+=(--remove "$OUT/enc_$n.ape")
        else
          jobs+=("$n=$host --threads $(count "$n") decode $ape - --raw")
        fi
      done
      declare -A t=()
      while IFS=$'\t' read -r label median _; do t[$label]=$median; done < <(
        python3 "$here/alternate.py" "${remove[@]}" "$RUNS" 1 "${jobs[@]}")
      for n in $THREADS; do
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$input" "$level" "$op" "$(count "$n")" "${t[$n]}" \
          "$(awk -v a="${t[$n]}" -v b="${t[1]}" 'BEGIN { printf "%.3f", a / b }')" >>"$table"
      done
      unset t
    done
  done
done
rm -f "$OUT"/enc_*.ape "$OUT/check.ape"
echo | tee -a "$report"
# One line per input, level and operation: the fraction of the one-thread time per count.
awk -F'\t' -v counts="$THREADS" -v all="$all" '
  NR == 1 { next }
  { key = $1 " " $2 " " $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key; one[key] = $5 }
    frac[key, $4] = $6 }
  END {
    split(counts, c, " ")
    printf "%-22s %9s", "input level op", "1 thread"
    for (i = 2; i in c; ++i) printf " %8s", (c[i] == "all" ? all : c[i]) " thr"
    printf "\n"
    for (k = 1; k <= n; ++k) {
      key = order[k]; printf "%-22s %8.2fs", key, one[key]
      for (i = 2; i in c; ++i) printf " %8s", frac[key, (c[i] == "all" ? all : c[i])]
      printf "\n"
    }
  }' "$table" | tee -a "$report"

# ---- the machine's ceiling for 8 threads ---------------------------------------------------
if [ -n "$CEILING_LEVELS" ] && [ "$all" -ge 8 ]; then
  echo | tee -a "$report"
  echo "8 one-thread copies at once on cores 0-7 against one alone (long file, $RUNS rounds):" |
    tee -a "$report"
  for level in $CEILING_LEVELS; do
    ape="$OUT/long_$level.ape"
    [ -f "$ape" ] || "$host" --threads 1 encode "$OUT/long.wav" "$ape" --level "$level" --force >/dev/null 2>&1
    line=$(python3 "$here/together.py" --remove "$OUT/copy_{i}.ape" "$RUNS" 0,1,2,3,4,5,6,7 "$host" --threads 1 encode \
      "$OUT/long.wav" "$OUT/copy_{i}.ape" --level "$level" --force)
    echo "  $level encode: $line" | tee -a "$report"
    line=$(python3 "$here/together.py" "$RUNS" 0,1,2,3,4,5,6,7 "$host" --threads 1 decode "$ape" - --raw)
    echo "  $level decode: $line" | tee -a "$report"
  done
  rm -f "$OUT"/copy_*.ape
fi

# ---- Wine: the 32-bit DLL, long file, insane encode, 8 threads against 1 ------------------
if [ -n "$WIN_BUILD" ]; then
  WIN_BUILD=$(cd "$root" && realpath "$WIN_BUILD")
  export WINEPREFIX="$WIN_BUILD/wineprefix" WINEDEBUG=-all WINEARCH=win32
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1 || true
  exe="$WIN_BUILD/bin/apehost.exe"
  declare -A w=()
  while IFS=$'\t' read -r label median _; do w[$label]=$median; done < <(
    python3 "$here/alternate.py" --remove "$OUT/wine1.ape" --remove "$OUT/wine8.ape" "$RUNS" 1 \
      "1=wine $exe --threads 1 encode $OUT/long.wav $OUT/wine1.ape --level insane --force" \
      "8=wine $exe --threads 8 encode $OUT/long.wav $OUT/wine8.ape --level insane --force")
  cmp -s "$OUT/wine1.ape" "$OUT/long_insane.ape" || echo "Wine's file differs from the native one" | tee -a "$report"
  {
    echo
    printf 'Wine, 32-bit DLL, long file, insane encode: 1 thread %ss, 8 threads %ss (%s of one thread)\n' \
      "${w[1]}" "${w[8]}" "$(awk -v a="${w[8]}" -v b="${w[1]}" 'BEGIN { printf "%.3f", a / b }')"
  } | tee -a "$report"
  rm -f "$OUT/wine1.ape" "$OUT/wine8.ape"
  wineserver -k </dev/null >/dev/null 2>&1 || true
fi

# ---- chart: fraction of the one-thread time against threads, long file ---------------------
if command -v gnuplot >/dev/null; then
  for op in encode decode; do
    for level in $LEVELS; do
      awk -F'\t' -v l="$level" -v o="$op" '$1 == "long" && $2 == l && $3 == o { print $4, $6 }' "$table" \
        >"$OUT/chart_${op}_$level.dat"
    done
  done
  plots() {
    local op=$1 sep=""
    for level in $LEVELS; do
      printf '%s"%s" using 1:2 with linespoints title "%s"' "$sep" "$OUT/chart_${op}_$level.dat" "$level"
      sep=", "
    done
    printf ', 1/x with lines dt 2 lc "black" title "ideal"\n'
  }
  gnuplot <<EOF
set terminal pngcairo size 1000,450 font ",10"
set output "$OUT/chart.png"
set multiplot layout 1,2 title "10-minute real file: time as a fraction of one thread ($cpu, kernels $kernels)"
set logscale x 2
set xlabel "threads"
set ylabel "time / one-thread time"
set yrange [0:1.05]
set grid
set title "encode"
plot $(plots encode)
set title "decode to a null output"
plot $(plots decode)
unset multiplot
EOF
  echo "chart: $OUT/chart.png" | tee -a "$report"
fi

# ---- peak memory: insane, 60 minutes, 1 and 8 threads --------------------------------------
if [ "$MEMORY" = 1 ]; then
  big="$OUT/sixty.wav"
  ffmpeg -nostdin -v error -y -stream_loop 5 -i "$OUT/long.wav" -c:a pcm_s16le "$big"
  rss() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
  {
    echo
    echo "peak resident memory (KiB), level insane, 60-minute file (1-minute file for comparison)"
    printf '%-10s %-8s %10s %10s\n' length threads encode decode
    for f in real sixty; do
      for n in 1 8; do
        enc=$(rss "$host" --threads $n encode "$OUT/$f.wav" "$OUT/mem.ape" --level insane --force)
        dec=$(rss "$host" --threads $n decode "$OUT/mem.ape" - --raw)
        printf '%-10s %-8s %10s %10s\n' "$([ $f = real ] && echo 1-min || echo 60-min)" "$n" "$enc" "$dec"
      done
    done
  } | tee -a "$report"
  rm -f "$big" "$OUT/mem.ape"
fi
echo "report: $report"
