#!/usr/bin/env bash
# Fails when a binary imports a DLL outside the Windows system set.
set -u
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|ws2_32|iphlpapi|bcrypt|winmm|imm32|shlwapi|d3d9|dinput8|msvcrt|ntdll|version|uxtheme|api-ms-win-.*)\.dll$'
fail=0
for f in "$@"; do
  dlls=$(i686-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  for d in $dlls; do
    if [[ "$d" =~ $allowed ]]; then continue; fi
    if [[ "$d" == d3dx9_43.dll && "$(basename "$f")" == mlo.dll ]]; then continue; fi
    echo "$(basename "$f") imports $d" >&2
    fail=1
  done
done
exit $fail
