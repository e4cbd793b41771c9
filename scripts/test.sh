#!/usr/bin/env bash
# The project's test command: dependencies, build (sanitizers, unity build), every test.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
scripts/deps.sh
export CCACHE_BASEDIR="$src"
# Debug information names the build folder; leave it out of the hash so another clone hits the cache.
export CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
build="${NBX_BUILD:-$src/build}"
jobs=$(nproc)
# Each phase's time, for the run's log.
phase_start=$SECONDS
phase() {
  echo "test.sh: $1 in $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DNBX_SANITIZE=ON -DCMAKE_UNITY_BUILD=ON -DNBX_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
phase "sanitizer build"
# The floors, the wiring and the ids: only lines not in scripts/structure-baseline.txt fail.
python3 "$src/scripts/check-structure.py" --build "$build"
# A second tree without the unity build, its libraries and programs compiled and linked only: a
# source that leans on what another source of its unity batch includes fails here.
nounity="${NBX_NOUNITY_BUILD:-$src/build-nounity}"
cmake -S . -B "$nounity" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" \
  -DCMAKE_UNITY_BUILD=OFF -DNBX_TESTS=OFF -DNBX_BENCH=OFF >/dev/null
cmake --build "$nounity" -j "$jobs"
phase "no-unity build"
# Fuzz targets: a second tree built with clang and libFuzzer, each run for a bounded time.
if [ -f "$src/scripts/fuzz.sh" ]; then
  "$src/scripts/fuzz.sh"
  phase "fuzz build and runs"
fi
# What a new user's first command does, in its own tree (build-run) and a home of its own; it stops
# before starting the console.
run_home=$(mktemp -d)
trap 'rm -rf "$run_home"' EXIT
NBX_HOME="$run_home/home" NBX_SETTINGS="$run_home/settings" "$src/scripts/run.sh" --check
phase "run.sh --check"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# CTest last, so its summary closes the run.
ctest --test-dir "$build" --output-on-failure -j "$jobs"
