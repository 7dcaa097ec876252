#!/usr/bin/env bash
# Boots the real-firmware machine interactively, serial console on this
# terminal, so that one can walk the setup menus in OVMF's form browser.
#
#   bash scripts/ovmf-interactive.sh [--build DIR] [--app APP.efi]
#        [--driver DRIVER.efi] [--mode browser|checks] [--accel tcg|kvm]
#
# Without --app/--driver the two images are taken from the build folder
# (default build/default, the 'default' preset), building the two targets
# there first. In browser mode (the default) the check application starts
# the driver and opens "Main", "Security", "Advanced" and "UEFI Drivers"
# one after the other; leaving a menu with Esc opens the next, and the
# machine switches itself off after the last. In checks mode it prints the
# CHECK lines of the automatic run instead.
#
# Keys on the serial console: arrows and Enter move and select; Esc leaves
# a form (a lone Esc is taken after about two seconds); F9 (load defaults)
# is Esc [ U and F10 (save) is Esc [ V, typed quickly one after the other.
# Ctrl-A X stops QEMU at once. Use a terminal of at least 80x50.
set -euo pipefail
OVMF_SCRIPT=ovmf-interactive
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=ovmf-common.sh
source "$here/ovmf-common.sh"

build="$root/build/default" app="" driver="" mode=browser accel=tcg
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --accel) accel=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) ovmf_die "unknown argument '$1' (see --help)" ;;
  esac
done
case "$mode" in browser|checks) ;; *) ovmf_die "--mode must be browser or checks, not '$mode'" ;; esac

if [[ -z "$app" || -z "$driver" ]]; then
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DSETUP_BUILD_UEFI=ON >/dev/null
  fi
  cmake --build "$build" --target OvmfCheckApp SetupMenuDriver
  app=${app:-$build/uefi/OvmfCheckApp.efi}
  driver=${driver:-$build/uefi/SetupMenuDriver.efi}
fi

ovmf_find_tools
ovmf_accel "$accel"
work=$(mktemp -d "${TMPDIR:-/tmp}/ovmf-interactive.XXXXXX")
sizes=""
if [[ -f "$build/harness/ovmf/SIZES.TXT" ]]; then sizes=$build/harness/ovmf/SIZES.TXT; fi
ovmf_layout "$work" "$app" "$driver" "$sizes" "$([[ $mode == browser ]] && echo browser || true)"
ovmf_qemu_args
cat <<EOF
ovmf-interactive: booting OVMF ($OVMF_CODE) with the check application in $mode mode.
  Keys: arrows/Enter; Esc leaves a form (~2 s); F9 = Esc [ U; F10 = Esc [ V; Ctrl-A X quits QEMU.
  Boot folder and variable store: $work
EOF
exec "$OVMF_QEMU" "${OVMF_ARGS[@]}" -display none -serial mon:stdio
