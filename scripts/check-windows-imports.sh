#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that is not part of Windows
# itself: tovel.exe ships alone, so a MinGW runtime DLL (libstdc++, libgcc,
# winpthread) or a library's DLL would be missing on the user's machine.
set -euo pipefail
exe=${1:?usage: $0 file.exe}
system='^(kernel32|user32|gdi32|advapi32|ws2_32|mswsock|crypt32|bcrypt|winmm|shell32|ole32|oleaut32|msvcrt|ntdll|secur32|iphlpapi|dwmapi|comctl32|api-ms-win-[a-z0-9-]+)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
bad=$(printf '%s\n' "$imports" | tr 'A-Z' 'a-z' | grep -Ev "$system" || true)
echo "$(basename "$exe") imports: $(printf '%s ' $imports)"
if [ -n "$bad" ]; then
  echo "not a system DLL: $bad" >&2
  exit 1
fi
