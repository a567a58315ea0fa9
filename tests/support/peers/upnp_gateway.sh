#!/bin/sh
# A UPnP Internet gateway (miniupnpd with its own nftables table) in a
# network namespace nested inside the caller's, joined to it by a veth pair:
#   caller  lan1 192.168.77.2/24  <->  lan0 192.168.77.1/24  gateway
#   gateway wan0 11.1.1.1/24, the external address; no route out.
#   (wan0 is one end of a veth pair whose other end stays unconnected)
# Run inside a private network namespace (the UPnP tests run themselves
# under "unshare -rn"). Usage: upnp_gateway.sh <folder> [silent]
# Prints "GATEWAY <pid>" once the gateway answers (the pids of its processes
# are in <folder>/pids); "silent" starts a gateway
# that answers discovery but never its description requests.
set -e
dir=$1
mode=${2:-miniupnpd}
ip link set lo up
unshare -n sleep 1000000 > /dev/null 2>&1 &
gw=$!
echo $gw > "$dir/pids"
self=$(readlink /proc/self/ns/net)
while [ "$(readlink /proc/$gw/ns/net 2>/dev/null)" = "$self" ] || [ -z "$(readlink /proc/$gw/ns/net 2>/dev/null)" ]; do :; done
# The previous gateway's link goes with its namespace, which may still be
# on its way out: take it down now.
ip link del lan1 2>/dev/null || true
ip link add lan1 type veth peer name lan0 netns "$gw"
ip addr add 192.168.77.2/24 dev lan1
ip link set lan1 up
in_gw() { nsenter -t "$gw" -n "$@"; }
in_gw ip link set lo up
in_gw ip addr add 192.168.77.1/24 dev lan0
in_gw ip link set lan0 up
in_gw ip link add wan0 type veth peer name wan1
in_gw ip addr add 11.1.1.1/24 dev wan0
in_gw ip link set wan0 up
in_gw ip link set wan1 up

if [ "$mode" = silent ]; then
    nsenter -t "$gw" -n /usr/bin/python3 -u -c '
import socket, struct, threading
tcp = socket.socket(); tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("192.168.77.1", 5000)); tcp.listen(8)
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
udp.bind(("", 1900))
udp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("239.255.255.250") + socket.inet_aton("192.168.77.1"))
held = []
def accept():
    while True:
        c, _ = tcp.accept(); held.append(c); print("CONNECTED", flush=True)
threading.Thread(target=accept, daemon=True).start()
print("LISTENING", flush=True)
while True:
    data, peer = udp.recvfrom(2048)
    st = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
    udp.sendto(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: uuid:silent::%s\r\n"
                "LOCATION: http://192.168.77.1:5000/rootDesc.xml\r\n\r\n" % (st, st)).encode(), peer)
' > "$dir/gateway.log" 2>&1 < /dev/null &
    echo $! >> "$dir/pids"
    until grep -q LISTENING "$dir/gateway.log" 2>/dev/null; do :; done
    echo "GATEWAY $gw"
    exit 0
fi

in_gw nft -f - <<NFT
table inet filter {
    chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
    chain miniupnpd { }
    chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
    chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
    chain prerouting_miniupnpd { }
    chain postrouting_miniupnpd { }
}
NFT
cat > "$dir/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=lan0
http_port=0
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=no
notify_interval=600
lease_file=$dir/upnp.leases
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
friendly_name=Trelvanix Test Gateway
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1-65535 192.168.77.0/24 1-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
nsenter -t "$gw" -n /usr/sbin/miniupnpd -f "$dir/miniupnpd.conf" -d -P "$dir/miniupnpd.pid" > "$dir/gateway.log" 2>&1 < /dev/null &
echo $! >> "$dir/pids"
until grep -q "HTTP listening on port" "$dir/gateway.log" 2>/dev/null; do
    kill -0 $! 2>/dev/null || { cat "$dir/gateway.log" >&2; exit 1; }
done
echo "GATEWAY $gw"
