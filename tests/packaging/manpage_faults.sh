#!/bin/sh
# The page check refuses each fault it is meant to catch, and passes a sound
# page with a table: manpage_faults.sh CHECK WORK
set -u
check=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1

# page NAME [LEFT-OUT]: a page whose description is read from stdin, with
# every section a page has but LEFT-OUT, and its generated .md.
page() {
	{
		printf '.Dd December 16, 2025\n.Dt PROBE 1\n.Os\n.Sh NAME\n.Nm probe\n.Nd a page\n.Sh SYNOPSIS\n.Nm\n'
		printf '.Sh DESCRIPTION\n'
		cat
		printf '.Sh EXIT STATUS\nAlways 0.\n'
		[ "${2:-}" = DIAGNOSTICS ] || printf '.Sh DIAGNOSTICS\nNone.\n'
		printf '.Sh SEE ALSO\n.Xr man 1\n'
	} >"$work/$1.1"
	mandoc -T markdown "$work/$1.1" >"$work/$1.md"
}

# Column widths "item", "a long column", "into": a first cell of seven
# characters leaves one blank before the second under both renderers.
table() {
	printf '.Bl -column "item" "a long column" "into"\n.It Sy item Ta Sy writes Ta Sy into\n'
	printf '.It Li %s Ta the rest of it Ta permissionfile\n.El\n' "$1"
}

table ALIVE | page sound
printf 'Rotates at size %s 1000 bytes.\n' "$(printf '\303\227')" | page raw_utf8
# A word wider than the line: groff warns that it can't break the line.
printf 'A path %s ends here.\n' "/opt/$(printf '%090d' 0)" | page groff_warning
table ALIVEXY | page cells_together
echo "A page." | page no_diagnostics DIAGNOSTICS

status=0
"$check" manpages "$work" sound.1 || { echo "a sound page was refused"; status=1; }
for fault in raw_utf8 groff_warning cells_together no_diagnostics; do
	if "$check" manpages "$work" "$fault.1" >"$work/$fault.out" 2>&1; then
		echo "the check passed a page with the fault: $fault"
		status=1
	fi
done
grep -q 'byte above 127' "$work/raw_utf8.out" || { echo "raw UTF-8 not named"; status=1; }
grep -q 'groff -ww warns' "$work/groff_warning.out" || { echo "groff warning not named"; status=1; }
grep -q 'table cells run together under groff: "ALIVEXY the"' "$work/cells_together.out" ||
	{ echo "cells run together not named"; cat "$work/cells_together.out"; status=1; }
grep -q 'no_diagnostics.1: no section DIAGNOSTICS' "$work/no_diagnostics.out" ||
	{ echo "missing DIAGNOSTICS not named"; cat "$work/no_diagnostics.out"; status=1; }
exit $status
