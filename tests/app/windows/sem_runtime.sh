#!/usr/bin/env bash
# The Windows program under wine, which has no WebView2 runtime, given a display: its
# window opens, WebView2 fails, and it shows step 13's message and exits
# (Programa.SemRuntimeDaJanela, which then checks that WebView2 was what failed).
# Usage: tests/app/windows/sem_runtime.sh [Windows build folder]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=$(realpath -m "${1:-build-windows}")
capturas="$build/capturas"
pids=()
# shellcheck source=../../pagina/tela.sh
source tests/pagina/tela.sh
# The prefix's wine processes must start with the display: stop any that run without.
bash scripts/wine.sh parar "$build/wine"
trap 'bash scripts/wine.sh parar "$build/wine"; terminar_todos' EXIT
iniciar_tela
VARSOLIN_WINE_TELA=$DISPLAY bash scripts/wine.sh preparar "$build/wine"
VARSOLIN_WINE_TELA=$DISPLAY bash scripts/wine.sh rodar "$build/wine" "$build/bin/testes.exe" \
  --gtest_filter=Programa.SemRuntimeDaJanela --gtest_color=no | grep -E '^\[ +(OK|FAILED|SKIPPED) |Failure|janela'
