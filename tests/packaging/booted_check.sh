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
# shellcheck source=booted_lib.sh
. "$(dirname "$0")/booted_lib.sh"

booted_require "$deb"
booted_root systemd,systemd-sysv,dbus,rsyslog,logrotate,ipmitool,man-db,iproute2,procps
booted_unpack
cp "$deb" "$root/root/velmora-agent.deb"
booted_boot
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
# The first start writes event 240, which without a host fails after four
# tries 10 s apart; records that arrive before its monitoring begins are the
# host's past, not copied.
until_true 60 "grep -q 'start:Regular monitoring.' /var/opt/velmora/Quorvand/log/Quorvand.trace" ||
	fail "Quorvand's monitoring loop within 60 s of its first start"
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

booted_summary
