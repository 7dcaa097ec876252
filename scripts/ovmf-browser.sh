#!/usr/bin/env bash
# Walks the registered form sets in the real form browser of OVMF.
#
#   ovmf-browser.sh --app OvmfCheckApp.efi --driver SetupMenuDriver.efi
#                   [--expect harness/ovmf/expect.txt] [--work DIR]
#                   [--timeout SECONDS] [--accel tcg|kvm]
#
# Boots the same machine as ovmf-run.sh, with the check application in
# browser mode (OVMFMODE.TXT in the boot directory), on the serial console
# of a detached 80x50 tmux pane. For each form set the application prints
# the texts the screen must show (EXPECT lines) and opens it with SendForm;
# this script reads the screen with capture-pane until those texts appear,
# checks that none of the texts the application names as hidden (NOTSHOWN
# lines, for a state it stored before opening the form set) is on it,
# keeps the screen in the work directory (<formset>.screen.txt) and leaves
# the form with Escape (the browser takes a lone Escape after about two
# seconds). A few forms of Main and Advanced are opened on their own the
# same way (the application names its steps in order in a WALK line,
# harness/ovmf/BrowserWalk.cpp), keeping <name>.screen.txt for each. Where
# the application asks for it (DO lines) the script then acts on the form:
# it presses keys (F9 to load the defaults, the arrows and Enter to select
# an item; an item named by its text is reached with the arrows, checking
# which line the browser highlights), waits for the browser's questions,
# checks that the form is still on screen (the machine is still in setup;
# the screen after the keys is kept as <name>.after.screen.txt), and
# answers No when the browser asks whether to save on the way out. After
# "System Diagnostics" (main_diagnostics) it checks that the firmware
# cleared the screen and then drew the whole form again (every text sent
# after the clear and on screen), and that one more arrow moves the
# highlight. On "Boot Options" (advanced_boot_defaults and _answered) it
# changes three items, keeps the screen (<name>.changed.screen.txt),
# loads the defaults and reads each item's row for what F9 put back. The
# application's own judgement of what reached the driver's action items
# (VERDICT lines) is part of each result, and a second start of the
# application (a reset) fails the walk.
# Reports "CHECK browser_<name> PASS|FAIL|SKIP <detail>" per form set or
# form (SKIP: not registered) in walk.log and judges it like the boot
# checks: exit 0 only when the walk finished, no form failed and every
# browser_* check named in the expectations file passed.
#
# In "Main" the walk also goes into every form a user can reach: from the
# FORM and ITEM lines the application prints (each form's title and the
# items it shows, in order, with their goto targets) it moves the highlight
# to each shown goto whose form it has not seen yet (arrow keys, checking
# which line the browser highlights; it never selects anything else),
# selects it, waits for the form's title, keeps the screen in
# main-forms/form-<id>.screen.txt, walks on from there and goes back with
# Escape. Each screen must show the form's items in the printed order (the
# top form all of them; a longer form those on its first page). Reported as
# "CHECK browser_main_forms".
#
# Last, "main_de": Main's top form with PlatformLang set to de-DE, whose
# screen (main_de.screen.txt) must show the German texts and none of the
# English ones; the firmware's browser shows "!" for an id German skips.
set -euo pipefail
OVMF_SCRIPT=ovmf-browser
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=ovmf-common.sh
source "$here/ovmf-common.sh"

app="" driver="" expect="$here/../harness/ovmf/expect.txt" work="" limit=420 accel=tcg
while [[ $# -gt 0 ]]; do
  case "$1" in
    --app) app=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --accel) accel=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    -h|--help) sed -n '2,54p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) ovmf_die "unknown argument '$1' (see --help)" ;;
  esac
done
[[ -n "$app" && -n "$driver" ]] || ovmf_die "--app and --driver are required (see --help)"
[[ "$limit" =~ ^[0-9]+$ ]] || ovmf_die "--timeout must be a number of seconds, not '$limit'"
command -v tmux >/dev/null || ovmf_die "tmux not found: install the Debian package tmux (bash scripts/install-ovmf-deps.sh)"

ovmf_find_tools
ovmf_accel "$accel"
if [[ -z "$work" ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/ovmf-browser.XXXXXX")
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
ovmf_layout "$work" "$app" "$driver" "" "browser"
ovmf_qemu_args

serial=$work/serial.log
rm -f "$serial" "$work/qemu.exit" "$work"/*.screen.txt
export TERM=${TERM:-xterm}
socket=ovmf-browser-$$
tmux_() { tmux -L "$socket" "$@"; }
cleanup() { tmux_ kill-server >/dev/null 2>&1 || true; }
trap cleanup EXIT

# QEMU's serial port is the pane's terminal; everything it sends is also
# logged to serial.log.
printf -v qemu_cmd '%q ' "$OVMF_QEMU" "${OVMF_ARGS[@]}" -display none \
  -chardev "stdio,id=console,signal=off,logfile=$serial" -serial chardev:console
tmux_ new-session -d -s walk -x 80 -y 50 "$qemu_cmd 2>$work/qemu.log; echo \$? >$work/qemu.exit"
echo "ovmf-browser: firmware $OVMF_CODE, accelerator $OVMF_ACCEL, limit ${limit}s, work $work"

deadline=$(( $(date +%s) + limit ))
clean_log() { LC_ALL=C sed -e 's#\x1b\[[0-?]*[ -/]*[@-~]##g' -e 's/\r//g' "$serial" 2>/dev/null || true; }
screen() { tmux_ capture-pane -p -t walk 2>/dev/null || true; }
time_left() { [[ $(date +%s) -lt $deadline ]]; }
qemu_gone() { [[ -f "$work/qemu.exit" ]]; }

# Waits until the cleaned serial log has a line matching the pattern.
wait_log() {
  while time_left && ! qemu_gone; do
    if clean_log | grep -aqE "$1"; then return 0; fi
    sleep 0.5
  done
  clean_log | grep -aqE "$1"
}

# --- The forms of Main -------------------------------------------------------
strip_codes() { LC_ALL=C sed -e 's#\x1b\[[0-?]*[ -/]*[@-~]##g'; }
color_screen() { tmux_ capture-pane -e -p -t walk 2>/dev/null || true; }
# Row (from 1) of the line the browser highlights (white on black), or
# nothing when no line is highlighted.
highlight_row() { color_screen | grep -an $'\e\[37m\e\[40m' | head -1 | cut -d: -f1; }
# The form whose title is TEXT is up: the title stands in the header.
header_shows() { screen | head -3 | grep -qF -- "$1"; }
wait_header() {  # wait_header TEXT SECONDS
  local until_time=$(( $(date +%s) + $2 ))
  while [[ $(date +%s) -lt $until_time ]] && ! qemu_gone; do
    header_shows "$1" && return 0
    sleep 0.5
  done
  header_shows "$1"
}
# Waits (up to ten seconds) until the screen holds still with a line
# highlighted: the browser draws the header of a form before its items.
settle() {
  local before after until_time=$(( $(date +%s) + 10 ))
  before=$(color_screen)
  while [[ $(date +%s) -lt $until_time ]] && ! qemu_gone; do
    sleep 0.5
    after=$(color_screen)
    if [[ "$after" == "$before" ]] && grep -aq $'\e\[37m\e\[40m' <<<"$after"; then return 0; fi
    before=$after
  done
  return 1
}
# Moves the highlight onto the item whose prompt holds TEXT; fails when the
# item is not on the screen or the highlight passes over it (greyed out).
select_item() {
  local text=$1 tries=0 row target key moved next
  settle || true
  while (( tries++ < 40 )) && ! qemu_gone; do
    row=$(highlight_row)
    if [[ -z "$row" ]]; then sleep 0.5; continue; fi
    if screen | sed -n "${row}p" | grep -qF -- "$text"; then return 0; fi
    target=$(screen | grep -nF -- "$text" | cut -d: -f1 | awk '$1 > 3' | head -1)
    [[ -n "$target" ]] || return 1
    if (( target > row )); then key=Down; else key=Up; fi
    tmux_ send-keys -t walk "$key" >/dev/null 2>&1 || return 1
    moved=0
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      sleep 0.3
      next=$(highlight_row)
      if [[ -n "$next" && "$next" != "$row" ]]; then moved=1; break; fi
    done
    (( moved )) || return 1
    # Past the item (or round the end of the list): it cannot be selected.
    if [[ $key == Down ]] && (( next > target || next < row )); then return 1; fi
    if [[ $key == Up ]] && (( next < target || next > row )); then return 1; fi
  done
  return 1
}
declare -A form_title=() form_seen=()
form_problems=()
forms_dir=""
# Checks that the kept screen of FORM shows its items in order.
check_form_items() {
  local form=$1 file=$2 last=3 found=0 missing=0 row text
  local -a items
  mapfile -t items < <(clean_log | sed -n "s/^.*ITEM main $form \(SHOWN\|GREY\|UNKNOWN\) 0x[0-9A-F]\{4\} //p")
  for text in "${items[@]}"; do
    row=$(grep -nF -- "$text" "$file" | cut -d: -f1 | awk -v after="$last" '$1 > after' | head -1)
    if [[ -n "$row" ]]; then
      last=$row
      found=$((found + 1))
    else
      missing=$((missing + 1))
      # The top form fits one screen: every item must be there.
      if [[ $form == 0x0001 ]]; then form_problems+=("form $form does not show \"$text\" after row $last"); fi
    fi
  done
  if [[ ${#items[@]} -gt 0 && $found -eq 0 ]]; then form_problems+=("form $form shows none of its items"); fi
  echo "ovmf-browser: main form $form: $found of ${#items[@]} items on screen in order"
}
walk_form() {
  local form=$1 line state target text
  local -a gotos
  form_seen[$form]=1
  settle || true
  screen >"$forms_dir/form-$form.screen.txt"
  check_form_items "$form" "$forms_dir/form-$form.screen.txt"
  mapfile -t gotos < <(clean_log | sed -n "s/^.*ITEM main $form \(SHOWN\) \(0x[0-9A-F]\{4\}\) /\1 \2 /p" | grep -v ' 0x0000 ')
  for line in "${gotos[@]}"; do
    read -r state target text <<<"$line"
    [[ -n "${form_seen[$target]:-}" ]] && continue
    [[ -n "${form_title[$target]:-}" ]] || { form_problems+=("form $form: goto to unknown form $target"); continue; }
    if ! select_item "$text"; then
      form_problems+=("form $form: cannot highlight \"$text\"")
      continue
    fi
    tmux_ send-keys -t walk Enter >/dev/null 2>&1 || true
    if ! wait_header "${form_title[$target]}" 20; then
      form_problems+=("form $form: \"$text\" did not open form $target")
      continue
    fi
    walk_form "$target"
    tmux_ send-keys -t walk Escape >/dev/null 2>&1 || true
    if ! wait_header "${form_title[$form]}" 20; then
      form_problems+=("form $target: Escape did not lead back to form $form")
      return
    fi
  done
}
walk_main() {
  local id title
  forms_dir=$work/main-forms
  rm -rf "$forms_dir"
  mkdir -p "$forms_dir"
  while read -r id title; do form_title[$id]=$title; done < <(clean_log | sed -n 's/^.*FORM main \(0x[0-9A-F]\{4\}\) /\1 /p')
  if [[ -z "${form_title[0x0001]:-}" ]]; then
    report main_forms FAIL "the application printed no forms of Main"
    return
  fi
  walk_form 0x0001
  local seen
  seen=$(printf '%s\n' "${!form_seen[@]}" | sort | tr '\n' ' ')
  if [[ ${#form_problems[@]} -gt 0 ]]; then
    printf -v list '%s; ' "${form_problems[@]}"
    report main_forms FAIL "${list}visited: $seen(screens: $forms_dir)"
  else
    report main_forms PASS "${#form_seen[@]} forms visited: $seen(screens: $forms_dir)"
  fi
}

failures=0
opened=0
walk=$work/walk.log
: >"$walk"
passed=0 failed=0 skipped=0
report() {  # report NAME PASS|FAIL|SKIP DETAIL
  echo "CHECK browser_$1 $2 $3" | tee -a "$walk"
  case "$2" in PASS) passed=$((passed + 1)) ;; FAIL) failed=$((failed + 1)) ;; SKIP) skipped=$((skipped + 1)) ;; esac
}
# Presses one key of a DO line in the pane: F9 is ESC [ U and the arrows
# ESC [ A and ESC [ B on this terminal.
press() {
  case "$1" in
    F9) tmux_ send-keys -t walk -l $'\e[U' ;;
    ENTER) tmux_ send-keys -t walk Enter ;;
    DOWN) tmux_ send-keys -t walk -l $'\e[B' ;;
    UP) tmux_ send-keys -t walk -l $'\e[A' ;;
    Y|N) tmux_ send-keys -t walk -l "$1" ;;
    *) return 1 ;;
  esac >/dev/null 2>&1
}
# Size of the serial log: what the firmware has sent so far.
log_size() { stat -c %s "$serial" 2>/dev/null || echo 0; }
# What the firmware sent after byte OFFSET of the serial log.
sent_since() { tail -c +"$(($1 + 1))" "$serial" 2>/dev/null | tr -d '\000' || true; }
# Whether that holds a clear of the screen (ESC [ 2 J).
cleared_since() {  # cleared_since OFFSET
  local sent
  sent=$(sent_since "$1")
  [[ "$sent" == *$'\e[2J'* ]]
}
# What the firmware sent after byte OFFSET and after the last clear of the
# screen there, without the terminal's control sequences; nothing when it
# sent no clear.
drawn_since_clear() {  # drawn_since_clear OFFSET
  local sent
  sent=$(sent_since "$1")
  [[ "$sent" == *$'\e[2J'* ]] || return 0
  strip_codes <<<"${sent##*$'\e[2J'}" | tr -d '\r'
}
# Waits until the serial log has not grown for a second (the firmware has
# finished drawing), at most SECONDS.
log_quiet() {  # log_quiet SECONDS
  local size before until_time=$(( $(date +%s) + $1 ))
  before=$(log_size)
  while [[ $(date +%s) -lt $until_time ]] && ! qemu_gone; do
    sleep 1
    size=$(log_size)
    [[ $size == "$before" ]] && return 0
    before=$size
  done
  return 1
}
# The first screen line below the header that holds TEXT.
row_of() {  # row_of TEXT
  local line n=0
  while IFS= read -r line; do
    n=$((n + 1))
    if ((n > 3)) && [[ "$line" == *"$1"* ]]; then
      printf '%s\n' "$line"
      return 0
    fi
  done <<<"$(screen)"
  return 1
}
# Runs the DO lines of a step; sets action_error when one cannot be done.
act() {  # act NAME
  local line what rest count i key text until_time row next key_mark=0
  action_error=""
  mapfile -t actions < <(clean_log | sed -n "s/.*DO $1 //p")
  for line in "${actions[@]}"; do
    what=${line%% *}
    rest=${line#* }
    case "$what" in
      KEY)
        count=1 key=${rest%% *}
        [[ "$rest" == *" "* ]] && count=${rest#* }
        key_mark=$(log_size)
        for ((i = 0; i < count; ++i)); do
          press "$key" || { action_error="unknown key '$key'"; return; }
          sleep 0.3
        done
        sleep 1 ;;
      WAITFOR)
        text=$rest
        until_time=$(( $(date +%s) + 20 ))
        while ! grep -qF -- "$text" <<<"$(screen)"; do
          if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then
            action_error="\"$text\" never showed"
            return
          fi
          sleep 0.5
        done ;;
      ROW)
        # ROW <prompt>|<value>: the first item row holding the prompt shows
        # the value.
        text=${rest%%|*}
        until_time=$(( $(date +%s) + 20 ))
        row=$(row_of "$text" || true)
        while [[ "$row" != *"${rest#*|}"* ]]; do
          if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then
            action_error="\"$text\" does not show \"${rest#*|}\" (row: \"${row:-none}\")"
            return
          fi
          sleep 0.5
          row=$(row_of "$text" || true)
        done ;;
      SNAP)
        screen >"$work/$1.$rest.screen.txt" ;;
      SELECT)
        if ! select_item "$rest"; then
          action_error="cannot highlight \"$rest\""
          return
        fi ;;
      CLEARED)
        until_time=$(( $(date +%s) + 20 ))
        while ! cleared_since "$key_mark"; do
          if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then
            action_error="the screen was not cleared after the keys"
            return
          fi
          sleep 0.5
        done
        if ! log_quiet 20; then
          action_error="the firmware kept drawing for 20 s after clearing the screen"
          return
        fi ;;
      DRAWN)
        text=$rest
        until_time=$(( $(date +%s) + 20 ))
        while ! grep -qF -- "$text" <<<"$(drawn_since_clear "$key_mark")" || ! grep -qF -- "$text" <<<"$(screen)"; do
          if [[ $(date +%s) -ge $until_time ]] || ! time_left || qemu_gone; then
            if grep -qF -- "$text" <<<"$(drawn_since_clear "$key_mark")"; then
              action_error="\"$text\" was drawn again but is not on screen"
            else
              action_error="\"$text\" was not drawn again after the screen was cleared"
            fi
            return
          fi
          sleep 0.5
        done ;;
      MOVES)
        until_time=$(( $(date +%s) + 10 ))
        row=$(highlight_row || true)
        while [[ -z "$row" ]]; do
          if [[ $(date +%s) -ge $until_time ]] || qemu_gone; then
            action_error="no line is highlighted"
            return
          fi
          sleep 0.5
          row=$(highlight_row || true)
        done
        press DOWN || { action_error="cannot press DOWN"; return; }
        until_time=$(( $(date +%s) + 10 ))
        next=$(highlight_row || true)
        while [[ -z "$next" || "$next" == "$row" ]]; do
          if [[ $(date +%s) -ge $until_time ]] || qemu_gone; then
            action_error="DOWN did not move the highlight from row $row"
            return
          fi
          sleep 0.5
          next=$(highlight_row || true)
        done ;;
      SHOWN)
        sleep 2
        if ! grep -qF -- "$rest" <<<"$(screen)"; then
          action_error="\"$rest\" no longer on screen: the browser left setup"
          return
        fi ;;
      *) action_error="unknown action '$line'"; return ;;
    esac
  done
}

# The steps the application walks, in order (the form sets' top forms in
# menu order, the forms of Main and Advanced it opens on their own, then
# Main's System Information form after the system-information fill, then
# Main's top form in German).
wait_log "WALK " || true
read -r -a names < <(clean_log | sed -n 's/.*WALK //p' | head -1)
if [[ ${#names[@]} -eq 0 ]]; then
  names=(main security advanced advanced_boot_options advanced_power_management advanced_pcie_root_ports uefi_drivers system_info main_de)
fi
for name in "${names[@]}"; do
  if ! wait_log "BROWSE $name (OPEN|ABSENT)"; then
    report "$name" FAIL "the application never reached this form set (serial log: $serial)"
    break
  fi
  if clean_log | grep -aqE "BROWSE $name ABSENT"; then
    report "$name" SKIP "the form set is not registered"
    continue
  fi
  opened=$((opened + 1))
  mapfile -t expected < <(clean_log | sed -n "s/.*EXPECT $name //p")
  mapfile -t hidden < <(clean_log | sed -n "s/.*NOTSHOWN $name //p")
  missing=("${expected[@]}")
  while time_left && ! qemu_gone && [[ ${#missing[@]} -gt 0 ]]; do
    sleep 1
    shown=$(screen)
    still=()
    for text in "${missing[@]}"; do
      if ! grep -qF -- "$text" <<<"$shown"; then still+=("$text"); fi
    done
    missing=("${still[@]}")
    # The form is up once its title shows: a text still missing then stays
    # missing, so give the browser a moment and stop waiting.
    if [[ ${#expected[@]} -gt 0 && ${#missing[@]} -gt 0 ]] && grep -qF -- "${expected[0]}" <<<"$shown"; then
      sleep 2
      shown=$(screen)
      still=()
      for text in "${missing[@]}"; do
        if ! grep -qF -- "$text" <<<"$shown"; then still+=("$text"); fi
      done
      missing=("${still[@]}")
      break
    fi
  done
  # A hidden text would show while the browser draws the rest of the
  # form: let it finish before the screen is judged.
  [[ ${#hidden[@]} -gt 0 ]] && sleep 2
  screen >"$work/$name.screen.txt"
  if [[ $name == main ]]; then walk_main; fi
  shown_hidden=()
  for text in "${hidden[@]}"; do
    if grep -qF -- "$text" "$work/$name.screen.txt"; then shown_hidden+=("$text"); fi
  done
  verdict=PASS
  if [[ ${#expected[@]} -eq 0 ]]; then
    verdict=FAIL detail="the application printed no expected texts"
  elif [[ ${#missing[@]} -gt 0 ]]; then
    printf -v list '"%s" ' "${missing[@]}"
    verdict=FAIL detail="not on screen: $list(screen: $work/$name.screen.txt)"
  elif [[ ${#shown_hidden[@]} -gt 0 ]]; then
    printf -v list '"%s" ' "${shown_hidden[@]}"
    verdict=FAIL detail="on screen although hidden: $list(screen: $work/$name.screen.txt)"
  else
    detail="${#expected[@]} texts on screen"
    [[ ${#hidden[@]} -gt 0 ]] && detail+=", ${#hidden[@]} hidden ones not"
  fi
  # What the step does on the form (keys), then the screen it leaves.
  act "$name"
  if clean_log | grep -aqE "DO $name "; then
    screen >"$work/$name.after.screen.txt"
    if [[ -n "$action_error" && $verdict == PASS ]]; then
      verdict=FAIL detail="$action_error (screen: $work/$name.after.screen.txt)"
    elif [[ -z "$action_error" ]]; then
      detail+=", still in setup after the keys"
    fi
  fi
  # Leave the form: a lone Escape, repeated while SendForm has not returned;
  # a question whether to save the changes is answered No.
  for _ in 1 2 3 4 5; do
    clean_log | grep -aqE "BROWSE $name RETURN" && break
    qemu_gone && break
    if grep -qE "Save Changes and exit\?|Changes have not saved" <<<"$(screen)"; then
      press N || true
    else
      tmux_ send-keys -t walk Escape >/dev/null 2>&1 || true
    fi
    until_time=$(( $(date +%s) + 6 ))
    while [[ $(date +%s) -lt $until_time ]] && time_left && ! qemu_gone; do
      clean_log | grep -aqE "BROWSE $name RETURN" && break
      sleep 0.5
    done
  done
  if ! clean_log | grep -aqE "BROWSE $name RETURN"; then
    report "$name" FAIL "SendForm did not return after Escape; $detail (screen: $work/$name.screen.txt)"
    break
  fi
  returned=$(clean_log | grep -aoE "BROWSE $name RETURN.*" | tail -1)
  # The application's judgement of what reached the driver's items.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    clean_log | grep -aqE "VERDICT $name " && break
    sleep 0.5
  done
  judged=$(clean_log | grep -aoE "VERDICT $name .*" | tail -1 || true)
  judged=${judged#VERDICT $name }
  if [[ "$judged" == FAIL* && $verdict == PASS ]]; then
    verdict=FAIL detail="the application saw: ${judged#FAIL }"
  elif [[ -n "$judged" ]]; then
    detail+="; ${judged#PASS }"
  fi
  report "$name" "$verdict" "$detail; ${returned#BROWSE $name }"
done

if wait_log "BROWSE END"; then
  clean_log | grep -aoE "(CHECK driver_start|BROWSE END).*" | sed -e 's/^/  /'
  echo "DONE $passed $failed $skipped" >>"$walk"
else
  echo "ovmf-browser: the walk did not finish (serial log: $serial)"
fi
while time_left && ! qemu_gone; do sleep 0.5; done
# A reset would have started the application again.
starts=$(clean_log | grep -ac "OVMFCHECK START" || true)
if [[ $starts -gt 1 ]]; then
  echo "ovmf-browser: the machine was reset during the walk (the application started $starts times)"
  failures=$((failures + 1))
fi
if ! qemu_gone; then
  echo "ovmf-browser: QEMU did not shut down within ${limit}s"
  failures=$((failures + 1))
fi
echo "ovmf-browser: $opened form sets opened; screens, walk.log and serial log in $work"
ovmf_filter_expect "$expect" "$work/expect.browser.txt" browser
verdict=0
"$here/ovmf-evaluate.sh" "$walk" "$work/expect.browser.txt" || verdict=$?
[[ $failures -eq 0 && $verdict -eq 0 ]]
