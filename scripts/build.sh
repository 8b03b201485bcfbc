#!/usr/bin/env bash
# Configures and builds Quodex into build/ (bin/ there is the program folder).
# Arguments are passed to cmake's configure step (-DQUODEX_WERROR=ON ...).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)"
