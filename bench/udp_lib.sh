# Shared by the UDP benchmark scripts: scratch.sh's directory and clean-up, the flooder, and
# waiting on a socket as /proc/net/udp shows it. Source it from bash after setting `here` to the
# bench directory.

source "$here/scratch.sh"

cc -O2 -pthread -o "$work/udp_flood" "$here/udp_flood.c"
flood=$work/udp_flood

# The /proc/net/udp row of the socket bound to port $1, or nothing.
udp_row() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" '$2 ~ p"$" { print; exit }' /proc/net/udp
}

wait_bound() {
  for _ in $(seq 500); do
    [[ -n $(udp_row "$1") ]] && return 0
    sleep 0.01
  done
  echo "$(basename "$0"): nothing bound to port $1" >&2
  return 1
}

# Waits until the socket on port $1 has no queued datagrams (bounded).
wait_drained() {
  for _ in $(seq 500); do
    [[ $(udp_row "$1" | awk '{ split($5, q, ":"); print q[2] }') == 00000000 ]] && return 0
    sleep 0.01
  done
}
