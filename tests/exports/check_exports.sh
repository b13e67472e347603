#!/bin/sh
# check_exports.sh pe|elf TOOL LIBRARY: the library exports exactly kvoGetSoundAddIn,
# FillWaveFormatEx and FillWaveHeader; a Windows DLL imports system DLLs only.
set -eu
kind=$1 tool=$2 lib=$3
expected="FillWaveFormatEx FillWaveHeader kvoGetSoundAddIn"
if [ "$kind" = pe ]; then
  dump=$("$tool" -p "$lib")
  names=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] \([A-Za-z_][A-Za-z_@0-9]*\)$/\1/p' | sort | tr '\n' ' ' | sed 's/ $//')
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "exports: $names"
  echo "imports: $(echo $imports)"
  [ "$names" = "$expected" ] || { echo "unexpected export table"; exit 1; }
  for dll in $imports; do
    case "$dll" in
      kernel32.dll|msvcrt.dll|ole32.dll|user32.dll|advapi32.dll|oleaut32.dll|shell32.dll|ucrtbase.dll|api-ms-win-*) ;;
      *) echo "non-system import: $dll"; exit 1 ;;
    esac
  done
else
  names=$("$tool" -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//')
  echo "exports: $names"
  [ "$names" = "$expected" ] || { echo "unexpected export table"; exit 1; }
fi
echo OK
