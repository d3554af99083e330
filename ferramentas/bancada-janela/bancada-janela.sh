#!/bin/bash
# Figures of the window (root, Linux): time from start to the first paint of the page,
# resident memory of the program and of the processes below it (the window's process and
# its web processes, in the "web" column), and CPU of them all while the page polls
# once a second. The program runs with an empty data folder (the
# login screen, which polls like the main screen) in a network namespace of its own and
# on an X server of its own (Xvfb).
#   bash ferramentas/bancada-janela/bancada-janela.sh build/varsolin [rounds]
# Like a player's desktop, it runs a window manager (openbox, when installed) and, under
# `dbus-run-session`, a session bus (the accessibility bus is found there instead of
# being autolaunched).
set -euo pipefail
command -v perf >/dev/null || { echo "perf is needed (Debian: linux-perf)" >&2; exit 1; }
exe=$(realpath "$1")
rodadas=${2:-5}
# Seconds of idle polling measured (BANCADA_OCIOSO=1 for quick rounds of first paint).
ocioso=${BANCADA_OCIOSO:-30}
tmp=$(mktemp -d)
tela=$(( 300 + $$ % 3000 ))
Xvfb ":$tela" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=""
limpar() { kill $wm "$xvfb" 2>/dev/null || true; rm -rf "$tmp"; }
trap limpar EXIT
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$tela" ] && break; sleep 0.05; done
export DISPLAY=":$tela"
cc -O2 -o "$tmp/primeira-pintura" "$(dirname "$0")/primeira-pintura.c" -lX11 -lXdamage
# A desktop has a window manager, which gives the window the focus when it opens; a bare
# X server never does, and WebKit then behaves as for a window nobody looks at.
gerente=nenhum
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm=$!
  gerente=openbox
  sleep 1
fi
echo "gerente de janelas: $gerente; barramento de sessão: $([ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && echo sim || echo não)"

# Milliseconds since the epoch.
ms() { date +%s%3N; }
# The process and everything below it: the window's process (GTK runs there, without
# the program's capability) and its web processes.
arvore() {
  local f
  echo "$1"
  for f in $(pgrep -P "$1" || true); do arvore "$f"; done
}
# Sum of a field (kB) of /proc/<pid>/status or smaps_rollup over the tree.
somar() {
  local arq=$1 campo=$2 total=0 v
  for p in $(arvore "$3"); do
    v=$(awk -v c="$campo:" '$1==c {print $2}' "/proc/$p/$arq" 2>/dev/null || echo 0)
    total=$(( total + ${v:-0} ))
  done
  echo "$total"
}
# CPU of the tree over some seconds, as a share of one core (perf's task clock).
cpu() {
  perf stat -x, -e task-clock -p "$(arvore "$1" | paste -sd,)" -- sleep "$2" 2>&1 >/dev/null |
    awk -F, -v s="$2" '$3 == "task-clock" {printf "%.2f", $1 / 10 / s}'
}

printf '%-6s %10s %11s %12s %12s %12s %10s\n' rodada pintura_ms completa_ms rss_prog_MiB rss_web_MiB \
  pss_total_MiB cpu_%
for r in $(seq "$rodadas"); do
  dados="$tmp/dados$r"
  mkdir -p "$dados" "$tmp/run$r"
  inicio=$(ms)
  LOCALAPPDATA="$dados" XDG_RUNTIME_DIR="$tmp/run$r" XDG_CONFIG_HOME="$tmp/cfg" \
    unshare -n "$exe" 2>/dev/null &
  pid=$!
  # The page's first paint, and the page complete (the picture then stays still).
  read -r pintura completa < <("$tmp/primeira-pintura" Varsolin "$inicio" || true)
  # The web processes settle, then idle polling.
  sleep 5
  cpu=$(cpu "$pid" "$ocioso")
  rss_prog=$(awk '$1=="VmRSS:" {print $2}' "/proc/$pid/status")
  rss_total=$(somar status VmRSS "$pid")
  pss=$(somar smaps_rollup Pss "$pid")
  printf '%-6s %10s %11s %12.1f %12.1f %12.1f %10s\n' "$r" "$pintura" "$completa" "$(bc -l <<< "$rss_prog/1024")" \
    "$(bc -l <<< "($rss_total-$rss_prog)/1024")" "$(bc -l <<< "$pss/1024")" "$cpu"
  kill -TERM "$pid"
  wait "$pid" || true
done
