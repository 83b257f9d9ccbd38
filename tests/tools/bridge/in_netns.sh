#!/bin/sh
# Runs a command in a network namespace of its own in which only loopback
# exists (up, with multicast routed to it), so that nothing a test sends,
# broadcast and multicast included, can leave the machine. As root (CI) a
# plain new namespace; otherwise inside a user namespace of its own.
# Usage: in_netns.sh PROGRAM [ARGS...]
set -eu
if [ "$(id -u)" -eq 0 ]; then
  isolate="unshare --net"
else
  isolate="unshare --user --map-root-user --net"
fi
exec $isolate -- /bin/sh -c '
  set -e
  ip link set lo up
  ip link set lo multicast on
  ip route add 239.0.0.0/8 dev lo
  exec "$@"' in_netns "$@"
