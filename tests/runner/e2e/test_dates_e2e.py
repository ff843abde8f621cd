"""The date built-ins through the real runner in several time zones: a game
built by gamepack prints the dates it builds and every field it reads back,
the text forms and the current_* variables; python3's zoneinfo, calendar and
time modules compute the same in the same zone. TZ (and LC_ALL for the text
forms) is set for the runner process only."""
import calendar
import datetime
import locale
import os
import subprocess
import zoneinfo

import test_runner_e2e as e2e

ZONES = ["Europe/Berlin", "America/New_York", "Asia/Tokyo", "Pacific/Kiritimati", "Australia/Lord_Howe"]

# Local fields (year, month, day, hour, minute, second). The DST change days
# of the zones are here: an hour that exists twice is accepted at either
# fold; a time in a zone's gap is left out of that zone's game.
DATES = [
    (1970, 1, 2, 0, 0, 0), (1999, 12, 31, 23, 59, 59), (2000, 2, 29, 12, 0, 0), (2016, 12, 31, 18, 30, 5),
    (2018, 1, 1, 0, 0, 0), (2018, 1, 7, 9, 15, 0), (2018, 3, 11, 2, 30, 0), (2018, 3, 11, 3, 30, 0),
    (2018, 3, 25, 1, 59, 59), (2018, 3, 25, 2, 30, 0), (2018, 3, 25, 3, 0, 0), (2018, 4, 1, 1, 45, 0),
    (2018, 10, 7, 2, 15, 0), (2018, 10, 28, 2, 30, 0), (2018, 11, 4, 1, 30, 0), (2024, 2, 29, 23, 0, 0),
    (2999, 12, 31, 12, 0, 0),
]

GETTERS = ["year", "month", "week", "day", "hour", "minute", "second", "weekday", "day_of_year", "hour_of_year",
           "minute_of_year", "second_of_year"]
FIELD_READERS = ["date_get_" + g for g in GETTERS] + ["date_days_in_month", "date_days_in_year", "date_leap_year"]
TEXT_FORMS = [("date_datetime_string", "%c"), ("date_date_string", "%x"), ("date_time_string", "%X")]
CURRENT = ["current_year", "current_month", "current_day", "current_weekday", "current_hour", "current_minute",
           "current_second"]


def seconds_of(fields, tz, fold):
    return int(datetime.datetime(*fields, tzinfo=tz, fold=fold).timestamp())


def kind_in(fields, tz):
    """'gap', 'ambiguous' or 'plain' for local fields in zone tz."""
    s0, s1 = seconds_of(fields, tz, 0), seconds_of(fields, tz, 1)
    if s0 == s1:
        return "plain"
    back = datetime.datetime.fromtimestamp(s0, tz).replace(tzinfo=None)
    return "ambiguous" if back == datetime.datetime(*fields) else "gap"


def expected_fields(seconds, tz):
    d = datetime.datetime.fromtimestamp(seconds, tz)
    yday = d.timetuple().tm_yday
    into = (yday - 1) * 86400 + d.hour * 3600 + d.minute * 60 + d.second
    return [d.year, d.month, yday // 7, d.day, d.hour, d.minute, d.second, d.isoweekday() % 7, yday, into // 3600,
            into // 60, into, calendar.monthrange(d.year, d.month)[1], 366 if calendar.isleap(d.year) else 365,
            1 if calendar.isleap(d.year) else 0]


class Game:
    """Straight-line global initialisation code; every printed value follows
    a line "@label", so the log can be read back whatever else it holds."""

    def __init__(self):
        self.lines = []

    def arg(self, value):
        if isinstance(value, str):
            self.lines += ['push.s "%s"' % value, "conv.s.v"]
        else:
            self.lines += ["push.d %r" % float(value), "conv.d.v"]

    def call(self, name, *args):
        """Leaves the result on the stack."""
        for a in reversed(args):
            self.arg(a)
        self.lines.append("call.i %s %d" % (name, len(args)))

    def drop(self):
        self.lines.append("popz.v")

    def show(self, label):
        """Prints the value on the stack after its label."""
        self.lines.append("pop.v.v global.shown")
        self.call("show_debug_message", "@" + label)
        self.drop()
        self.lines.append("push.v global.shown")
        self.lines.append("call.i show_debug_message 1")
        self.drop()

    def store(self, name):
        self.lines.append("pop.v.v global.%s" % name)

    def load(self, name):
        self.lines.append("push.v global.%s" % name)

    def load_arg(self, name, call, *rest):
        """call(global name, rest...), result on the stack."""
        for a in reversed(rest):
            self.arg(a)
        self.load(name)
        self.lines.append("call.i %s %d" % (call, 1 + len(rest)))

    def seconds(self, name, label):
        # The value's second count plus the half second it is stored with.
        self.load_arg(name, "date_second_span", 25569)
        self.show(label)

    def source(self, project):
        body = "\n".join("    " + l for l in self.lines)
        return ('[header]\nbytecode 16\nname "%s"\nproject "%s"\ndisplay_name "%s"\nrooms 0\n\n'
                "[globalinit]\ncode {\n%s\n}\n" % (project, project, project, body))


def values_of(log):
    """label -> list of printed values, in order."""
    lines = log.splitlines()
    found = {}
    for i, line in enumerate(lines[:-1]):
        if line.startswith("@"):
            found.setdefault(line[1:], []).append(lines[i + 1])
    return found


class Dates(e2e.RunnerCase):
    def run_source(self, source, env):
        path = os.path.join(self.dir, "dates.gsrc")
        with open(path, "w") as out:
            out.write(source)
        game = os.path.join(self.game_dir, "dates.win")
        built = subprocess.run([e2e.GAMEPACK, "build", path, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, "dates.log")
        if os.path.exists(log):
            os.remove(log)  # the runner appends to its log
        saved = {k: os.environ.get(k) for k in env}
        os.environ.update(env)
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        self.assertNotIn("invalid date conversion", text)
        return values_of(text)

    def test_fields_of_local_dates_agree_with_zoneinfo(self):
        for zone in ZONES:
            with self.subTest(zone):
                tz = zoneinfo.ZoneInfo(zone)
                cases = [d for d in DATES if kind_in(d, tz) != "gap"]
                g = Game()
                for i, d in enumerate(cases):
                    g.call("date_create_datetime", *d)
                    g.store("d")
                    g.seconds("d", "s%d" % i)
                    for reader in FIELD_READERS:
                        g.load_arg("d", reader)
                        g.show("%s %d" % (reader, i))
                g.call("date_create_time", 0, 30, 0)
                g.store("t")
                g.seconds("t", "time")
                for reader in ("date_get_hour", "date_get_minute", "date_get_day"):
                    g.load_arg("t", reader)
                    g.show("time " + reader)
                g.call("date_set_timezone", 1)
                g.drop()
                g.load_arg("t", "date_get_hour")
                g.show("utc hour")
                g.call("date_get_timezone")
                g.show("zone setting")
                got = self.run_source(g.source("dates_fields"), {"TZ": zone})
                for i, d in enumerate(cases):
                    seconds = int(float(got["s%d" % i][0]))
                    folds = {seconds_of(d, tz, 0), seconds_of(d, tz, 1)}
                    self.assertIn(seconds, folds, "%s %s" % (zone, d))
                    want = expected_fields(seconds, tz)
                    for reader, w in zip(FIELD_READERS, want):
                        self.assertEqual(got["%s %d" % (reader, i)], [str(w)], "%s %s %s" % (zone, d, reader))
                # A time alone: 00:30 on 2 January 1970 in the zone, hour 0
                # and minute 30 read back; read in UTC its UTC hour.
                t = int(float(got["time"][0]))
                self.assertEqual(t, seconds_of((1970, 1, 2, 0, 30, 0), tz, 0))
                self.assertEqual(got["time date_get_hour"], ["0"])
                self.assertEqual(got["time date_get_minute"], ["30"])
                self.assertEqual(got["time date_get_day"], ["2"])
                utc = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
                self.assertEqual(got["utc hour"], [str(utc.hour)])
                self.assertEqual(got["zone setting"], ["1"])

    def locales(self):
        found = ["C.UTF-8"]
        # German where the machine has it (the locales package makes it).
        try:
            locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
            found.append("de_DE.UTF-8")
        except locale.Error:
            pass
        finally:
            locale.setlocale(locale.LC_ALL, "C")
        return found

    def test_text_forms_agree_with_strftime_in_the_users_locale(self):
        samples = [(2018, 3, 25, 14, 5, 9), (2000, 12, 31, 23, 59, 59), (1970, 1, 2, 0, 0, 0)]
        for loc in self.locales():
            for zone in ("Europe/Berlin", "Asia/Tokyo"):
                with self.subTest(locale=loc, zone=zone):
                    g = Game()
                    for i, d in enumerate(samples):
                        g.call("date_create_datetime", *d)
                        g.store("d")
                        g.seconds("d", "s%d" % i)
                        for name, _ in TEXT_FORMS:
                            g.load_arg("d", name)
                            g.show("%s %d" % (name, i))
                    for name, _ in TEXT_FORMS:  # a value before 1970
                        g.call(name, 100)
                        g.show(name + " early")
                    env = {"TZ": zone, "LC_ALL": loc}
                    got = self.run_source(g.source("dates_text"), env)
                    secs = [int(float(got["s%d" % i][0])) for i in range(len(samples))]
                    script = ("import locale, sys, time\nlocale.setlocale(locale.LC_ALL, '')\n"
                              "for s in map(int, sys.argv[1:]):\n"
                              " t = time.localtime(s)\n"
                              " for f in ('%c', '%x', '%X'): print(time.strftime(f, t))\n")
                    py = subprocess.run(["python3", "-c", script, *map(str, secs)], capture_output=True,
                                        text=True, env=dict(os.environ, **env))
                    self.assertEqual(py.returncode, 0, py.stderr)
                    want = py.stdout.splitlines()
                    for i in range(len(samples)):
                        for k, (name, _) in enumerate(TEXT_FORMS):
                            self.assertEqual(got["%s %d" % (name, i)], [want[3 * i + k]], name)
                    for name, _ in TEXT_FORMS:
                        self.assertEqual(got[name + " early"], ["invalid time"])

    def test_current_variables_are_the_local_now(self):
        tz = zoneinfo.ZoneInfo("Australia/Lord_Howe")
        g = Game()
        for r in range(3):
            g.call("date_current_datetime")
            g.store("before")
            for v in CURRENT:
                g.lines.append("push.v builtin." + v)
                g.show("%s %d" % (v, r))
            g.call("date_current_datetime")
            g.store("after")
            g.seconds("before", "before %d" % r)
            g.seconds("after", "after %d" % r)
        start = int(datetime.datetime.now().timestamp())
        got = self.run_source(g.source("dates_now"), {"TZ": "Australia/Lord_Howe"})
        end = int(datetime.datetime.now().timestamp()) + 1
        checked = 0
        for r in range(3):
            before, after = (int(float(got["%s %d" % (k, r)][0])) for k in ("before", "after"))
            self.assertTrue(start <= before <= after <= end, (start, before, after, end))
            if before != after:
                continue  # a second boundary fell between the reads
            d = datetime.datetime.fromtimestamp(before, tz)
            want = [d.year, d.month, d.day, d.isoweekday() % 7, d.hour, d.minute, d.second]
            self.assertEqual([got["%s %d" % (v, r)][0] for v in CURRENT], [str(w) for w in want])
            checked += 1
        self.assertGreater(checked, 0, "every read straddled a second boundary")
