#!/usr/bin/env bash
# The demonstration: brantel-server and brantel on the two ends of a veth
# pair inside a private network namespace (and PID namespace), so no frame
# reaches a real network and nothing outlives the demo.
#
#   scripts/demo.sh [BUILD_DIR [CONSOLE]]   (make demo [CONSOLE=1] builds
#                                            the two programs, then runs this)
#
# As root it uses plain namespaces; as any other user it maps itself to root
# in a user namespace first. Console 0 is your shell, its prompt marked
# "[console 0]"; console 1 runs top (or a clock when top is missing). CONSOLE
# picks the one you are connected to (0 unless given). CTRL-] leaves.
set -euo pipefail

build=${1:-build}
console=${2:-0}
case "$console" in
  0 | 1) ;;
  *)
    echo "demo: no console '$console': the demo offers console 0 (a shell) and 1 (top)" >&2
    exit 2
    ;;
esac
brantel=$(realpath -m "$build/client/brantel")
server=$(realpath -m "$build/server/brantel-server")

if [ -z "${BRANTEL_DEMO_INSIDE:-}" ]; then
  for bin in "$brantel" "$server"; do
    if [ ! -x "$bin" ]; then
      echo "demo: $bin is missing; build first (make build)" >&2
      exit 1
    fi
  done
  for tool in unshare ip; do
    if ! command -v "$tool" >/dev/null; then
      echo "demo: needs '$tool' (packages util-linux, iproute2)" >&2
      exit 1
    fi
  done
  export BRANTEL_DEMO_INSIDE=1
  # --kill-child and the PID namespace: whatever happens, every process
  # started inside dies with the demo, and the namespaces with them. The
  # namespace's own /proc lets the server find a console's whole session
  # (and top show only the demo's processes).
  ns_opts=(--net --pid --fork --kill-child --mount-proc)
  if [ "$(id -u)" != 0 ]; then ns_opts=(--user --map-root-user "${ns_opts[@]}"); fi
  if ! unshare "${ns_opts[@]}" true 2>/dev/null; then
    echo "demo: cannot create namespaces; run as root, or enable unprivileged" \
         "user namespaces (sysctl kernel.unprivileged_userns_clone=1)" >&2
    exit 1
  fi
  exec unshare "${ns_opts[@]}" "$0" "$@"
fi

# From here on: inside the private namespaces.
server_if=brd-server
client_if=brd-client
log=$(mktemp /tmp/brantel-demo.XXXXXX)
rc=$(mktemp /tmp/brantel-demo-rc.XXXXXX)
server_pid=

cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  ip link del "$server_if" 2>/dev/null || true
  if [ -s "$log" ]; then
    echo
    echo "--- what the server logged ---"
    cat "$log"
  fi
  rm -f "$log" "$rc"
  echo "=== demo over: server stopped; the namespace and the veth pair are gone with it"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

user_shell=${SHELL:-/bin/sh}
[ -x "$user_shell" ] || user_shell=/bin/sh
# The remote shell's prompt says where you are. bash would set PS1 again
# from its start-up files, so it reads them through a file of ours that
# marks the prompt afterwards; other shells take PS1 from the environment.
if [ "$(basename "$user_shell")" = bash ]; then
  cat >"$rc" <<'RC'
[ -f /etc/bash.bashrc ] && . /etc/bash.bashrc
[ -f ~/.bashrc ] && . ~/.bashrc
PS1="[console 0] ${PS1:-\$ }"
RC
  first="exec '$user_shell' --rcfile '$rc' -i"
else
  first="export PS1='[console 0] \$ '; exec '$user_shell' -i"
fi
if command -v top >/dev/null; then
  second="exec top -d 2"
  second_name="top"
else
  second="while :; do date; sleep 1; done"
  second_name="a clock"
fi

ip link set lo up
ip link add "$server_if" type veth peer name "$client_if"
ip link set "$server_if" up
ip link set "$client_if" up

"$server" -v -c "0:$first" -c "1,keep:$second" "$server_if" 2>"$log" &
server_pid=$!
for _ in $(seq 50); do
  grep -q "offering" "$log" && break
  kill -0 "$server_pid" 2>/dev/null || { echo "demo: the server did not start" >&2; exit 1; }
  sleep 0.1
done

echo "=== brantel demo: a private network with a veth pair $server_if <-> $client_if"
echo "=== brantel-server on $server_if: console 0 = $user_shell, console 1 = $second_name"
if [ "$console" = 0 ]; then
  echo "=== to reach console 1 ($second_name): leave with CTRL-], then: make demo CONSOLE=1"
else
  echo "=== to reach console 0 (your shell): leave with CTRL-], then: make demo"
fi
echo
echo "\$ brantel -w 1 $client_if scan"
"$brantel" -w 1 "$client_if" scan </dev/null || true
echo
if [ "$console" = 0 ]; then
  echo "\$ brantel $client_if 0        (your shell on console 0; CTRL-] leaves)"
else
  echo "\$ brantel $client_if 1        ($second_name on console 1; CTRL-] leaves)"
fi
"$brantel" "$client_if" "$console" || true
