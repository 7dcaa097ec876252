#!/usr/bin/env bash
# Boots the setup menus in OVMF under QEMU with the companion drivers, so
# that every menu action works: serial console on this terminal (80x50, no
# VGA), and a variable store file that persists between runs, so that what
# was saved (settings, passwords) is there the next time.
#
#   bash scripts/ovmf-setup.sh [--fresh] [--build DIR] [--store FILE]
#        [--boot-dir DIR] [--walk-passwords] [--accel tcg|kvm]
#
#   --fresh           start from an empty variable store (the firmware's
#                     template) instead of the kept one
#   --store FILE      the variable store file (default DIR/ovmf-setup/vars.fd)
#   --boot-dir DIR    lay out the boot drive there and do not start QEMU
#                     (used by the automatic walk)
#   --walk-passwords  the password image with the walk's low iteration
#                     count (QEMU emulates the processor; the default image
#                     hashes with the build's high count)
#
# The boot drive holds the loader (EFI/BOOT/BOOTX64.EFI), which starts the
# companion drivers (companions/*.efi) and SetupMenuDriver.efi, signals
# End-of-DXE and opens "Main", "Security", "Advanced" and "UEFI Drivers";
# leaving the last starts again with "Main". Keys: arrows/Enter; Esc leaves
# a form (~2 s); F9 = Esc [ U; F10 = Esc [ V; Ctrl-A X quits QEMU.
set -euo pipefail
OVMF_SCRIPT=ovmf-setup
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=ovmf-common.sh
source "$here/ovmf-common.sh"

build="$root/build/default" store="" fresh=0 accel=tcg boot_only="" walk_passwords=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --fresh) fresh=1; shift ;;
    --build) build=$2; shift 2 ;;
    --store) store=$2; shift 2 ;;
    --boot-dir) boot_only=$2; shift 2 ;;
    --walk-passwords) walk_passwords=1; shift ;;
    --accel) accel=$2; shift 2 ;;
    -h|--help) sed -n '2,26p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) ovmf_die "unknown argument '$1' (see --help)" ;;
  esac
done

images=(SetupLoader SetupMenuDriver CallbackRegistry SetupDialog PopupDialog PasswordService PasswordServiceWalk
        SetupDefaults SetupExit AudioAlert FactoryDataHandler SystemInfoTrigger SetupStringUpdate)
if [[ -z "$boot_only" ]]; then
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DSETUP_BUILD_UEFI=ON >/dev/null
  fi
  cmake --build "$build" --target "${images[@]}"
fi
for image in "${images[@]}"; do
  [[ -f "$build/uefi/$image.efi" ]] || ovmf_die "image '$build/uefi/$image.efi' not found (build the target $image)"
done

boot=${boot_only:-$build/ovmf-setup/boot}
rm -rf "$boot"
mkdir -p "$boot/EFI/BOOT" "$boot/companions"
cp "$build/uefi/SetupLoader.efi" "$boot/EFI/BOOT/BOOTX64.EFI"
cp "$build/uefi/SetupMenuDriver.efi" "$boot/SetupMenuDriver.efi"
for image in CallbackRegistry SetupDialog PopupDialog SetupDefaults SetupExit AudioAlert FactoryDataHandler \
             SystemInfoTrigger SetupStringUpdate; do
  cp "$build/uefi/$image.efi" "$boot/companions/$image.efi"
done
if (( walk_passwords )); then
  cp "$build/uefi/PasswordServiceWalk.efi" "$boot/companions/PasswordService.efi"
else
  cp "$build/uefi/PasswordService.efi" "$boot/companions/PasswordService.efi"
fi
[[ -n "$boot_only" ]] && exit 0

ovmf_find_tools
ovmf_accel "$accel"
store=${store:-$build/ovmf-setup/vars.fd}
mkdir -p "$(dirname "$store")"
if (( fresh )) || [[ ! -f "$store" ]]; then
  cp "$OVMF_VARS_TEMPLATE" "$store"
  chmod u+w "$store"
  echo "ovmf-setup: new variable store $store"
else
  echo "ovmf-setup: variable store $store (kept from the last run; --fresh starts empty)"
fi
OVMF_BOOT_DIR=$boot
OVMF_VARS_COPY=$store
ovmf_qemu_args
echo "ovmf-setup: Esc leaves a form (~2 s); F9 = Esc [ U; F10 = Esc [ V; Ctrl-A X quits QEMU."
# -cpu max: the processor offers RDRAND for the password salts.
exec "$OVMF_QEMU" "${OVMF_ARGS[@]}" -cpu max -display none -serial mon:stdio
