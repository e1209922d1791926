#!/bin/sh
# Checks of the Debian package and the manual pages, run by ctest:
#   package_check.sh build    BUILD WORK   cpack into WORK, and install the same rules with DESTDIR
#   package_check.sh contents BUILD WORK   the package holds exactly what the install rules install, and
#                                          none of the system's /opt, /etc/opt, /var/opt
#   package_check.sh lintian  BUILD WORK   lintian finds no error
#   package_check.sh units    BUILD WORK   systemd-analyze verify accepts the service units
#   package_check.sh manpages SOURCE PAGE...  PAGE is plain ASCII, has the sections every page has (DIAGNOSTICS
#                                             among them); mandoc lint and groff without warnings;
#                                             PROGRAM.md is generated from PAGE; man (groff) renders the same
#                                             words as mandoc; no table's cells run together under either
set -eu
what=$1 build=$2

# The words of a page (title lines left out, dashes alike), one a line.
words() {
	col -b | sed '1d;$d' | tr -s ' \t\n' '\n' | sed 's/—/–/g' | sort
}

# Debian's man formats with groff, whose mdoc macros differ from mandoc's in
# places (table cells run together): the page must give groff no warning and
# the same words as mandoc, hyphenation and justification aside.
groff_words() {
	command -v man >/dev/null && command -v groff >/dev/null || { echo "man or groff missing: not checked with groff"; return 0; }
	warnings=$(MANWIDTH=78 man --nh --nj -l "$1" 2>&1 >/dev/null) || true
	[ -z "$warnings" ] || { echo "$1: groff warns: $warnings"; return 1; }
	MANWIDTH=78 man --nh --nj -l "$1" 2>/dev/null | words >"${TMPDIR:-/tmp}/groff.$$"
	mandoc -T utf8 -O width=78 "$1" | words | diff -u - "${TMPDIR:-/tmp}/groff.$$" >"${TMPDIR:-/tmp}/groff.$$.diff"
	rc=$?
	[ $rc -eq 0 ] || { echo "$1: groff renders other words than mandoc:"; cat "${TMPDIR:-/tmp}/groff.$$.diff"; }
	rm -f "${TMPDIR:-/tmp}/groff.$$" "${TMPDIR:-/tmp}/groff.$$.diff"
	return $rc
}
# Raw bytes above 127 are read as Latin-1 by groff (a UTF-8 "×" shows as
# "Ã"): pages spell such characters with roff escapes.
ascii_only() {
	LC_ALL=C grep -n "$(printf '[\200-\377]')" "$1" | sed "s|^|$1: byte above 127 on line |" | grep . && return 1
	return 0
}

# groff itself, with every warning: man's preprocessing hides some (raw
# UTF-8 is converted before groff reads it).
groff_warnings() {
	command -v groff >/dev/null || return 0
	warnings=$(groff -mandoc -T utf8 -ww -z "$1" 2>&1) || true
	[ -z "$warnings" ] || { echo "$1: groff -ww warns:"; echo "$warnings"; return 1; }
}

# A renderer's view of mdoc text: RENDERER PAGE-BODY (read from stdin). Title
# lines and the section heading name PROBE, the footer its date.
render() {
	{ printf '.Dd January 1, 2000\n.Dt PROBE 1\n.Os\n.Sh PROBE\n'; cat; } >"${TMPDIR:-/tmp}/probe.$$"
	case $1 in
	mandoc) mandoc -T utf8 -O width=78 "${TMPDIR:-/tmp}/probe.$$" ;;
	groff) groff -mandoc -T utf8 -rLL=78n "${TMPDIR:-/tmp}/probe.$$" 2>/dev/null ;;
	esac | col -bx
	rm -f "${TMPDIR:-/tmp}/probe.$$"
}

# Letters and digits of a rendering, other characters as blanks.
plain() {
	LC_ALL=C sed 's/[^A-Za-z0-9 ]/ /g; s/^/ /; s/$/ /'
}

# The cells of every row of every .Bl -column list, one row a line, cells
# separated by a tab; a line "LIST" starts each list.
column_rows() {
	awk '
	/^\.Bl[ \t].*-column/ { inlist = 1; print "LIST"; next }
	inlist && /^\.El/ { inlist = 0; next }
	inlist && /^\.It[ \t]/ {
		row = substr($0, 5)
		gsub(/[ \t]+Ta([ \t]+|$)/, "\t", row)
		print row
	}' "$1"
}

# Under each renderer, the last word of a cell and the first word of the next
# must not meet on one line with less than two blanks between them (groff sets
# a cell that overflows its column against the next one).
columns_apart() {
	table_page=$1 table_status=0
	[ -n "$(column_rows "$table_page")" ] || return 0
	for renderer in mandoc groff; do
		[ $renderer = mandoc ] || command -v groff >/dev/null || continue
		# Each list alone, as the renderer sets it.
		awk '/^\.Bl[ \t].*-column/ { inlist = 1 } inlist { print } /^\.El/ { inlist = 0 }' "$table_page" |
			render $renderer | plain >"${TMPDIR:-/tmp}/table.$$"
		column_rows "$table_page" | grep -v '^LIST$' | while IFS= read -r row; do
			# The words of each cell, as the renderer sets the cell on its own.
			printf '%s\n' "$row" | tr '\t' '\n' | while IFS= read -r cell; do
				printf '.Pp\n.No %s\n' "$cell" | render $renderer | grep -v 'PROBE\|January 1, 2000' | plain | tr -s ' \n' '  '
				echo
			done >"${TMPDIR:-/tmp}/cells.$$"
			awk 'NR > 1 && last != "" && $1 != "" { print last " " $1; print last $1 } { last = $NF }' \
				"${TMPDIR:-/tmp}/cells.$$" | while IFS= read -r joined; do
				if grep -qF " $joined " "${TMPDIR:-/tmp}/table.$$"; then
					echo "$table_page: table cells run together under $renderer: \"$joined\" (row: $row)"
					echo fail
				fi
			done
		done
		rm -f "${TMPDIR:-/tmp}/table.$$" "${TMPDIR:-/tmp}/cells.$$"
	done | tee "${TMPDIR:-/tmp}/columns.$$" | grep -v '^fail$'
	grep -q "^fail$" "${TMPDIR:-/tmp}/columns.$$" && table_status=1
	rm -f "${TMPDIR:-/tmp}/columns.$$"
	return $table_status
}
# The sections every page of the suite has: where an operator looks for how
# to run the program, what its exit status means and what each message says.
sections_present() {
	missing=
	for section in "NAME" "SYNOPSIS" "DESCRIPTION" "EXIT STATUS" "DIAGNOSTICS" "SEE ALSO"; do
		grep -qx ".Sh $section" "$1" || missing="$missing, $section"
	done
	[ -z "$missing" ] || { echo "$1: no section ${missing#, }"; return 1; }
}
shift 2
case $what in
build)
	work=$1
	rm -rf "$work" && mkdir -p "$work"
	cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
	cp "$work"/cpack/velmora-agent_*.deb "$work/velmora-agent.deb"
	DESTDIR="$work/destdir" cmake --install "$build" >"$work/install.log"
	dpkg-deb -c "$work/velmora-agent.deb" ;;
contents)
	work=$1
	dpkg-deb -c "$work/velmora-agent.deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort >"$work/package.list"
	(cd "$work/destdir" && find . ! -type d) | sed 's|^\./|/|' | sort >"$work/rules.list"
	diff -u "$work/rules.list" "$work/package.list"
	# The empty variable-data directories are shipped as well.
	(cd "$work/destdir" && find . -type d -empty) | sed 's|^\./|/|' | sort >"$work/rules.dirs"
	dpkg-deb -c "$work/velmora-agent.deb" | awk '$1 ~ /^d/ { print $6 }' | sed 's|^\./|/|; s|/$||' | sort >"$work/package.dirs"
	comm -23 "$work/rules.dirs" "$work/package.dirs" | { ! grep .; }
	# The system's directories are base-files' (see strip-system-dirs.cmake).
	! grep -Ex '/(opt|etc/opt|var/opt)' "$work/package.dirs" ;;
lintian)
	work=$1
	lintian --fail-on error --info "$work/velmora-agent.deb" 2>&1 | grep -v 'running with root privileges' ;;
units)
	work=$1
	command -v systemd-analyze >/dev/null || { echo "systemd-analyze missing: skipped"; exit 77; }
	root="$work/units-root"
	rm -rf "$root" && dpkg -x "$work/velmora-agent.deb" "$root"
	# The units' programs must exist: the extracted /opt takes the place of
	# the machine's in a private mount namespace.
	unshare -m --propagation private sh -c 'mount --bind "$1/opt" /opt && shift && systemd-analyze verify --man=no "$@"' \
		sh "$root" "$root/lib/systemd/system/Quorvand.service" "$root/lib/systemd/system/Evlarch.service" ;;
manpages)
	source=$build
	status=0
	for page in "$@"; do
		ascii_only "$source/$page" || status=1
		sections_present "$source/$page" || status=1
		groff_warnings "$source/$page" || status=1
		columns_apart "$source/$page" || status=1
		lint=$(mandoc -T lint -W warning "$source/$page" 2>&1) || true
		[ -z "$lint" ] || { echo "$lint"; status=1; }
		md="$source/${page%.[18]}.md"
		mandoc -T markdown "$source/$page" | diff -u "$md" - || { echo "$md is not generated from $page"; status=1; }
		groff_words "$source/$page" || status=1
	done
	exit $status ;;
esac
