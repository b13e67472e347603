#!/usr/bin/env bash
# Whole-file decode and encode of two builds side by side (say, main before a change and the
# branch after it), alternating run by run so that the machine's load hits both alike: the
# 60-second real recording (make_input.sh) and the 60-second synthetic signal at every level,
# medians and the after/before ratio per level, with one thread (--threads 1: the add-in's
# default is one per processor, which pinned to one core would time the pool's hand-overs
# too). Both builds' output is checked identical first.
#
# Usage: bench/before_after.sh BEFORE_BUILD AFTER_BUILD
#   OUT=/tmp/ape-before-after  RUNS=5  CORE=<last cpu>  LEVELS="fast normal high extra insane"
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=$(realpath "${1:?usage: before_after.sh BEFORE_BUILD AFTER_BUILD}")/bin/apehost
after=$(realpath "${2:?usage: before_after.sh BEFORE_BUILD AFTER_BUILD}")/bin/apehost
OUT=${OUT:-/tmp/ape-before-after}
RUNS=${RUNS:-5}
CORE=${CORE:-$(($(nproc) - 1))}
LEVELS=${LEVELS:-fast normal high extra insane}
mkdir -p "$OUT"
pin="taskset -c $CORE"
for tool in "$before" "$after" "$(dirname "$after")/ape_make_synth"; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
[ -f "$OUT/real.wav" ] || "$here/make_input.sh" "$OUT/real.wav"
[ -f "$OUT/synth.wav" ] || "$(dirname "$after")/ape_make_synth" "$OUT/synth.wav" 60

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $RUNS alternating rounds on core $CORE"
printf 'input\tlevel\tdecode_before_s\tdecode_after_s\tdecode_ratio\tencode_before_s\tencode_after_s\tencode_ratio\n'
for input in real synth; do
  for level in $LEVELS; do
    a="$OUT/${input}_${level}_before.ape" b="$OUT/${input}_${level}_after.ape"
    "$before" encode "$OUT/$input.wav" "$a" --level "$level" --force >/dev/null 2>&1
    "$after" encode "$OUT/$input.wav" "$b" --level "$level" --force >/dev/null 2>&1
    cmp -s "$a" "$b" || { echo "$input $level: the two builds wrote different files" >&2; exit 1; }
    [ "$("$before" decode "$a" - --raw | md5sum)" = "$("$after" decode "$a" - --raw | md5sum)" ] ||
      { echo "$input $level: the two builds decode differently" >&2; exit 1; }
    declare -A t=()
    while IFS=$'\t' read -r label median _; do t[$label]=$median; done < <(
      python3 "$here/alternate.py" "$RUNS" 1 \
        "decode_before=$pin $before --threads 1 decode $a - --raw" "decode_after=$pin $after --threads 1 decode $a - --raw" \
        "encode_before=$pin $before --threads 1 encode $OUT/$input.wav $OUT/enc_before.ape --level $level --force" \
        "encode_after=$pin $after --threads 1 encode $OUT/$input.wav $OUT/enc_after.ape --level $level --force")
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$input" "$level" "${t[decode_before]}" "${t[decode_after]}" \
      "$(ratio "${t[decode_after]}" "${t[decode_before]}")" "${t[encode_before]}" "${t[encode_after]}" \
      "$(ratio "${t[encode_after]}" "${t[encode_before]}")"
  done
done
