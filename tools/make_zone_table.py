#!/usr/bin/python3
"""Writes the zone table of the Oracle value formats (OraTimeZone.h) from the
tz database of the build machine.  Run by the build:
    make_zone_table.py ZONEINFO_DIR OUTPUT.cpp DEPFILE

Each row is a region id with its tz database zone.  Its transitions are the
zone's changes of UTC offset (in seconds, as local mean times have them) from
1800-01-01 to the end of 2100: those listed in the zone's TZif file, then
those of the rule in its footer.  Entry 0, at 1800-01-01, holds the offset in
force then.  A zone missing from the database stops the build.
"""

import calendar
import os
import re
import struct
import sys

# Region ids of the server's zone bytes and their zones.  Values in any other
# region cannot be read (README.md names these zones).
ZONE_ROWS = [
    (42, "Africa/Abidjan"),
    (30, "Africa/Algiers"),
    (5121, "UTC"),
    (2076, "Zulu"),
]

FIRST = calendar.timegm((1800, 1, 1, 0, 0, 0))
LAST_YEAR = 2100


def read_tzif(path):
    """Transitions [(utc, utoff)], the offset of type 0, and the footer."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"TZif":
        raise SystemExit("%s: not a TZif file" % path)

    def header(offset):
        return struct.unpack(">6l", data[offset + 20:offset + 44])

    version = data[4]
    isutc, isstd, leap, timecnt, typecnt, charcnt = header(0)
    time_size = 4
    pos = 44
    if version >= ord("2"):
        pos += timecnt * 5 + typecnt * 6 + charcnt + leap * 8 + isstd + isutc
        isutc, isstd, leap, timecnt, typecnt, charcnt = header(pos)
        pos += 44
        time_size = 8
    fmt = ">%d%s" % (timecnt, "q" if time_size == 8 else "l")
    times = struct.unpack(fmt, data[pos:pos + timecnt * time_size])
    pos += timecnt * time_size
    indexes = data[pos:pos + timecnt]
    pos += timecnt
    types = [struct.unpack(">lBB", data[pos + 6 * i:pos + 6 * i + 6]) for i in range(typecnt)]
    pos += typecnt * 6 + charcnt + leap * (time_size + 4) + isstd + isutc
    footer = ""
    if version >= ord("2"):
        footer = data[pos:].decode("ascii").strip("\n")
    transitions = [(t, types[i][0]) for t, i in zip(times, indexes)]
    return transitions, types[0][0], footer


# ---- the POSIX TZ rule of a TZif footer ----

def parse_time(text):
    """[+-]hh[:mm[:ss]] in seconds."""
    m = re.fullmatch(r"([+-]?)(\d{1,3})(?::(\d{1,2}))?(?::(\d{1,2}))?", text)
    if not m:
        raise SystemExit("bad time in TZ rule: %r" % text)
    value = int(m.group(2)) * 3600 + int(m.group(3) or 0) * 60 + int(m.group(4) or 0)
    return -value if m.group(1) == "-" else value


def parse_footer(footer):
    """(standard offset, None, None, None) or (standard, dst, start rule, end rule)."""
    name = r"(?:[A-Za-z]{3,}|<[^>]*>)"
    offset = r"[+-]?\d{1,3}(?::\d{1,2}){0,2}"
    m = re.fullmatch(r"%s(?P<std>%s)(?:(?P<dst>%s)(?P<dstoff>%s)?(?:,(?P<start>[^,]+),(?P<end>[^,]+))?)?"
                     % (name, offset, name, offset), footer)
    if not m:
        raise SystemExit("unsupported TZ rule: %r" % footer)
    std = -parse_time(m.group("std"))
    if m.group("dst") is None:
        return std, None, None, None
    dst = -parse_time(m.group("dstoff")) if m.group("dstoff") else std + 3600
    return std, dst, m.group("start") or "M3.2.0", m.group("end") or "M11.1.0"


def rule_instant(rule, year, offset_before):
    """UTC seconds at which a rule date/time of `year` happens."""
    date, _, time = rule.partition("/")
    seconds = parse_time(time) if time else 7200
    if date.startswith("M"):
        month, week, weekday = (int(x) for x in date[1:].split("."))
        first_weekday = (calendar.weekday(year, month, 1) + 1) % 7  # Sunday 0
        day = 1 + (weekday - first_weekday) % 7 + (week - 1) * 7
        if day > calendar.monthrange(year, month)[1]:
            day -= 7
        day_start = calendar.timegm((year, month, day, 0, 0, 0))
    elif date.startswith("J"):
        n = int(date[1:])  # 1..365, February 29 never counted
        day_start = calendar.timegm((year, 1, 1, 0, 0, 0)) + (n - 1) * 86400
        if calendar.isleap(year) and n >= 60:
            day_start += 86400
    else:
        day_start = calendar.timegm((year, 1, 1, 0, 0, 0)) + int(date) * 86400
    return day_start + seconds - offset_before


def rule_transitions(footer, after):
    std, dst, start, end = parse_footer(footer)
    if dst is None:
        return []
    result = []
    for year in range(1800, LAST_YEAR + 1):
        for t, off in ((rule_instant(start, year, std), dst), (rule_instant(end, year, dst), std)):
            if t > after and t < calendar.timegm((LAST_YEAR + 1, 1, 1, 0, 0, 0)):
                result.append((t, off))
    result.sort()
    return result


def zone_entries(path):
    transitions, first_offset, footer = read_tzif(path)
    entry0 = first_offset
    later = []
    for t, off in transitions:
        if t <= FIRST:
            entry0 = off
        else:
            later.append((t, off))
    last = transitions[-1][0] if transitions else FIRST
    if footer:
        later += rule_transitions(footer, last)
    return [(FIRST, entry0)] + later


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    zoneinfo, output, depfile = sys.argv[1:]
    lines = [
        "// Generated by tools/make_zone_table.py from the tz database in %s; do not edit." % zoneinfo,
        '#include "oracle/call/OraTimeZone.h"',
        "",
        "namespace kx {",
        "",
        "namespace {",
        "",
    ]
    rows = []
    sources = []
    for region, name in ZONE_ROWS:
        path = os.path.join(zoneinfo, name)
        if not os.path.exists(path):
            raise SystemExit("%s: zone %s is not in the tz database (install tzdata)" % (path, name))
        sources.append(path)
        sources.append(os.path.realpath(path))
        entries = zone_entries(path)
        array = "kZoneTransitions%d" % region
        lines.append("// %s" % name)
        lines.append("constexpr TOCITimeZoneTransition %s[] = {" % array)
        lines += ["    {%d, %d}," % entry for entry in entries]
        lines.append("};")
        lines.append("")
        rows.append('    {%d, "%s", %d, %s},' % (region, name, len(entries) - 1, array))
    lines.append("constexpr TOCITimeZone kZoneTable[] = {")
    lines += rows
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "std::span<const TOCITimeZone> OCITimeZones() { return kZoneTable; }",
        "",
        "}  // namespace kx",
        "",
    ]
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output + ".tmp", "w") as f:
        f.write("\n".join(lines))
    os.replace(output + ".tmp", output)
    with open(depfile, "w") as f:
        f.write("%s: %s\n" % (output, " ".join(sorted(set(sources)))))


if __name__ == "__main__":
    main()
