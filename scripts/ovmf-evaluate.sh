#!/usr/bin/env bash
# Turns the serial log of a real-firmware check run into a verdict.
#
#   ovmf-evaluate.sh SERIAL_LOG EXPECT_FILE
#
# The check application prints "CHECK <name> PASS|FAIL|SKIP <detail>" per
# check and "DONE <passed> <failed> [<skipped>]" at the end. EXPECT_FILE
# names, one per line ('#' starts a comment), the checks that must PASS; a
# name followed by '?' may also be SKIPPED (a check that depends on what
# the machine offers and says so when it skips), but must be reported.
# Exit 0 only when DONE appeared and agrees with the CHECK lines, no check
# failed or was reported twice, and every expected check passed. Every
# problem is printed with the check's name and what the log showed.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: ovmf-evaluate.sh SERIAL_LOG EXPECT_FILE" >&2
  exit 2
fi
log=$1
expect=$2
if [[ ! -r "$log" ]]; then
  echo "ovmf-evaluate: serial log '$log' does not exist or is not readable" >&2
  exit 2
fi
if [[ ! -r "$expect" ]]; then
  echo "ovmf-evaluate: expectations file '$expect' does not exist or is not readable" >&2
  exit 2
fi

# The firmware's terminal emulation sprinkles escape sequences and carriage
# returns into the stream; drop them before reading the lines.
clean=$(LC_ALL=C sed -e 's#\x1b\[[0-?]*[ -/]*[@-~]##g' -e 's/\x1b[()][0-9A-Za-z]//g' -e 's/\x1b[=>]//g' -e 's/\r//g' "$log")

LC_ALL=C awk -v expect_file="$expect" '
  BEGIN {
    bad = 0
    n_expect = 0
    line_no = 0
    while ((getline raw < expect_file) > 0) {
      line_no++
      sub(/#.*/, "", raw)
      gsub(/^[ \t]+|[ \t]+$/, "", raw)
      if (raw == "") continue
      if (raw !~ /^[A-Za-z0-9_]+[?]?$/) {
        printf "ovmf-evaluate: %s line %d: \"%s\" is not a check name\n", expect_file, line_no, raw
        bad = 1
        continue
      }
      if (raw ~ /[?]$/) {
        raw = substr(raw, 1, length(raw) - 1)
        may_skip[raw] = 1
      }
      if (raw in expected) continue
      expected[raw] = 1
      order[++n_expect] = raw
    }
    close(expect_file)
  }
  {
    pos = index($0, "CHECK ")
    if (pos > 0) {
      rest = substr($0, pos + 6)
      if (match(rest, /^[A-Za-z0-9_]+ (PASS|FAIL|SKIP)( |$)/)) {
        split(rest, parts, " ")
        name = parts[1]
        verdict = parts[2]
        detail = substr(rest, length(name) + length(verdict) + 3)
        count[name]++
        result[name] = verdict
        details[name] = detail
        seen[++n_seen] = name
        tally[verdict]++
      }
    }
    pos = index($0, "DONE ")
    if (pos > 0 && match(substr($0, pos), /^DONE [0-9]+ [0-9]+( [0-9]+)?/)) {
      split(substr($0, pos), d, " ")
      done_seen = 1
      done_passed = d[2] + 0
      done_failed = d[3] + 0
    }
  }
  END {
    for (i = 1; i <= n_seen; i++) {
      name = seen[i]
      if (count[name] > 1 && !(name in reported_twice)) {
        reported_twice[name] = 1
        printf "ovmf-evaluate: check %s was reported %d times\n", name, count[name]
        bad = 1
      }
      if (result[name] == "FAIL" && !(name in reported_fail)) {
        reported_fail[name] = 1
        printf "ovmf-evaluate: check %s FAILED: %s\n", name, details[name]
        bad = 1
      }
    }
    for (i = 1; i <= n_expect; i++) {
      name = order[i]
      if (!(name in result)) {
        printf "ovmf-evaluate: expected check %s never reported\n", name
        bad = 1
      } else if (result[name] == "SKIP" && (name in may_skip)) {
        printf "ovmf-evaluate: check %s skipped, as it may: %s\n", name, details[name]
      } else if (result[name] == "SKIP") {
        printf "ovmf-evaluate: expected check %s to pass, it was skipped: %s\n", name, details[name]
        bad = 1
      }
    }
    if (!done_seen) {
      print "ovmf-evaluate: no DONE line: the application did not finish (see the serial log)"
      bad = 1
    } else if (done_passed != tally["PASS"] + 0 || done_failed != tally["FAIL"] + 0) {
      printf "ovmf-evaluate: DONE reports %d passed %d failed, the log holds %d PASS and %d FAIL lines\n", done_passed, done_failed, tally["PASS"], tally["FAIL"]
      bad = 1
    }
    printf "ovmf-evaluate: %s (%d checks reported: %d pass, %d fail, %d skip; %d expected to pass)\n", bad ? "FAILED" : "OK", n_seen, tally["PASS"], tally["FAIL"], tally["SKIP"], n_expect
    exit bad
  }
' <<<"$clean"
