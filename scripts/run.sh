#!/usr/bin/env bash
# Installs, builds (tests and benchmarks off, in build-run), prepares a ready home folder and starts
# the console; a second run with nothing changed skips the package query and the configure. With
# --check it stops before starting the console: exit 0 once the build and the home are ready (CI runs
# it so). With --devices N the sample configuration holds N devices, in a home of its own (.home-N
# unless NBX_HOME is given).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
check=0
devices=
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1; shift ;;
    --devices)
      devices=${2:?--devices needs a number}
      [[ "$devices" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --devices needs a number" >&2; exit 2; }
      shift 2 ;;
    *) break ;;
  esac
done
build="$src/build-run"
# The packages are looked for again only when their list changed since the last run that had them.
if [ ! -f "$build/.deps" ] || [ scripts/deps.sh -nt "$build/.deps" ]; then
  scripts/deps.sh
  mkdir -p "$build"
  touch "$build/.deps"
fi
export CCACHE_BASEDIR="$src"
# Debug information names the build folder; leave it out of the hash so another clone hits the cache.
export CCACHE_NOHASHDIR=true
# Configured once (and again when these options change); the build re-runs CMake itself when a CMake
# file changed.
options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DNBX_TESTS=OFF -DNBX_BENCH=OFF)
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/.options" 2>/dev/null)" != "${options[*]}" ]; then
  cmake -S . -B "$build" "${options[@]}" >/dev/null
  echo "${options[*]}" >"$build/.options"
fi
cmake --build "$build" -j "$(nproc)"
homes="$src/.home${devices:+-$devices}"
export NBX_HOME="${NBX_HOME:-$homes/home}"
export NBX_SETTINGS="${NBX_SETTINGS:-$homes/settings}"
[ -n "$devices" ] && export NBX_SAMPLE_DEVICES="$devices"
base=$(dirname "$NBX_HOME")
export SOFTHSM2_CONF="$base/softhsm2.conf"
scripts/prepare-home.sh "$build"
if [ "$check" = 1 ]; then
  echo "run.sh: build and home ready (NBX_HOME=$NBX_HOME); the console is not started (--check)"
  exit 0
fi
# The trap relay and the simulated devices beside the console, stopped by their process ids when
# the console ends (Ctrl-C too).
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 130' INT TERM
"$build/nbxtrap/nbxtrap" &
pids+=($!)
if [ -f "$base/nbxsim.conf" ]; then
  "$build/sim/nbxsim" run "$base/nbxsim.conf" >"$base/nbxsim.log" 2>&1 &
  pids+=($!)
fi
"$build/quendal/nbx/nbx" "$@"
