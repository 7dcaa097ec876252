#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is
# missing. Safe to run repeatedly; runs apt-get update only when needed.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm
  libclang-rt-14-dev clang-tidy
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  pkg-config libsodium-dev
  qemu-system-x86 ovmf mtools dosfstools tmux
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
