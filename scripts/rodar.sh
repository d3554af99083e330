#!/usr/bin/env bash
# Installs what is missing, builds and starts Varsolin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target varsolin
exec build/varsolin "$@"
