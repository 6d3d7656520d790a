#!/bin/sh
# Checks the service units: systemd-analyze verify on copies that start the
# built server (any complaint fails, not only errors; where systemd-analyze
# is missing, a check of the files' shape instead), their exposure score
# (systemd-analyze security, at most 3.0), then runs the plain unit's
# ExecStart line as systemd would, to show that the options file's shell
# quoting reaches the server as the words meant, and its ExecReload line
# against stand-ins of a server started with and without a configuration
# file. The login drop-in is verified the same way, appended to each unit as
# systemd applies it, and must lift what a login session needs.
# Usage: check_unit.sh UNIT_DIR LOGIN_DROPIN SERVER
set -eu
units=$1
dropin=$2
server=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/brantel-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
unit=$work/brantel-server.service
instance=$work/brantel-server@eth1.service
sed "s|@BRANTEL_SERVER_PATH@|$server|g" "$units/brantel-server.service.in" >"$unit"
sed "s|@BRANTEL_SERVER_PATH@|$server|g" "$units/brantel-server@.service.in" >"$instance"

fail() {
  echo "check_unit: FAIL: $*" >&2
  exit 1
}

for file in "$unit" "$instance"; do
  name=$(basename "$file")
  if command -v systemd-analyze >/dev/null 2>&1; then
    status=0
    out=$(systemd-analyze verify --man=no "$file" 2>&1) || status=$?
    [ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify $name (status $status): $out"
    # The sandbox as shipped: an exposure of at most 3.0 ("OK").
    out=$(systemd-analyze security --offline=yes --threshold=30 "$file" 2>&1) ||
      fail "systemd-analyze security $name: above 3.0: $(printf '%s\n' "$out" | tail -1)"
    echo "check_unit: $name: systemd-analyze verify clean; $(printf '%s\n' "$out" | sed -n 's/^.*Overall exposure level for [^:]*: //p')"
    # With the drop-in: its [Service] lines read after the unit's.
    with_dropin=$work/login-$name
    cat "$file" "$dropin" >"$with_dropin"
    status=0
    out=$(systemd-analyze verify --man=no "$with_dropin" 2>&1) || status=$?
    [ "$status" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify $name with the drop-in (status $status): $out"
    echo "check_unit: $name with the login drop-in: systemd-analyze verify clean"
  else
    echo "check_unit: systemd-analyze not found (Debian package systemd); checking the shape only"
    section=""
    while IFS= read -r line; do
      case $line in
        '' | '#'*) ;;
        '[Unit]' | '[Service]' | '[Install]') section=$line ;;
        '['*) fail "unknown section $line in $name" ;;
        [A-Za-z]*=*) [ -n "$section" ] || fail "key outside a section in $name: $line" ;;
        *) fail "not a key=value line in $name: $line" ;;
      esac
    done <"$file"
  fi
  # The server tells systemd when it is ready and feeds the watchdog: the
  # ExecStart line's shell must exec it, so that its pid is the main one.
  grep -q '^Type=notify$' "$file" || fail "Type is not notify in $name"
  grep -q '^NotifyAccess=main$' "$file" || fail "NotifyAccess in $name"
  grep -q '^WatchdogSec=[1-9]' "$file" || fail "WatchdogSec in $name"
  grep -q "^ExecStart=/bin/sh -c '.*exec $server -f " "$file" || fail "ExecStart of $name does not exec the server with a file"
  grep -q '^Restart=on-failure$' "$file" || fail "Restart in $name"
  grep -q '^CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN$' "$file" || fail "CapabilityBoundingSet in $name"
  grep -q '^AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN$' "$file" || fail "AmbientCapabilities in $name"
done
grep -q '^ExecStart=.* /etc/brantel/%i.conf %i$' "$instance" || fail "the template does not read /etc/brantel/%i.conf"
grep -q '^ExecReload=/bin/kill -HUP \$MAINPID$' "$instance" || fail "the template's reload is no SIGHUP"
# What a login session needs, and the server to end it: every capability,
# the machine's file systems, every process in /proc, no seccomp filter.
for line in 'CapabilityBoundingSet=~' NoNewPrivileges=no ProtectSystem=no ProtectHome=no \
  ProtectProc=default SystemCallFilter=; do
  grep -qx "$line" "$dropin" || fail "the drop-in lacks $line"
done

grep -q '^EnvironmentFile=-/etc/default/brantel-server$' "$unit" || fail "EnvironmentFile"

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

# ExecReload of the plain unit as systemd runs it, against stand-ins of the
# server: one started with -f takes SIGHUP (a reload of the file), one
# started from /etc/default takes SIGUSR1 and goes on (SIGHUP would end the
# real one), and the reload says why.
reload=$(sed -n 's/^ExecReload=//p' "$unit" | sed 's/\$\$/$/g')
reload=$(printf '%s\n' "$reload" | sed -n "s/^\/bin\/sh -c '\(.*\)'\$/\1/p")
[ -n "$reload" ] || fail "ExecReload is not /bin/sh -c '...'"
for args in "-f /etc/brantel/brantel-server.conf:HUP" "-v -c 0:x eth1:USR1"; do
  want=${args##*:}
  # The stand-in names the signal it got in a file, then ends.
  got=$work/got
  rm -f "$got"
  # shellcheck disable=SC2086
  sh -c 'trap "echo HUP >$0; exit" HUP; trap "echo USR1 >$0; exit" USR1; while :; do sleep 0.05; done' \
    "$got" ${args%:*} &
  pid=$!
  sleep 0.3
  out=$(MAINPID=$pid /bin/sh -c "$reload" 2>&1) || fail "ExecReload failed: $out"
  wait "$pid" || true
  [ "$(cat "$got" 2>/dev/null)" = "$want" ] ||
    fail "ExecReload sent $(cat "$got" 2>/dev/null || echo nothing) to a server run with '${args%:*}', expected $want"
  if [ "$want" = USR1 ]; then
    case $out in
      *"reload only reopens the logs"*) ;;
      *) fail "ExecReload without -f says nothing: $out" ;;
    esac
  fi
done
echo "check_unit: ExecReload: SIGHUP to a server with a configuration file, SIGUSR1 (and a line) to one without"
