"""The script object runtime as the runner plays it, next to node --jitless
and Duktape's duk on the same loops: property get and put, prototype-chain
method calls, closure calls, object literals, numbers to texts and back, ==
and < of texts with numbers, try/catch, and Arrays: push, indexOf, sort of
numbers with a comparator and of texts, map, filter, reduce, join and
for-in over an object of 1,000 properties; Object.keys, call, apply, bind,
Object.create chains and JSON of a 5 MB document; Date.UTC, new Date of
fields, toISOString and Date.parse; toFixed, toString(16) and toPrecision
of 10^6 numbers and a loop of Math calls; replace, split and match of
regular expressions over texts of 1 to 10 MB, indexOf, split and join,
toUpperCase; and the collector: binary trees made and dropped each frame
and a live heap with churn, run a frame at a time (gc_programs). Each
program is a
gamepack game that times its own loop with current_time and prints
"<name> <ms>" and a checksum; its JavaScript twin does the same under both
peers. Prints each side's best of five runs (the sides take turns, one run
each a round) and the ratios ours / duk and ours / node (aims: 1.2 and 2)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HEADER = """[header]
bytecode 16
name "JS Bench"
project "js_bench"
display_name "JS Bench"
flags script_objects
rooms rm_main

[code js_functions]
    .locals _args n
    exit
.entry fn_method
    push.d 1
    conv.d.v
    ret.v
    exit
.entry fn_makeCounter
    push.d 0
    pop.v.d local.n
    push.i 100002
    conv.i.v
    call.i @@script_ref@@ 1
    ret.v
    exit
.entry fn_step
    push.v -12.n
    push.d 1
    add.d.v
    pop.v.v -12.n
    push.v -12.n
    ret.v
    exit
.entry fn_F
    exit
%(array_functions)s
[script method]
index 0
code fn_method

[script makeCounter]
index 1
code fn_makeCounter

[script step]
index 2
code fn_step

[script F]
index 3
code fn_F
%(array_scripts)s
[object obj_none]

[room rm_main]
code {
%(setup)s
    push.v builtin.current_time
    pop.v.v local.t0
    push.d 0
    pop.v.d local.i
    b test
body:
%(body)s
    push.v local.i
    push.d 1
    add.d.v
    pop.v.v local.i
test:
    push.v local.i
    push.d %(count)d
    set.d.v lt
    bt body
    push.s "%(name)s "
    conv.s.v
    push.v builtin.current_time
    push.v local.t0
    sub.v.v
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
%(check)s
    call.i game_end 0
    popz.v
}
"""

NEW_OBJECT = """    push.d 0
    conv.d.v
    push.s "x"
    conv.s.v
    call.i @@NewObject@@ 2
    pop.v.v local.o
"""

PROGRAMS = [
    # name, count, setup, body, check (prints the checksum), twin
    ("property_get_put", 1000000, NEW_OBJECT,
     """    push.v local.o
    push.v -9.x
    push.d 1
    add.d.v
    push.v local.o
    pop.v.v -9.x
""", """    push.v local.o
    push.v -9.x
    call.i show_debug_message 1
    popz.v
""", "var o = {x: 0};", "o.x = o.x + 1;", "o.x"),
    ("method_calls", 500000, """    push.i 100003
    conv.i.v
    call.i @@script_ref@@ 1
    pop.v.v local.F
    push.i 100000
    conv.i.v
    call.i @@script_ref@@ 1
    push.v local.F
    push.v -9.prototype
    pop.v.v -9.m
    push.v local.F
    call.i @@new@@ 1
    pop.v.v local.o
    push.d 0
    pop.v.d local.sum
""", """    push.v local.o
    push.v local.o
    push.v -9.m
    call.v 0
    push.v local.sum
    add.v.v
    pop.v.v local.sum
""", """    push.v local.sum
    call.i show_debug_message 1
    popz.v
""", "function F() {} F.prototype.m = function () { return 1; }; var o = new F(); var sum = 0;",
     "sum = o.m() + sum;", "sum"),
    ("closure_calls", 500000, """    call.i makeCounter 0
    pop.v.v local.c
""", """    call.i @@This@@ 0
    push.v local.c
    call.v 0
    pop.v.v local.last
""", """    push.v local.last
    call.i show_debug_message 1
    popz.v
""", "function makeCounter() { var n = 0; return function () { n = n + 1; return n; }; } var c = makeCounter(); var last;",
     "last = c();", "last"),
    # A million literals: node's loop takes about 40 ms, so the clock's 1 ms
    # step moves its figure by a few percent at most (at 50,000 it took
    # 3-5 ms). Every literal stays in the heap until the frame ends.
    ("literals", 1000000, "", """    push.v local.i
    push.s "b"
    conv.s.v
    push.v local.i
    push.s "a"
    conv.s.v
    call.i @@NewObject@@ 4
    pop.v.v local.o
""", """    push.v local.o
    push.v -9.b
    call.i show_debug_message 1
    popz.v
""", "var o;", "o = {a: i, b: i};", "o.b"),
    # Numbers to texts and back through the script operators (x + "", s - 0).
    ("number_text", 1000000, """    push.d 0
    pop.v.d local.sum
""", """    push.v local.i
    push.d 0.5
    conv.d.v
    mul.v.v mode=1
    push.s ""
    conv.s.v
    add.v.v mode=1
    push.d 0
    conv.d.v
    sub.v.v mode=1
    push.v local.sum
    add.v.v mode=1
    pop.v.v local.sum
""", """    push.v local.sum
    push.s ""
    conv.s.v
    add.v.v mode=1
    call.i show_debug_message 1
    popz.v
""", "var sum = 0;", "sum = ((i * 0.5 + '') - 0) + sum;", "sum"),
    # == and < of numbers against texts, their bools added up.
    ("mixed_compare", 1000000, """    push.d 0
    pop.v.d local.c
""", """    push.v local.i
    push.s "500"
    conv.s.v
    set.v.v cmp=12
    conv.b.v
    push.s "7"
    conv.s.v
    push.v local.i
    set.v.v cmp=7
    conv.b.v
    add.v.v mode=1
    push.v local.c
    add.v.v mode=1
    pop.v.v local.c
""", """    push.v local.c
    push.s ""
    conv.s.v
    add.v.v mode=1
    call.i show_debug_message 1
    popz.v
""", "var c = 0;", "c = ((i == '500') + ('7' < i)) + c;", "c"),
    ("try_catch", 300000, "", """    push.i -1
    conv.i.v
    push.i @caught
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.v local.i
    call.i @@throw@@ 1
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    b next
caught:
    pop.v.v local.e
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
next:
""", """    push.v local.e
    call.i show_debug_message 1
    popz.v
""", "var e;", "try { throw i; } catch (x) { e = x; }", "e"),
]


# The Array programs come from the twin game's emitter (tests/js/cases),
# with the room's locals as their variables.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "js", "cases"))
import gen_arrays as ga  # noqa: E402
import gc_programs  # noqa: E402

ga.VAR = "local.%s"
A0, A1 = ("arg", 0), ("arg", 1)
ARRAY_FUNCTIONS = [("numeric", 2, [("ret", ("op", "-", A0, A1))]), ("double", 3, [("ret", ("op", "*", A0, ("n", 2.0)))]),
                   ("isBig", 3, [("ret", ("op", ">", ("op", "%", A0, ("n", 3.0)), ("n", 0.0)))]),
                   ("sum", 3, [("ret", ("op", "+", A0, A1))])]
ga.FUNCTION_INDEX = {name: 4 + i for i, (name, _, _) in enumerate(ARRAY_FUNCTIONS)}


def lcg_fill(name, count, text):
    """name = count values of the LCG both sides share (texts when text)."""
    value = ("op", "%", ("v", "x"), ("n", 100000.0))
    return [("let", "x", ("n", 12345.0)), ("let", name, ("arr", [])),
            ("for", "j", count, [("let", "x", ("op", "%", ("op", "*", ("v", "x"), ("n", 16807.0)), ("n", 2147483647.0))),
                                 ("do", ("m", ("v", name), "push", [("text", value) if text else value]))])]


def count_fill(name, count):
    return [("let", name, ("arr", [])), ("for", "j", count, [("do", ("m", ("v", name), "push", [("v", "j")]))])]


def array_program(name, count, setup, body, result):
    emitter = ga.Emitter()
    check = [("p", result)]
    js_setup = "\n".join(ga.js_stmts(setup))
    functions = "".join("function %s(%s) { %s }\n" % (f, ", ".join("a%d" % i for i in range(n)),
                                                       " ".join(ga.js_stmts(b)))
                        for f, n, b in ARRAY_FUNCTIONS)
    names = sorted(emitter.names | {"j", "x", "k", "s", "c", "a", "b", "o"})
    return (name, count, "\n".join("    " + c for c in emitter.asm(setup, [])),
            "\n".join("    " + c for c in emitter.asm(body, [])),
            "\n".join("    " + c for c in emitter.asm(check, [])),
            "var %s;\n%s%s" % (", ".join(n for n in names if n != "i"), functions, js_setup),
            " ".join(ga.js_stmts(body)), ga.js(("text", result)))


V, N = (lambda n: ("v", n)), (lambda x: ("n", float(x)))
ARRAY_PROGRAMS = [
    array_program("array_push", 1000000, [("let", "a", ("arr", []))], [("do", ("m", V("a"), "push", [V("i")]))],
                  ("get", V("a"), "length")),
    array_program("array_index_of", 20000, count_fill("a", 1000) + [("let", "s", N(0))],
                  [("let", "s", ("op", "+", V("s"), ("m", V("a"), "indexOf", [("op", "%", V("i"), N(1000))])))], V("s")),
    array_program("sort_numbers_cmp", 1, lcg_fill("a", 200000, False), [("do", ("m", V("a"), "sort", [("f", "numeric")]))],
                  ("idx", V("a"), N(100000))),
    array_program("sort_texts", 1, lcg_fill("a", 100000, True), [("do", ("m", V("a"), "sort", []))],
                  ("idx", V("a"), N(50000))),
    array_program("array_map", 1, count_fill("a", 1000000), [("let", "b", ("m", V("a"), "map", [("f", "double")]))],
                  ("idx", V("b"), N(999999))),
    array_program("array_filter", 1, count_fill("a", 1000000), [("let", "b", ("m", V("a"), "filter", [("f", "isBig")]))],
                  ("get", V("b"), "length")),
    array_program("array_reduce", 1, count_fill("a", 1000000), [("let", "s", ("m", V("a"), "reduce", [("f", "sum")]))],
                  V("s")),
    array_program("array_join", 1, count_fill("a", 1000000), [("let", "s", ("m", V("a"), "join", [("s", ",")]))],
                  V("s")),  # texts have no "length" before the String object
    array_program("for_in_1000", 1000,
                  [("let", "o", ("obj", [])), ("let", "c", N(0)),
                   ("for", "j", 1000, [("seti", V("o"), ("op", "+", ("s", "p"), V("j")), V("j"))])],
                  [("forin", "k", V("o"), [("let", "c", ("op", "+", V("c"), N(1)))])], V("c")),
]
PROGRAMS += ARRAY_PROGRAMS

# Object, Function.prototype and JSON: Object.keys of 20 properties, call,
# apply, bind then a call, Object.create chains, and JSON of a document of
# about 5 MB (50,000 records).
OBJ, FN, JSON_ = ("g", "Object"), ("v", "fn"), ("g", "JSON")
HOIST = [("let", "fn", ("f", "sum"))]  # one function object, as the twin has
RECORD = ("obj", [("id", V("j")), ("name", ("s", "record name text")), ("score", ("op", "*", V("j"), N(0.5))),
                  ("tags", ("arr", [N(1), N(2), N(3), ("s", "tag")]))])
RECORDS = [("let", "a", ("arr", [])), ("for", "j", 50000, [("do", ("m", V("a"), "push", [RECORD]))])]
OBJECT_PROGRAMS = [
    array_program("object_keys", 100000,
                  [("let", "o", ("obj", [("p%d" % k, N(k)) for k in range(20)])), ("let", "s", N(0))],
                  [("let", "s", ("op", "+", V("s"), ("get", ("m", OBJ, "keys", [V("o")]), "length")))], V("s")),
    array_program("function_call", 300000, HOIST + [("let", "s", N(0))],
                  [("let", "s", ("m", FN, "call", [("null",), V("s"), N(1)]))], V("s")),
    array_program("function_apply", 300000, HOIST + [("let", "s", N(0))],
                  [("let", "s", ("m", FN, "apply", [("null",), ("arr", [V("s"), N(1)])]))], V("s")),
    array_program("bind_and_call", 100000, HOIST + [("let", "s", N(0))],
                  # Bound first: a method call evaluates its receiver twice, so a
                  # bind inside the call would bind twice where the twin binds once.
                  [("let", "b", ("m", FN, "bind", [("null",), N(1)])), ("let", "s", ("m", V("b"), "call", [("null",), V("s")]))],
                  V("s")),
    array_program("create_chain", 5000, [("let", "root", ("obj", [("base", N(7))]))],
                  [("let", "o", V("root")), ("for", "j", 20, [("let", "o", ("m", OBJ, "create", [V("o")]))])],
                  ("get", V("o"), "base")),
    array_program("json_stringify", 1, RECORDS, [("let", "s", ("m", JSON_, "stringify", [V("a")]))],
                  ("get", ("m", JSON_, "parse", [V("s")]), "length")),
    array_program("json_parse", 1, RECORDS + [("let", "s", ("m", JSON_, "stringify", [V("a")]))],
                  [("let", "b", ("m", JSON_, "parse", [V("s")]))], ("get", V("b"), "length")),
]
PROGRAMS += OBJECT_PROGRAMS

# Date: Date.UTC and new Date of fields that change every step, toISOString
# of one Date, parse of one text (the peers run with TZ=UTC, so their local
# fields are the runner's zone-less ones).
DATE = ("g", "Date")
FIELDS = [("op", "+", N(1900), ("op", "%", V("i"), N(400))), ("op", "%", V("i"), N(12)),
          ("op", "+", N(1), ("op", "%", V("i"), N(28))), ("op", "%", V("i"), N(24)), ("op", "%", V("i"), N(60))]
DATE_PROGRAMS = [
    array_program("date_utc", 1000000, [("let", "s", N(0))], [("let", "s", ("m", DATE, "UTC", FIELDS))], V("s")),
    array_program("date_new_fields", 1000000, [("let", "d", N(0))], [("let", "d", ("new", DATE, FIELDS))],
                  ("m", V("d"), "toISOString", [])),
    array_program("date_iso", 1000000, [("let", "d", ("new", DATE, [N(1234567890123)])), ("let", "s", N(0))],
                  [("let", "s", ("m", V("d"), "toISOString", []))], V("s")),
    array_program("date_parse", 1000000, [("let", "t", ("s", "2020-03-04T05:06:07.890Z")), ("let", "s", N(0))],
                  [("let", "s", ("m", DATE, "parse", [V("t")]))], V("s")),
]
PROGRAMS += DATE_PROGRAMS

# Number.prototype's texts of 10^6 numbers and a loop of Math calls whose
# results are exact in every peer (the C library does the work).
M = ("g", "Math")
math_call = lambda name, *args: ("m", M, name, list(args))
NUMBER_PROGRAMS = [
    array_program("to_fixed", 1000000, [("let", "s", ("s", ""))],
                  [("let", "s", ("m", ("op", "*", V("i"), N(0.37)), "toFixed", [N(2)]))], V("s")),
    array_program("to_string_16", 1000000, [("let", "s", ("s", ""))],
                  [("let", "s", ("m", ("op", "*", V("i"), N(7)), "toString", [N(16)]))], V("s")),
    array_program("to_precision", 1000000, [("let", "s", ("s", ""))],
                  [("let", "s", ("m", ("op", "*", V("i"), N(0.001)), "toPrecision", [N(6)]))], V("s")),
    array_program("math_calls", 300000, [("let", "s", N(0))],
                  [("let", "s", ("op", "+", V("s"), ("op", "+", ("op", "+", math_call("floor", ("op", "*", V("i"), N(0.5))),
                                                                   math_call("sqrt", V("i"))),
                                                      ("op", "+", math_call("abs", ("op", "-", N(0), V("i"))),
                                                       math_call("max", V("i"), N(1000), math_call("ceil", N(2.5)))))))],
                  V("s")),
]
PROGRAMS += NUMBER_PROGRAMS

# Texts and regular expressions: replace, split and match over texts of 1
# to 10 MB (built by doubling before the timed loop), indexOf on a short
# text, split and join, toUpperCase.
S_, RX = (lambda t: ("s", t)), (lambda p, f=None: ("new", ("g", "RegExp"), [("s", p)] + ([("s", f)] if f else [])))


def text_of(name, piece, doublings):
    return [("let", name, S_(piece)), ("for", "j", doublings, [("let", name, ("op", "+", V(name), V(name)))])]


ONE_MB = text_of("t", "ab cd ef ", 17)       # 9 * 2^17 bytes, 1.1 MB
TEN_MB = text_of("t", "ab cd ef ", 20)       # 9.4 MB
STRING_PROGRAMS = [
    array_program("regexp_replace_1mb", 1, ONE_MB, [("let", "r", ("m", V("t"), "replace", [RX("c(d)", "g"), S_("[$1]")]))],
                  ("get", V("r"), "length")),
    array_program("regexp_replace_10mb", 1, TEN_MB, [("let", "r", ("m", V("t"), "replace", [RX("e", "g"), S_("E")]))],
                  ("get", V("r"), "length")),
    array_program("regexp_split_10mb", 1, TEN_MB, [("let", "r", ("m", V("t"), "split", [RX("\\s+")]))],
                  ("get", V("r"), "length")),
    array_program("regexp_match_10mb", 1, TEN_MB, [("let", "r", ("m", V("t"), "match", [RX("[a-c]\\w", "g")]))],
                  ("get", V("r"), "length")),
    array_program("regexp_test", 200000, [("let", "r", RX("^\\d+x")), ("let", "c", N(0))],
                  [("if", ("m", V("r"), "test", [S_("12345x")]), [("let", "c", ("op", "+", V("c"), N(1)))])], V("c")),
    array_program("string_index_of", 300000, [("let", "t", S_("the quick brown fox jumps over the lazy dog")),
                                              ("let", "c", N(0))],
                  [("let", "c", ("op", "+", V("c"), ("m", V("t"), "indexOf", [S_("lazy")])))], V("c")),
    array_program("split_join_1mb", 1, ONE_MB, [("let", "r", ("m", ("m", V("t"), "split", [S_(" ")]), "join", [S_("-")]))],
                  ("get", V("r"), "length")),
    array_program("to_upper_10mb", 1, TEN_MB, [("let", "r", ("m", V("t"), "toUpperCase", []))], ("get", V("r"), "length")),
]
PROGRAMS += STRING_PROGRAMS


def array_code():
    emitter = ga.Emitter()
    entries, scripts = [], []
    for f, n, body in ARRAY_FUNCTIONS:
        entries.append(".entry fn_%s args=%d" % (f, n))
        entries += ["    " + c for c in emitter.asm(body, [])]
        entries.append("    exit")
        scripts.append("\n[script %s]\nindex %d\ncode fn_%s\n" % (f, ga.FUNCTION_INDEX[f], f))
    return "\n".join(entries) + "\n", "".join(scripts)


def twin(name, count, prelude, body, result):
    return ("var out = typeof console !== 'undefined' ? function (s) { console.log(s); } : print;\n"
            "%s\nvar t0 = Date.now();\nfor (var i = 0; i < %d; i = i + 1) { %s }\n"
            "out('%s ' + (Date.now() - t0));\nout(String(%s));\n" % (prelude, count, body, name, result))


def timed(lines, name):
    for line in lines:
        m = re.match(r"%s (\d+)" % name, line)
        if m:
            return int(m.group(1)), lines[lines.index(line) + 1]
    raise RuntimeError("no timing line for %s in:\n%s" % (name, "\n".join(lines)))


def best(sides, name, tries=5):
    """Runs every side tries times, one run of each side in turn, so that a
    change in the machine's load falls on all sides alike; gives each side's
    best time and its checksum, which must be the same in every run."""
    results = [[] for _ in sides]
    for _ in range(tries):
        for side, run in enumerate(sides):
            results[side].append(timed(run(), name))
    bests = []
    for side in results:
        checks = {r[1] for r in side}
        if len(checks) != 1:
            raise RuntimeError("%s: checksums differ between runs: %s" % (name, checks))
        bests.append((min(r[0] for r in side), checks.pop()))
    return bests


def measured(cmd, env, out_path):
    """Runs cmd with its output in out_path; returns its peak RSS in KB."""
    with open(out_path, "w") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d" % (" ".join(cmd), proc.returncode))
    return usage.ru_maxrss


def gc_bench(args, work, env, peers):
    """The collector's programs, once each (a tree run takes about ten seconds
    under duk): time, longest frame and peak RSS, with the ratios."""
    print("%-10s %-6s %10s %10s %10s %8s %8s" % ("program", "", "ours", "duk", "node", "/duk", "/node"))
    for name in (n for n, *_ in gc_programs.PROGRAMS):
        if args.only and name != args.only:
            continue
        src, game, js = (os.path.join(work, name + ext) for ext in (".gsrc", ".win", ".js"))
        with open(src, "w") as f:
            f.write(gc_programs.game(name))
        subprocess.run([args.gamepack, "build", src, "-o", game], check=True)
        with open(js, "w") as f:
            f.write(gc_programs.twin(name))
        log = os.path.join(work, name + ".log")
        rows = []
        rss = measured([args.runner, "-game", game, "-debugoutput", log], env, os.path.join(work, name + ".out"))
        with open(log, errors="replace") as f:
            rows.append((f.read().split("Run_Start\n", 1)[-1].splitlines(), rss))
        for cmd in peers:
            out = os.path.join(work, name + ".peer")
            rss = measured(cmd + [js], dict(os.environ, TZ="UTC"), out)
            with open(out) as f:
                rows.append((f.read().splitlines(), rss))
        figures = []
        for lines, rss in rows:
            ms, _ = timed(lines, name)
            longest, check = timed(lines, "longest")
            figures.append((ms, longest, rss, check))
        checks = {f[3] for f in figures}
        if len(checks) != 1:
            raise RuntimeError("%s: results differ: ours, duk, node: %s" % (name, [f[3] for f in figures]))
        ratio = lambda a, b: "%8.2f" % (a / b) if b > 0 else "   (0ms)"
        for label, column in (("ms", 0), ("step", 1), ("rss KB", 2)):
            ours, duk_, node_ = (f[column] for f in figures)
            print("%-10s %-6s %10d %10d %10d %s %s" % (name, label, ours, duk_, node_, ratio(ours, duk_),
                                                       ratio(ours, node_)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--gamepack", required=True)
    ap.add_argument("--only", default=None)
    ap.add_argument("--gc-only", action="store_true", help="run only the collector's programs")
    args = ap.parse_args()
    node, duk = shutil.which("node"), shutil.which("duk")
    for tool, package in ((node, "nodejs"), (duk, "duktape")):
        if tool is None:
            sys.exit("bench_js: a peer is missing: install the Debian package %s (scripts/install-deps)" % package)
    work = tempfile.mkdtemp(prefix="bench_js_")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", XDG_DATA_HOME=work,
               XDG_CONFIG_HOME=work, TMPDIR=work)
    gc_bench(args, work, env, [[duk], [node, "--jitless"]])
    if args.gc_only:
        shutil.rmtree(work, ignore_errors=True)
        return
    print("%-18s %10s %10s %10s %8s %8s" % ("program", "ours ms", "duk ms", "node ms", "/duk", "/node"))
    for name, count, setup, body, check, prelude, jsbody, result in PROGRAMS:
        if args.only and name != args.only:
            continue
        src = os.path.join(work, name + ".gsrc")
        with open(src, "w") as f:
            functions, scripts = array_code()
            f.write(HEADER % {"setup": setup, "body": body, "check": check, "count": count, "name": name,
                              "array_functions": functions, "array_scripts": scripts})
        game = os.path.join(work, name + ".win")
        subprocess.run([args.gamepack, "build", src, "-o", game], check=True)
        js = os.path.join(work, name + ".js")
        with open(js, "w") as f:
            f.write(twin(name, count, prelude, jsbody, result))
        log = os.path.join(work, name + ".log")

        def ours():
            if os.path.exists(log):
                os.remove(log)
            subprocess.run([args.runner, "-game", game, "-debugoutput", log, "-headless"], env=env,
                           capture_output=True, timeout=600)
            with open(log, errors="replace") as f:
                return f.read().split("Run_Start\n", 1)[-1].splitlines()

        def peer(cmd):
            return lambda: subprocess.run(cmd + [js], capture_output=True, text=True, check=True, timeout=600,
                                          env=dict(os.environ, TZ="UTC")).stdout.splitlines()

        (mine, mine_check), (duk_ms, duk_check), (node_ms, node_check) = best(
            [ours, peer([duk]), peer([node, "--jitless"])], name)
        if not (mine_check == duk_check == node_check):
            raise RuntimeError("%s: results differ: ours %s, duk %s, node %s" % (name, mine_check, duk_check,
                                                                                  node_check))
        ratio = lambda a, b: "%8.2f" % (a / b) if b > 0 else "   (0ms)"
        print("%-18s %10d %10d %10d %s %s" % (name, mine, duk_ms, node_ms, ratio(mine, duk_ms), ratio(mine, node_ms)))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
