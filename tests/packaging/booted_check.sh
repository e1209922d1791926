#!/bin/sh
# The package in a booted systemd, as an administrator meets it:
#   booted_check.sh PACKAGE
# A minimal Debian root of this machine's release (mmdebstrap, kept in
# AGENT_ROOT_CACHE between runs, default /var/cache/velmora-agent-test) is
# unpacked afresh and booted with systemd-nspawn --boot --private-network.
# In it the package is installed as the README's install section says
# (offline: the root already holds rsyslog, logrotate and ipmitool, so an
# installation that wanted anything more, openipmi say, fails), then:
#   - both services start; records sent by logger over UDP and TCP reach
#     Quorvand's output; Evlarch, without a BMC, names the tool's error at
#     priority warning; neither daemon logs anything at err;
#   - both daemons write their health figures into the node exporter's
#     directory through the units' sandboxes;
#   - stop and restart leave the units inactive (result success), quickly;
#   - Evlarch rewrites a broken preferences file (a conffile) in its sandbox;
#   - a stop on a failure (a minimum free space Quorvand can't meet) leaves
#     exit status 2, result exit-code and the [ERROR] entry in journalctl -p err;
#   - man renders the pages (groff) without warnings, table cells apart;
#   - systemd-analyze security rates both units 5.0 or lower;
#   - remove keeps data, settings and enablement and nothing listens on port
#     514; reinstall enables and starts both again; purge removes the
#     package's data, settings and forwarded syslog file, keeps /opt,
#     /etc/opt and /var/opt, and nothing listens on port 514;
#   - no unit is failed and the system is not degraded because of the package.
# Exits 0 when every check passed, 1 otherwise, 77 (skipped, with the reason)
# where the machine can't make or boot the container. The container and its
# root are removed on every path.
set -u
deb=$1
PASSES=0 FAILS=0

skip() { echo "skipped: $*"; exit 77; }
pass() { PASSES=$((PASSES + 1)); echo "ok   $*"; }
fail() { FAILS=$((FAILS + 1)); echo "FAIL $*"; }

[ "$(id -u)" = 0 ] || skip "booting a container needs root"
for tool in mmdebstrap systemd-nspawn nsenter flock; do
	command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -r "$deb" ] || { echo "no package at $deb"; exit 1; }
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || skip "this machine's Debian release is unknown (/etc/os-release)"

# The cached root: the release and its package list name it.
ROOT_PACKAGES=systemd,systemd-sysv,dbus,rsyslog,logrotate,ipmitool,man-db,iproute2,procps
cache=${AGENT_ROOT_CACHE:-/var/cache/velmora-agent-test}
tarball=$cache/$release-$(printf '%s' "$ROOT_PACKAGES" | md5sum | cut -c1-8).tar
mkdir -p "$cache" || skip "no cache directory $cache"
(
	flock 9
	if [ ! -s "$tarball" ]; then
		echo "== making the Debian $release root (mmdebstrap, once)"
		mmdebstrap --quiet --format=tar --variant=minbase --include="$ROOT_PACKAGES" \
			--aptopt='APT::Install-Recommends "false"' "$release" "$tarball.tmp" && mv "$tarball.tmp" "$tarball"
		rm -f "$tarball.tmp"
	fi
) 9>"$cache/lock"
[ -s "$tarball" ] || skip "no Debian $release root could be made (mmdebstrap needs the Debian package registry)"

root=$(mktemp -d /var/tmp/velmora-booted.XXXXXX)
log=$root.boot.log
nspawn_pid=
cleanup() {
	if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
		kill -TERM "$nspawn_pid" 2>/dev/null  # the container powers off
		for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
		kill -KILL "$nspawn_pid" 2>/dev/null
		wait "$nspawn_pid" 2>/dev/null
	fi
	rm -rf "$root" "$log"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
tar -xf "$tarball" -C "$root" || { echo "the cached root $tarball does not unpack"; exit 1; }
cp "$deb" "$root/root/velmora-agent.deb"

# On a machine whose PID 1 is not systemd, the container runs in this
# process's own control group, unregistered.
nspawn_opts=
[ -d /run/systemd/system ] || nspawn_opts="--keep-unit --register=no"
# shellcheck disable=SC2086
systemd-nspawn --quiet --boot --private-network --console=passive -D "$root" -M "velmora-test-$$" $nspawn_opts \
	>"$log" 2>&1 &
nspawn_pid=$!
leader=
for _ in $(seq 100); do
	leader=$(pgrep -P "$nspawn_pid" | head -n 1)
	[ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
	leader=
	kill -0 "$nspawn_pid" 2>/dev/null || break
	sleep 0.1
done
[ -n "$leader" ] || skip "this machine can't boot a container: $(tr '\n' ' ' <"$log" | cut -c1-400)"

# inside SCRIPT: runs SCRIPT with sh in the container's namespaces.
inside() {
	nsenter -t "$leader" -m -u -i -n -p -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
		DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= SYSTEMD_COLORS=0 /bin/sh -c "$1"
}
# check NAME SCRIPT: one check, passed when SCRIPT succeeds in the container.
check() {
	if out=$(inside "$2" 2>&1); then pass "$1"; else fail "$1"; [ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/     /'; fi
}
# until SECONDS SCRIPT: retries SCRIPT every half second for up to SECONDS.
until_true() {
	inside "for i in \$(seq $(($1 * 2))); do { $2 ; } >/dev/null 2>&1 && exit 0; sleep 0.5; done; exit 1"
}

# The manager answers once its bus is up; then it waits for the boot's end.
for _ in $(seq 180); do
	state=$(inside 'timeout 90 systemctl is-system-running --wait' 2>&1)
	case $state in *"Failed to connect"*) sleep 0.5 ;; *) break ;; esac
done
case $state in
running|degraded) ;;
*) skip "the container did not finish booting ($state): $(tr '\n' ' ' <"$log" | cut -c1-400)" ;;
esac
echo "== booted: $state"
failed_before=$(inside 'systemctl --failed --plain --no-legend | sort')
QUORVAND_OUT=/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex
HDD=/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf
NO_NEW_FAILED="[ \"\$(systemctl --failed --plain --no-legend | sort)\" = \"$failed_before\" ]"
NOT_DEGRADED="[ \"\$(systemctl is-system-running)\" = $state ]"
NO_PORT_514="! ss -Hlntu | grep -q ':514 '"

echo "== the README's installation, offline"
check "installs with the packages already present (no openipmi), and says that the host is not set yet" '
	apt-get install -y -q --no-install-recommends rsyslog logrotate ipmitool /root/velmora-agent.deb >/root/install.log 2>&1 &&
	! dpkg -s openipmi >/dev/null 2>&1 &&
	grep -q "VELMORA_SYSLOG_HOST is empty in /etc/opt/velmora/syslog-receiver" /root/install.log'
check "sets the host and starts both services" "
	sed -i 's/^VELMORA_SYSLOG_HOST=.*/VELMORA_SYSLOG_HOST=127.0.0.1/' /etc/opt/velmora/syslog-receiver &&
	systemctl restart rsyslog && systemctl enable --now Evlarch Quorvand && sleep 2 &&
	systemctl is-active Evlarch Quorvand"
check "no failed unit, not degraded" "$NO_NEW_FAILED && $NOT_DEGRADED"

echo "== records, priorities, the tool's error"
until_true 30 "grep -q 'start:Regular monitoring.' /var/opt/velmora/Quorvand/log/Quorvand.trace"
check "logger's records over UDP and TCP reach Quorvand's output" "
	for i in \$(seq 50); do logger -n 127.0.0.1 -P 514 -T --rfc3164 -t hostd 'booted over tcp' && break; sleep 0.2; done &&
	logger -n 127.0.0.1 -P 514 -d --rfc3164 -t hostd 'booted over udp' &&
	for i in \$(seq 40); do grep -q 'hostd: booted over tcp' $QUORVAND_OUT && grep -q 'hostd: booted over udp' $QUORVAND_OUT && exit 0; sleep 0.5; done; exit 1"
until_true 40 "journalctl -t Evlarch -o cat | grep -q 'tool error.'"
check "Evlarch names the tool's error at warning" "
	journalctl -t Evlarch -p warning..warning -o cat | grep -q 'tool error., 580, (.*), Could not open device at /dev/ipmi0'"
check "Start of Evlarch. is info, and nothing of either daemon is an error" "
	journalctl -t Evlarch -p info..info -o cat | grep -q 'Start of Evlarch.' &&
	! journalctl -u Evlarch -u Quorvand -p err -o cat | grep ."

echo "== health figures through the units' sandboxes"
check "both daemons leave their figures in the node exporter's directory" "
	mkdir -p /var/lib/prometheus/node-exporter && systemctl restart Evlarch Quorvand &&
	for i in \$(seq 40); do
		grep -qx 'velmora_quorvand_monitoring 1' /var/lib/prometheus/node-exporter/velmora_quorvand.prom &&
		grep -q '^velmora_evlarch_tool_failures_total [1-9]' /var/lib/prometheus/node-exporter/velmora_evlarch.prom && exit 0
		sleep 0.5
	done; exit 1"

echo "== stop, restart"
check "stop takes under 5 s and leaves both inactive, result success" '
	start=$(date +%s) && systemctl stop Evlarch Quorvand && [ $(( $(date +%s) - start )) -lt 5 ] &&
	[ "$(systemctl is-active Evlarch Quorvand | sort -u)" = inactive ] &&
	[ "$(systemctl show -p Result --value Evlarch Quorvand | grep . | sort -u)" = success ]'
check "restart and stop again: inactive, result success" '
	systemctl restart Evlarch Quorvand && sleep 2 && systemctl is-active Evlarch Quorvand &&
	systemctl restart Evlarch Quorvand && sleep 2 && systemctl is-active Evlarch Quorvand &&
	systemctl stop Evlarch Quorvand &&
	[ "$(systemctl show -p Result --value Evlarch Quorvand | grep . | sort -u)" = success ] &&
	! systemctl --failed --plain --no-legend | grep -E "Evlarch|Quorvand"'

echo "== preferences under the unit's sandbox"
check "Evlarch rewrites a broken preferences file with the defaults, keeps the broken one and says so" "
	printf 'garbage\\n' > /etc/opt/velmora/evlarch/Evlarch.conf && systemctl restart Evlarch && sleep 1 &&
	grep -q '^	ToolPath		/usr/bin/ipmitool' /etc/opt/velmora/evlarch/Evlarch.conf &&
	[ -L /var/opt/velmora/evlarch/Evlarch.conf ] && grep -qx garbage /var/opt/velmora/evlarch/Evlarch.conf.bad &&
	journalctl -u Evlarch -p warning..warning -o cat | grep -q 'preferences file unusable; kept, defaults written., 0, (0), Evlarch.conf.bad' &&
	! journalctl -u Evlarch -o cat | grep 'not able to make preferences file.' && systemctl stop Evlarch"

echo "== a stop on a failure"
# Quorvand stops at its disk-space gate and retries the BMC event (the
# bridge fails: no host) 10 s apart; a stop then takes a moment, and the
# failure stays the unit's result.
check "Quorvand stops with status 2, result exit-code, an [ERROR] in journalctl -p err; stop cuts the BMC event short" "
	sed -i --follow-symlinks 's/^Available=.*/Available=100000000/' $HDD && systemctl start Quorvand &&
	for i in \$(seq 40); do journalctl -u Quorvand -p err -o cat | grep -qx '\\[ERROR\\] Stopped the log monitor. Because not enough avaliable disk space.' && break; sleep 0.5; done &&
	start=\$(date +%s) && systemctl stop Quorvand && [ \$(( \$(date +%s) - start )) -lt 5 ] &&
	[ \"\$(systemctl show -p ExecMainStatus --value Quorvand)\" = 2 ] &&
	[ \"\$(systemctl show -p Result --value Quorvand)\" = exit-code ] &&
	journalctl -u Quorvand -p err -o cat | grep -qx '\\[ERROR\\] Stopped the log monitor. Because not enough avaliable disk space.'"
inside "sed -i --follow-symlinks 's/^Available=.*/Available=10/' $HDD; systemctl stop Quorvand; systemctl reset-failed Quorvand"

echo "== manual pages through man (groff)"
check "man renders every page without a warning" '
	for page in Quorvand Evlarch Pentrix Calvetor Drawvell setupconf selview; do
		w=$(MANWIDTH=80 man "$page" 2>&1 >/dev/null); [ -z "$w" ] || { echo "$page: $w"; exit 1; }; done'
check "option and preference entries stand apart" '
	MANWIDTH=80 man --nh --nj Quorvand 2>/dev/null | tr -s " \n" "  " |
		grep -qF -- "-D installdir/ Installation directory, where data/Quorvand.conf is; default /opt/velmora/Quorvand/." &&
	MANWIDTH=80 man --nh --nj Evlarch 2>/dev/null | tr -s " \n" "  " | grep -qF "500 to 60000 ms; default 1000."'

echo "== sandboxing"
scores=$(inside 'systemd-analyze security --no-pager Quorvand.service Evlarch.service 2>/dev/null | grep "Overall exposure"')
printf '%s\n' "$scores" | sed 's/^/     /'
if [ "$(printf '%s\n' "$scores" | grep -c .)" = 2 ] &&
	printf '%s\n' "$scores" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]$/ && $i + 0 > 5.0) bad = 1 } END { exit bad }'; then
	pass "systemd-analyze security rates both 5.0 or lower"
else
	fail "systemd-analyze security rates both 5.0 or lower"
fi

echo "== remove, reinstall, purge"
inside "logrotate -f /etc/logrotate.d/velmora-agent; systemctl start Evlarch Quorvand" >/dev/null 2>&1
check "remove keeps data, settings, enablement; nothing listens on 514" "
	apt-get remove -y -q velmora-agent && [ -s $QUORVAND_OUT ] && [ -s /var/opt/velmora/Quorvand/log/Quorvand.trace ] &&
	grep -q 127.0.0.1 /etc/opt/velmora/syslog-receiver && [ ! -e /opt/velmora/bin/Evlarch ] &&
	$NO_PORT_514 && $NO_NEW_FAILED"
check "reinstall enables and starts both again; rsyslog listens on 514" "
	apt-get install -y -q --no-install-recommends /root/velmora-agent.deb &&
	[ \"\$(systemctl is-enabled Evlarch Quorvand | sort -u)\" = enabled ] &&
	sleep 2 && systemctl is-active Evlarch Quorvand && ss -Hlntu | grep -q ':514 '"
check "purge removes what the package made, keeps /opt, /etc/opt, /var/opt" "
	apt-get purge -y -q velmora-agent && [ -d /opt ] && [ -d /etc/opt ] && [ -d /var/opt ] &&
	[ ! -e /opt/velmora ] && [ ! -e /etc/opt/velmora ] && [ ! -e /var/opt/velmora ] &&
	! ls /var/log/esxi5-syslog_for_tesrin.log* 2>/dev/null && [ ! -e /etc/rsyslog.d/60-velmora-agent.conf ] &&
	! systemctl is-enabled Evlarch Quorvand 2>/dev/null | grep -qx enabled"
check "after purge: nothing on 514, no failed unit, not degraded" "$NO_PORT_514 && $NO_NEW_FAILED && $NOT_DEGRADED"

echo "== $PASSES passed, $FAILS failed"
[ "$FAILS" = 0 ]
