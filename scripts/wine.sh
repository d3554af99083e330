#!/usr/bin/env bash
# Runs the Windows build's programs under wine64, in a prefix of their own.
#   wine.sh preparar PREFIXO          creates the prefix if needed, starts its wineserver
#   wine.sh rodar PREFIXO PROGRAMA... runs one program (CMake's emulator for the tests)
#   wine.sh parar PREFIXO             stops that prefix's wineserver
set -euo pipefail

acao=$1
export WINEPREFIX=$(realpath -m "$2")
shift 2
export WINEDEBUG=-all
# No Mono or Gecko installer, and no crash debugger: a crash is a plain failure.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
# A display only where a test asks for one (VARSOLIN_WINE_TELA=":N").
[ -n "${VARSOLIN_WINE_TELA:-}" ] && export DISPLAY=$VARSOLIN_WINE_TELA
wine=${VARSOLIN_WINE:-/usr/lib/wine/wine64}
servidor=${VARSOLIN_WINESERVER:-/usr/lib/wine/wineserver}

case "$acao" in
preparar)
  mkdir -p "$WINEPREFIX"
  # A persistent server for the prefix: every test program and child reuses it.
  "$servidor" -p 2>/dev/null || true  # already running for this prefix
  if [ ! -f "$WINEPREFIX/.varsolin-pronto" ]; then
    "$wine" wineboot -i >/dev/null 2>&1
    "$wine" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.varsolin-pronto"
  fi
  # The desktop process now, with no standard handles of ours: wine starts it on the
  # first window (a message box), and it would keep that program's output pipes open.
  "$wine" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
  ;;
rodar)
  # The output goes through a file: with a pipe as its output, a test program under
  # wine 8 can hang once it starts windowless children (seen with ctest).
  saida=$(mktemp)
  trap 'rm -f "$saida"' EXIT
  status=0
  "$wine" "$@" >"$saida" 2>&1 </dev/null || status=$?
  cat "$saida"
  exit $status
  ;;
parar)
  [ -d "$WINEPREFIX" ] && "$servidor" -k 2>/dev/null || true
  ;;
*)
  echo "uso: wine.sh preparar|rodar|parar PREFIXO [PROGRAMA...]" >&2
  exit 2
  ;;
esac
