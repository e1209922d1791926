# The booted container of the packaging scenarios, sourced by
# booted_check.sh and booted_host_check.sh (POSIX sh):
#   booted_require PACKAGE   root, the tools, the package, this machine's release
#   booted_root PACKAGES     the cached Debian root with these packages (comma list)
#   booted_unpack            a fresh copy of it in $root, removed on every path
#   booted_boot              boots $root (systemd-nspawn --boot --private-network)
#   inside SCRIPT            runs SCRIPT with sh in the booted container
#   check NAME SCRIPT        one check, passed when SCRIPT succeeds in it
#   until_true SECONDS SCRIPT
#   booted_summary           the counts; true when nothing failed
# A root is made once per release and package list with mmdebstrap and kept
# in AGENT_ROOT_CACHE (default /var/cache/velmora-agent-test); later runs are
# offline. Where the machine can't make or boot the container, the scenario
# ends with 77 (skipped) and the reason.
PASSES=0 FAILS=0

skip() { echo "skipped: $*"; exit 77; }
pass() { PASSES=$((PASSES + 1)); echo "ok   $*"; }
fail() { FAILS=$((FAILS + 1)); echo "FAIL $*"; }

booted_require() {
	[ "$(id -u)" = 0 ] || skip "booting a container needs root"
	for tool in mmdebstrap systemd-nspawn nsenter flock; do
		command -v "$tool" >/dev/null || skip "$tool is not installed"
	done
	[ -r "$1" ] || { echo "no package at $1"; exit 1; }
	release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
	[ -n "$release" ] || skip "this machine's Debian release is unknown (/etc/os-release)"
}

# The cached root: the release and its package list name it.
booted_root() {
	cache=${AGENT_ROOT_CACHE:-/var/cache/velmora-agent-test}
	tarball=$cache/$release-$(printf '%s' "$1" | md5sum | cut -c1-8).tar
	mkdir -p "$cache" || skip "no cache directory $cache"
	(
		flock 9
		if [ ! -s "$tarball" ]; then
			echo "== making the Debian $release root (mmdebstrap, once)"
			mmdebstrap --quiet --format=tar --variant=minbase --include="$1" \
				--aptopt='APT::Install-Recommends "false"' "$release" "$tarball.tmp" && mv "$tarball.tmp" "$tarball"
			rm -f "$tarball.tmp"
		fi
	) 9>"$cache/lock"
	[ -s "$tarball" ] || skip "no Debian $release root could be made (mmdebstrap needs the Debian package registry)"
}

booted_cleanup() {
	if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
		kill -TERM "$nspawn_pid" 2>/dev/null  # the container powers off
		for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
		kill -KILL "$nspawn_pid" 2>/dev/null
		wait "$nspawn_pid" 2>/dev/null
	fi
	rm -rf "$root" "$log"
}

booted_unpack() {
	root=$(mktemp -d /var/tmp/velmora-booted.XXXXXX)
	log=$root.boot.log
	nspawn_pid=
	trap booted_cleanup EXIT
	trap 'exit 1' INT TERM HUP
	tar -xf "$tarball" -C "$root" || { echo "the cached root $tarball does not unpack"; exit 1; }
}

# Boots the root and waits for the boot's end; sets leader (the container's
# PID 1 seen from here), state (running or degraded) and failed_before (the
# units failed at boot).
booted_boot() {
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
}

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

booted_summary() {
	echo "== $PASSES passed, $FAILS failed"
	[ "$FAILS" = 0 ]
}
