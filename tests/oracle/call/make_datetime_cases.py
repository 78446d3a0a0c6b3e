#!/usr/bin/python3
"""Writes DateTimeCases.h: expected calendar, byte, zone and text results
taken from Python's datetime, zoneinfo and strftime, for the OraDateTime,
OraTimeZone and OraDateFormat tests.  Run from this folder with Debian's
Python and tz database:
    /usr/bin/python3 make_datetime_cases.py > DateTimeCases.h

Oracle's years have no year 0: -1 is 1 BC, which is year 0 of the
astronomical count that the Gregorian rules apply to.  datetime knows years 1
to 9999 only.  A year from -4712 to -1 is taken to its astronomical year,
moved into that range by SHIFT years (a whole number of 400-year Gregorian
cycles, which repeat dates, weekdays and ISO weeks exactly), computed there
and moved back; Julian day numbers move by the cycle's 146097 days each.
"""

import calendar
import datetime
import locale
import random
import zoneinfo

locale.setlocale(locale.LC_ALL, "C")
rng = random.Random(20240105)

CYCLES = 12
SHIFT = 400 * CYCLES
JDN_OF_ORDINAL_0 = 1721425
UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)


def astronomical(year):
    """The astronomical year of an Oracle year (-1, 1 BC, is 0)."""
    return year + 1 if year < 0 else year


def oracle(year):
    """The Oracle year of an astronomical year."""
    return year - 1 if year <= 0 else year


def shifted(year):
    """(the astronomical year moved into 1..9999, the years added)."""
    a = astronomical(year)
    return (a + SHIFT, SHIFT) if a < 1 else (a, 0)


def valid(year, month, day):
    y, _ = shifted(year)
    try:
        datetime.date(y, month, day)
        return True
    except ValueError:
        return False


# ---- calendar ----

def calendar_row(year, month, day):
    y, moved = shifted(year)
    if not valid(year, month, day):
        return "{%d, %d, %d, false, %d, 0, 0, 0, 0, 0}" % (
            year, month, day, calendar.monthrange(y, month)[1])
    d = datetime.date(y, month, day)
    iso_year, iso_week, _ = d.isocalendar()
    jdn = d.toordinal() + JDN_OF_ORDINAL_0 - 146097 * (moved // 400)
    return "{%d, %d, %d, true, %d, %d, %d, %d, %d, %d}" % (
        year, month, day, calendar.monthrange(y, month)[1], d.timetuple().tm_yday,
        d.isoweekday() % 7 + 1, oracle(iso_year - moved), iso_week, jdn)


def calendar_dates():
    dates = set()
    for year in (-4712, -4701, -401, -400, -101, -100, -5, -4, -2, -1, 1, 4, 100, 400, 1582, 1600, 1700,
                 1800, 1899, 1900, 1970, 1999, 2000, 2004, 2020, 2021, 2023, 2024, 2100, 2400, 9996,
                 9999):
        for month in range(1, 13):
            last = 31 if month != 2 else 29
            for day in (1, 28, 29, 30, 31):
                if day <= last or month == 2:
                    dates.add((year, month, day))
        for day in range(26, 32):
            dates.add((year, 12, day))
        for day in range(1, 8):
            dates.add((year, 1, day))
    for _ in range(300):
        year = rng.randint(-4712, 9999)
        month = rng.randint(1, 12)
        dates.add((year, month, rng.randint(1, 31)))
    return sorted(d for d in dates if d[2] <= 31 and d[0] != 0)


# ---- bytes ----

def date_bytes(year, month, day, hour, minute, second, nanos):
    century = int(year / 100) % 100 if year >= 0 else -((-year // 100) % 100)
    of_century = year % 100 if year >= 0 else -((-year) % 100)
    return bytes([century + 100, of_century + 100, month, day, hour + 1, minute + 1, second + 1]) + \
        nanos.to_bytes(4, "big")


def byte_rows():
    rows = []
    samples = [(-4712, 1, 1, 0, 0, 0, 0), (2024, 1, 5, 13, 7, 9, 123456789), (-1, 12, 31, 23, 59, 59, 999999999),
               (-101, 6, 15, 12, 0, 0, 1), (-100, 1, 1, 0, 0, 0, 0), (-99, 2, 28, 1, 2, 3, 4), (0, 2, 29, 0, 0, 0, 0),
               (1, 1, 1, 0, 0, 0, 0), (9999, 12, 31, 23, 59, 59, 999999999), (1900, 2, 28, 10, 20, 30, 500)]
    for _ in range(60):
        year = rng.randint(-4712, 9999)
        month = rng.randint(1, 12)
        y, _ = shifted(year)
        day = rng.randint(1, calendar.monthrange(y, month)[1])
        samples.append((year, month, day, rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                        rng.choice([0, rng.randint(0, 999999999)])))
    for s in samples:
        rows.append('{%d, %d, %d, %d, %d, %d, %du, "%s"}' % (s + (date_bytes(*s).hex(),)))
    return rows


# ---- ShiftDateTime ----

def shift_rows():
    starts = [(2024, 2, 28, 23, 30), (2024, 2, 29, 0, 0), (2023, 2, 28, 23, 59), (1900, 2, 28, 22, 0),
              (2000, 2, 28, 22, 0), (1999, 12, 31, 23, 0), (2000, 1, 1, 0, 30), (2024, 3, 31, 23, 45),
              (2024, 4, 30, 20, 0), (1, 1, 1, 0, 0), (9999, 12, 31, 10, 0), (-4712, 1, 1, 12, 0),
              (-1, 12, 31, 23, 0), (-1, 2, 28, 23, 0), (-1, 3, 1, 0, 30), (-100, 2, 28, 23, 0),
              (-5, 2, 28, 23, 0), (1, 1, 1, 0, 30), (-1, 12, 31, 23, 30),
              (-4, 2, 28, 23, 0), (1970, 1, 1, 0, 0)]
    for _ in range(40):
        year = rng.randint(-4700, 9990) or -1  # no year 0
        y, _ = shifted(year)
        month = rng.randint(1, 12)
        starts.append((year, month, rng.randint(1, calendar.monthrange(y, month)[1]),
                       rng.randint(0, 23), rng.randint(0, 59)))
    amounts = [1, -1, 30, -30, 90, -90, 345, -345, 60 * 24, -60 * 24, 60 * 24 * 400, -60 * 24 * 400, 765, -825]
    rows = []
    for year, month, day, hour, minute in starts:
        for minutes in rng.sample(amounts, 4):
            y, moved = shifted(year)
            start = datetime.datetime(y, month, day, hour, minute)
            try:
                end = start + datetime.timedelta(minutes=minutes)
            except OverflowError:
                continue
            end_year = oracle(end.year - moved)
            if end_year > 9999:
                continue
            rows.append("{%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d}" % (
                year, month, day, hour, minute, minutes, end_year, end.month, end.day, end.hour, end.minute))
    return rows


# ---- zones ----

def transitions(zone, first_year, last_year):
    """UTC instants where the zone's offset changes, found by bisection."""
    found = []
    step = datetime.timedelta(days=7)
    t = datetime.datetime(first_year, 1, 1, tzinfo=UTC)
    end = datetime.datetime(last_year, 12, 31, tzinfo=UTC)
    prev = t.astimezone(zone).utcoffset()
    while t < end:
        nxt = t + step
        off = nxt.astimezone(zone).utcoffset()
        if off != prev:
            lo, hi = t, nxt
            while hi - lo > datetime.timedelta(seconds=1):
                mid = lo + (hi - lo) / 2
                mid = mid.replace(microsecond=0)
                if mid.astimezone(zone).utcoffset() == prev:
                    lo = mid
                else:
                    hi = mid
            found.append(hi)
            prev = off
        t = nxt
    return found


def offset_minutes(delta):
    return int(delta.total_seconds() / 60)


def parts(dt):
    return "%d, %d, %d, %d, %d, %d" % (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)


def utc_rows(name, zone, first_year, last_year, extra_years):
    rows = []
    instants = []
    for t in transitions(zone, first_year, last_year):
        instants += [t - datetime.timedelta(seconds=1), t]
    for year in extra_years:
        instants += [datetime.datetime(year, 1, 15, 12, tzinfo=UTC), datetime.datetime(year, 7, 15, 12, tzinfo=UTC)]
    for t in instants:
        rows.append('{"%s", %s, %d}' % (name, parts(t), offset_minutes(t.astimezone(zone).utcoffset())))
    return rows


def local_rows(name, zone, first_year, last_year):
    """Wall-clock times around each change (in gaps and overlaps too), with
    the offset that datetime gives them (fold 0: the earlier reading)."""
    rows = []
    for t in transitions(zone, first_year, last_year):
        before = (t - datetime.timedelta(seconds=1)).astimezone(zone).utcoffset()
        after = t.astimezone(zone).utcoffset()
        if before.total_seconds() % 60 or after.total_seconds() % 60:
            continue
        wall_change = (t + before).replace(tzinfo=None)
        for delta_minutes in (-61, -1, 0, 1, 29, 59, 60, 61, 119):
            wall = wall_change + datetime.timedelta(minutes=delta_minutes)
            off = wall.replace(tzinfo=zone, fold=0).utcoffset()
            rows.append('{"%s", %s, %d}' % (name, parts(wall), offset_minutes(off)))
    return rows


REGIONS = [(42, "Africa/Abidjan"), (30, "Africa/Algiers"), (5121, "UTC"), (2076, "Zulu")]
LOCAL_ZONES = ["America/St_Johns", "Asia/Kathmandu", "Australia/Lord_Howe", "America/Sao_Paulo",
               "Europe/Dublin", "America/New_York", "UTC"]


def region_utc_rows():
    rows = []
    for region, name in REGIONS:
        zone = zoneinfo.ZoneInfo(name)
        for r in utc_rows(name, zone, 1800, 2100, (1700, 1799, 1800, 1900, 1950, 2000, 2030, 2099, 2101, 2500)):
            rows.append(r.replace('"%s"' % name, str(region), 1))
    return rows


def region_local_rows():
    rows = []
    for region, name in REGIONS:
        zone = zoneinfo.ZoneInfo(name)
        for r in local_rows(name, zone, 1800, 2100):
            rows.append(r.replace('"%s"' % name, str(region), 1))
    return rows


def local_zone_utc_rows():
    rows = []
    for name in LOCAL_ZONES:
        zone = zoneinfo.ZoneInfo(name)
        ts = transitions(zone, 1940, 2060)
        chosen = ts[:6] + rng.sample(ts[6:], min(24, len(ts[6:]))) if len(ts) > 30 else ts
        for t in sorted(chosen):
            for s in (-1, 0):
                u = t + datetime.timedelta(seconds=s)
                rows.append('{"%s", %s, %d}' % (name, parts(u), offset_minutes(u.astimezone(zone).utcoffset())))
        for year in (1960, 2000, 2024, 2050, 2090):
            for month in (1, 7):
                u = datetime.datetime(year, month, 10, 6, tzinfo=UTC)
                rows.append('{"%s", %s, %d}' % (name, parts(u), offset_minutes(u.astimezone(zone).utcoffset())))
    return rows


def local_zone_local_rows():
    rows = []
    for name in LOCAL_ZONES:
        zone = zoneinfo.ZoneInfo(name)
        all_rows = local_rows(name, zone, 1940, 2060)
        rows += all_rows[:40] + rng.sample(all_rows[40:], min(60, len(all_rows[40:]))) if len(all_rows) > 100 else all_rows
    return rows


# ---- format models ----

def roman(month):
    return ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"][month - 1]


def element_text(element, year, d, nanos, fill, fraction_digits):
    """One element printed from Python's calendar facts about the date `d`
    (the real date, or the date moved into datetime's range for year)."""
    y, moved = shifted(year)
    iso_year, iso_week, _ = d.isocalendar()
    iso_oracle = oracle(iso_year - moved)
    jdn = d.toordinal() + JDN_OF_ORDINAL_0 - 146097 * (moved // 400)
    doy = d.timetuple().tm_yday

    def num(value, width):
        return str(value) if fill else str(value).zfill(width)

    ay = abs(year)
    table = {
        "YYYY": lambda: num(ay, 4), "YYY": lambda: num(ay % 1000, 3), "YY": lambda: num(ay % 100, 2),
        "Y": lambda: str(ay % 10), "RRRR": lambda: num(ay, 4), "RR": lambda: num(ay % 100, 2),
        "SYYYY": lambda: ("-" if year < 0 else " ") + num(ay, 4),
        "Y,YYY": lambda: "%d,%03d" % (ay // 1000, ay % 1000),
        "IYYY": lambda: num(abs(iso_oracle), 4), "IYY": lambda: num(abs(iso_oracle) % 1000, 3),
        "IY": lambda: num(abs(iso_oracle) % 100, 2), "I": lambda: str(abs(iso_oracle) % 10),
        "IW": lambda: num(iso_week, 2), "WW": lambda: num((doy - 1) // 7 + 1, 2),
        "W": lambda: str((d.day - 1) // 7 + 1), "Q": lambda: str((d.month - 1) // 3 + 1),
        "CC": lambda: num((ay - 1) // 100 + 1, 2),
        "MM": lambda: num(d.month, 2), "MON": lambda: d.strftime("%b").upper(),
        "Mon": lambda: d.strftime("%b"), "mon": lambda: d.strftime("%b").lower(),
        "MONTH": lambda: d.strftime("%B").upper() if fill else d.strftime("%B").upper().ljust(9),
        "Month": lambda: d.strftime("%B") if fill else d.strftime("%B").ljust(9),
        "month": lambda: d.strftime("%B").lower() if fill else d.strftime("%B").lower().ljust(9),
        "RM": lambda: roman(d.month), "Rm": lambda: roman(d.month).capitalize(), "rm": lambda: roman(d.month).lower(),
        "DDD": lambda: num(doy, 3), "DD": lambda: num(d.day, 2), "D": lambda: str(d.isoweekday() % 7 + 1),
        "DY": lambda: d.strftime("%a").upper(), "Dy": lambda: d.strftime("%a"),
        "DAY": lambda: d.strftime("%A").upper() if fill else d.strftime("%A").upper().ljust(9),
        "Day": lambda: d.strftime("%A") if fill else d.strftime("%A").ljust(9),
        "J": lambda: num(jdn, 7),
        "HH24": lambda: num(d.hour, 2), "HH": lambda: num(int(d.strftime("%I")), 2),
        "HH12": lambda: num(int(d.strftime("%I")), 2),
        "MI": lambda: num(d.minute, 2), "SS": lambda: num(d.second, 2),
        "SSSSS": lambda: num(d.hour * 3600 + d.minute * 60 + d.second, 5),
        "AM": lambda: d.strftime("%p"), "PM": lambda: d.strftime("%p"), "am": lambda: d.strftime("%p").lower(),
        "A.M.": lambda: d.strftime("%p")[0] + ".M.", "p.m.": lambda: d.strftime("%p")[0].lower() + ".m.",
        "AD": lambda: "BC" if year < 0 else "AD", "BC": lambda: "BC" if year < 0 else "AD",
        "B.C.": lambda: "B.C." if year < 0 else "A.D.", "ad": lambda: "bc" if year < 0 else "ad",
        "X": lambda: ".",
        "FF": lambda: ("%09d" % nanos)[:fraction_digits],
    }
    for n in range(1, 10):
        table["FF%d" % n] = (lambda n: lambda: ("%09d" % nanos)[:n])(n)
    # Numbers print alike in either case; words have their own entries.
    return table[element if element in table else element.upper()]()


# Models as lists of elements and literal pieces (marked with a leading "|").
PRINT_MODELS = [
    ["YYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS"],
    ["YYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS", "|.", "FF3"],
    ["YYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS", "X", "FF9"],
    ["HH24", "|:", "MI", "|:", "SS", "|.", "FF"],
    ["SS", "|.", "FF1", "| ", "FF6"],
    ["DD", "|-", "MON", "|-", "RR", "| ", "HH", "|:", "MI", "| ", "AM"],
    ["DD", "|-", "Mon", "|-", "YYYY", "| ", "HH12", "|:", "MI", "|:", "SS", "| ", "am"],
    ["DD", "|/", "mon", "|/", "YYYY", "| ", "HH", "|:", "MI", "| ", "A.M."],
    ["DD", "|/", "MM", "|/", "YYYY", "| ", "HH", "|:", "MI", "| ", "p.m."],
    ["FM", "Day", "|, ", "Month", "| ", "DD", "|, ", "YYYY"],
    ["Day", "| ", "Month", "| ", "DD"],
    ["DAY", "|,", "MONTH", "|,", "month", "|;", "DY", "| ", "Dy"],
    ["DDD", "| ", "D", "| ", "J", "| ", "WW", "| ", "IW", "| ", "W", "| ", "Q", "| ", "CC"],
    ["IYYY", "|-", "IW", "| ", "IYY", "| ", "IY", "| ", "I"],
    ["SYYYY", "| ", "YYY", "| ", "YY", "| ", "Y", "| ", "Y,YYY", "| ", "RRRR", "| ", "RR"],
    ["SSSSS", "| ", "RM", "| ", "Rm", "| ", "rm"],
    ["YYYY", "| ", "AD", "| ", "BC", "| ", "B.C.", "| ", "ad"],
    ["FM", "DD", "|.", "MM", "|.", "YYYY", "| ", "FM", "HH24", "|:", "MI"],
    ["FM", "DDD", "| ", "J", "| ", "IW", "| ", "SSSSS", "| ", "HH12", "| ", "YYY", "| ", "IYY"],
]


def model_text(model):
    out = []
    for piece in model:
        out.append(piece[1:] if piece.startswith("|") else piece)
    return "".join(out)


def print_model(model, year, d, nanos, fraction_digits):
    fill = False
    out = []
    for piece in model:
        if piece.startswith("|"):
            out.append(piece[1:])
        elif piece == "FM":
            fill = not fill
        else:
            out.append(element_text(piece, year, d, nanos, fill, fraction_digits))
    return "".join(out)


def sample_datetimes():
    samples = [(2024, 1, 5, 13, 7, 9, 123456789), (2024, 12, 30, 0, 0, 0, 0), (2021, 1, 3, 12, 0, 0, 5),
               (2020, 12, 31, 23, 59, 59, 999999999), (1900, 3, 1, 11, 30, 0, 100000000),
               (1, 1, 1, 0, 0, 1, 1000), (9999, 12, 31, 23, 59, 59, 0), (1899, 12, 29, 6, 0, 0, 0),
               (-4712, 1, 1, 12, 0, 0, 0), (-1, 12, 31, 18, 45, 30, 0), (-44, 3, 15, 9, 0, 0, 0),
               (2027, 1, 1, 10, 10, 10, 10), (2026, 12, 31, 22, 0, 0, 0)]
    for _ in range(12):
        year = rng.randint(1, 9999)
        month = rng.randint(1, 12)
        samples.append((year, month, rng.randint(1, calendar.monthrange(year, month)[1]), rng.randint(0, 23),
                        rng.randint(0, 59), rng.randint(0, 59), rng.randint(0, 999999999)))
    return samples


def print_rows():
    rows = []
    for year, month, day, hour, minute, second, nanos in sample_datetimes():
        y, _ = shifted(year)
        d = datetime.datetime(y, month, day, hour, minute, second)
        for model in PRINT_MODELS:
            fraction_digits = rng.choice([0, 3, 6, 9])
            text = print_model(model, year, d, nanos, fraction_digits)
            rows.append('{%d, %d, %d, %d, %d, %d, %du, "%s", %d, "%s"}' % (
                year, month, day, hour, minute, second, nanos, model_text(model), fraction_digits, text))
    return rows


# Models that give every field, so that reading the printed text gives the
# value back (nanoseconds where the model prints them all).
PARSE_MODELS = [
    (["YYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS", "|.", "FF9"], True),
    (["YYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS", "X", "FF"], True),
    (["DD", "|-", "MON", "|-", "YYYY", "| ", "HH", "|:", "MI", "|:", "SS", "| ", "AM"], False),
    (["dd", "|/", "mm", "|/", "yyyy", "| ", "hh12", "|.", "mi", "|.", "ss", "| ", "A.M."], False),
    (["FM", "Day", "|, ", "Month", "| ", "DD", "|, ", "YYYY", "| ", "HH24", "|:", "MI", "|:", "SS"], False),
    (["DAY", "| ", "DD", "| ", "MONTH", "| ", "YYYY", "| ", "HH24", "|:", "MI", "|:", "SS"], False),
    (["YYYY", "| ", "DDD", "| ", "HH24", "|:", "MI", "|:", "SS"], False),
    (["DY", "| ", "MON", "| ", "DD", "| ", "HH24", "|:", "MI", "|:", "SS", "| ", "YYYY"], False),
    (["SYYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS"], False),
    (["RM", "|.", "DD", "|.", "RRRR", "| ", "HH24", "|.", "MI", "|.", "SS"], False),
    (["YYYY", "MM", "DD", "HH24", "MI", "SS", "FF6"], True),
    (["YYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS", "| ", "BC"], False),
    (["YYYY", "|-", "MM", "|-", "DD", "| ", "HH24", "|:", "MI", "|:", "SS", "| ", "B.C."], False),
]


def parse_rows():
    rows = []
    for year, month, day, hour, minute, second, nanos in sample_datetimes():
        y, _ = shifted(year)
        d = datetime.datetime(y, month, day, hour, minute, second)
        for model, full_fraction in PARSE_MODELS:
            signed = "SYYYY" in model or "BC" in model or "B.C." in model
            if year < 1 and not signed:
                continue
            if "RRRR" in model and year < 100:
                continue  # read back by the RR rule
            if full_fraction and "FF6" in model:
                nanos_back = nanos // 1000 * 1000
            else:
                nanos_back = nanos if full_fraction else 0
            text = print_model(model, year, d, nanos, 9)
            rows.append('{"%s", "%s", %d, %d, %d, %d, %d, %d, %du}' % (
                text, model_text(model), year, month, day, hour, minute, second, nanos_back))
    return rows


# ---- zones in values ----

def zone_text(minutes):
    sign = "-" if minutes < 0 else "+"
    return "%s%02d:%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60)


def tz_rows():
    """TIMESTAMP WITH TIME ZONE: local fields with an offset, the UTC fields."""
    rows = []
    offsets = [0, 60, -60, 330, 345, -210, -570, 765, -720, 780, -30, 30, 59, -59]
    samples = sample_datetimes()
    for i, (year, month, day, hour, minute, second, nanos) in enumerate(samples):
        if year < 1 or year == 9999:
            continue
        for off in (offsets[i % len(offsets)], offsets[(i * 5 + 3) % len(offsets)]):
            local = datetime.datetime(year, month, day, hour, minute, second,
                                      tzinfo=datetime.timezone(datetime.timedelta(minutes=off)))
            try:
                u = local.astimezone(UTC)
            except OverflowError:
                continue
            rows.append('{%d, %d, %d, %d, %d, %d, "%s", %s, "%s"}' % (
                year, month, day, hour, minute, second, zone_text(off), parts(u),
                "%04d-%02d-%02d %02d:%02d:%02d " % (year, month, day, hour, minute, second) + zone_text(off)))
    return rows


def ltz_rows():
    """A local wall-clock time in a zone: the UTC instant (fold 0) and the
    wall-clock time of that instant."""
    rows = []
    for name in LOCAL_ZONES:
        zone = zoneinfo.ZoneInfo(name)
        walls = []
        for line in local_rows(name, zone, 1970, 2040)[:30]:
            fields = line.split(",")
            walls.append(datetime.datetime(*(int(x) for x in fields[1:7])))
        walls += [datetime.datetime(rng.randint(1950, 2090), rng.randint(1, 12), rng.randint(1, 28),
                                    rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)) for _ in range(8)]
        for wall in walls:
            u = wall.replace(tzinfo=zone, fold=0).astimezone(UTC)
            back = u.astimezone(zone)
            rows.append('{"%s", %s, %s, %s, %d}' % (name, parts(wall), parts(u), parts(back),
                                                    offset_minutes(back.utcoffset())))
    return rows


def main():
    out = []
    out.append("// Generated by make_datetime_cases.py from Python's datetime, zoneinfo and")
    out.append("// strftime (tz database %s); do not edit." % zoneinfo.TZPATH[0])
    out.append("#pragma once")
    out.append("")
    out.append("#include <cstdint>")
    out.append("")
    out.append("namespace kx::test {")
    out.append("")

    def table(decl, comment, rows):
        out.append(comment)
        out.append(decl + " = {")
        out.extend("    " + r + "," for r in rows)
        out.append("};")
        out.append("")

    out.append("""struct TCalendarCase {
  int Year, Month, Day;
  bool Valid;
  int DaysInMonth;
  int DayOfYear, DayOfWeek;  // 1 = Sunday
  int IsoYear, IsoWeek;
  int64_t JulianDay;
};

struct TByteCase {
  int Year, Month, Day, Hour, Minute, Second;
  uint32_t Nanoseconds;
  const char* Bytes;  // 11 bytes in hex
};

struct TShiftCase {
  int Year, Month, Day, Hour, Minute, Minutes;
  int EndYear, EndMonth, EndDay, EndHour, EndMinute;
};

// A zone's offset (minutes) at a UTC time, or for a wall-clock time.
struct TRegionOffsetCase {
  int RegionId;
  int Year, Month, Day, Hour, Minute, Second;
  int OffsetMinutes;
};

struct TLocalOffsetCase {
  const char* Zone;
  int Year, Month, Day, Hour, Minute, Second;
  int OffsetMinutes;
};

struct TPrintCase {
  int Year, Month, Day, Hour, Minute, Second;
  uint32_t Nanoseconds;
  const char* Format;
  int FractionDigits;
  const char* Text;
};

struct TParseCase {
  const char* Text;
  const char* Format;
  int Year, Month, Day, Hour, Minute, Second;
  uint32_t Nanoseconds;
};

struct TZoneValueCase {
  int Year, Month, Day, Hour, Minute, Second;
  const char* Zone;
  int UtcYear, UtcMonth, UtcDay, UtcHour, UtcMinute, UtcSecond;
  const char* Text;  // YYYY-MM-DD HH24:MI:SS TZH:TZM
};

struct TLocalValueCase {
  const char* Zone;
  int Year, Month, Day, Hour, Minute, Second;
  int UtcYear, UtcMonth, UtcDay, UtcHour, UtcMinute, UtcSecond;
  int BackYear, BackMonth, BackDay, BackHour, BackMinute, BackSecond;
  int OffsetMinutes;  // at the instant
};
""")
    table("inline const TCalendarCase kCalendarCases[]",
          "// Dates with their calendar facts (years before 1 computed as astronomical years moved by %d)." % SHIFT,
          [calendar_row(*d) for d in calendar_dates()])
    table("inline const TByteCase kByteCases[]", "// Fields and the server's 11-byte form.", byte_rows())
    table("inline const TShiftCase kShiftCases[]", "// Date and time moved by a number of minutes.",
          shift_rows())
    table("inline const TRegionOffsetCase kRegionUtcCases[]",
          "// Zone-table regions: offsets at UTC times around every change.", region_utc_rows())
    table("inline const TRegionOffsetCase kRegionLocalCases[]",
          "// Zone-table regions: offsets for wall-clock times around every change.", region_local_rows())
    table("inline const TLocalOffsetCase kLocalUtcCases[]",
          "// Local zones (as TZ): offsets at UTC times.", local_zone_utc_rows())
    table("inline const TLocalOffsetCase kLocalWallCases[]",
          "// Local zones (as TZ): offsets for wall-clock times, skipped and repeated ones too.",
          local_zone_local_rows())
    table("inline const TPrintCase kPrintCases[]", "// Values printed with format models.", print_rows())
    table("inline const TParseCase kParseCases[]",
          "// Texts read with format models (current year 2024, month 6).", parse_rows())
    table("inline const TZoneValueCase kZoneValueCases[]",
          "// TIMESTAMP WITH TIME ZONE: local fields and offset, the UTC fields, the text.", tz_rows())
    table("inline const TLocalValueCase kLocalValueCases[]",
          "// TIMESTAMP WITH LOCAL TIME ZONE in a local zone: wall clock, UTC, wall clock back.",
          ltz_rows())
    out.append("}  // namespace kx::test")
    print("\n".join(out))


if __name__ == "__main__":
    main()
