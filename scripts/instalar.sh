#!/usr/bin/env bash
# Puts every Debian package that the build and the tests need on this machine.
# Idempotent: when everything is installed it only checks and returns.
set -euo pipefail

pacotes=(
  build-essential cmake ninja-build pkg-config git
  clang-format
  # The fuzzers and the ThreadSanitizer build: clang 19 (clang 14 has no std::expected
  # over GCC 12's library), its sanitizer runtimes, and llvm-symbolizer for their reports.
  clang-19 libclang-rt-19-dev llvm
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libz-mingw-w64-dev
  python3 openssl ca-certificates
  libgtk-3-dev
  iproute2 nftables wireguard-go procps
  xvfb xauth
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine64
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev librsvg2-bin icoutils
  chromium imagemagick libwebkit2gtk-4.1-dev xdotool x11-utils
  lintian libcap2-bin
)
# The page's tests run under Node with npm; a machine that has its own Node keeps it.
command -v npm >/dev/null 2>&1 || pacotes+=(nodejs npm)

# The Windows build restores the WebView2 SDK (a NuGet package) with the .NET SDK's
# `dotnet restore` (cmake/webview2.cmake); Debian has no package for it. The Linux
# build never needs it.
if ! command -v dotnet >/dev/null 2>&1; then
  echo "instalar.sh: no .NET SDK (dotnet) on PATH: the Windows build cannot restore the WebView2" \
    "SDK and will stop at its configure step; the Linux build does not need it." >&2
fi

faltam=()
for p in "${pacotes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltam+=("$p")
done
[ ${#faltam[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${faltam[@]}"
