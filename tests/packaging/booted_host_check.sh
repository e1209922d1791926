#!/bin/sh
# One simulated host and its BMC against the installed package, in a booted
# systemd, with the shipped files unchanged:
#   booted_host_check.sh PACKAGE
# The container is the one of booted_check.sh (booted_lib.sh) with OpenIPMI
# added. In it:
#   - the host: the stand-ins esxcli (/usr/local/bin) and Ferrilan
#     (/opt/velmora/tools/tesrin/) of tools/sim, serving the fixed host
#     directory /var/lib/velmora-sim-host, whose kernel log grows and rotates;
#     its syslog reaches the package's receiver on port 514, over UDP and
#     TCP, in the host's form (RFC 3164 with an ISO stamp);
#   - the BMC: ipmi_sim on loopback, reached by Evlarch (ToolPath, a wrapper
#     of ipmitool) and by Quorvand's event bridge (Pentrix, esxcli);
#   - the operator: installs the previous version, forces the forwarded
#     syslog's rotation twice, restarts Quorvand, kills it (the unit starts
#     it again), stops it while records arrive, has it stop on its disk-space
#     gate, and upgrades to PACKAGE with live data in every state file.
# Every record gets a stamp from one counter, 2 s apart, and a unique text
# ([fw-N] forwarded, [k-N] kernel). Checks: every forwarded record sent
# after the first start is in Quorvand's output once, whole and in order;
# every kernel record written while the daemon was down (after every
# forwarded record it had copied) is merged once, in order, between them,
# and no other; events 240 and 241 reach the SEL and Evlarch's archive once
# each (selview names them); the health figures count what happened; a
# power supply failure added to the SEL reaches Evlarch's journal at err,
# decoded, and a presence detected only below err; a first installation
# enables neither unit; no unit failed and nothing but the provoked stop and
# that failure is logged at err; remove stops both daemons and keeps their
# data. Purging is left to booted_check.sh.
# Exits 0 when every check passed, 1 otherwise, 77 (skipped, with the
# reason) where the machine can't make or boot the container.
set -u
deb=$1
here=$(dirname "$0")
# shellcheck source=booted_lib.sh
. "$here/booted_lib.sh"
sim=$here/../../tools/sim

booted_require "$deb"
booted_root systemd,systemd-sysv,dbus,rsyslog,logrotate,ipmitool,openipmi,iproute2,procps
booted_unpack

HOSTDIR=/var/lib/velmora-sim-host
BMCDIR=/var/lib/velmora-sim-bmc
BMC_PORT=9623
T=/root/test
OUT=/var/opt/velmora/Quorvand/log/vmsyslog_Nolvex
TRACE=/var/opt/velmora/Quorvand/log/Quorvand.trace
QCONF=/opt/velmora/Quorvand/data/Quorvand.conf
FWD=/var/log/esxi5-syslog_for_tesrin.log
PROM=/var/lib/prometheus/node-exporter
HDD=/opt/velmora/tesrin/DaltrexData/Hdd_free_space.conf
ARCHIVE=/var/opt/velmora/evlarch/ipmi_sel.log
KLOG=$root$HOSTDIR/files/var/log

# The host, the BMC and the tools, placed before the boot. OpenIPMI's own
# service, which looks for a local BMC device, stays masked.
mkdir -p "$root$T" "$KLOG" "$root/opt/velmora/tools/tesrin" "$root$PROM"
install -m 0755 "$sim/esxcli" "$root/usr/local/bin/esxcli"
install -m 0755 "$sim/Ferrilan" "$root/opt/velmora/tools/tesrin/Ferrilan"
ln -sf /dev/null "$root/etc/systemd/system/openipmi.service"
printf '127.0.0.1,root,sim-password\n' >"$root$HOSTDIR/connection"
printf '#!/bin/sh\nexec ipmitool -I lanplus -H 127.0.0.1 -p %s -U admin -P pass -C 3 "$@"\n' $BMC_PORT \
	>"$root$HOSTDIR/bmc-ipmitool"
chmod 0755 "$root$HOSTDIR/bmc-ipmitool"
sh "$sim/make-bmc" "$root$BMCDIR" $BMC_PORT
# Sends each line of a file as one syslog record: send.sh udp|tcp FILE.
cat >"$root$T/send.sh" <<'SEND'
#!/bin/bash
if [ "$1" = tcp ]; then
	for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/514) 2>/dev/null && break; sleep 0.2; done
	exec 3<>/dev/tcp/127.0.0.1/514 || exit 1
	while IFS= read -r line; do printf '%s\n' "$line" >&3 || exit 1; done <"$2"
	exec 3>&-
else
	while IFS= read -r line; do printf '%s' "$line" >/dev/udp/127.0.0.1/514 || exit 1; done <"$2"
fi
SEND
cp "$deb" "$root$T/velmora-agent.deb"
: >"$root$T/expected"
: >"$KLOG/vmkernel.0.log"
: >"$KLOG/vmkernel.log"

# Records. n is the counter; record N is stamped base + 2N seconds (UTC).
n=0
base=$(($(date -u +%s) - 3600))
next() { n=$((n + 1)); t=$((base + 2 * n)); trad=$(date -u -d "@$t" '+%b %e %H:%M:%S'); }
# forward udp|tcp COUNT [unexpected]: the host sends COUNT records and they
# reach the forwarded file.
forward() {
	: >"$root$T/outbox"
	for _ in $(seq "$2"); do
		next
		text="[fw-$n] $1 record of the host, $(printf "%0$((n % 7 * 30 + 1))d" 0)"
		printf '<166>%s.%03dZ esxi5 Hostd: %s\n' "$(date -u -d "@$t" '+%Y-%m-%dT%H:%M:%S')" $((n * 37 % 1000)) "$text" \
			>>"$root$T/outbox"
		[ $# -gt 2 ] || printf '%s esxi5 Hostd: %s\n' "$trad" "$text" >>"$root$T/expected"
	done
	inside "bash $T/send.sh $1 $T/outbox" || fail "sending over $1"
	wait_for "fw-$n in the forwarded file" 15 "grep -qF '[fw-$n] ' $FWD"
}
# kernel [unexpected]: the host's kernel logs one record.
kernel() {
	next
	text="cpu$((n % 4)):$((2000 + n)))[k-$n] kernel record of the host"
	printf '%s.%03dZ %s\n' "$(date -u -d "@$t" '+%Y-%m-%dT%H:%M:%S')" $((n * 37 % 1000)) "$text" >>"$KLOG/vmkernel.log"
	[ $# -gt 0 ] || printf '%s esxi5 vmkernel: %s\n' "$trad" "$text" >>"$root$T/expected"
}
# The host rotates its kernel log: the current file becomes vmkernel.0.log.
kernel_rotate() { mv "$KLOG/vmkernel.log" "$KLOG/vmkernel.0.log" && : >"$KLOG/vmkernel.log"; }

# The operator forces the rotation of the forwarded syslog. In this
# container, systemctl kill (rsyslog's postrotate) at times signals rsyslogd
# and then fails on the rest of its control group (EIO); logrotate then
# fails although rsyslogd reopened its file, which the records sent next
# show: forward waits for them in the new file.
rotate_forwarded() {
	out=$(inside "logrotate -f /etc/logrotate.d/velmora-agent 2>&1") && return
	case $out in
	*"Failed to send signal SIGHUP to auxiliary processes"*) echo "note logrotate -f: $(printf '%s' "$out" | head -n 1)" ;;
	*) fail "logrotate -f"; printf '%s\n' "$out" | sed 's/^/     /' ;;
	esac
}
# wait_for WHAT SECONDS SCRIPT: a failure when SCRIPT isn't true in time.
wait_for() { until_true "$2" "$3" || fail "waiting for $1 (${2}s)"; }
# The monitoring loop's starts so far, counted in the trace.
STARTS=0
started() {
	STARTS=$((STARTS + 1))
	wait_for "Quorvand's monitoring loop, start $STARTS" "${1:-30}" \
		"[ \$(cat $TRACE.1 $TRACE 2>/dev/null | grep -c 'start:Regular monitoring.') -ge $STARTS ]"
}
# Forwarded records up to the newest are copied and remembered: a stop now
# loses nothing and leaves a bookmark newer than every kernel record so far.
copied() {
	wait_for "fw-$n in Quorvand's output" 15 "grep -qF '[fw-$n] ' $OUT"
	wait_for "fw-$n remembered in Quorvand.conf" 10 "grep -qF '[fw-$n] ' $QCONF"
}
# The output's size before a start, for the figures of that run.
# shellcheck disable=SC2046
mark() { set -- $(inside "cat $OUT.1 $OUT 2>/dev/null | wc -lc"); mark="$1 $2"; }
# The run's records_copied and copied_bytes figures equal what the output
# gained since mark.
FIGURES_MATCH='set -- $(cat '"$OUT.1 $OUT"' 2>/dev/null | wc -lc) &&
	grep -qx "velmora_quorvand_records_copied_total $(($1 - ${mark% *}))" '"$PROM"'/velmora_quorvand.prom &&
	grep -qx "velmora_quorvand_copied_bytes_total $(($2 - ${mark#* }))" '"$PROM"'/velmora_quorvand.prom'
figures_match() {
	# shellcheck disable=SC2016
	inside "mark='$mark'; for i in \$(seq 20); do $FIGURES_MATCH && exit 0; sleep 0.5; done
		grep -v '^#' $PROM/velmora_quorvand.prom; cat $OUT.1 $OUT 2>/dev/null | wc -lc; echo mark \$mark; exit 1"
}

# The host's kernel log before the agent: a first start copies no history.
kernel unexpected
kernel_rotate
kernel unexpected

booted_boot
NO_NEW_FAILED="[ \"\$(systemctl --failed --plain --no-legend | sort)\" = \"$failed_before\" ]"
version=$(inside "dpkg-deb -f $T/velmora-agent.deb Version")

echo "== the simulated BMC, the previous version installed, Evlarch on the BMC"
check "ipmi_sim answers on 127.0.0.1:$BMC_PORT through the host's wrapper" "
	systemd-run --quiet --unit=velmora-sim-bmc ipmi_sim -c $BMCDIR/lan.conf -f $BMCDIR/bmc.emu -s $BMCDIR/state -n &&
	for i in \$(seq 50); do $HOSTDIR/bmc-ipmitool raw 0x06 0x01 >/dev/null 2>&1 && exit 0; sleep 0.2; done; exit 1"
check "the previous version ($version~prev) installs as the README says" "
	dpkg-deb -R $T/velmora-agent.deb $T/prev && sed -i 's/^Version: .*/Version: $version~prev/' $T/prev/DEBIAN/control &&
	dpkg-deb -b $T/prev $T/velmora-agent-prev.deb >/dev/null && rm -rf $T/prev &&
	apt-get install -y -q --no-install-recommends rsyslog logrotate ipmitool $T/velmora-agent-prev.deb >$T/install.log 2>&1 &&
	[ \"\$(dpkg-query -W -f '\${Version}' velmora-agent)\" = '$version~prev' ] || { tail -n 20 $T/install.log; exit 1; }"
# The first start is the operator's, once the host's address is set.
check "a first installation enables and starts neither unit" "
	[ \"\$(systemctl is-enabled Evlarch Quorvand | sort -u)\" = disabled ] &&
	[ \"\$(systemctl is-active Evlarch Quorvand | sort -u)\" = inactive ] || {
		systemctl is-enabled Evlarch Quorvand; systemctl is-active Evlarch Quorvand; exit 1; }"
check "the host set, Evlarch on the BMC through ToolPath, its first pass" "
	sed -i 's/^VELMORA_SYSLOG_HOST=.*/VELMORA_SYSLOG_HOST=127.0.0.1/' /etc/opt/velmora/syslog-receiver &&
	systemctl restart rsyslog &&
	sed -i 's|^\\([[:space:]]*ToolPath[[:space:]]*\\).*|\\1$HOSTDIR/bmc-ipmitool|; s|^\\([[:space:]]*Interval[[:space:]]*\\).*|\\15|' \
		/etc/opt/velmora/evlarch/Evlarch.conf &&
	systemctl enable Evlarch 2>/dev/null && systemctl restart Evlarch &&
	for i in \$(seq 60); do [ -s /var/opt/velmora/evlarch/Evlarch.inf ] && exit 0; sleep 0.5; done; exit 1"

echo "== the first start: configuration from the initial one (SEL event 240), no history copied"
forward udp 1 unexpected
inside "systemctl enable Quorvand 2>/dev/null; systemctl start Quorvand"
started 60
check "event 240 written to the BMC once; the record sent before the start is not copied" "
	[ \"\$(journalctl -u Quorvand -o cat | grep -c 'SEL was written in BMC\\., .*SEL:raw 0x0A 0x44 .* 0xF0 0xFF 0xF0 0xFF')\" = 1 ] &&
	! grep -qF '[fw-' $OUT 2>/dev/null"
mark

echo "== records over UDP and TCP, the forwarded syslog rotated (logrotate -f)"
forward udp 3
kernel unexpected  # older than the forwarded records that follow it
forward tcp 3
copied
rotate_forwarded
forward udp 2
copied
check "figures: monitoring, one rotation followed, every record copied counted, nothing behind" "
	for i in \$(seq 20); do
		grep -qx 'velmora_quorvand_monitoring 1' $PROM/velmora_quorvand.prom &&
		grep -qx 'velmora_quorvand_forwarded_rotations_total 1' $PROM/velmora_quorvand.prom &&
		grep -qx 'velmora_quorvand_behind_bytes 0' $PROM/velmora_quorvand.prom &&
		grep -qx 'velmora_quorvand_output_rotations_total 0' $PROM/velmora_quorvand.prom &&
		grep -qx 'velmora_quorvand_watch_interval_seconds 5' $PROM/velmora_quorvand.prom && exit 0
		sleep 0.5
	done; grep -v '^#' $PROM/velmora_quorvand.prom; exit 1"
if figures_match; then pass "figures: records and bytes copied are what the output gained"; else fail "figures: records and bytes copied are what the output gained"; fi

echo "== systemctl restart Quorvand; the kernel logged meanwhile"
kernel
mark
inside "systemctl restart Quorvand"
started
forward tcp 2
copied
if figures_match; then pass "figures after the restart: the merge and the records since"; else fail "figures after the restart: the merge and the records since"; fi

echo "== kill -9 of Quorvand; records arrive and the kernel log rotates until the unit starts it again"
restarts=$(inside "systemctl show -p NRestarts --value Quorvand")
mark
inside 'kill -9 "$(systemctl show -p MainPID --value Quorvand)"' || fail "kill -9 Quorvand"
kernel
forward udp 1
kernel
kernel_rotate
kernel
forward tcp 1
started 50
check "the unit started it again after its RestartSec" "
	[ \"\$(systemctl show -p NRestarts --value Quorvand)\" = $((restarts + 1)) ] && systemctl is-active Quorvand"
forward udp 1
copied
if figures_match; then pass "figures after the start by the unit"; else fail "figures after the start by the unit"; fi

echo "== a full stop while records arrive, the forwarded syslog rotated meanwhile"
inside "systemctl stop Quorvand" || fail "systemctl stop Quorvand"
forward tcp 1
kernel
rotate_forwarded
forward udp 1
kernel
forward tcp 1
mark
inside "systemctl start Quorvand" || fail "systemctl start Quorvand"
started
forward udp 2
copied
if figures_match; then pass "figures after the start: the merge and the records since"; else fail "figures after the start: the merge and the records since"; fi

echo "== a stop on a failure: the disk-space gate (SEL event 241)"
kernel
inside "sed -i --follow-symlinks 's/^Available=.*/Available=100000000/' $HDD && systemctl restart Quorvand"
check "Quorvand stops with status 2 and writes event 241 to the BMC" "
	for i in \$(seq 60); do [ \"\$(systemctl show -p ExecMainStatus --value Quorvand)\" = 2 ] && break; sleep 0.5; done &&
	[ \"\$(journalctl -u Quorvand -o cat | grep -c 'SEL was written in BMC\\., .*SEL:raw 0x0A 0x44 .* 0xF0 0xFF 0xF1 0xFF')\" = 1 ] &&
	journalctl -u Quorvand -p err -o cat | grep -qx '\\[ERROR\\] Stopped the log monitor. Because not enough avaliable disk space.'"
check "figures: the disk-space failure counted, monitoring 0" "
	grep -qx 'velmora_quorvand_failures_total{step=\"disk_space\"} 1' $PROM/velmora_quorvand.prom &&
	grep -qx 'velmora_quorvand_monitoring 0' $PROM/velmora_quorvand.prom || { grep -v '^#' $PROM/velmora_quorvand.prom; exit 1; }"
inside "systemctl stop Quorvand; sed -i --follow-symlinks 's/^Available=.*/Available=10/' $HDD; systemctl reset-failed Quorvand"
forward udp 1
mark
inside "systemctl start Quorvand" || fail "systemctl start Quorvand"
started
forward tcp 1
copied
check "Evlarch archives events 240 and 241 once each; selview names them" "
	for i in \$(seq 40); do /opt/velmora/bin/selview $ARCHIVE 2>/dev/null | grep -q 'event 241: ' && break; sleep 0.5; done
	v=\$(/opt/velmora/bin/selview $ARCHIVE) &&
	[ \"\$(printf '%s\\n' \"\$v\" | grep -c \"event 240: the daemon's configuration was rebuilt from the initial configuration\")\" = 1 ] &&
	[ \"\$(printf '%s\\n' \"\$v\" | grep -c 'event 241: the log monitor stopped because of a failure')\" = 1 ] || {
		printf '%s\\n' \"\$v\"; exit 1; }"
check "Evlarch's figures: two entries archived, two in the SEL, no tool failure" "
	for i in \$(seq 20); do
		grep -qx 'velmora_evlarch_entries_archived_total 2' $PROM/velmora_evlarch.prom &&
		grep -qx 'velmora_evlarch_sel_entries 2' $PROM/velmora_evlarch.prom &&
		grep -qx 'velmora_evlarch_tool_failures_total 0' $PROM/velmora_evlarch.prom && exit 0
		sleep 0.5
	done; grep -v '^#' $PROM/velmora_evlarch.prom; exit 1"

echo "== the upgrade to $version with live data; the kernel logged just before"
kernel
mark
check "apt-get install upgrades to $version" "
	apt-get install -y -q --no-install-recommends $T/velmora-agent.deb >$T/upgrade.log 2>&1 &&
	[ \"\$(dpkg-query -W -f '\${Version}' velmora-agent)\" = '$version' ] || { tail -n 20 $T/upgrade.log; exit 1; }"
started
forward udp 1
forward tcp 1
copied
if figures_match; then pass "figures after the upgrade: the merge and the records since"; else fail "figures after the upgrade: the merge and the records since"; fi
check "after the upgrade: no second configuration from the initial one, nothing archived again" "
	[ \"\$(journalctl -u Quorvand -o cat | grep -c 'SEL was written in BMC\\.')\" = 2 ] &&
	sleep 6 && [ \"\$(/opt/velmora/bin/selview $ARCHIVE | grep -c 'event 24[01]: ')\" = 2 ] &&
	grep -qx 'velmora_evlarch_entries_archived_total 0' $PROM/velmora_evlarch.prom"

echo "== hardware events in the journal"
# Two system events added to the SEL as a BMC logs them (generator 20h,
# Power Supply sensor 30h, sensor-specific): a failure detected, and a
# presence detected, which is informational.
psu_event() {
	echo "$HOSTDIR/bmc-ipmitool raw 0x0a 0x44 0xff 0xff 0x02 0 0 0 0 0x20 0x00 0x04 0x08 0x30 0x6f $1 0xff 0xff >/dev/null"
}
check "Evlarch logs a power supply failure at err and a presence detected below it, decoded" "
	$(psu_event 0x01) && $(psu_event 0x00) &&
	for i in \$(seq 40); do
		journalctl -u Evlarch -o cat | grep -q 'SEL event: Presence detected, ' && break; sleep 0.5
	done
	journalctl -u Evlarch -p err -o cat |
		grep -q '^, ERROR, getNewSel(): SEL event: Power Supply Failure detected, 0, (0), id [0-9A-F]*, [^,]*, assertion, Power Supply (08h) sensor 30h\$' &&
	! journalctl -u Evlarch -p err -o cat | grep -q 'SEL event: Presence detected' &&
	journalctl -u Evlarch -p notice -o cat | grep -q '^, INFO , getNewSel(): SEL event: Presence detected, ' || {
		journalctl -u Evlarch -o cat | tail -n 5; exit 1; }"

echo "== Quorvand's output"
check "every forwarded record sent after the first start, once, whole, in time order" "
	cat $OUT.1 $OUT 2>/dev/null | grep -F '[fw-' >$T/got-fw
	grep -F '[fw-' $T/expected | diff -U0 --label output --label expected $T/got-fw - >$T/diff-fw || { head -n 20 $T/diff-fw; exit 1; }"
check "every kernel record written while Quorvand was down merged once, in time order, between them; no other" "
	cat $OUT.1 $OUT 2>/dev/null | grep -E '\\[(fw|k)-[0-9]+\\]' | diff -U0 --label output --label expected - $T/expected >$T/diff-all ||
	{ head -n 20 $T/diff-all; grep -h 'Invalid Date and Time Value' $TRACE.1 $TRACE 2>/dev/null | tail -n 1; exit 1; }"

echo "== units and journal"
check "both units active, no unit failed" "systemctl is-active Evlarch Quorvand velmora-sim-bmc && $NO_NEW_FAILED"
check "nothing of either unit at err but the provoked stop and the power supply failure" "
	! journalctl -u Evlarch -u Quorvand -p err -o cat |
		grep -vx '\\[ERROR\\] Stopped the log monitor. Because not enough avaliable disk space.' |
		grep -v '^, ERROR, getNewSel(): SEL event: Power Supply Failure detected, ' | grep ."

echo "== remove"
check "remove stops both daemons and keeps the data; nothing listens on 514" "
	apt-get remove -y -q velmora-agent >/dev/null 2>&1 && [ -s $OUT ] && [ -s $ARCHIVE ] && [ -s $QCONF ] &&
	! systemctl is-active -q Evlarch && ! systemctl is-active -q Quorvand &&
	! ss -Hlntu | grep -q ':514 ' && $NO_NEW_FAILED"

booted_summary
