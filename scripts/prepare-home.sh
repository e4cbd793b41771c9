#!/usr/bin/env bash
# Prepares the console's home once: a software token labelled "NBX" whose PINs stay in files of
# mode 0600, then the settings (installation values, the "inetd" service's TFTP server, the trap
# port). A prepared home is reused as it stands. Usage: prepare-home.sh <build-dir>, with NBX_HOME
# and NBX_SETTINGS naming the home and its settings (the token lies beside them).
set -euo pipefail
build=${1:?usage: prepare-home.sh <build-dir>}
: "${NBX_HOME:?}" "${NBX_SETTINGS:?}"
base=$(dirname "$NBX_HOME")
export SOFTHSM2_CONF="$base/softhsm2.conf"
mkdir -p "$NBX_HOME" "$NBX_SETTINGS"

# A free unprivileged UDP port on loopback.
free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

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
# The installed version, the program's own, written again by every build's tools.
"$build/quendal/nbx/nbx-home" --version
# The blank configuration that New reads, delivered with the program.
[ -f "$NBX_HOME/nbx_data.nbx-new" ] || cp "$build/quendal/nbx/nbx_data.nbx-new" "$NBX_HOME/nbx_data.nbx-new"
# The sample configuration, made once: a manager, three domains and three simulated devices on
# loopback whose base keys are on the token; the simulated devices' settings (their keys) in a file
# of mode 0600.
if [ ! -f "$base/.sample" ]; then
  # NBX_SAMPLE_DEVICES: that many devices in place of three (in three domains, every device also in
  # the first; above 300 devices in domains of 50 at most). NBX_SAMPLE_TOPOLOGY: "mesh" or "bounded"
  # in place of that choice.
  "$build/quendal/nbx/nbx-sample" "$base/user-pin" "$base/nbxsim.conf" "$(free_port)" \
    ${NBX_SAMPLE_DEVICES:+3 "$NBX_SAMPLE_DEVICES"} ${NBX_SAMPLE_DEVICES:+${NBX_SAMPLE_TOPOLOGY:-}}
  touch "$base/.sample"
fi
