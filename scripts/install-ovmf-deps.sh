#!/usr/bin/env bash
# Installs the Debian packages that the real-firmware checks need: QEMU for
# x86-64, the OVMF firmware images, the FAT tools and tmux (browser walk).
# Installs only what is missing; runs 'apt-get update' at most once, and only
# when something has to be installed. Safe to run any number of times.
set -euo pipefail

PACKAGES=(qemu-system-x86 ovmf mtools dosfstools tmux)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "installed" ]]; then
    missing+=("$pkg")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-ovmf-deps: all present (${PACKAGES[*]})"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-ovmf-deps: missing packages: ${missing[*]}; run as root or: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

# Wait for another apt/dpkg run to let go of the lock (up to 10 minutes).
for _ in $(seq 1 120); do
  if ! command -v fuser >/dev/null || ! fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >/dev/null 2>&1; then
    break
  fi
  echo "install-ovmf-deps: waiting for the dpkg lock"
  sleep 5
done

export DEBIAN_FRONTEND=noninteractive
echo "install-ovmf-deps: installing ${missing[*]}"
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  echo "install-ovmf-deps: install failed, refreshing the package lists once"
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

for pkg in "${missing[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "installed" ]]; then
    echo "install-ovmf-deps: $pkg is still not installed" >&2
    exit 1
  fi
done
echo "install-ovmf-deps: done"
