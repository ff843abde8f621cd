#!/usr/bin/env python3
"""The Date tables and the Date twin game.

Every expected answer comes from node run with TZ=UTC (so its local time is
the runner's zone-less time) and, for the years python3's datetime holds (1
to 9999), from python3's datetime as a second oracle. Rows where the runner
departs from the language on purpose take node's answer for an equivalent
form (named in the row) and say why.

    gen_dates.py fields          Date.UTC and new Date(fields).toISOString()
    gen_dates.py times           toISOString of time values
    gen_dates.py parse           Date.parse of date-time texts
    gen_dates.py DIR             writes script_dates.gsrc and script_dates.js

Rows are tab-separated. Numbers are whole and written in decimal ("NaN"
for an invalid time); "-" stands for an answer an oracle does not give.
"""
import datetime
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_arrays as ga  # noqa: E402

LIMIT = 8640000000000000
MS_PER_DAY = 86400000
EPOCH = datetime.date(1970, 1, 1).toordinal()
FIELD_ROWS = 100000
TIME_ROWS = 20000
PARSE_TIMES = 3000


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(2)


def run_node(program, lines):
    node = shutil.which("node") or shutil.which("nodejs")
    if not node:
        fail("node is missing: install the Debian package nodejs (scripts/install-deps)")
    env = dict(os.environ, TZ="UTC")
    out = subprocess.run([node, "-e", NODE_PRELUDE + program], input="\n".join(lines) + "\n", capture_output=True,
                         text=True, check=True, env=env).stdout.splitlines()
    if len(out) != len(lines):
        fail("node gave %d lines for %d inputs" % (len(out), len(lines)))
    return out


NODE_PRELUDE = r"""
const lines = require('fs').readFileSync(0, 'utf8').split('\n').slice(0, -1);
const iso = (d) => { try { return d.toISOString(); } catch (e) { return e.name; } };
const num = (x) => (x !== x ? 'NaN' : String(x));
"""


def py_iso(t):
    """python3's text of the time value t, or "-" outside the years 1 to 9999."""
    try:
        d = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=t)
    except OverflowError:
        return "-"
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" % (d.year, d.month, d.day, d.hour, d.minute, d.second,
                                                    d.microsecond // 1000)


def py_fields(f):
    """python3's time value of whole calendar fields (months carried into
    the year, days and times added), or None outside its years."""
    f = list(f) + [0, 0, 1, 0, 0, 0, 0][len(f):]
    year, month, date, hours, minutes, seconds, ms = f
    if 0 <= year <= 99:
        year += 1900
    ym, mn = year + month // 12, month % 12
    if not 1 <= ym <= 9999:
        return None
    days = datetime.date(ym, mn + 1, 1).toordinal() - EPOCH + date - 1
    t = days * MS_PER_DAY + hours * 3600000 + minutes * 60000 + seconds * 1000 + ms
    return t if abs(t) <= LIMIT else "NaN"


def random_fields(rng):
    year = rng.choice([rng.randint(0, 99), rng.randint(1000, 9999), rng.randint(100, 999),
                       rng.randint(-280000, 280000), rng.randint(-300, 300)])
    month = rng.randint(0, 11) if rng.random() < 0.5 else rng.randint(-40, 40)
    date = rng.choice([rng.randint(1, 28), rng.randint(29, 31), 0, 32, rng.randint(-60, 90)])
    small = lambda lo, hi, wide: rng.randint(lo, hi) if rng.random() < 0.7 else rng.randint(-wide, wide)
    rest = [small(0, 23, 100), small(0, 59, 3000), small(0, 59, 100000), small(0, 999, 10 ** 7)]
    return [year, month, date] + rest[:rng.randint(0, 4)] if rng.random() < 0.9 else [year, month]


def fields_rows():
    rng = random.Random(9001)
    rows = [[2000, 0], [99, 0], [2012, 2, 1], [2001, 10, 1], [2000, 13, 1], [2000, -1, 1], [275760, 8, 13],
            [275760, 8, 13, 0, 0, 0, 1], [-271821, 3, 20], [-271821, 3, 19, 23, 59, 59, 999], [0, 0], [100, 0],
            [1970, 0, 1, 0, 0, 0, -1], [1600, 1, 29], [1900, 1, 29], [2000, 1, 29], [2100, 1, 29]]
    rows += [[rng.randint(-300000, 300000)] for _ in range(50)]
    rows += [random_fields(rng) for _ in range(FIELD_ROWS - len(rows))]
    program = r"""
for (const line of lines) {
  const f = line.split(' ').map(Number);
  console.log(num(Date.UTC(...f)) + '\t' + (f.length > 1 ? iso(new Date(...f)) : '-'));
}
"""
    texts = [" ".join(map(str, f)) for f in rows]
    out = []
    for f, text, answer in zip(rows, texts, run_node(program, texts)):
        utc, node_iso = answer.split("\t")
        py = py_fields(f)
        py_utc = "-" if py is None else str(py)
        py_text = "-" if py is None or py == "NaN" or len(f) < 2 else py_iso(py)
        if py == "NaN" and len(f) >= 2:
            py_text = "RangeError"
        out.append("\t".join([text, utc, node_iso, py_utc, py_text]))
    return out


def times_rows():
    rng = random.Random(9002)
    python_low = -62135596800000  # 0001-01-01
    python_high = 253402300799999  # 9999-12-31T23:59:59.999
    values = [0, -1, 1, LIMIT, -LIMIT, LIMIT - 1, -LIMIT + 1, python_low, python_low - 1, python_high,
              python_high + 1, -62167219200000, -62167219200001, 951782400000, 951868800000, -2208988800000]
    for _ in range(TIME_ROWS - len(values)):
        r = rng.random()
        if r < 0.5:
            values.append(rng.randint(python_low, python_high))
        elif r < 0.6:
            values.append(rng.randint(-10 ** 6, 10 ** 6) + rng.randint(-3000, 3000) * 31556952000)
        else:
            values.append(rng.randint(-LIMIT, LIMIT))
    texts = [str(v) for v in values] + [str(LIMIT + 1), str(-LIMIT - 1), "1e300", "NaN", "Infinity"]
    program = "for (const line of lines) console.log(iso(new Date(Number(line))));"
    return ["\t".join([t, a, py_iso(int(t)) if t.lstrip("-").isdigit() and abs(int(t)) <= LIMIT else "-"])
            for t, a in zip(texts, run_node(program, texts))]


ZONE_IGNORED = "a zone counts only after the milliseconds"


def parse_rows():
    """(text, node expression, why) rows; why is empty where the answer is
    node's Date.parse of the text itself."""
    rng = random.Random(9003)
    rows = []
    for _ in range(PARSE_TIMES):
        t = rng.randint(-62135596800000, 253402300799999)
        d = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=t)
        parts = ["%04d" % d.year, "-%02d" % d.month, "-%02d" % d.day, "T%02d" % d.hour, ":%02d" % d.minute,
                 ":%02d" % d.second, ".%03d" % (d.microsecond // 1000)]
        zh, zm = rng.randint(0, 23), rng.randint(0, 59)
        for n in range(1, len(parts) + 1):
            text = "".join(parts[:n])
            if n == 4:
                rows.append((text, 'Date.parse("%s:00")' % text, "hours alone are read"))
            else:
                rows.append((text, 'Date.parse("%s")' % text, ""))
        full = "".join(parts)
        for zone in ("Z", "+%02d:%02d" % (zh, zm), "-%02d:%02d" % (zh, zm)):
            rows.append((full + zone, 'Date.parse("%s")' % (full + zone), ""))
        rows.append((full + "+%02d" % zh, 'Date.parse("%s+%02d:00")' % (full, zh), "a zone of hours alone is read"))
        seconds = "".join(parts[:6])
        rows.append((seconds + "+%02d:%02d" % (zh, zm), 'Date.parse("%sZ")' % seconds, ZONE_IGNORED))
    rows += [
        ("2020-01-02T03:04:05.678+01:00", 'Date.parse("2020-01-02T03:04:05.678+01:00")', ""),
        ("2020-01-02T03:04:05+01:00", 'Date.parse("2020-01-02T03:04:05Z")', ZONE_IGNORED),
        ("2020-13-01", "Date.UTC(2021, 0, 1)", "months beyond 12 carry into the year"),
        ("2020-02-30", "Date.UTC(2020, 2, 1)", "days beyond the month carry"),
        ("2020-03-00", "Date.UTC(2020, 1, 29)", "day 0 is the month's last day before"),
        ("2020-01-02T25:61:61.999", "Date.UTC(2020, 0, 2, 25, 61, 61, 999)", "times beyond their range carry"),
        ("2020-03-04xyz", 'Date.parse("2020-03-04")', "trailing text is ignored"),
        ("2020-03-04T05:06:07.890Zjunk", 'Date.parse("2020-03-04T05:06:07.890Z")', "trailing text is ignored"),
        ("2020-03-04T05:06:07.890+xx", 'Date.parse("2020-03-04T05:06:07.890Z")', "unreadable zone hours count as 0"),
        ("2020-03-04T05:06:07.890+02:x", 'Date.parse("2020-03-04T05:06:07.890+02:00")', "zone minutes are optional"),
        ("2020-3-04", 'Date.parse("2020")', "a field of one digit ends the parse"),
        ("20201", 'Date.parse("2020")', "a field without its separator ends the parse"),
        ("0050-06-01", 'Date.parse("0050-06-01")', ""),
        ("abc", "0", "a text without four leading digits is 0"),
        ("", "0", "a text without four leading digits is 0"),
        ("202", "0", "a text without four leading digits is 0"),
        (" 2020", "0", "a text without four leading digits is 0"),
        ("+002020-01-01", "0", "a text without four leading digits is 0"),
        ("2020-01-02T03:04:05.678\u00e9", 'Date.parse("2020-01-02T03:04:05.678Z")', "trailing text is ignored"),
    ]
    program = "for (const line of lines) console.log(num(eval(line)));"
    answers = run_node(program, [expr for _, expr, _ in rows])
    return ["\t".join([text.encode("utf-8").hex(), a, why or "node"]) for (text, _, why), a in zip(rows, answers)]


TABLES = {"fields": fields_rows, "times": times_rows, "parse": parse_rows}

# --- the twin game ----------------------------------------------------------------

GAME_HEADER = """# Generated by tests/js/cases/gen_dates.py: do not edit. Date objects
# through the real runner: the constructor with fields, a number and a text,
# Date.now, Date.UTC, Date.parse, toISOString, the unimplemented methods and
# the range errors. Every line the room prints is what script_dates.js prints
# under node with TZ=UTC.
[header]
bytecode 16
name "JS Dates"
project "script_dates"
display_name "JS Dates"
flags script_objects
rooms rm_main

[object obj_none]

"""

TWIN_HEADER = """// Generated by tests/js/cases/gen_dates.py: do not edit. The twin of
// script_dates.gsrc: node, run with TZ=UTC, prints what the runner must
// print. Lines where the runner departs from the language on purpose print
// the runner's answer, each marked "departure".
"use strict";
const p = (s) => console.log(s);
"""

FUNCTIONS = [("thrower", 0, [("do", ("new", ("u",), []))] + [("ret", ("n", 0.0))])]
ga.FUNCTION_INDEX = {name: i for i, (name, _, _) in enumerate(FUNCTIONS)}

UNIMPLEMENTED = ["toString", "toDateString", "toTimeString", "toLocaleString", "toLocaleDateString",
                 "toLocaleTimeString", "valueOf", "getTime", "getFullYear", "getUTCFullYear", "getMonth",
                 "getUTCMonth", "getDate", "getUTCDate", "getDay", "getUTCDay", "getHours", "getUTCHours",
                 "getMinutes", "getUTCMinutes", "getSeconds", "getUTCSeconds", "getMilliseconds",
                 "getUTCMilliseconds", "getTimezoneOffset", "setTime", "setMilliseconds", "setUTCMilliseconds",
                 "setSeconds", "setUTCSeconds", "setMinutes", "setUTCMinutes", "setHours", "setUTCHours", "setDate",
                 "setUTCDate", "setMonth", "setUTCMonth", "setFullYear", "setUTCFullYear", "toUTCString", "toJSON"]
NO_METHOD = "the method is present but not implemented"
NO_PRIMITIVE = "a Date has no primitive: toString and valueOf are not implemented"


def game_cases(rng):
    D = ("g", "Date")
    v = lambda name: ("v", name)
    n = lambda x: ("n", float(x))
    s = lambda x: ("s", x)
    m = lambda o, name, *args: ("m", o, name, list(args))
    new = lambda *args: ("new", D, list(args))
    iso = lambda *args: m(new(*args), "toISOString")
    same = lambda a, b: ("op", "===", a, b)
    unimplemented = lambda body, why: [("try", body, "ReferenceError", why),
                                       ("dep", ("get", v("err"), "message"), "unimplemented function", why)]
    out = []
    # The constructor, UTC and the calendar.
    for f in ([2000, 0], [99, 0], [2012, 2, 1], [2001, 10, 1], [2000, 13, 1], [2000, -1, 1], [1600, 1, 29],
              [2019, 1, 29], [1969, 11, 31, 23, 59, 59, 999], [275760, 8, 13], [-271821, 3, 20]):
        out += [("p", m(D, "UTC", *map(n, f))), ("p", iso(*map(n, f)))]
    out += [("dep", m(D, "UTC"), "-2208988800000", "no field at all is 1900-01-01"),
            ("p", m(D, "UTC", n(2020))), ("p", m(D, "UTC", n(275760), n(8), n(13), n(0), n(0), n(0), n(1))),
            ("try", [("do", iso(n(275760), n(8), n(13), n(0), n(0), n(0), n(1)))]),
            ("p", m(D, "UTC", ("n", float("nan")), n(0))), ("p", m(D, "UTC", n(2020), n(1e300))),
            ("dep", m(D, "UTC", n(2020), n(0), n(1), n(0), n(0), n(0), n(-0.5)), "1577836799999",
             "fields are floored, not truncated"),
            ("p", iso(n(2020), n(5), n(15.9)))]
    for _ in range(150):
        f = random_fields(rng)
        out += [("p", m(D, "UTC", *map(n, f)))]
        if len(f) > 1:
            out += [("try", [("p", iso(*map(n, f)))])]
    # A single number is the time value as it stands.
    for t in (0, 1.5, -1, 951782400000, 8.64e15, -8.64e15):
        out += [("p", iso(n(t)))]
    out += [("dep", iso(n(-1.5)), "1969-12-31T23:59:59.998Z", "a fractional time value is floored"),
            ("p", iso(("b", True)))]
    for t in (1e300, float("nan"), 8.64e15 + 1, -8.64e15 - 1):
        out += [("try", [("do", iso(n(t)))])]
    for _ in range(60):
        out += [("p", iso(n(rng.randint(-8640000000000000, 8640000000000000))))]
    # Texts: the constructor parses a text, and parse reads what toISOString writes.
    for text in ("2020-01-02T03:04:05.678+01:00", "2020-01-02", "2020", "2020-03-04T05:06:07.890Z", "1999-12"):
        out += [("p", m(D, "parse", s(text))), ("p", iso(s(text)))]
    out += [("dep", m(D, "parse", s("abc")), "0", "a text without four leading digits is 0"),
            ("dep", m(D, "parse", s("2020-13-01")), "1609459200000", "months beyond 12 carry into the year"),
            ("dep", m(D, "parse", s("2020-01-02T03:04:05+01:00")), "1577934245000",
             "a zone counts only after the milliseconds")]
    for _ in range(40):
        t = rng.randint(-62135596800000, 253402300799999)
        out += [("let", "t", m(new(n(t)), "toISOString")),
                ("p", same(m(D, "parse", v("t")), n(t))), ("p", same(m(new(v("t")), "toISOString"), v("t")))]
    # Now, in whole seconds.
    out += [("p", ("typeof", m(D, "now"))),
            ("dep", ("op", "%", m(D, "now"), n(1000)), "0", "now counts whole seconds"),
            ("p", ("typeof", new()))]
    # The objects and their functions.
    proto = ("get", D, "prototype")
    out += [("p", ("typeof", D)), ("p", ("get", D, "length")), ("p", ("get", ("get", D, "UTC"), "length")),
            ("p", ("get", ("get", D, "now"), "length")),
            ("dep", ("get", ("get", D, "parse"), "length"), "0", "parse's length is 0"),
            ("p", same(("get", proto, "constructor"), D)),
            ("p", same(m(("g", "Object"), "getPrototypeOf", new(n(0))), proto)),
            ("p", ("get", ("get", proto, "toISOString"), "length")),
            ("p", ("get", ("get", proto, "getTime"), "length")),
            ("dep", m(("g", "Object"), "keys", new(n(0))), "", "the time value is no visible property")]
    for name in UNIMPLEMENTED:
        out += unimplemented([("do", m(new(n(0)), name))], NO_METHOD)
    out += unimplemented([("do", ("m", D, "call", [("null",)]))], "Date called as a function converts its Date")
    out += unimplemented([("do", ("op", "+", new(n(0)), n(1)))], NO_PRIMITIVE)
    out += unimplemented([("do", ("op", "<", new(n(0)), new(n(1))))], NO_PRIMITIVE)
    out += unimplemented([("do", ("text", new(n(0))))], NO_PRIMITIVE)
    # toISOString borrowed: any object with its own time value qualifies.
    out += [("let", "o", ("obj", [("[[PrimitiveValue]]", n(86400000))])),
            ("set", v("o"), "iso", ("get", proto, "toISOString")),
            ("dep", m(v("o"), "iso"), "1970-01-02T00:00:00.000Z", "an object with its own time value qualifies"),
            ("let", "o", ("obj", [("iso", ("get", proto, "toISOString"))])),
            ("try", [("do", m(v("o"), "iso"))], "RangeError", "an object without a time value is a RangeError"),
            ("try", [("do", m(proto, "toISOString"))], "RangeError", "the prototype holds no time value")]
    # A field whose conversion throws: the exception comes through.
    out += [("try", [("do", new(n(2020), ("obj", [("valueOf", ("f", "thrower"))])))]),
            ("try", [("do", m(D, "UTC", n(2020), ("obj", [("valueOf", ("f", "thrower"))])))])]
    return out


def write_game(directory):
    rng = random.Random(9004)
    ga.write_files(directory, "script_dates", (GAME_HEADER, TWIN_HEADER), FUNCTIONS, game_cases(rng), ga.Emitter())


def main():
    if len(sys.argv) == 2 and sys.argv[1] in TABLES:
        sys.stdout.write("".join(row + "\n" for row in TABLES[sys.argv[1]]()))
    elif len(sys.argv) == 2 and os.path.isdir(sys.argv[1]):
        write_game(sys.argv[1])
    else:
        fail("usage: gen_dates.py fields|times|parse|DIR")


if __name__ == "__main__":
    main()
