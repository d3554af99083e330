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
  trap 'bash scripts/wine.sh parar build-windows/wine' EXIT
  bash scripts/wine.sh preparar build-windows/wine
  # Verbose, for the reasons of skipped tests; the lines of passing tests are left out.
  (cd build-windows && ctest_ -V) | grep -vE '^[0-9]+: \[ +(RUN|OK) +\]'
  bash scripts/wine.sh parar build-windows/wine
  trap - EXIT
  bash tests/app/windows/sem_runtime.sh build-windows
  echo "Windows tests: $((SECONDS - inicio)) s"
}

# The sanitizer build.
compilar_san() {
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARSOLIN_WERROR=ON -DVARSOLIN_SANITIZAR=ON >/dev/null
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
# when one fails.
compilar_demais() {
  local inicio=$SECONDS
  compilar_windows
  compilar_san
  compilar_tsan
  compilar_fuzz
  echo "other builds: $((SECONDS - inicio)) s"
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
setsid nice -n 15 bash -c "$(declare -f compilar_windows compilar_san compilar_tsan compilar_fuzz compilar_demais); set -euo pipefail; compilar_demais" \
  >build/demais.log 2>&1 </dev/null &
demais=$!
trap 'kill -- -$demais 2>/dev/null || true' EXIT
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
if ! wait $demais; then
  cat build/demais.log
  echo "one of the other builds failed; its output is above and in build/demais.log" >&2
  exit 1
fi
trap - EXIT
tail -1 build/demais.log

testar_windows

# The page in Debian's Chromium, driven by playwright-core pinned in the lock file.
echo "== page tests in Chromium"
(cd tests/pagina && npm ci --no-audit --no-fund --loglevel=error)
concorrencia=()
node --test --test-concurrency=1 --help >/dev/null 2>&1 && concorrencia=(--test-concurrency=1)
saida=$(mktemp)
(cd tests/pagina && node --test "${concorrencia[@]}") | tee "$saida"
echo "page tests (Chromium): $(sed -n 's/^# pass //p' "$saida") passed, $(sed -n 's/^# fail //p' "$saida") failed; screenshots in build/capturas/"
rm -f "$saida"
# The same page in WebKitGTK, the engine of the Linux window, on an X server of its own.
bash tests/pagina/webkit.sh build

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-san && ASAN_OPTIONS=detect_leaks=1 ctest_ -L rapido --output-on-failure)

# ---- ThreadSanitizer (issue 20): the tests of the threaded code, label tsan, from a
# build of their own (compilar_tsan) that compiles only what that one program needs.
echo "== ThreadSanitizer"
inicio_tsan=$SECONDS
# A report fails its test (exit status 66); suppressions are for third-party code only.
(cd build-tsan && TSAN_OPTIONS="suppressions=$raiz/tests/tsan.supp second_deadlock_stack=1 \
external_symbolizer_path=/usr/bin/llvm-symbolizer" ctest_ -L tsan --output-on-failure)
echo "ThreadSanitizer tests: $((SECONDS - inicio_tsan)) s"

# ---- Fuzzers (issue 20): every reader of outside input or stored files, each for a
# fixed count from its seeds, all built in one folder (compilar_fuzz).
echo "== fuzzers"
inicio_fuzz=$SECONDS
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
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

echo "all checks passed in $raiz"
