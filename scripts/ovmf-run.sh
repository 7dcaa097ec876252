#!/usr/bin/env bash
# Boots the setup-menu driver in real firmware (OVMF under QEMU) and checks
# it there. Builds nothing: it takes the two images.
#
#   ovmf-run.sh --app OvmfCheckApp.efi --driver SetupMenuDriver.efi
#               [--expect harness/ovmf/expect.txt] [--sizes SIZES.TXT]
#               [--work DIR] [--timeout SECONDS] [--accel tcg|kvm]
#
# The check application boots from a FAT directory (EFI/BOOT/BOOTX64.EFI,
# SetupMenuDriver.efi beside it at the root), loads and starts the driver,
# prints one CHECK line per check on the serial console and shuts the
# machine down. The serial log is kept in the work directory. Exit 0 only
# when the application finished (DONE), no check failed and every check
# named in the expectations file passed (names starting with "browser_"
# belong to ovmf-browser.sh and are left out here).
set -euo pipefail
OVMF_SCRIPT=ovmf-run
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=ovmf-common.sh
source "$here/ovmf-common.sh"

app="" driver="" expect="$here/../harness/ovmf/expect.txt" sizes="" work="" limit=240 accel=tcg
while [[ $# -gt 0 ]]; do
  case "$1" in
    --app) app=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --accel) accel=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) ovmf_die "unknown argument '$1' (see --help)" ;;
  esac
done
[[ -n "$app" && -n "$driver" ]] || ovmf_die "--app and --driver are required (see --help)"
[[ "$limit" =~ ^[0-9]+$ ]] || ovmf_die "--timeout must be a number of seconds, not '$limit'"
[[ -r "$expect" ]] || ovmf_die "expectations file '$expect' not found"
command -v timeout >/dev/null || ovmf_die "the 'timeout' command (coreutils) is missing"

ovmf_find_tools
ovmf_accel "$accel"
if [[ -z "$work" ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/ovmf-run.XXXXXX")
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
ovmf_layout "$work" "$app" "$driver" "$sizes" ""
ovmf_qemu_args

serial=$work/serial.log
rm -f "$serial"
echo "ovmf-run: firmware $OVMF_CODE, accelerator $OVMF_ACCEL, limit ${limit}s, work $work"
start=$(date +%s)
set +e
timeout -k 10 "$limit" "$OVMF_QEMU" "${OVMF_ARGS[@]}" -display none -serial "file:$serial" \
  </dev/null >"$work/qemu.log" 2>&1
status=$?
set -e
elapsed=$(( $(date +%s) - start ))
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "ovmf-run: QEMU did not shut down within ${limit}s (the application never finished); serial log: $serial" >&2
elif [[ $status -ne 0 ]]; then
  echo "ovmf-run: QEMU exited with status $status after ${elapsed}s:" >&2
  sed -e 's/^/  qemu: /' "$work/qemu.log" >&2
else
  echo "ovmf-run: QEMU shut down after ${elapsed}s"
fi
[[ -f "$serial" ]] || ovmf_die "QEMU wrote no serial log ($serial)"

# Show the application's own lines (the firmware's screen handling is
# stripped), then judge them.
LC_ALL=C sed -e 's#\x1b\[[0-?]*[ -/]*[@-~]##g' -e 's/\r//g' "$serial" |
  grep -aE '(OVMFCHECK|MODE|SERVICES|SEED|CHECK|DONE|NOTE) ' | sed -e 's/^/  /' || true
verdict=0
ovmf_filter_expect "$expect" "$work/expect.boot.txt" boot
"$here/ovmf-evaluate.sh" "$serial" "$work/expect.boot.txt" || verdict=$?
if [[ $status -ne 0 && $verdict -eq 0 ]]; then
  verdict=1
fi
echo "ovmf-run: serial log $serial"
exit "$verdict"
