#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: formatting, the native build
# with warnings as errors, the Windows build (mingw-w64) with its tests under wine,
# the page's tests in Chromium, the sanitizer builds, the fuzzers, and the network tests
# that need root.
# VARSOLIN_RAPIDO=1 runs the fast tests of the native and the Windows builds alone.
# Not root: the tests that need root fail the run unless VARSOLIN_SEM_RAIZ=1 says to
# leave them out.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$(pwd)

# Every ctest call: no test found is an error, and a hung test ends after its time
# (tests longer than that carry their own TIMEOUT property).
ctest_() { ctest --no-tests=error --timeout 300 "$@"; }

# What to undo when the script ends, however it ends (background builds, wine, temporaries).
ao_sair=()
trap 'for c in "${ao_sair[@]}"; do eval "$c" || true; done' EXIT

bash scripts/instalar.sh

echo "== formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

# The Windows build, cross-compiled, its tests run under wine64 in a prefix of its own.
compilar_windows() {
  # -O2: at -O3 GCC 12 sees out-of-bounds reads in std::equal that cannot happen.
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVARSOLIN_WERROR=ON >/dev/null
  cmake --build build-windows
}
testar_windows() {
  echo "== Windows tests under wine"
  local inicio=$SECONDS
  ao_sair+=("bash scripts/wine.sh parar build-windows/wine")
  bash scripts/wine.sh preparar build-windows/wine
  # Verbose, for the reasons of skipped tests; the lines of passing tests are left out.
  (cd build-windows && ctest_ -V) | grep -vE '^[0-9]+: \[ +(RUN|OK) +\]'
  bash scripts/wine.sh parar build-windows/wine
  bash tests/app/windows/sem_runtime.sh build-windows
  echo "Windows tests: $((SECONDS - inicio)) s"
}

# The sanitizer build. Its reports need line numbers, not variables: line tables alone
# (-g1) shorten the build.
compilar_san() {
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVARSOLIN_WERROR=ON \
    -DVARSOLIN_SANITIZAR=ON >/dev/null
  cmake --build build-san --target testes varsolin
}

# ThreadSanitizer and fuzzer builds (issue 20): clang 19, each only its own targets.
compilar_tsan() {
  CC=clang-19 CXX=clang++-19 cmake -S . -B build-tsan -G Ninja -DVARSOLIN_TSAN=ON >/dev/null
  cmake --build build-tsan --target testes_tsan
}
compilar_fuzz() {
  CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DVARSOLIN_FUZZ=ON >/dev/null
  cmake --build build-fuzz --target fuzz
}

# The builds that the native tests do not need compile at low priority while those tests
# run: they mostly wait on timers and on the network. Their output goes to a log, shown
# when one fails. Each one leaves a mark in build/prontos/ when done, so that its tests
# start while the next ones compile; the sanitizer build, the longest, comes last.
# build/prontos/fim holds the exit status of the whole chain.
compilar_demais() {
  local inicio=$SECONDS
  compilar_windows
  touch build/prontos/windows
  compilar_tsan
  touch build/prontos/tsan
  compilar_fuzz
  touch build/prontos/fuzz
  compilar_san
  touch build/prontos/san
  echo "other builds: $((SECONDS - inicio)) s"
}
# Waits for the mark of one of those builds; stops the run with their log when they failed.
esperar_compilacao() {
  local inicio=$SECONDS
  until [ -e "build/prontos/$1" ]; do
    if [ -e build/prontos/fim ]; then
      cat build/demais.log
      echo "one of the other builds failed; its output is above and in build/demais.log" >&2
      exit 1
    fi
    sleep 2
  done
  echo "waited $((SECONDS - inicio)) s for the $1 build"
}

# The sanitized test program's cases in one process rather than one process per case
# (each start of that program costs about a second); every case of the program runs, as
# under ctest's label rapido. VARSOLIN_SAN_PARTES=n splits them into n processes side by
# side (faster, but the cases then share the machine with each other). A part that hangs
# ends after 10 minutes, naming the case it was in.
testar_san_partes() {
  local partes=${VARSOLIN_SAN_PARTES:-1} i rc falhou=0 log pids=()
  for ((i = 0; i < partes; i++)); do
    (cd build-san/tests && GTEST_TOTAL_SHARDS=$partes GTEST_SHARD_INDEX=$i ASAN_OPTIONS=detect_leaks=1 \
      exec timeout -k 10 600 ./testes --gtest_color=no) >"build-san/parte-$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < partes; i++)); do
    rc=0
    wait "${pids[$i]}" || rc=$?
    log=build-san/parte-$i.log
    # A whole run ends with its count line: a case that ends the process early fails too.
    if [ $rc -eq 0 ] && grep -q '^\[==========\] .* ran\.' "$log"; then
      echo "part $((i + 1)) of $partes: $(grep -m1 '^\[  PASSED  \]' "$log")"
      continue
    fi
    falhou=1
    cat "$log"
    local caso
    caso=$(awk '/^\[ RUN      \]/ { c = $4 } /^\[ *(OK|FAILED|SKIPPED) *\]/ { c = "" } END { print c }' "$log")
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
      echo "part $((i + 1)) of $partes hung: ended after 600 s, in ${caso:-no case}" >&2
    else
      echo "part $((i + 1)) of $partes failed (exit status $rc)${caso:+, in $caso}; output above and in $log" >&2
    fi
  done
  return $falhou
}

echo "== native build"
inicio=$SECONDS
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARSOLIN_WERROR=ON >/dev/null
cmake --build build
echo "native build: $((SECONDS - inicio)) s"
if [ "${VARSOLIN_RAPIDO:-}" = 1 ]; then
  (cd build && ctest_ -L rapido --output-on-failure)
  compilar_windows
  testar_windows
  exit 0
fi
# The Debian package, made from the native build and checked by lintian (errors and
# warnings fail). Its installed program runs as an ordinary user with the root tests
# below (Pacote.*, skipped when the package is missing or older than the program).
echo "== Debian package"
inicio_pacote=$SECONDS
cmake --build build --target pacote
lintian --fail-on error,warning build/pacote/varsolin_*.deb
echo "Debian package and lintian: $((SECONDS - inicio_pacote)) s"

echo "== native tests (the other builds compile meanwhile, log in build/demais.log)"
inicio=$SECONDS
# A session of its own, so that a failure here ends the whole build with it.
rm -rf build/prontos
mkdir build/prontos
setsid nice -n 15 bash -c "$(declare -f compilar_windows compilar_san compilar_tsan compilar_fuzz compilar_demais)
  set -uo pipefail; (set -e; compilar_demais); echo \$? >build/prontos/fim" >build/demais.log 2>&1 </dev/null &
demais=$!
ao_sair+=("kill -- -$demais 2>/dev/null")
if [ "$(id -u)" -eq 0 ]; then
  (cd build && ctest_ --output-on-failure)
elif [ "${VARSOLIN_SEM_RAIZ:-}" = 1 ]; then
  fora=$(cd build && ctest -N -L raiz | sed -n 's/^Total Tests: //p')
  echo "not root, VARSOLIN_SEM_RAIZ=1: ${fora:-?} tests that need root (label raiz) left out"
  (cd build && ctest_ -LE raiz --output-on-failure)
else
  echo "not root: the tests that need root (label raiz) cannot run; run as root, or set" \
    "VARSOLIN_SEM_RAIZ=1 to leave them out" >&2
  exit 1
fi
echo "native tests: $((SECONDS - inicio)) s"

# The page in Debian's Chromium, driven by playwright-core pinned in the lock file. It
# needs the native build alone: it runs while the other builds go on.
echo "== page tests in Chromium"
inicio_pagina=$SECONDS
(cd tests/pagina && npm ci --no-audit --no-fund --loglevel=error)
concorrencia=()
node --test --test-concurrency=1 --help >/dev/null 2>&1 && concorrencia=(--test-concurrency=1)
saida=$(mktemp)
(cd tests/pagina && node --test "${concorrencia[@]}") | tee "$saida"
echo "page tests (Chromium): $(sed -n 's/^# pass //p' "$saida") passed, $(sed -n 's/^# fail //p' "$saida") failed; screenshots in build/capturas/"
rm -f "$saida"
# The same page in WebKitGTK, the engine of the Linux window, on an X server of its own.
bash tests/pagina/webkit.sh build
echo "page tests: $((SECONDS - inicio_pagina)) s"

esperar_compilacao windows
testar_windows

# ---- ThreadSanitizer (issue 20): the tests of the threaded code, label tsan, from a
# build of their own (compilar_tsan) that compiles only what that one program needs.
esperar_compilacao tsan
echo "== ThreadSanitizer"
inicio_tsan=$SECONDS
# A report fails its test (exit status 66); suppressions are for third-party code only.
(cd build-tsan && TSAN_OPTIONS="suppressions=$raiz/tests/tsan.supp second_deadlock_stack=1 \
external_symbolizer_path=/usr/bin/llvm-symbolizer" ctest_ -L tsan --output-on-failure)
echo "ThreadSanitizer tests: $((SECONDS - inicio_tsan)) s"

# ---- Fuzzers (issue 20): every reader of outside input or stored files, each for a
# fixed count from its seeds, all built in one folder (compilar_fuzz).
esperar_compilacao fuzz
echo "== fuzzers"
inicio_fuzz=$SECONDS
corpus=$(mktemp -d)
ao_sair+=("rm -rf '$corpus'")
# Inputs per target: about 5 to 8 seconds of one core each (the JSON readers run slower).
declare -A execucoes=([rele]=1000000 [ativacao]=30000 [conta]=50000 [internets]=30000
  [estatisticas]=30000 [servidor_tibia]=1000000 [atualizacao]=50000 [servico]=50000)
for alvo in rele ativacao conta internets estatisticas servidor_tibia atualizacao servico; do
  mkdir -p "$corpus/$alvo"
  # The whole output is kept: on a crash it names the input that reproduces it, which
  # lands in build-fuzz/ like slow ones.
  saida_fuzz=build-fuzz/${alvo}_fuzz.log
  if ! ASAN_OPTIONS=external_symbolizer_path=/usr/bin/llvm-symbolizer build-fuzz/tests/fuzz/${alvo}_fuzz \
    -runs="${execucoes[$alvo]}" -seed=1 -artifact_prefix="build-fuzz/${alvo}-" "$corpus/$alvo" \
    "tests/fuzz/corpus/$alvo" >"$saida_fuzz" 2>&1; then
    cat "$saida_fuzz"
    echo "fuzzer ${alvo}_fuzz failed; its output is in $saida_fuzz" >&2
    exit 1
  fi
  echo "${alvo}_fuzz: $(tail -1 "$saida_fuzz")"
done
echo "fuzzers: $((SECONDS - inicio_fuzz)) s"

esperar_compilacao san
wait $demais
tail -1 build/demais.log
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
inicio_san=$SECONDS
# The rapido tests that are not cases of the test program (the relay-list checks) run
# under ctest; the program's cases in parts (testar_san_partes).
outros=$(cd build-san && ctest --show-only=json-v1 -L rapido | python3 -c '
import json, re, sys
testes = json.load(sys.stdin)["tests"]
print("|".join(re.escape(t["name"]) for t in testes if not t["command"][0].endswith("/tests/testes")))')
[ -n "$outros" ] && (cd build-san && ctest_ -L rapido -R "^($outros)\$" --output-on-failure)
testar_san_partes
echo "AddressSanitizer tests: $((SECONDS - inicio_san)) s"

echo "all checks passed in $raiz"
