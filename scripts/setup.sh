#!/usr/bin/env bash
# Installs the Debian packages that the two builds, the tests and the benchmarks need.
# Idempotent: packages already present are skipped, and apt is not touched when nothing is missing.
set -euo pipefail

native=(cmake g++ make ninja-build googletest libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
        libcli11-dev nlohmann-json3-dev ffmpeg libjmac-java binutils clang-14 libclang-rt-14-dev
        libfuzzer-14-dev hyperfine gnuplot-nox)
cross=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev)
wine_pkgs=(wine wine32:i386)
# The 32-bit native build (-m32) under the sanitizers: multilib compilers with their 32-bit
# sanitizer run-times, and zlib for i386. clang's i386 run-times (fuzzer included) come with
# libclang-rt-14-dev.
multilib=(gcc-multilib g++-multilib zlib1g-dev:i386)
# Older processors emulated for the codec's tests (qemu-x86_64, qemu-i386).
emulators=(qemu-user)

missing=()
for p in "${native[@]}" "${cross[@]}" "${wine_pkgs[@]}" "${multilib[@]}" "${emulators[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { echo "setup: all packages present"; exit 0; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
echo "setup: installing ${missing[*]}"
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
