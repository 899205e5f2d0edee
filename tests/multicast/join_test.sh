#!/usr/bin/env bash
# --join end to end: veltrum, in a network namespace that this script makes and removes, joins
# an IPv4 multicast group on loopback and prints what is sent to that group and nothing of a
# group it did not join. Making a namespace needs root; elsewhere the test is skipped (status 77).
# Usage: join_test.sh VELTRUM
set -u

readonly VELTRUM=$1
readonly GROUP=239.1.2.3
readonly OTHER_GROUP=239.9.9.9

skip() {
  echo "SKIP: $*"
  exit 77
}

((EUID == 0)) || skip "making a network namespace needs root"
command -v ip >/dev/null || skip "ip not found (Debian package iproute2)"
command -v python3 >/dev/null || skip "python3 not found"

readonly NS=veltrum-join-$$
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/veltrum-join.XXXXXX")
readonly SCRATCH
if ! ip netns add "$NS" 2>"$SCRATCH/netns.err"; then
  reason=$(cat "$SCRATCH/netns.err")
  rm -rf "$SCRATCH"
  skip "ip netns add is not allowed here: $reason"
fi

cleanup() {
  # Only what runs in our own namespace: the veltrum this script started, by its id.
  for pid in $(ip netns pids "$NS" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  sleep 0.2
  for pid in $(ip netns pids "$NS" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  ip netns del "$NS"
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

in_ns() { ip netns exec "$NS" "$@"; }

fail() {
  echo "FAIL: $*"
  echo "--- veltrum's output:"
  sed 's/^/    /' "$SCRATCH/out"
  exit 1
}

in_ns ip link set lo up multicast on || fail "cannot bring up lo"
# Groups are joined on the interface that the kernel routes them to; here that is loopback.
in_ns ip route add 224.0.0.0/4 dev lo || fail "cannot route multicast to lo"

# The namespace is ours alone, but the port is still the kernel's choice.
port=$(in_ns python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])')
: >"$SCRATCH/out"
in_ns "$VELTRUM" --port "$port" --join "$GROUP" --quiet --source >"$SCRATCH/out" 2>&1 &
for _ in $(seq 50); do
  in_ns grep -q ":$(printf '%04X' "$port") " /proc/net/udp && break
  sleep 0.1
done

# The sender's port is learnt after it binds, so the source member can be checked.
sender_port=$(in_ns python3 - "$port" "$GROUP" "$OTHER_GROUP" <<'PY'
import socket, sys
port, group, other = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
s.bind(("127.0.0.1", 0))
s.sendto(b"/not/joined\0,\0\0\0", (other, port))
s.sendto(b"/joined\0,\0\0\0", (group, port))
print(s.getsockname()[1])
PY
)

want="{\"address\":\"/joined\",\"args\":[],\"source\":\"127.0.0.1:$sender_port\"}"
for _ in $(seq 50); do
  [[ -s $SCRATCH/out ]] && break
  sleep 0.1
done
sleep 0.2  # a line for the group that was not joined would have come by now
got=$(cat "$SCRATCH/out")
[[ $got == "$want" ]] || fail "expected only: $want"
echo "PASS: --join $GROUP receives the group's datagrams and no other group's"
