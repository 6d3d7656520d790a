#!/bin/sh
# Checks the service unit: systemd-analyze verify on a copy that starts the
# built server (any complaint fails, not only errors; where systemd-analyze
# is missing, a check of the file's shape instead), then runs its ExecStart
# line as systemd would, to show that the options file's shell quoting
# reaches the server as the words meant. The login drop-in is verified the
# same way, appended to the unit as systemd applies it, and must grant what
# ending a logged-in user's session takes.
# Usage: check_unit.sh TEMPLATE LOGIN_DROPIN SERVER
set -eu
template=$1
dropin=$2
server=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/brantel-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
unit=$work/brantel-server.service
sed "s|@BRANTEL_SERVER_PATH@|$server|g" "$template" >"$unit"

fail() {
  echo "check_unit: FAIL: $*" >&2
  exit 1
}

if command -v systemd-analyze >/dev/null 2>&1; then
  status=0
  out=$(systemd-analyze verify --man=no "$unit" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (status $status): $out"
  echo "check_unit: systemd-analyze verify: clean"
else
  echo "check_unit: systemd-analyze not found (Debian package systemd); checking the shape only"
  section=""
  while IFS= read -r line; do
    case $line in
      '' | '#'*) ;;
      '[Unit]' | '[Service]' | '[Install]') section=$line ;;
      '['*) fail "unknown section $line" ;;
      [A-Za-z]*=*) [ -n "$section" ] || fail "key outside a section: $line" ;;
      *) fail "not a key=value line: $line" ;;
    esac
  done <"$unit"
fi
# The unit with the drop-in: its [Service] lines add to the unit's.
with_dropin=$work/brantel-server-login.service
cat "$unit" "$dropin" >"$with_dropin"
if command -v systemd-analyze >/dev/null 2>&1; then
  status=0
  out=$(systemd-analyze verify --man=no "$with_dropin" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify with the drop-in (status $status): $out"
  echo "check_unit: systemd-analyze verify with the login drop-in: clean"
fi
grep -q '^\[Service\]$' "$dropin" || fail "drop-in without [Service]"
grep -q '^CapabilityBoundingSet=.*CAP_KILL' "$dropin" || fail "drop-in without CAP_KILL"
grep -q '^CapabilityBoundingSet=.*CAP_SETUID.*CAP_SETGID' "$dropin" || fail "drop-in without CAP_SETUID CAP_SETGID"
grep -q '^ProtectProc=default$' "$dropin" || fail "drop-in hides other users' processes"

grep -q '^EnvironmentFile=-/etc/default/brantel-server$' "$unit" || fail "EnvironmentFile"
# The server tells systemd when it is ready and feeds the watchdog: the
# ExecStart line's shell must exec it, so that its pid is the main one.
grep -q '^Type=notify$' "$unit" || fail "Type is not notify"
grep -q '^NotifyAccess=main$' "$unit" || fail "NotifyAccess"
grep -q '^WatchdogSec=[1-9]' "$unit" || fail "WatchdogSec"
grep -q "^ExecStart=/bin/sh -c 'eval \"exec " "$unit" || fail "ExecStart does not exec the server"
grep -q '^Restart=on-failure$' "$unit" || fail "Restart"
grep -q '^CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN$' "$unit" || fail "CapabilityBoundingSet"
grep -q '^AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN$' "$unit" || fail "AmbientCapabilities"

# ExecStart as systemd runs it: "$$" stands for "$", the rest goes to sh.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/\$\$/$/g')
command=$(printf '%s\n' "$exec_start" | sed -n "s/^\/bin\/sh -c '\(.*\)'\$/\1/p")
[ -n "$command" ] || fail "ExecStart is not /bin/sh -c '...': $exec_start"
status=0
out=$(BRANTEL_SERVER_OPTS="-c '0:exec echo a  b' -c '0:x y' eth0" /bin/sh -c "$command" 2>&1) ||
  status=$?
case $out in
  *"console 0 is offered twice"*) ;;
  *) fail "quoted options did not reach the server as words (status $status): $out" ;;
esac
[ "$status" -eq 2 ] || fail "status $status for a bad command line, expected 2"
echo "check_unit: ExecStart passes quoted options as words"
