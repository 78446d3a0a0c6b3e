#!/usr/bin/python3
"""Writes what Python's zoneinfo says of every region of the zone table, for
the OraTimeZone tests: each change of UTC offset from 1800 to 2100 and the
standard offset.  Run by the test build:
    make_zone_offsets.py REGIONS.txt OUTPUT.txt

REGIONS.txt is tools/zone_regions.txt (BYTE11 BYTE12 NAME a line).  The
output has, for each region, the line
    zone ID KEY NAME STANDARD FIRST N
(ID the region id, KEY byte 11 | byte 12 shl 8 in hexadecimal, STANDARD the
lower of the zone's offsets in January and July 2100 in minutes: the rule
the zone keeps for ever after its last listed change, which a tz database
release can change years ahead, FIRST the
offset in seconds at 1800-01-01 00:00 UTC), then N lines
    UTC OFFSET
(a change: from UTC seconds since 1970 on, the offset is OFFSET seconds),
or, for a name zoneinfo does not know, the line
    absent ID KEY NAME

Changes are found a week at a time, and at the instants the zone file
lists, and narrowed to the second; zones whose files are identical (links)
are scanned once.  Every offset is zoneinfo's public answer.
"""

import datetime
import os
import sys
import zoneinfo
from zoneinfo import _zoneinfo as pure_zoneinfo

UTC = datetime.timezone.utc
FIRST = int(datetime.datetime(1800, 1, 1, tzinfo=UTC).timestamp())
END = int(datetime.datetime(2101, 1, 1, tzinfo=UTC).timestamp())
STEP = 7 * 86400


def offset_at(zone, t):
    return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def listed_instants(name):
    """The instants of the zone file's transitions as the pure-Python reader
    of zoneinfo lists them: probes for changes closer together than the
    scan's week (Freetown kept -00:40 for four days of 1939)."""
    try:
        return list(pure_zoneinfo.ZoneInfo.no_cache(name)._trans_utc)
    except AttributeError:
        raise SystemExit("this Python's zoneinfo has no pure-Python reader with _trans_utc")


def changes(zone, name):
    probes = set(range(FIRST, END, STEP))
    probes.add(END - 1)
    for t in listed_instants(name):
        if FIRST < t < END:
            probes.update((t - 1, t))
    probes = sorted(probes)
    found = []
    prev = offset_at(zone, probes[0])
    for lo, hi in zip(probes, probes[1:]):
        off = offset_at(zone, hi)
        while off != prev:
            # The first change after lo: narrowed to the second, then the
            # scan goes on from it up to hi.
            a, b = lo, hi
            while b - a > 1:
                mid = (a + b) // 2
                if offset_at(zone, mid) == prev:
                    a = mid
                else:
                    b = mid
            prev = offset_at(zone, b)
            found.append((b, prev))
            lo = b
    return found


def standard_minutes(zone):
    offsets = [datetime.datetime(2100, month, 15, tzinfo=UTC).astimezone(zone).utcoffset() for month in (1, 7)]
    return int(min(offsets).total_seconds()) // 60


def zone_file(name):
    for root in zoneinfo.TZPATH:
        try:
            with open("%s/%s" % (root, name), "rb") as f:
                return f.read()
        except OSError:
            pass
    return None


def main():
    regions, output = sys.argv[1:]
    out = []
    scanned = {}
    with open(regions, encoding="ascii") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            b11, b12, name = line.split()
            b11, b12 = int(b11, 16), int(b12, 16)
            region = ((b11 & 0x7F) << 6) | ((b12 & 0xFC) >> 2)
            head = "%d %04x %s" % (region, b11 | (b12 << 8), name)
            try:
                zone = zoneinfo.ZoneInfo(name)
            except zoneinfo.ZoneInfoNotFoundError:
                out.append("absent " + head)
                continue
            content = zone_file(name)
            found = scanned.get(content) if content is not None else None
            if found is None:
                found = changes(zone, name)
                if content is not None:
                    scanned[content] = found
            out.append("zone %s %d %d %d" % (head, standard_minutes(zone), offset_at(zone, FIRST), len(found)))
            out += ["%d %d" % change for change in found]
    with open(output + ".tmp", "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
