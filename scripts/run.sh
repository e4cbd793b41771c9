#!/usr/bin/env bash
# Installs, builds (tests and benchmarks off, in build-run), prepares a ready home folder and starts
# the console. With --check it stops before starting the console: exit 0 once the build and the home
# are ready (CI runs it so).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
scripts/deps.sh
export CCACHE_BASEDIR="$src"
build="$src/build-run"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
  -DNBX_TESTS=OFF -DNBX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
export NBX_HOME="${NBX_HOME:-$src/.home/home}"
export NBX_SETTINGS="${NBX_SETTINGS:-$src/.home/settings}"
base=$(dirname "$NBX_HOME")
export SOFTHSM2_CONF="$base/softhsm2.conf"
mkdir -p "$NBX_HOME" "$NBX_SETTINGS"

# A free unprivileged UDP port on loopback.
free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The home, made once: a software token labelled "NBX" whose PINs stay in files of mode 0600, then
# the settings (installation values, the "inetd" service's TFTP server, the trap port).
if [ ! -f "$base/.prepared" ]; then
  mkdir -p "$base/tokens"
  [ -f "$SOFTHSM2_CONF" ] || printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$base/tokens" >"$SOFTHSM2_CONF"
  umask 077
  [ -f "$base/so-pin" ] || od -An -N8 -tx1 /dev/urandom | tr -d ' \n' >"$base/so-pin"
  [ -f "$base/user-pin" ] || od -An -N6 -tx1 /dev/urandom | tr -d ' \n' >"$base/user-pin"
  chmod 600 "$base/so-pin" "$base/user-pin"
  umask 022
  if ! softhsm2-util --show-slots 2>/dev/null | grep -q 'Label:.*NBX *$'; then
    "$build/platform/pkcs11/nbx-card-token" --label NBX --so-pin-file "$base/so-pin" --pin-file "$base/user-pin"
  fi
  "$build/quendal/nbx/nbx-home" "$(free_port)" "$(free_port)"
  touch "$base/.prepared"
fi
# The sample configuration, made once: a manager, three domains and three simulated devices on
# loopback whose base keys are on the token; the simulated devices' settings (their keys) in a file
# of mode 0600.
if [ ! -f "$base/.sample" ]; then
  "$build/quendal/nbx/nbx-sample" "$base/user-pin" "$base/nbxsim.conf" "$(free_port)"
  touch "$base/.sample"
fi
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
