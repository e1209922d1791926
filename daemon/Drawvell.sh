#!/bin/sh
# The log-watch daemon's copier script, installed as
# /opt/velmora/Quorvand/bin/Drawvell.sh. Quorvand runs it without arguments at
# start, then reformats and merges the two copies it leaves.
#
# With the suite's copier /opt/velmora/Quorvand/bin/Drawvell it fetches
#   the host's /var/log/vmkernel.0.log  into /var/opt/velmora/Quorvand/vmkernel.0.log
#   the host's /var/log/vmkernel.log    into /var/opt/velmora/Quorvand/vmkernel.log
# in this order (the older records first). The host keeps its older kernel
# log generations compressed (vmkernel.0.gz, ...), which Drawvell, a copier of
# text lines, does not fetch: the rotated copy is fetched only from a host
# that keeps its newest generation as plain text under vmkernel.0.log.
#
# Each log is fetched into "<copy>.tmp", which replaces the copy by a rename
# once complete, so a copy is never half a file. A last line without its line
# feed (a transfer cut short) is left out: it is fetched whole the next time.
# When the host has no such log, the fetch fails or the log is empty, the
# copy is removed, so that an older copy is never merged again. SIGTERM,
# SIGINT and SIGHUP remove the temporary files.
#
# Drawvell finds esxcli through the inherited PATH. Messages go to standard
# error; the exit status is 0 when both logs were fetched, 1 otherwise
# (Quorvand looks at neither). Copies are readable by their owner only.
set -u
umask 077

COPIER=/opt/velmora/Quorvand/bin/Drawvell
HOST_ROTATED=/var/log/vmkernel.0.log
HOST_CURRENT=/var/log/vmkernel.log
ROTATED=/var/opt/velmora/Quorvand/vmkernel.0.log
CURRENT=/var/opt/velmora/Quorvand/vmkernel.log

# shellcheck disable=SC2317  # run by the traps below
removeTemporaries() {
  rm -f -- "$ROTATED.tmp" "$CURRENT.tmp"
}
trap 'removeTemporaries; exit 129' HUP
trap 'removeTemporaries; exit 130' INT
trap 'removeTemporaries; exit 143' TERM

# Cuts FILE after its last line feed. False when FILE can't be measured or
# cut.
dropUnfinishedLine() {
  [ -n "$(tail -c 1 -- "$1")" ] || return 0  # ends with a line feed, or empty
  size=$(wc -c <"$1") && last=$(tail -n 1 -- "$1" | wc -c) || return 1
  truncate -s "$((size - last))" -- "$1"
}

# Fetches HOSTPATH into COPY, or removes COPY. False when COPY was removed.
fetch() {
  hostPath=$1 copy=$2 temporary=$2.tmp
  rm -f -- "$temporary"
  if ! message=$("$COPIER" -i "$hostPath" -o "$temporary"); then
    printf 'Drawvell.sh: %s not fetched: %s\n' "$hostPath" "$message" >&2
  elif ! dropUnfinishedLine "$temporary"; then
    printf 'Drawvell.sh: %s not fetched: the copy could not be cut\n' "$hostPath" >&2
  elif [ ! -s "$temporary" ]; then
    printf 'Drawvell.sh: %s not fetched: empty\n' "$hostPath" >&2
  elif mv -f -- "$temporary" "$copy"; then
    return 0
  fi
  rm -f -- "$temporary" "$copy"
  return 1
}

status=0
fetch "$HOST_ROTATED" "$ROTATED" || status=1
fetch "$HOST_CURRENT" "$CURRENT" || status=1
exit "$status"
