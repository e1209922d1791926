#!/bin/sh
# The rooms check refuses an upward include and a circle of includes, in a
# room and across rooms, and passes a sound tree: rooms_faults.sh CHECK WORK
set -u
check=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1

# unit TREE ROOM NAME INCLUDED...: NAME.h and NAME.cpp in TREE/ROOM, the
# source including its own header and the headers given.
unit() {
	tree=$1 room=$2 name=$3
	shift 3
	mkdir -p "$work/$tree/$room"
	printf '// %s\n' "$name" >"$work/$tree/$room/$name.h"
	{
		printf '#include "%s.h"\n' "$name"
		for included; do printf '#include "%s"\n' "$included"; done
	} >"$work/$tree/$room/$name.cpp"
}

# sound: the lower room's unit used from above, parts of a unit (TopPart.cpp
# and TopValues.h beside Top.h and Top.cpp) and a path in the include.
unit sound low Base
unit sound high Top Base.h TopValues.h
printf '#include "Top.h"\n#include "low/Base.h"\n' >"$work/sound/high/TopPart.cpp"
printf '#include "Top.h"\n' >"$work/sound/high/TopValues.h"
# upward: the lower room includes the upper one's header.
unit upward low Base Top.h
unit upward high Top Base.h
# circle: two units of one room include each other, through a part file.
unit circle high Top
unit circle high Writer Top.h
printf '#include "Top.h"\n#include "Writer.h"\n' >"$work/circle/high/TopPart.cpp"

status=0
expect() {
	want=$1 tree=$2
	sh "$check" "$work/$tree" low high >"$work/$tree.out" 2>&1
	got=$?
	if [ "$got" != "$want" ]; then
		printf '%s: exit %s, expected %s\n' "$tree" "$got" "$want"
		cat "$work/$tree.out"
		status=1
	fi
}
expect 0 sound
expect 1 upward
expect 1 circle
grep -q 'upward include: .*low/Base.cpp (low/) includes Top.h (high/)' "$work/upward.out" || {
	echo "upward: the fault is not named"
	status=1
}
grep -q 'circle of includes' "$work/circle.out" || {
	echo "circle: the fault is not named"
	status=1
}
exit $status
