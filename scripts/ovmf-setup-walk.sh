#!/usr/bin/env bash
# Walks the setup menus with the companion drivers in OVMF, as a user on
# the serial console would (a detached 80x50 tmux pane), from a fresh
# variable store:
#   1. setup opens on "Main"; Esc leads to "Security";
#   2. "Create BIOS Administrator Password": the password typed twice, the
#      boxes showing only '*' for it; F10 (ESC [ V) and Y save;
#   3. Esc through "Advanced" and "UEFI Drivers" back to "Main", "Save
#      Changes and Exit": the machine resets and setup opens on "Main" again;
#   4. "Security" now shows "Change BIOS Administrator Password";
#      "Physical Presence Interface" is ticked and saved (F10);
#      "Restore Security Settings to Factory Defaults" asks for the password:
#      a wrong one shows "Invalid Password";
#   5. the right password restores the security settings and resets: setup
#      opens again, "Physical Presence Interface" is back at its default
#      (off) and the administrator password is still set (the restore
#      covers the settings of the Security menu, not the passwords);
#   6. "Fast Boot" (Advanced > Boot Options) ticked, F10 saves, "Save
#      Changes and Exit" resets: after the reboot it is still ticked;
#   7. F9 (defaults) clears it on the screen, Esc leaves without saving
#      (the browser's "Changes have not saved" answered N): after the next
#      reboot the Boot Options show what was saved before F9;
#   8. the variable store file holds no text of the password (neither
#      ASCII nor UCS-2).
# The image is laid out by ovmf-setup.sh with the password service of the
# walk's low iteration count. Screens (NN-<step>.screen.txt), walk.log and
# the serial log stay in the work directory.
#
#   ovmf-setup-walk.sh --build BUILD_DIR [--work DIR] [--timeout SECONDS]
set -euo pipefail
OVMF_SCRIPT=ovmf-setup-walk
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=ovmf-common.sh
source "$here/ovmf-common.sh"

build="" work="" limit=420
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    -h|--help) sed -n '2,33p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) ovmf_die "unknown argument '$1' (see --help)" ;;
  esac
done
[[ -n "$build" ]] || ovmf_die "--build is required (see --help)"
[[ "$limit" =~ ^[0-9]+$ ]] || ovmf_die "--timeout must be a number of seconds, not '$limit'"
command -v tmux >/dev/null || ovmf_die "tmux not found: install the Debian package tmux (bash scripts/install-ovmf-deps.sh)"
ovmf_find_tools
ovmf_accel tcg
work=${work:-$(mktemp -d "${TMPDIR:-/tmp}/ovmf-setup-walk.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -f "$work"/*.screen.txt "$work/serial.log" "$work/qemu.exit" "$work/walk.log"
bash "$here/ovmf-setup.sh" --build "$build" --boot-dir "$work/boot" --walk-passwords
OVMF_BOOT_DIR=$work/boot
OVMF_VARS_COPY=$work/vars.fd
cp "$OVMF_VARS_TEMPLATE" "$OVMF_VARS_COPY"
chmod u+w "$OVMF_VARS_COPY"
ovmf_qemu_args

serial=$work/serial.log
export TERM=${TERM:-xterm}
socket=ovmf-setup-walk-$$
tmux_() { tmux -L "$socket" "$@"; }
cleanup() { tmux_ kill-server >/dev/null 2>&1 || true; }
trap cleanup EXIT
printf -v qemu_cmd '%q ' "$OVMF_QEMU" "${OVMF_ARGS[@]}" -cpu max -display none \
  -chardev "stdio,id=console,signal=off,logfile=$serial" -serial chardev:console
tmux_ new-session -d -s walk -x 80 -y 50 "$qemu_cmd 2>$work/qemu.log; echo \$? >$work/qemu.exit"
echo "ovmf-setup-walk: firmware $OVMF_CODE, limit ${limit}s, work $work"

deadline=$(( $(date +%s) + limit ))
screen() { tmux_ capture-pane -p -t walk 2>/dev/null || true; }
color_screen() { tmux_ capture-pane -e -p -t walk 2>/dev/null || true; }
clean_log() { LC_ALL=C sed -e 's#\x1b\[[0-?]*[ -/]*[@-~]##g' -e 's/\r//g' "$serial" 2>/dev/null || true; }
qemu_gone() { [[ -f "$work/qemu.exit" ]]; }
time_left() { [[ $(date +%s) -lt $deadline ]]; }
highlight_row() { color_screen | grep -an $'\e\[37m\e\[40m' | head -1 | cut -d: -f1; }
step=0
keep() { step=$((step + 1)); printf -v kept '%s/%02d-%s.screen.txt' "$work" "$step" "$1"; screen >"$kept"; }
fail() {
  keep failed
  echo "ovmf-setup-walk: FAIL: $* (screen: $kept)" | tee -a "$work/walk.log"
  exit 1
}
pass() { echo "ovmf-setup-walk: ok: $*" | tee -a "$work/walk.log"; }
# wait_screen TEXT [SECONDS]: until the screen shows TEXT.
wait_screen() {
  local until_time=$(( $(date +%s) + ${2:-30} ))
  while ! screen | grep -qF -- "$1"; do
    if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then return 1; fi
    sleep 0.5
  done
}
# wait_gone TEXT [SECONDS]: until the screen no longer shows TEXT.
wait_gone() {
  local until_time=$(( $(date +%s) + ${2:-30} ))
  while screen | grep -qF -- "$1"; do
    if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then return 1; fi
    sleep 0.5
  done
}
# wait_header TITLE: the form whose title is TITLE is up and drawn.
wait_header() {
  local until_time=$(( $(date +%s) + ${2:-60} ))
  while ! screen | head -3 | grep -qF -- "$1" || [[ -z "$(highlight_row)" ]]; do
    if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then return 1; fi
    sleep 0.5
  done
  sleep 1
}
# wait_log_count PATTERN N: until the serial log has N lines matching.
wait_log_count() {
  local until_time=$(( $(date +%s) + ${3:-120} ))
  while [[ $(clean_log | grep -acE "$1" || true) -lt $2 ]]; do
    if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then return 1; fi
    sleep 0.5
  done
}
key() {
  case "$1" in
    UP) tmux_ send-keys -t walk -l $'\e[A' ;;
    DOWN) tmux_ send-keys -t walk -l $'\e[B' ;;
    F9) tmux_ send-keys -t walk -l $'\e[U' ;;
    F10) tmux_ send-keys -t walk -l $'\e[V' ;;
    ENTER) tmux_ send-keys -t walk Enter ;;
    ESC) tmux_ send-keys -t walk Escape ;;
    *) tmux_ send-keys -t walk -l "$1" ;;
  esac
  sleep 0.5
}
# select_item TEXT: moves the highlight onto the item TEXT (Up and Down,
# round the ends of the list; at most 30 moves).
select_item() {
  local row tries=0 target
  while (( tries++ < 30 )); do
    row=$(highlight_row)
    if [[ -n "$row" ]] && screen | sed -n "${row}p" | grep -qF -- "$1"; then return 0; fi
    target=$(screen | grep -nF -- "$1" | cut -d: -f1 | awk '$1 > 3' | head -1)
    [[ -n "$target" ]] || return 1
    if [[ -n "$row" ]] && (( target < row )); then key UP; else key DOWN; fi
    sleep 0.7
  done
  return 1
}
# type_password TEXT: types TEXT into the open password box and checks
# that the screen shows one '*' per character and none of the text.
type_password() {
  local text=$1 stars
  printf -v stars '%*s' "${#text}" ''
  stars=${stars// /*}
  tmux_ send-keys -t walk -l "$text"
  wait_screen "| $stars " 10 || fail "the password box does not show $stars"
  keep "$2"
  if grep -qF -- "$text" "$kept"; then fail "the typed password shows on the screen"; fi
}
# leave_to TITLE: Esc until the form set with TITLE opens.
leave_to() {
  local tries=0
  while ! screen | head -3 | grep -qF -- "$1"; do
    (( tries++ < 6 )) || return 1
    key ESC
    wait_header "$1" 15 && return 0
  done
}

# item_value TEXT: the value the screen shows on the row of the item TEXT
# ("[X]", "[ ]" or "<...>"), empty when there is none.
item_value() {
  screen | cut -c1-54 | grep -F -- "$1" | head -1 | grep -oE '\[.\]|<[^>]*>' | head -1 || true
}
# wait_value TEXT VALUE: until the item TEXT shows VALUE.
wait_value() {
  local until_time=$(( $(date +%s) + ${3:-15} ))
  while [[ "$(item_value "$1")" != "$2" ]]; do
    if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then return 1; fi
    sleep 0.5
  done
}
# toggle TEXT FROM TO: the check box TEXT shows FROM; Enter makes it TO.
toggle() {
  select_item "$1" || fail "cannot highlight \"$1\""
  [[ "$(item_value "$1")" == "$2" ]] || fail "\"$1\" shows '$(item_value "$1")', not '$2'"
  key ENTER
  wait_value "$1" "$3" || fail "\"$1\" did not change to '$3'"
}
# save_f10: F10 and Y.
save_f10() {
  key F10
  wait_screen "Save configuration changes?" 15 || fail "F10 did not ask to save"
  key Y
  wait_gone "Save configuration changes?" 15 || fail "the save question stays"
}
# boots N: the loader has started the driver N times and opened Main
# again; setup shows Main.
boots() {
  wait_log_count "LOADER start .SetupMenuDriver" "$1" || fail "the machine did not reset ($2)"
  wait_log_count "LOADER open Main" "$1" || fail "setup did not open again after the reset ($2)"
  wait_header "Main" 120 || fail "setup did not open on Main after the reset ($2)"
}
# save_and_exit: from any form set to Main, "Save Changes and Exit".
save_and_exit() {
  local tries=0
  while ! screen | head -3 | grep -qF -- "Main"; do
    (( tries++ < 4 )) || fail "Esc did not lead back to Main"
    leave_to "$(next_title)" || fail "Esc did not lead on to \"$(next_title)\""
  done
  select_item "Save Changes and Exit" || fail "cannot highlight \"Save Changes and Exit\""
  key ENTER
}
# next_title: the title of the form set the loader opens after the one on
# the screen.
next_title() {
  if screen | head -3 | grep -qF "Password Settings"; then echo "Advanced"
  elif screen | head -3 | grep -qF "UEFI Drivers"; then echo "Main"
  elif screen | head -3 | grep -qF "Boot Options"; then echo "UEFI Drivers"
  elif screen | head -3 | grep -qF "Advanced"; then echo "UEFI Drivers"
  else echo "Password Settings"; fi
}
# boot_options: from Main to Advanced > Boot Options.
boot_options() {
  leave_to "Password Settings" || fail "Esc did not lead from Main to Security"
  leave_to "Advanced" || fail "Esc did not lead from Security to Advanced"
  select_item "Boot Options" || fail "cannot highlight \"Boot Options\""
  key ENTER
  wait_header "Boot Options" 30 || fail "\"Boot Options\" did not open"
}
# option_rows: the item column of the rows that show a value.
option_rows() { grep -E '\[.\]|<[^>]*>' "$1" | cut -c1-54 | sed 's/ *$//'; }

password='Walk-Pw1!'
wrong='Wrong-Pw9!'

# 1. A fresh store: setup opens on Main, Esc leads to Security.
wait_header "Main" 180 || fail "setup did not open on Main"
keep main
pass "setup opens on Main"
leave_to "Password Settings" || fail "Esc did not lead from Main to Security"
keep security
grep -qF "Create BIOS Administrator Password" "$kept" || fail "Security shows no \"Create BIOS Administrator Password\""

# 2. Create the administrator password.
select_item "Create BIOS Administrator Password" || fail "cannot highlight \"Create BIOS Administrator Password\""
key ENTER
wait_screen "Enter BIOS Administrator Password" || fail "no password box"
type_password "$password" admin-enter
key ENTER
wait_screen "Please re-enter your password to confirm" || fail "the password was not asked again"
type_password "$password" admin-confirm
key ENTER
wait_gone "Please re-enter your password to confirm" || fail "the confirmation box stays"
sleep 2
keep admin-created
grep -qE "Invalid|does not|not match" "$kept" && fail "the password was refused"
pass "administrator password typed twice, masked"
key F10
wait_screen "Save configuration changes?" 15 || fail "F10 did not ask to save"
key Y
wait_gone "Save configuration changes?" 15 || fail "the save question stays"
pass "F10 saved"

# 3. Back to Main and "Save Changes and Exit": the machine resets.
leave_to "Advanced" || fail "Esc did not lead from Security to Advanced"
leave_to "UEFI Drivers" || fail "Esc did not lead from Advanced to UEFI Drivers"
leave_to "Main" || fail "Esc did not lead from UEFI Drivers to Main"
select_item "Save Changes and Exit" || fail "cannot highlight \"Save Changes and Exit\""
key ENTER
boots 2 "after \"Save Changes and Exit\""
keep main-after-reset
pass "the machine reset and setup opened again on Main"

# 4. The password is asked for by the security restore.
leave_to "Password Settings" || fail "Esc did not lead from Main to Security after the reset"
keep security-after-reset
grep -qF "Change BIOS Administrator Password" "$kept" || fail "Security does not show \"Change BIOS Administrator Password\""
grep -qF "Create BIOS Administrator Password" "$kept" && fail "Security still offers \"Create BIOS Administrator Password\""
toggle "Physical Presence" "[ ]" "[X]"
save_f10
keep physical-presence-on
pass "\"Physical Presence Interface\" ticked and saved"
select_item "Restore Security Settings to Factory Defaults" || fail "cannot highlight \"Restore Security Settings to Factory Defaults\""
key ENTER
wait_screen "Enter BIOS Administrator Password" || fail "the restore did not ask for the password"
type_password "$wrong" restore-wrong
key ENTER
wait_screen "Invalid Password" 20 || fail "a wrong password did not show \"Invalid Password\""
keep restore-invalid
key ENTER
wait_gone "Invalid Password" 15 || fail "the \"Invalid Password\" box stays"
pass "the restore asks for the password; a wrong one shows \"Invalid Password\""

# 5. The right password restores the security settings and resets.
select_item "Restore Security Settings to Factory Defaults" || fail "cannot highlight \"Restore Security Settings to Factory Defaults\""
key ENTER
wait_screen "Enter BIOS Administrator Password" || fail "the restore did not ask for the password again"
type_password "$password" restore-right
key ENTER
boots 3 "after the security restore"
keep main-after-restore
leave_to "Password Settings" || fail "Esc did not lead from Main to Security after the restore"
keep security-after-restore
[[ "$(item_value "Physical Presence")" == "[ ]" ]] || fail "the restore did not clear \"Physical Presence Interface\""
grep -qF "Change BIOS Administrator Password" "$kept" || fail "the administrator password is gone after the restore"
pass "the right password restored the security settings and reset; the password is still set"

# 6. Fast Boot ticked, saved, and still ticked after the reboot.
leave_to "Advanced" || fail "Esc did not lead from Security to Advanced"
select_item "Boot Options" || fail "cannot highlight \"Boot Options\""
key ENTER
wait_header "Boot Options" 30 || fail "\"Boot Options\" did not open"
toggle "Fast Boot" "[ ]" "[X]"
save_f10
keep fast-boot-on
save_and_exit
boots 4 "after saving \"Fast Boot\""
boot_options
keep boot-options-after-save
[[ "$(item_value "Fast Boot")" == "[X]" ]] || fail "\"Fast Boot\" is not ticked after the reboot"
pass "\"Fast Boot\" saved: still ticked after the reboot"
saved=$kept

# 7. F9, then Esc without saving: nothing changes.
key F9
wait_screen "Load default configuration?" 15 || fail "F9 did not ask to load the defaults"
key Y
wait_value "Fast Boot" "[ ]" || fail "F9 did not clear \"Fast Boot\" on the screen"
keep boot-options-defaults
key ESC
wait_header "Advanced" 15 || fail "Esc did not lead from Boot Options to Advanced"
key ESC
wait_screen "Changes have not saved" 15 || fail "leaving Advanced after F9 did not ask about the changes"
keep discard-question
key N
wait_header "UEFI Drivers" 30 || fail "answering N did not leave Advanced for UEFI Drivers"
pass "F9 then Esc, the changes discarded (N)"
save_and_exit
boots 5 "after leaving without saving"
boot_options
keep boot-options-after-discard
diff <(option_rows "$saved") <(option_rows "$kept") >/dev/null || fail "the Boot Options changed without a save: $(diff <(option_rows "$saved") <(option_rows "$kept") | tr '\n' ' ')"
[[ "$(item_value "Fast Boot")" == "[X]" ]] || fail "\"Fast Boot\" lost its saved value"
pass "after the reboot the Boot Options show what was saved before F9"

# Done: end QEMU (its pane closes) and wait until it has gone, so that the
# store file is complete.
shell_pid=$(tmux_ display-message -p -t walk '#{pane_pid}')
qemu_pid=$(pgrep -P "$shell_pid" | head -1 || true)
keep end
tmux_ kill-server >/dev/null 2>&1 || true
for _ in $(seq 1 40); do
  if ! kill -0 "$shell_pid" 2>/dev/null && { [[ -z "$qemu_pid" ]] || ! kill -0 "$qemu_pid" 2>/dev/null; }; then break; fi
  sleep 0.5
done
if [[ -n "$qemu_pid" ]] && kill -0 "$qemu_pid" 2>/dev/null; then
  echo "ovmf-setup-walk: FAIL: QEMU did not end" | tee -a "$work/walk.log"
  exit 1
fi

# 8. The store holds the password service's variable, and no password text.
ucs2_hex() { printf '%s' "$1" | sed 's/./&\x00/g' | od -An -tx1 | tr -d ' \n'; }
store_hex=$(od -An -tx1 -v "$OVMF_VARS_COPY" | tr -d ' \n')
grep -q "$(ucs2_hex CompanionPasswords)" <<<"$store_hex" || fail "the store file holds no CompanionPasswords variable"
if grep -qaF -- "$password" "$OVMF_VARS_COPY"; then fail "the store file holds the password as ASCII"; fi
if grep -q "$(ucs2_hex "$password")" <<<"$store_hex"; then fail "the store file holds the password as UCS-2"; fi
pass "the variable store holds no password text"
echo "ovmf-setup-walk: PASS (screens, walk.log and serial log in $work)"
