#!/usr/bin/env bash
# Shared part of the real-firmware scripts (sourced, not run): finds QEMU
# and the OVMF images, lays out the boot directory and builds the QEMU
# command line. Every missing piece stops the caller with a clear message.

ovmf_die() {
  echo "${OVMF_SCRIPT:-ovmf}: $*" >&2
  exit 1
}

# Sets OVMF_QEMU, OVMF_CODE and OVMF_VARS_TEMPLATE. OVMF_CODE and OVMF_VARS
# in the environment override the search (both or neither).
ovmf_find_tools() {
  OVMF_QEMU=$(command -v qemu-system-x86_64 || true)
  [[ -n "$OVMF_QEMU" ]] || ovmf_die "qemu-system-x86_64 not found: install the Debian package qemu-system-x86 (bash scripts/install-ovmf-deps.sh)"
  if [[ -n "${OVMF_CODE:-}" || -n "${OVMF_VARS:-}" ]]; then
    [[ -r "${OVMF_CODE:-}" ]] || ovmf_die "OVMF_CODE='${OVMF_CODE:-}' is not a readable file"
    [[ -r "${OVMF_VARS:-}" ]] || ovmf_die "OVMF_VARS='${OVMF_VARS:-}' is not a readable file"
    OVMF_VARS_TEMPLATE=$OVMF_VARS
    return
  fi
  local dir
  for dir in /usr/share/OVMF /usr/share/ovmf /usr/share/edk2/ovmf /usr/share/qemu; do
    if [[ -r "$dir/OVMF_CODE_4M.fd" && -r "$dir/OVMF_VARS_4M.fd" ]]; then
      OVMF_CODE=$dir/OVMF_CODE_4M.fd
      OVMF_VARS_TEMPLATE=$dir/OVMF_VARS_4M.fd
      return
    fi
    if [[ -r "$dir/OVMF_CODE.fd" && -r "$dir/OVMF_VARS.fd" ]]; then
      OVMF_CODE=$dir/OVMF_CODE.fd
      OVMF_VARS_TEMPLATE=$dir/OVMF_VARS.fd
      return
    fi
  done
  ovmf_die "no OVMF firmware (OVMF_CODE_4M.fd + OVMF_VARS_4M.fd) under /usr/share/OVMF: install the Debian package ovmf (bash scripts/install-ovmf-deps.sh), or set OVMF_CODE and OVMF_VARS"
}

# ovmf_layout WORK APP DRIVER [SIZES] [MODE]: the boot directory of QEMU's
# fat: drive (EFI/BOOT/BOOTX64.EFI = the application, the driver at the
# root) and a fresh copy of the variable store. Sets OVMF_BOOT_DIR and
# OVMF_VARS_COPY.
ovmf_layout() {
  local work=$1 app=$2 driver=$3 sizes=${4:-} mode=${5:-}
  [[ -f "$app" ]] || ovmf_die "check application '$app' not found (build the target OvmfCheckApp)"
  [[ -f "$driver" ]] || ovmf_die "driver image '$driver' not found (build the target SetupMenuDriver)"
  OVMF_BOOT_DIR=$work/boot
  OVMF_VARS_COPY=$work/vars.fd
  rm -rf "$OVMF_BOOT_DIR"
  mkdir -p "$OVMF_BOOT_DIR/EFI/BOOT"
  cp "$app" "$OVMF_BOOT_DIR/EFI/BOOT/BOOTX64.EFI"
  cp "$driver" "$OVMF_BOOT_DIR/SetupMenuDriver.efi"
  if [[ -n "$sizes" ]]; then
    if [[ -f "$sizes" ]]; then
      cp "$sizes" "$OVMF_BOOT_DIR/SIZES.TXT"
    else
      echo "${OVMF_SCRIPT:-ovmf}: note: package sizes file '$sizes' does not exist; the size check will see none" >&2
    fi
  fi
  if [[ -n "$mode" ]]; then
    printf '%s\n' "$mode" >"$OVMF_BOOT_DIR/OVMFMODE.TXT"
  fi
  cp "$OVMF_VARS_TEMPLATE" "$OVMF_VARS_COPY"
  chmod u+w "$OVMF_VARS_COPY"
}

# ovmf_accel tcg|kvm: sets OVMF_ACCEL. Software emulation (tcg) is the
# default: it boots OVMF to the application in seconds and behaves the same
# on every machine, whereas KVM inside a virtual machine may stop with an
# internal error during the firmware's early start.
ovmf_accel() {
  case "${1:-tcg}" in
    kvm) OVMF_ACCEL=kvm ;;
    tcg) OVMF_ACCEL=tcg ;;
    *) ovmf_die "unknown accelerator '$1' (tcg or kvm)" ;;
  esac
}

# ovmf_qemu_args: the machine shared by all scripts, without the serial
# and display options. Sets the array OVMF_ARGS.
ovmf_qemu_args() {
  OVMF_ARGS=(
    -machine q35 -m 256 -smp 1
    -accel "$OVMF_ACCEL"
    -nodefaults -vga none -nic none
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$OVMF_CODE"
    -drive "if=pflash,format=raw,unit=1,file=$OVMF_VARS_COPY"
    -drive "format=raw,file=fat:rw:$OVMF_BOOT_DIR"
    "${OVMF_SMBIOS_ARGS[@]}"
  )
}

# The SMBIOS records QEMU builds for the machine (types 0, 1, 3, 4 and 17
# from these options; its own 16, 19, 32 and 127): the texts that the
# system-information check expects on the System Information pages.
OVMF_SMBIOS_ARGS=(
  -smbios "type=0,vendor=Sysinfo Check Firmware,version=SYSINFO-1.23,date=05/07/2016,uefi=on"
  -smbios "type=1,manufacturer=Sysinfo Computers,product=Sysinfo Test Machine,version=1.0,serial=SYS-0042,uuid=a1b2c3d4-0102-0304-0506-0708090a0b0c,sku=SKU-42,family=Sysinfo Family"
  -smbios "type=3,manufacturer=Sysinfo Computers,serial=SYS-0042,asset=ASSET-77"
  -smbios "type=4,manufacturer=Sysinfo Processors,version=Sysinfo Test CPU @ 2.40GHz,max-speed=3000,current-speed=2400"
  -smbios "type=17,loc_pfx=DIMM,manufacturer=Sysinfo Memory,speed=2400"
)

# ovmf_filter_expect SRC DEST browser|boot: copies the check names of the
# expectations file that belong to one run: the browser walk's names start
# with "browser_", every other name belongs to the boot checks.
ovmf_filter_expect() {
  local src=$1 dest=$2 which=$3
  [[ -r "$src" ]] || ovmf_die "expectations file '$src' not found"
  if [[ "$which" == browser ]]; then
    grep -E '^[[:space:]]*browser_' "$src" >"$dest" || true
  else
    grep -vE '^[[:space:]]*browser_' "$src" >"$dest" || true
  fi
}
