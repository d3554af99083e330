# Shared by the window checks (sourced): an X server of our own and what a screenshot shows.
# Needs $capturas (folder for screenshots) and $pids (an array the caller ends at exit).

# A display number of our own, from our pid, and a fresh X server on it (white root,
# so that the page's dark background tells itself apart).
iniciar_tela() {
  local tela=$((200 + $$ % 500))
  while [ -e "/tmp/.X11-unix/X$tela" ] || [ -e "/tmp/.X$tela-lock" ]; do tela=$((tela + 1)); done
  Xvfb ":$tela" -screen 0 1280x900x24 -wr -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$tela" ] && break; sleep 0.1; done
  export DISPLAY=":$tela"
}

# Waits until the page's dark background covers much of the screen, then lets a few
# polls pass and takes the screenshot $capturas/NAME.png.
esperar_pagina() {
  local nome=$1 fundo
  for _ in $(seq 90); do
    sleep 1
    import -window root "$capturas/$nome.png" 2>/dev/null || continue
    fundo=$(convert "$capturas/$nome.png" -fuzz 6% -fill black -opaque '#070b16' -fill white +opaque black \
      -format '%[fx:1-mean]' info:)
    if awk -v f="$fundo" 'BEGIN { exit !(f > 0.35) }'; then
      sleep 3
      import -window root "$capturas/$nome.png"
      return 0
    fi
  done
  return 1
}

# Pixels of the page's green (#2ff0a3): only a drawn screen has them, never the bare document.
tem_verde() {
  local n
  n=$(convert "$1" -fuzz 8% -fill black +opaque '#2ff0a3' -fill white -opaque '#2ff0a3' -format '%[fx:mean*w*h]' info:)
  awk -v n="$n" 'BEGIN { exit !(n > 20) }'
}

# Ends a child we started, by its id: SIGTERM, then SIGKILL after 5 s. Once it is
# reaped its id may be reused, so it leaves $pids.
terminar() {
  local pid=$1 p resto=()
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || resto+=("$p"); done
  pids=("${resto[@]}")
}

terminar_todos() {
  while [ ${#pids[@]} -gt 0 ]; do terminar "${pids[-1]}"; done
}
