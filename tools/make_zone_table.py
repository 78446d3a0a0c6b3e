#!/usr/bin/python3
"""Writes the zone table and the static region table of the Oracle value
formats (OraTimeZone.h) from the list of regions in zone_regions.txt and the
tz database of the build machine.  Run by the build:
    make_zone_table.py REGIONS.txt ZONEINFO_DIR OUTPUT.cpp DEPFILE

Each row of the zone table is a region id with its tz database zone, in the
order of the names.  Its transitions are the zone's changes of UTC offset (in
seconds, as local mean times have them) from 1800-01-01 to the end of 2100:
those listed in the zone's TZif file, then those of the rule in its footer.
Entry 0, at 1800-01-01, holds the offset in force then.  Zones with the same
transitions (links) share one list.  The static region table holds every
zone of the zone table by its zone-byte key with its standard offset.  A
zone missing from the database stops the build.
"""

import calendar
import os
import re
import struct
import sys

# Regions whose names the tz database no longer has: the zones they were
# links to.
LINKS = {
    "Canada/East-Saskatchewan": "America/Regina",
    "US/Pacific-New": "America/Los_Angeles",
}
# Regions left out: names the database does not have and that were never
# links to one of its zones (README.md lists them).
LEFT_OUT = {"CST", "PST"}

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


def zone_entries(transitions, first_offset, footer):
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


def read_regions(path):
    """[(region id, key, name)] of the regions file: BYTE11 BYTE12 NAME a line."""
    rows = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 3:
                raise SystemExit("%s:%d: expected BYTE11 BYTE12 NAME" % (path, number))
            b11, b12 = int(fields[0], 16), int(fields[1], 16)
            if not (b11 & 0x80) or b11 > 0xFF or b12 > 0xFF or b12 & 0x03:
                raise SystemExit("%s:%d: %s %s are not region zone bytes" % (path, number, fields[0], fields[1]))
            region = ((b11 & 0x7F) << 6) | (b12 >> 2)
            rows.append((region, b11 | (b12 << 8), fields[2]))
    if len({r[0] for r in rows}) != len(rows) or len({r[2] for r in rows}) != len(rows):
        raise SystemExit("%s: a region id or name is listed twice" % path)
    return rows


def standard_offset(name, footer, entries):
    """The zone's standard offset in minutes: the lower of the two offsets of
    its footer rule (a rule whose daylight time is the lower one, as
    Europe/Dublin's, keeps that for winter), else its last offset."""
    if footer:
        std, dst, _, _ = parse_footer(footer)
        seconds = std if dst is None else min(std, dst)
    else:
        seconds = entries[-1][1]
    if seconds % 60:
        raise SystemExit("%s: standard offset of %d seconds is not whole minutes" % (name, seconds))
    return seconds // 60


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    regions, zoneinfo, output, depfile = sys.argv[1:]
    lines = [
        "// Generated by tools/make_zone_table.py from %s and the tz database in" % os.path.basename(regions),
        "// %s; do not edit." % zoneinfo,
        '#include "oracle/call/OraTimeZone.h"',
        "",
        "namespace kx {",
        "",
        "namespace {",
        "",
    ]
    rows = []
    keys = []
    sources = [os.path.abspath(regions)]
    arrays = {}  # transition list -> array name: links share one array
    missing = []
    for region, key, name in sorted(read_regions(regions), key=lambda r: r[2]):
        if name in LEFT_OUT:
            continue
        path = os.path.join(zoneinfo, LINKS.get(name, name))
        if not os.path.isfile(path):
            missing.append(name)
            continue
        sources.append(path)
        sources.append(os.path.realpath(path))
        transitions, first_offset, footer = read_tzif(path)
        entries = zone_entries(transitions, first_offset, footer)
        array = arrays.get(tuple(entries))
        if array is None:
            array = "kTransitions%d" % len(arrays)
            arrays[tuple(entries)] = array
            lines.append("// %s" % name)
            lines.append("constexpr TOCITimeZoneTransition %s[] = {" % array)
            lines += ["    {%d, %d}," % entry for entry in entries]
            lines.append("};")
            lines.append("")
        rows.append('    {%d, "%s", %d, %s},' % (region, name, len(entries) - 1, array))
        minutes = standard_offset(name, footer, entries)
        hour, minute = int(minutes / 60), abs(minutes) % 60
        if hour == 0 and minutes < 0:
            raise SystemExit("%s: standard offset %d minutes has no form with the hour's sign" % (name, minutes))
        keys.append("    {0x%04X, %d, %d},  // %s" % (key, hour, minute, name))
    if missing:
        raise SystemExit("zones not in the tz database at %s (install tzdata): %s"
                         % (zoneinfo, ", ".join(missing)))
    lines.append("constexpr TOCITimeZone kZoneTable[] = {")
    lines += rows
    lines += ["};", "", "constexpr TOCIRegionKey kRegionKeys[] = {"]
    lines += keys
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "std::span<const TOCITimeZone> OCITimeZones() { return kZoneTable; }",
        "std::span<const TOCIRegionKey> OCIRegionKeys() { return kRegionKeys; }",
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
