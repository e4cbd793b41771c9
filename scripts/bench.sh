#!/usr/bin/env bash
# Builds the benchmarks in a Release tree (build-release; tests off) and runs them, printing every
# "ratio" line each program prints after its table; each program's whole output is kept in
# build-release/bench-logs/<program>.log. Usage: bench.sh [program...] (default: every program under
# bench/); arguments after "--" go to every program (e.g. -- --benchmark_filter=100). NBX_JOBS caps
# the build's parallel jobs (default: every core). NBX_BENCH_TIMEOUT bounds each program's run in
# seconds (default 900): a program still running then is ended and counts as failed.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
names=()
extra=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    extra=("$@")
    break
  fi
  names+=("$1")
  shift
done
scripts/deps.sh
export CCACHE_BASEDIR="$src"
export CCACHE_NOHASHDIR=true
build="$src/build-release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNBX_BENCH=ON -DNBX_TESTS=OFF >/dev/null
# Every benchmark target: the executables the bench folder defines.
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(sed -n 's/^ *nbx_bench(\([A-Za-z0-9_]*\).*/\1/p' bench/*/CMakeLists.txt | sort -u)
fi
# The helpers the benches start (the simulator, the relay, the sample tool) are built with them.
helpers=()
for t in nbxsim nbxtrap nbx-sample nbx-card-token; do
  ninja -C "$build" -t targets all 2>/dev/null | grep -q "^$t:" && helpers+=("$t")
done
cmake --build "$build" -j "${NBX_JOBS:-$(nproc)}" --target "${names[@]}" "${helpers[@]}"
logs="$build/bench-logs"
mkdir -p "$logs"
rm -f "$logs/times.txt"
status=0
for name in "${names[@]}"; do
  program=$(find "$build/bench" -type f -perm -u+x -name "$name" | head -n 1)
  if [ -z "$program" ]; then
    echo "bench.sh: no program $name" >&2
    status=1
    continue
  fi
  echo "== $name"
  started=$SECONDS
  if ! timeout --kill-after=30 "${NBX_BENCH_TIMEOUT:-900}" "$program" "${extra[@]}" >"$logs/$name.log" 2>&1; then
    echo "bench.sh: $name failed (see $logs/$name.log)" >&2
    status=1
  fi
  echo "$name: $((SECONDS - started)) s" >>"$logs/times.txt"
  grep '^ratio' "$logs/$name.log" || true
done
exit $status
