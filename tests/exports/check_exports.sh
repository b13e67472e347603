#!/bin/sh
# check_exports.sh elf NM LIBRARY: the library exports exactly kvoGetSoundAddIn,
# FillWaveFormatEx and FillWaveHeader.
# check_exports.sh pe OBJDUMP DLL IMPORTS VERSION: the same three exports, kvoGetSoundAddIn as
# ordinal 1; system DLLs only, and each imported function listed in IMPORTS (dll, function,
# the Windows version it is present from) at VERSION (the lowest Windows version the README
# states, also the one in the DLL's header) or older; no symbols or debug sections.
set -eu
kind=$1 tool=$2 lib=$3
expected="FillWaveFormatEx FillWaveHeader kvoGetSoundAddIn"
if [ "$kind" = pe ]; then
  table=$4 floor=$5
  dump=$("$tool" -p "$lib")
  pointers=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
  names=$(printf '%s\n' "$pointers" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] \([A-Za-z_][A-Za-z_@0-9]*\)$/\1/p' | sort | tr '\n' ' ' | sed 's/ $//')
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "exports: $names"
  echo "imports: $(echo $imports)"
  [ "$names" = "$expected" ] || { echo "unexpected export table"; exit 1; }
  base=$(printf '%s\n' "$dump" | sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p')
  index=$(printf '%s\n' "$pointers" | sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] kvoGetSoundAddIn$/\1/p')
  ordinal=$((base + index))
  echo "kvoGetSoundAddIn: ordinal $ordinal"
  [ "$ordinal" = 1 ] || { echo "kvoGetSoundAddIn is not ordinal 1"; exit 1; }
  for dll in $imports; do
    case "$dll" in
      kernel32.dll|msvcrt.dll|ole32.dll|user32.dll|advapi32.dll|oleaut32.dll|shell32.dll|ucrtbase.dll|api-ms-win-*) ;;
      *) echo "non-system import: $dll"; exit 1 ;;
    esac
  done
  # Every imported function, as "dll function", against the table.
  printf '%s\n' "$dump" | sed -n '/The Import Tables/,/^The Export Tables/p' |
    awk '/DLL Name:/ { dll = tolower($3); next }
         /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $3 }' >"${TMPDIR:-/tmp}/imports.$$"
  newer=$(awk -v floor="$floor" '
      NR == FNR { if ($0 !~ /^#/ && NF == 3) from[tolower($1) " " $2] = $3; next }
      { key = $1 " " $2
        if (!(key in from)) print key ": not in the table of known imports"
        else if (from[key] + 0 > floor + 0) print key ": present from Windows " from[key] ", newer than " floor }' \
    "$table" "${TMPDIR:-/tmp}/imports.$$")
  count=$(wc -l <"${TMPDIR:-/tmp}/imports.$$")
  rm -f "${TMPDIR:-/tmp}/imports.$$"
  [ "$count" -gt 0 ] || { echo "no imported function found"; exit 1; }
  [ -z "$newer" ] || { printf '%s\n' "$newer"; exit 1; }
  echo "imported functions: $count, none newer than Windows $floor"
  for field in MajorOSystemVersion MajorSubsystemVersion; do
    minor=$(echo "$field" | sed 's/Major/Minor/')
    version=$(printf '%s\n' "$dump" | awk -v a="$field" -v b="$minor" '$1 == a { major = $2 } $1 == b { minor = $2 } END { print major "." minor }')
    [ "$version" = "$floor" ] || { echo "$field: $version, not $floor"; exit 1; }
  done
  "$tool" -t "$lib" | grep -q '^no symbols$' || { echo "the DLL carries a symbol table"; exit 1; }
  if "$tool" -h "$lib" | grep -q ' \.debug'; then echo "the DLL carries debug sections"; exit 1; fi
else
  names=$("$tool" -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//')
  echo "exports: $names"
  [ "$names" = "$expected" ] || { echo "unexpected export table"; exit 1; }
fi
echo OK
