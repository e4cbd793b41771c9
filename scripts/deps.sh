#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the console need; does nothing when all are there.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ ccache pkg-config python3
  libssl-dev qt6-base-dev libsnmp-dev libxml2-dev libldap-dev libarchive-dev libp11-kit-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl softhsm2 opensc snmp snmptrapd slapd ldap-utils tftpd-hpa tftp-hpa xorriso xvfb
  xdotool openbox x11-utils python3-pil
  clang libfuzzer-14-dev libclang-rt-14-dev
  python3 adwaita-icon-theme libx11-dev
  strongswan-starter
)
# One query for the whole list: the packages installed, then those missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)
missing=()
for p in "${pkgs[@]}"; do
  grep -qx -- "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The packaged daemons are started by the tests themselves, never as system services.
for svc in slapd tftpd-hpa snmptrapd strongswan-starter; do
  if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true; fi
  $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
