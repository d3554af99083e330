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
# shellcheck source=tela.sh
source tests/pagina/tela.sh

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
  terminar_todos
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

iniciar_tela

janela() {
  local nome=$1
  "$build/varsolin" >"$tmp/$nome.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  esperar_pagina "$nome" || { cat "$tmp/$nome.log" >&2; falhar "$nome: the page did not show"; }
  terminar "$pid"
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
