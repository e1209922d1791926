#!/bin/sh
# The include graph of a program directory split into rooms: no unit
# includes a header of a room above its own, and no units include each
# other in a circle.
#   check-rooms.sh DIR ROOM...   the rooms from the lowest to the highest
# A unit is a header with the files named after it: Foo.h, Foo.cpp and the
# parts FooPart.cpp and FooPart.h (a file belongs to the shortest header
# name its own begins with). Includes are matched by file name against
# DIR's headers; any other include (the common library, the system) is
# not followed.
# Prints each fault; exits 1 when there is one.
set -u
dir=$1
shift
rank=0 rooms=""
for room in "$@"; do
	rooms="$rooms $room:$rank"
	rank=$((rank + 1))
done

# "room rank file" for every header and source of the rooms.
files() {
	for entry in $rooms; do
		room=${entry%:*} rank=${entry#*:}
		for file in "$dir/$room"/*.h "$dir/$room"/*.cpp; do
			[ -f "$file" ] && printf '%s %s %s\n' "$room" "$rank" "$file"
		done
	done
}

# "file room rank included" for every quoted include of every file.
includes() {
	files | while read -r room rank file; do
		sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
			while read -r included; do printf '%s %s %s %s\n' "$file" "$room" "$rank" "${included##*/}"; done
	done
}

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
files >"$work/files"
includes >"$work/includes"

# Each include of one of the rooms' headers, as "from-unit from-room
# from-rank to-unit to-room to-rank from-file to-header".
awk 'NR == FNR {
	n = split($3, part, "/"); name = part[n]
	if (name ~ /\.h$/) { stem = name; sub(/\.h$/, "", stem); room[name] = $1; rank[name] = $2; stems[stem] = 1 }
	next
}
function unit(path,   n, part, name, stem, best) {
	n = split(path, part, "/"); name = part[n]; sub(/\.(h|cpp)$/, "", name)
	best = name
	for (stem in stems) if (index(name, stem) == 1 && length(stem) < length(best)) best = stem
	return best
}
($4 in room) { print unit($1), $2, $3, unit($4), room[$4], rank[$4], $1, $4 }' \
	"$work/files" "$work/includes" >"$work/edges"

status=0
awk '$6 > $3 { printf "upward include: %s (%s/) includes %s (%s/)\n", $7, $2, $8, $5; bad = 1 } END { exit bad }' \
	"$work/edges" || status=1
awk '$1 != $4 { print $1, $4 }' "$work/edges" | sort -u >"$work/pairs"
if ! tsort "$work/pairs" >/dev/null 2>"$work/loop"; then
	echo "circle of includes:"
	sed -n 's/^tsort: //p' "$work/loop" | grep -v 'input contains a loop'
	status=1
fi
exit $status
