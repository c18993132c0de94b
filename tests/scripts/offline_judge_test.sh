#!/usr/bin/env bash
# The judgement of scripts/offline on traced calls: what counts as trying to reach beyond this
# machine. Each case is one line as strace -yy prints it, and the status the judgement must end
# with (0: nothing tried; 3: something tried).
set -uo pipefail
offline=${1:?usage: $0 PATH/TO/scripts/offline}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

outside6='{sa_family=AF_INET6, sin6_port=htons(443), sin6_flowinfo=htonl(0), inet_pton(AF_INET6, "2001:4860:4860::8888", &sin6_addr), sin6_scope_id=0}, 28'
outside4='{sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("8.8.8.8")}, 16'
loop4='{sa_family=AF_INET, sin_port=htons(9), sin_addr=inet_addr("127.0.0.1")}, 16'
unreachable='= -1 ENETUNREACH (Network is unreachable)'

cases=(
  "0|a failed IPv6 datagram connect (a route asked for)|connect(3<UDPv6:[8573142]>, $outside6) $unreachable"
  "0|a failed IPv4 datagram connect|connect(7<UDP:[11]>, $outside4) $unreachable"
  "0|a loopback connect|connect(5<UDP:[8573144]>, $loop4) = 0"
  "0|a local socket|connect(4<UNIX:[99]>, {sa_family=AF_UNIX, sun_path=\"/tmp/.X11-unix/X5\"}, 110) = 0"
  "3|a stream connect, even a failed one|connect(4<TCPv6:[8573143]>, $outside6) $unreachable"
  "3|a datagram connect that succeeded|connect(3<UDPv6:[1]>, $outside6) = 0"
  "3|a datagram sent to the outside|sendto(6<UDP:[12]>, \"\"..., 40, MSG_NOSIGNAL, $outside4) $unreachable"
  "3|a datagram connect whose end was not seen|connect(3<UDPv6:[2]>, $outside6 <unfinished ...>)"
  "3|a raw device|sendto(3<PACKET:[5]>, \"\"..., 60, 0, {sa_family=AF_PACKET, sll_protocol=htons(ETH_P_ALL)}, 20) = 60"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r want what line <<<"$entry"
  printf '%s\n' "$line" >"$work/trace"
  "$offline" --judge "$work/trace" >/dev/null 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: status $got, expected $want" >&2
    failed=1
  else
    echo "ok: $what ($got)"
  fi
done
# A trace with a refused call among allowed ones is refused.
printf '%s\n%s\n' "connect(3<UDPv6:[1]>, $outside6) $unreachable" \
  "connect(4<TCP:[2]>, $outside4) $unreachable" >"$work/trace"
if "$offline" --judge "$work/trace" >/dev/null 2>&1; then
  echo "FAIL: a stream connect beside a route question passed" >&2
  failed=1
fi
exit "$failed"
