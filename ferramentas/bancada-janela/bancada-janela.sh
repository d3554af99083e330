#!/bin/bash
# Figures of the window (root, Linux): time from start to the first paint of the page,
# resident memory of the program and of the processes below it (the window's process and
# its web processes, in the "web" column), and CPU of them all while the page polls
# once a second. The program runs with an empty data folder (the
# login screen, which polls like the main screen) in a network namespace of its own and
# on an X server of its own (Xvfb).
#   bash ferramentas/bancada-janela/bancada-janela.sh build/varsolin [rounds]
set -euo pipefail
exe=$(realpath "$1")
rodadas=${2:-5}
tmp=$(mktemp -d)
tela=$(( 300 + $$ % 3000 ))
Xvfb ":$tela" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
limpar() { kill "$xvfb" 2>/dev/null || true; rm -rf "$tmp"; }
trap limpar EXIT
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$tela" ] && break; sleep 0.05; done
export DISPLAY=":$tela"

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
# User + system clock ticks over the tree.
ticks() {
  local total=0
  for p in $(arvore "$1"); do
    total=$(( total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

printf '%-6s %10s %12s %12s %12s %10s\n' rodada pintura_ms rss_prog_MiB rss_web_MiB pss_total_MiB cpu_%
for r in $(seq "$rodadas"); do
  dados="$tmp/dados$r"
  mkdir -p "$dados" "$tmp/run$r"
  inicio=$(ms)
  LOCALAPPDATA="$dados" XDG_RUNTIME_DIR="$tmp/run$r" XDG_CONFIG_HOME="$tmp/cfg" \
    unshare -n "$exe" 2>/dev/null &
  pid=$!
  janela=""
  for _ in $(seq 400); do
    janela=$(xdotool search --onlyvisible --name '^Varsolin$' 2>/dev/null | head -1 || true)
    [ -n "$janela" ] && break
    sleep 0.02
  done
  # The first paint: the window stops being the blank white of an empty view.
  pintura=-1
  for _ in $(seq 400); do
    media=$(import -window "$janela" -resize 50x50 png:- 2>/dev/null | convert - -format '%[fx:mean]' info: 2>/dev/null || echo 1)
    if awk -v m="$media" 'BEGIN{exit !(m < 0.9)}'; then pintura=$(( $(ms) - inicio )); break; fi
  done
  # The web processes settle, then 30 s of idle polling.
  sleep 5
  t0=$(ticks "$pid"); s0=$(ms)
  sleep 30
  t1=$(ticks "$pid"); s1=$(ms)
  hz=$(getconf CLK_TCK)
  cpu=$(awk -v t=$(( t1 - t0 )) -v hz="$hz" -v s=$(( s1 - s0 )) 'BEGIN{printf "%.2f", 100 * t / hz / (s / 1000)}')
  rss_prog=$(awk '$1=="VmRSS:" {print $2}' "/proc/$pid/status")
  rss_total=$(somar status VmRSS "$pid")
  pss=$(somar smaps_rollup Pss "$pid")
  printf '%-6s %10s %12.1f %12.1f %12.1f %10s\n' "$r" "$pintura" "$(bc -l <<< "$rss_prog/1024")" \
    "$(bc -l <<< "($rss_total-$rss_prog)/1024")" "$(bc -l <<< "$pss/1024")" "$cpu"
  kill -TERM "$pid"
  wait "$pid" || true
done
