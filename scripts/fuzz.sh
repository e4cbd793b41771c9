#!/usr/bin/env bash
# Fuzz targets: a second build tree with clang and libFuzzer; each target runs for a bounded time
# (NBX_FUZZ_SECONDS, default 30), several side by side. A crash, a leak or a hang
# found fails the script and leaves its input in build-fuzz/artifacts/<target>/.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
export CCACHE_BASEDIR="$src"
# Debug information names the build folder; leave it out of the hash so another clone hits the cache.
export CCACHE_NOHASHDIR=true
build="${NBX_FUZZ_BUILD:-$src/build-fuzz}"
seconds="${NBX_FUZZ_SECONDS:-30}"
jobs="${NBX_JOBS:-$(nproc)}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNBX_FUZZ=ON -DNBX_TESTS=OFF -DNBX_BENCH=OFF >/dev/null
# name, folder of the target (its source, seed corpus and dictionary), corpus folder name
targets=(
  "archive platform/archive/fuzz corpus"
  "registry platform/registry/fuzz corpus"
  "savedkey platform/pkcs11/fuzz corpus"
  "users rq7300tools/fuzz corpus_users"
  "epr rq7300tools/fuzz corpus_epr"
  "dvc dravit/fuzz corpus"
  "envelope VQ_Kelvet/fuzz corpus"
  "trap nbxtrap/fuzz corpus"
  "scripts quendal/scripts/fuzz corpus"
  "backuptar quendal/document/fuzz corpus"
  "topology quendal/document/fuzz corpus_topology"
  "register quendal/registration/fuzz corpus"
  "kipa quendal/keys/fuzz corpus"
  "services quendal/app/fuzz corpus"
  "answers quendal/sending/fuzz corpus"
  "reads quendal/sheets/fuzz corpus"
  "certstore quendal/certificates/fuzz corpus"
  "pem quendal/certificates/fuzz corpus"
  "packagestore quendal/certificates/fuzz corpus_packages"
  "packageparams quendal/certificates/fuzz corpus_params"
  "devicetables quendal/certificates/fuzz corpus"
  "keymedia quendal/keys/fuzz corpus_keymedia"
)
names=()
for t in "${targets[@]}"; do
  read -r name _ _ <<<"$t"
  names+=("${name}_fuzz")
done
cmake --build "$build" -j "$jobs" --target "${names[@]}"

# name, binary, seed folder, dictionary
run_target() {
  local name=$1 bin=$2 seeds=$3 dict=$4
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/artifacts/$name"
  echo "fuzz: $name for ${seconds}s"
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$dict" -artifact_prefix="$build/artifacts/$name/" -print_final_stats=1 "$corpus" "$seeds" \
    >"$build/artifacts/$name.log" 2>&1 || {
    echo "fuzz: $name failed; log and input in $build/artifacts/" >&2
    tail -n 60 "$build/artifacts/$name.log" >&2
    return 1
  }
  grep -E "^stat::number_of_executed_units|^Done" "$build/artifacts/$name.log" || true
}

# Side by side, one target a core, as many at once as the memory holds at each one's RSS limit.
mem_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
parallel=$(( mem_mb / 2048 ))
[ "$parallel" -gt "$jobs" ] && parallel=$jobs
[ "$parallel" -lt 1 ] && parallel=1
echo "fuzz: ${#targets[@]} targets, $parallel at a time"
failed=0
running=0
for t in "${targets[@]}"; do
  read -r name dir seeds <<<"$t"
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$name" "$build/$dir/${name}_fuzz" "$src/$dir/$seeds" "$src/$dir/${name}_fuzz.dict" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
