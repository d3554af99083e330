#!/usr/bin/env bash
# The page in WebKitGTK (the engine of the Linux window) as an ordinary browser opens it:
# its example functions must draw the main screen. WebKitGTK's own MiniBrowser shows it
# on an Xvfb of our own; the screenshot goes to build/capturas/webkit-exemplo.png.
# Usage: tests/pagina/webkit.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath -m "${1:-build}")
capturas="$build/capturas"
mkdir -p "$capturas"
# shellcheck source=tela.sh
source tests/pagina/tela.sh

navegador=$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser 2>/dev/null | head -1)
[ -x "$navegador" ] || { echo "webkit: no MiniBrowser of WebKitGTK 4.1 (libwebkit2gtk-4.1-0)" >&2; exit 1; }

pids=()
perfil=$(mktemp -d)
trap 'terminar_todos; rm -rf "$perfil"' EXIT
iniciar_tela
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 XDG_CACHE_HOME="$perfil" XDG_DATA_HOME="$perfil"
"$navegador" --geometry=1000x720 "file://$(pwd)/src/app/pagina.html" >"$perfil/log" 2>&1 &
pids+=($!)
if ! esperar_pagina webkit-exemplo; then
  cat "$perfil/log" >&2
  echo "webkit: the page did not show" >&2
  exit 1
fi
tem_verde "$capturas/webkit-exemplo.png" || { echo "webkit: the page's script drew nothing" >&2; exit 1; }
echo "webkit: the page's example drawn by WebKitGTK; screenshot in $capturas/webkit-exemplo.png"
