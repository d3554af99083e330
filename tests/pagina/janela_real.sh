#!/usr/bin/env bash
# The real window: the built program under an Xvfb of its own, in a network namespace of
# its own whose loopback holds the built-in relay addresses (a relay stand-in answers
# there, so nothing leaves the namespace and no route metric of this PC changes).
# Without an account it shows the login screen; after "--ativar" the main screen.
# Screenshots go to build/capturas/janela-*.png. Needs root (the namespace).
# Usage: tests/pagina/janela_real.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
capturas="$build/capturas"
mkdir -p "$capturas"

if [ "${VARSOLIN_DENTRO:-}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "janela real: needs root for its network namespace"; exit 1; }
  exec env VARSOLIN_DENTRO=1 unshare --net --fork "$0" "$build"
fi

falhar() { echo "janela real: $*" >&2; exit 1; }

relays=$(sed -n 's/^VARSOLIN_RELAYS:STRING=//p' "$build/CMakeCache.txt")
[ -n "$relays" ] || falhar "no relay list in $build/CMakeCache.txt"
servidor0=${relays%%,*}
servidor1=${relays##*,}
ip link set lo up
ip addr add "${servidor0%%:*}/32" dev lo
ip addr add "${servidor1%%:*}/32" dev lo

tmp=$(mktemp -d)
pids=()
encerrar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap encerrar EXIT
mkdir -p "$tmp/dados" "$tmp/execucao" "$tmp/config"
chmod 700 "$tmp/execucao"
export LOCALAPPDATA="$tmp/dados" XDG_RUNTIME_DIR="$tmp/execucao" XDG_CONFIG_HOME="$tmp/config"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

cat >"$tmp/codigos.json" <<'EOF'
{"codigos": [{"codigo": "ABCDEFGH", "nome": "Ana Souza", "id": 41, "token": "5e171e1ac0ffee42",
  "endereco": "10.66.0.41/32", "chave_servidor": "U0VSVklET1I="}]}
EOF
"$build/ferramentas/rele/rele-ficticio" --servidor0 "$servidor0" --servidor1 "$servidor1" \
  --codigos "$tmp/codigos.json" >"$tmp/rele.log" 2>&1 &
pids+=($!)

# A display number of our own, from our pid, and a fresh X server on it.
tela=$((200 + $$ % 500))
while [ -e "/tmp/.X11-unix/X$tela" ] || [ -e "/tmp/.X$tela-lock" ]; do tela=$((tela + 1)); done
Xvfb ":$tela" -screen 0 1280x900x24 -wr -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$tela" ] && break; sleep 0.1; done
export DISPLAY=":$tela"

# Waits until the page's dark background covers much of the (white) screen.
esperar_pagina() {
  local nome=$1
  for _ in $(seq 90); do
    sleep 1
    import -window root "$capturas/$nome.png" 2>/dev/null || continue
    local fundo
    fundo=$(convert "$capturas/$nome.png" -fuzz 6% -fill black -opaque '#070b16' -fill white +opaque black \
      -format '%[fx:1-mean]' info:)
    awk -v f="$fundo" 'BEGIN { exit !(f > 0.35) }' && return 0
  done
  return 1
}

janela() {
  local nome=$1
  "$build/varsolin" >"$tmp/$nome.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  esperar_pagina "$nome" || { cat "$tmp/$nome.log" >&2; falhar "$nome: the page did not show"; }
  sleep 3  # a few polls: the screen as the player sees it
  import -window root "$capturas/$nome.png"
  kill "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Green of the page's buttons and states (#2ff0a3) somewhere on the screen.
tem_verde() {
  local n
  n=$(convert "$1" -fuzz 8% -fill white -opaque '#2ff0a3' -fill black +opaque white -format '%[fx:mean*w*h]' info:)
  awk -v n="$n" 'BEGIN { exit !(n > 20) }'
}

janela janela-login
tem_verde "$capturas/janela-login.png" || falhar "login screen: no green button"

saida=$("$build/varsolin" --ativar ABCD-EFGH 2>&1) || falhar "--ativar: $saida"
[ -f "$LOCALAPPDATA/Varsolin/conta.json" ] || falhar "--ativar left no account: $saida"

janela janela-principal
tem_verde "$capturas/janela-principal.png" || falhar "main screen: nothing green"
diferenca=$(compare -metric AE -fuzz 5% "$capturas/janela-login.png" "$capturas/janela-principal.png" null: 2>&1 || true)
awk -v d="${diferenca%% *}" 'BEGIN { exit !(d > 50000) }' || falhar "the main screen looks like the login screen ($diferenca pixels differ)"
echo "janela real: login and main screens shown; screenshots in $capturas/janela-login.png, janela-principal.png"
