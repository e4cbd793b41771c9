#!/usr/bin/env bash
# Installs, builds, prepares a ready home folder and starts the console.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
scripts/deps.sh
export CCACHE_BASEDIR="$src"
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNBX_TESTS=OFF -DNBX_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)"
if [ ! -x build-run/quendal/nbx ]; then
  echo "run.sh: the console (quendal/nbx) is not part of this build yet" >&2
  exit 1
fi
export NBX_HOME="${NBX_HOME:-$src/.home/home}"
export NBX_SETTINGS="${NBX_SETTINGS:-$src/.home/settings}"
exec build-run/quendal/nbx "$@"
