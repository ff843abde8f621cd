#!/usr/bin/env python3
"""The one generator of the script conversion and comparison tables.

Every table row's expected answer comes from a reference nobody here wrote:
node for the language's conversions and comparisons, python3 for UTF-16 and
code point order, UnicodeData.txt (Debian's unicode-data) for categories.
Rows where the runner departs from the language on purpose carry the
runner's answer and end with the word "departure".

    gen_cases.py TABLE            prints one table (see TABLES)
    gen_cases.py game DIR         writes the twin game js_operators.gsrc and
                                  js_operators.js (a sample of the rows) to DIR

Rows are tab-separated; texts travel as hex of their UTF-8 bytes (lone
surrogates as three-byte sequences), doubles as hex of their 64 bits.
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys

UNICODE_DATA = "/usr/share/unicode/UnicodeData.txt"
PART_WS_CATEGORIES = {"Mc", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co"}
FIXED_WS = {0x20, 0x09, 0x0A, 0x0D, 0x0B, 0xA0, 0x0C, 0x2028}


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(2)


def node_path():
    path = shutil.which("node") or shutil.which("nodejs")
    if not path:
        fail("node is missing: install the Debian package nodejs (scripts/install-deps)")
    return path


def run_node(program, lines):
    out = subprocess.run([node_path(), "-e", program], input="\n".join(lines) + "\n", capture_output=True,
                         text=True, check=True).stdout
    result = out.splitlines()
    if len(result) != len(lines):
        fail("node gave %d lines for %d inputs" % (len(result), len(lines)))
    return result


# node reads one hex input per line and prints one answer per line.
NODE_PRELUDE = r"""
const lines = require('fs').readFileSync(0, 'utf8').split('\n').slice(0, -1);
const b = Buffer.alloc(8);
const num = (h) => { b.writeBigUInt64LE(BigInt('0x' + h)); return b.readDoubleLE(0); };
const bits = (d) => { b.writeDoubleLE(d); return b.readBigUInt64LE(0).toString(16).padStart(16, '0'); };
const text = (h) => Buffer.from(h, 'hex').toString('utf8');
const out = [];
"""


def categories():
    if not os.path.exists(UNICODE_DATA):
        fail(UNICODE_DATA + " is missing: install the Debian package unicode-data (scripts/install-deps)")
    cats = ["Cn"] * 0x110000
    first = None
    with open(UNICODE_DATA) as f:
        for line in f:
            fields = line.split(";")
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                for c in range(first, cp + 1):
                    cats[c] = cat
                continue
            cats[cp] = cat
    return cats


def part_ws(cp, cats):
    if cp in FIXED_WS:
        return True
    if cp <= 0xA0 or cp > 0x10FFFF:
        return False
    return cats[cp] in PART_WS_CATEGORIES


def utf8(s):
    return s.encode("utf-8", "surrogatepass")


def dbits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


def hexbits(d):
    return "%016x" % dbits(d)


def bitsd(u):
    return struct.unpack("<d", struct.pack("<Q", u))[0]


def whitespace_table():
    cats = categories()
    rows, start, value = [], 0, part_ws(0, cats)
    for cp in range(1, 0x110001):
        v = part_ws(cp, cats) if cp <= 0x10FFFF else None
        if v != value:
            rows.append("%x\t%x\t%d" % (start, cp - 1, value))
            start, value = cp, v
    return rows


def boundary_code_points(cats):
    """Every code point up to U+0100 and both sides of each white-space
    change above it."""
    points = set(range(0, 0x101)) | {0x2028, 0x2029, 0xFEFF, 0x180E, 0x200B, 0x00AD, 0x0903, 0x3000, 0x1680,
                                     0x10FFFF}
    prev = part_ws(0x100, cats)
    for cp in range(0x101, 0x110000):
        v = part_ws(cp, cats)
        if v != prev:
            points.update((cp - 1, cp))
        prev = v
    points.discard(0)  # a NUL ends the text
    return sorted(points)


def tonumber_rows():
    cats = categories()
    rng = random.Random(85)
    texts = ["", "   ", " 12 ", "0x1F", "0X1F", "0x", "0xg", "0x100000000", "0xFFFFFFFF", "0xffffffffffffffff",
             "0x1fffffffffffff", "0x20000000000001", "0x20000000000003", "0x1fffffffffffff1", "Infinity",
             "+Infinity", "-Infinity", "infinity", "Infinity x", "-Infinityx", "1e3", "12abc", ".", "abc", "12",
             "  12  ", "\t\n 3.5e2\r", "0XfF", "1e", "1e+", ".5", "5.", "+.5e-1", "-0", "NaN", "1 2", "1_000",
             "00017", "1e400", "-1e-400", "\u00a07\u3000", "\ufeff8", "\u20289\u2029",
             "123456789012345678901234567890", "4.9e-324", "2.4703282292062328e-324", "+", "-", "+ 1", "0x1.8",
             "1p5", "1d", "1f", "0.0000001", "-.e1", "1.e5"]
    for sign in ("", "+", "-"):
        for body in ("0", "1", "12.5", ".5", "5.", "1e5", "1E-5", "1e+308", "1e309", "4.9e-324", "1e-400",
                     "00.00", "9007199254740993", "0.1e1"):
            texts.append(sign + body)
    for _ in range(300):
        digits = "".join(rng.choice("0123456789abcdefABCDEF") for _ in range(rng.randint(1, 24)))
        texts.append(rng.choice(("0x", "0X")) + digits)
    for _ in range(800):
        s = rng.choice(("", "+", "-")) + "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 22)))
        if rng.random() < 0.5:
            s += "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 12)))
        if rng.random() < 0.5:
            s += rng.choice("eE") + rng.choice(("", "+", "-")) + str(rng.randint(0, 330))
        texts.append(s)
    rows = [(t, None) for t in texts]
    for cp in boundary_code_points(cats):
        c = chr(cp)
        # The runner trims every code point it counts as white space; the
        # others stand as node reads them.
        ws = part_ws(cp, cats)
        rows.append((c + "12" + c, 12.0 if ws else None))
        rows.append((c, 0.0 if ws else None))
    # The C library's forms after a sign, and the language's later binary
    # and octal forms, which the runner does not read.
    rows += [("-0x10", float.fromhex("-0x10")), ("+0x1F", 31.0), ("-0x1.8p1", float.fromhex("-0x1.8p1")),
             ("+inf", float("inf")), ("-infinity", float("-inf")), ("+INF", float("inf")),
             ("-nan", float("nan")), ("0b101", float("nan")), ("0o17", float("nan")), ("0B1", float("nan"))]
    program = NODE_PRELUDE + "for (const h of lines) out.push(bits(Number(text(h))));\nconsole.log(out.join('\\n'));"
    hexes = [utf8(t).hex() for t, _ in rows]
    answers = run_node(program, hexes)
    out = []
    for (t, own), h, a in zip(rows, hexes, answers):
        if own is None:
            out.append("%s\t%s" % (h, a))
            continue
        nodes = bitsd(int(a, 16))
        same = (nodes != nodes and own != own) or (nodes == own)
        out.append("%s\t%s%s" % (h, hexbits(own), "" if same else "\tdeparture"))
    return out


def part_layout(node_text):
    """The runner's text of a number node writes as d.ddde+X: plain while
    the exponent leaves at most twenty zeros past the digits."""
    sign = "-" if node_text.startswith("-") else ""
    body = node_text.lstrip("-")
    if "e+" not in body:
        return node_text
    mantissa, exp = body.split("e+")
    digits = mantissa.replace(".", "")
    k = int(exp) + 1
    if k > len(digits) + 20:
        return node_text
    return sign + digits + "0" * (k - len(digits))


def tostring_rows():
    rng = random.Random(850)
    numbers = [0.0, -0.0, 1.0, -1.0, 0.1, 0.000001, 1e-7, 1.5e-7, 1e21, 1.23e22, 1.2345678901234568e20, 1e20,
               9.5e20, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308, 1e37, 1.5e37, 1e38,
               float("inf"), float("-inf"), float("nan"), 123e-20, 0.30000000000000004, 4294967295.0, 0.5, 1e-6,
               123456789012345680000.0, 100.0, 1e100, -2147483648.0, 9007199254740993.0, 0.000001234, 1.0 / 3]
    while len(numbers) < 50000:
        d = bitsd(rng.getrandbits(64))
        if d == d:
            numbers.append(d)
    while len(numbers) < 100000:
        numbers.append(float("%s%de%d" % (rng.choice(("", "-")), rng.randint(1, 999999), rng.randint(-30, 30))))
    hexes = [hexbits(d) for d in numbers]
    program = NODE_PRELUDE + "for (const h of lines) out.push(String(num(h)));\nconsole.log(out.join('\\n'));"
    out = []
    for h, a in zip(hexes, run_node(program, hexes)):
        own = part_layout(a)
        out.append("%s\t%s%s" % (h, own, "" if own == a else "\tdeparture"))
    return out


def toint_rows():
    rng = random.Random(8500)
    numbers = [0.0, -0.0, 0.5, -0.5, -1.0, -1.9, 1.9, 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
               4294967295.0, 4294967296.0, 4294967297.0, 2.0 ** 53, 2.0 ** 53 + 2, 2.0 ** 63, -2.0 ** 63,
               2.0 ** 63 + 2048, 2.0 ** 64, 2.0 ** 64 + 4096, 1.5 * 2.0 ** 70, -1.5 * 2.0 ** 70 - 2.0 ** 20,
               1e300, -1e300, 5e-324, float("inf"), float("-inf"), float("nan")]
    for e in (31, 32, 52, 53, 62, 63, 64, 80, 1023):
        for _ in range(20):
            m = rng.random() * 2.0 ** e
            numbers.append(rng.choice((m, -m, float(int(m)), -float(int(m)))))
    while len(numbers) < 2000:
        numbers.append(bitsd(rng.getrandbits(64)))
    hexes = [hexbits(d) for d in numbers]
    program = NODE_PRELUDE + "for (const h of lines) { const x = num(h); out.push((x | 0) + '\\t' + (x >>> 0)); }\n" \
                             "console.log(out.join('\\n'));"
    return ["%s\t%s" % (h, a) for h, a in zip(hexes, run_node(program, hexes))]


# Comparison operands: u undefined, n null, b1 b0 bools, d<bits> numbers,
# s<hex> texts, i<n> int32 and l<n> int64 (numbers to node), oA and oB
# objects whose valueOf and toString log their calls: A's valueOf gives 1,
# B's gives an object so that its toString ("ab") is used.
def operands():
    nums = [0.0, -0.0, 1.0, float("nan"), float("inf"), float("-inf")]
    texts = ["", "1", "a", "ab", "B", "\U0001F600", "\uE000"]
    return (["u", "n", "b1", "b0"] + ["d" + hexbits(d) for d in nums] + ["s" + utf8(t).hex() for t in texts] +
            ["i1", "i-5", "l1", "l1099511627776", "oA", "oB"])


OPS = ["==", "===", "<", "<=", ">", ">="]


def py_value(desc):
    """python's form of an operand for the departure rules."""
    k = desc[0]
    if k == "b":
        return ("bool", desc == "b1")
    if k == "d":
        return ("num", bitsd(int(desc[1:], 16)))
    if k in "il":
        return ("num", float(int(desc[1:])))
    if k == "s":
        return ("str", bytes.fromhex(desc[1:]).decode("utf-8", "surrogatepass"))
    return (desc, None)


def departure(x, y, op):
    """The runner's answer where it departs on purpose, else None: texts
    compare by code point; bools and numbers are one kind for ===."""
    (kx, vx), (ky, vy) = py_value(x), py_value(y)
    if op in ("<", "<=", ">", ">=") and kx == ky == "str":
        return {"<": vx < vy, "<=": not vy < vx, ">": vy < vx, ">=": not vx < vy}[op]
    if op == "===" and {kx, ky} == {"bool", "num"}:
        return float(vx) == float(vy)
    return None


def compare_rows():
    ops = operands()
    program = NODE_PRELUDE + r"""
let log = [];
const value = (d) => {
  switch (d[0]) {
    case 'u': return undefined;
    case 'n': return null;
    case 'b': return d === 'b1';
    case 'd': return num(d.slice(1));
    case 's': return text(d.slice(1));
    case 'i': case 'l': return Number(d.slice(1));
  }
  const name = d.slice(1);
  return {valueOf() { log.push(name + '.v'); return name === 'A' ? 1 : {}; },
          toString() { log.push(name + '.s'); return name === 'A' ? 'a' : 'ab'; }};
};
const objects = {};
const get = (d) => d[0] === 'o' ? (objects[d] = objects[d] || value(d)) : value(d);
const fns = {'==': (x, y) => x == y, '===': (x, y) => x === y, '<': (x, y) => x < y, '<=': (x, y) => x <= y,
             '>': (x, y) => x > y, '>=': (x, y) => x >= y};
for (const line of lines) {
  const [x, y, op] = line.split(' ');
  log = [];
  const r = fns[op](get(x), get(y));
  out.push((r ? '1' : '0') + '\t' + (log.length ? log.join(',') : '-'));
}
console.log(out.join('\n'));
"""
    lines = ["%s %s %s" % (x, y, op) for x in ops for y in ops for op in OPS]
    # A text the runner reads as white space only (U+E000 is private use)
    # converts to the number 0, as the empty text does for node: where such
    # a text meets an operand whose primitive is no text, node's answer for
    # the empty text is the runner's.
    cats = categories()
    blank = {d for d in ops if d[0] == "s" and d != "s" and
             all(part_ws(ord(c), cats) for c in bytes.fromhex(d[1:]).decode("utf-8", "surrogatepass"))}
    textual = {d for d in ops if d[0] == "s"} | {"oB"}

    def numeric_twin(line):
        x, y, op = line.split(" ")
        if op == "===":
            return line
        if x in blank and y not in textual:
            x = "s"
        if y in blank and x not in textual:
            y = "s"
        return "%s %s %s" % (x, y, op)

    twins = [numeric_twin(l) for l in lines]
    out = []
    for line, twin, answer, twin_answer in zip(lines, twins, run_node(program, lines), run_node(program, twins)):
        x, y, op = line.split(" ")
        result, log = answer.split("\t")
        own = departure(x, y, op)
        if own is None and twin != line:
            own = twin_answer.split("\t")[0] == "1"
        if own is not None and int(own) != int(result):
            out.append("%s\t%s\t%s\t%d\t%s\tdeparture" % (x, y, op, own, log))
        else:
            out.append("%s\t%s\t%s\t%s\t%s" % (x, y, op, result, log))
    return out


def random_text(rng, n):
    """Code points from every plane, lone surrogates among them."""
    chars = []
    for _ in range(n):
        r = rng.random()
        if r < 0.3:
            cp = rng.randint(1, 0x7F)
        elif r < 0.5:
            cp = rng.randint(0x80, 0x7FF)
        elif r < 0.7:
            cp = rng.randint(0x800, 0xFFFF)
        elif r < 0.8:
            cp = rng.choice((0xD800, 0xDBFF, 0xDC00, 0xDFFF, rng.randint(0xD800, 0xDFFF)))
        else:
            cp = rng.randint(0x10000, 0x10FFFF)
        chars.append(chr(cp))
    return "".join(chars)


def units_of(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return list(struct.unpack("<%dH" % (len(data) // 2), data))


def part_to_utf8(units):
    """UTF-8 of a unit range: pairs combine, a high surrogate before any
    other unit is dropped (the runner's rule), lone surrogates stay."""
    cps, i = [], 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(units):
            v = units[i + 1]
            if 0xDC00 <= v <= 0xDFFF:
                cps.append(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00))
                i += 2
            else:
                i += 1
            continue
        cps.append(u)
        i += 1
    return "".join(chr(c) for c in cps).encode("utf-8", "surrogatepass")


def utf16_rows():
    """text TEXT UNITS, then range START COUNT UTF8 rows for each start and
    count of the short texts, then index PATTERN START ANSWER rows."""
    rng = random.Random(8501)
    out = []
    texts = [random_text(rng, rng.randint(0, 40)) for _ in range(200)]
    for t in texts:
        out.append("text\t%s\t%s" % (utf8(t).hex(), " ".join("%04x" % u for u in units_of(t))))
    for t in texts[:40]:
        units = units_of(t)[:8]
        out.append("short\t%s" % " ".join("%04x" % u for u in units))
        for start in range(len(units) + 1):
            for count in range(len(units) - start + 1):
                out.append("range\t%d\t%d\t%s" % (start, count, part_to_utf8(units[start:start + count]).hex()))
    for t in texts[:60]:
        units = units_of(t)
        for _ in range(5):
            a = rng.randint(0, len(units))
            b = min(len(units), a + rng.randint(0, 3))
            pattern = units[a:b] if rng.random() < 0.7 else units_of(random_text(rng, rng.randint(0, 2)))
            start = rng.randint(0, len(units) + 2)
            found = -1
            if not pattern:
                found = min(start, len(units))
            elif start < len(units):
                found = next((i for i in range(start, len(units) - len(pattern) + 1)
                              if units[i:i + len(pattern)] == pattern), -1)
            out.append("index\t%s\t%s\t%d\t%d" % (utf8(t).hex(), " ".join("%04x" % u for u in pattern), start,
                                                  found))
    return out


# --- The twin game: a sample of the rows run by the real runner ----------

GAME_HEADER = """# Generated by tests/js/cases/gen_cases.py game: do not edit. Script-mode
# operators on primitives through the real runner: texts of numbers (x + ""),
# numbers of texts (s - 0), x | 0 and x >>> 0, and ==, ===, <, <=, >, >=
# over numbers, texts, bools, null, int32 and int64 values. Every line the
# room prints is what js_operators.js prints under node.
[header]
bytecode 16
name "JS Operators"
project "js_operators"
display_name "JS Operators"
flags script_objects
rooms rm_main

[object obj_none]

[room rm_main]
code {
"""

TWIN_HEADER = """// Generated by tests/js/cases/gen_cases.py game: do not edit. The twin of
// js_operators.gsrc: node prints what the runner must print. Lines where the
// runner departs from the language on purpose print the runner's answer,
// each marked "departure".
"use strict";
const p = (s) => console.log(String(s));
"""


def gsrc_text(data):
    out = []
    for b in data:
        c = chr(b)
        out.append(c if 0x20 <= b < 0x7F and c not in '"\\' else "\\x%02x" % b)
    return '"' + "".join(out) + '"'


def number_literal(d, nan="NaN", inf="Infinity"):
    """A double as node (or, with gamepack's words, the game source) reads it."""
    if d != d:
        return nan
    if d in (float("inf"), float("-inf")):
        return inf if d > 0 else "-" + inf
    return repr(d)


def js_number(d):
    return number_literal(d)


def gsrc_number(d):
    return number_literal(d, "nan", "inf")


def push_operand(desc):
    """The game's instructions that push an operand as a value."""
    k = desc[0]
    if k == "n":
        return ["call.i @@Null@@ 0"]
    if k == "b":
        return ["push.b %s" % ("true" if desc == "b1" else "false"), "conv.b.v"]
    if k == "d":
        return ["push.d %s" % gsrc_number(bitsd(int(desc[1:], 16))), "conv.d.v"]
    if k == "s":
        return ["push.s %s" % gsrc_text(bytes.fromhex(desc[1:])), "conv.s.v"]
    if k == "i":
        return ["push.i %s" % desc[1:], "conv.i.v"]
    return ["push.l %s" % desc[1:], "conv.l.v"]


def js_operand(desc):
    k = desc[0]
    if k == "n":
        return "null"
    if k == "b":
        return "true" if desc == "b1" else "false"
    if k == "d":
        return js_number(bitsd(int(desc[1:], 16)))
    if k == "s":
        return json.dumps(bytes.fromhex(desc[1:]).decode("utf-8", "surrogatepass"))
    return desc[1:]


PRINT_AS_TEXT = ["push.s \"\"", "conv.s.v", "add.v.v mode=1", "call.i show_debug_message 1", "popz.v"]
SET_KINDS = {"<": 7, ">": 8, "<=": 9, ">=": 10, "==": 12, "===": 14}


def write_game(directory):
    rng = random.Random(8502)
    code, twin = [], []

    def line(instructions, js, departure_text=None, why=""):
        code.extend(instructions)
        if departure_text is None:
            twin.append("p(%s);" % js)
        else:
            twin.append("p(%s);  // departure: %s" % (departure_text, why))

    strings = tostring_rows()
    picks = strings[:40] + [r for r in strings if r.endswith("departure")][:10] + rng.sample(strings[40:], 20)
    for row in picks:
        fields = row.split("\t")
        d = bitsd(int(fields[0], 16))
        own = '"%s"' % fields[1] if len(fields) > 2 else None
        line(["push.d %s" % gsrc_number(d), "conv.d.v"] + PRINT_AS_TEXT, "String(%s)" % js_number(d), own,
             "up to twenty zeros stay plain")

    numbers = tonumber_rows()
    departures = [r for r in numbers if r.endswith("departure")]
    plain = [r for r in numbers if not r.endswith("departure") and bytes.fromhex(r.split("\t")[0]).find(0) < 0]
    picks = plain[:60] + departures[:8] + departures[-10:] + rng.sample(plain[60:], 40)
    # Texts cut inside a sequence end there (ASan watches the reads).
    cut = [("3132e2", 12.0), ("3132e280", 12.0), ("3132f09f98", 12.0), ("c2", 0.0), ("2037f4", 7.0)]
    rows = [(r.split("\t")[0], r.split("\t")[1], r.endswith("departure")) for r in picks]
    rows += [(h, hexbits(v), True) for h, v in cut]
    program = NODE_PRELUDE + "for (const h of lines) out.push(String(num(h)));\nconsole.log(out.join('\\n'));"
    texts = run_node(program, [bits for _, bits, _ in rows])
    for (hexed, bits, departs), node_text in zip(rows, texts):
        data = bytes.fromhex(hexed)
        ops = ["push.s %s" % gsrc_text(data), "conv.s.v", "push.d 0", "conv.d.v", "sub.v.v mode=1"] + PRINT_AS_TEXT
        own = part_layout(node_text)
        if departs or own != node_text:
            line(ops, "", '"%s"' % own, "white space, strtod forms, cut texts, plain layout")
        else:
            line(ops, "String(Number(%s) - 0)" % json.dumps(data.decode("utf-8", "surrogatepass")))

    ints = toint_rows()
    for row in ints[:29] + rng.sample(ints[29:], 20):
        h, i32, u32 = row.split("\t")
        d = bitsd(int(h, 16))
        push = ["push.d %s" % gsrc_number(d), "conv.d.v", "push.d 0", "conv.d.v"]
        line(push + ["or.v.v mode=1"] + PRINT_AS_TEXT, "String(%s | 0)" % js_number(d))
        line(push + ["shr.v.v mode=1 unsigned"] + PRINT_AS_TEXT, "String(%s >>> 0)" % js_number(d))

    matrix = [r.split("\t") for r in compare_rows()]
    usable = [r for r in matrix if r[0][0] not in "uo" and r[1][0] not in "uo"]
    picks = [r for r in usable if len(r) > 5] + rng.sample([r for r in usable if len(r) == 5], 200)
    for x, y, op, result, _log, *departure_mark in picks:
        instructions = push_operand(x) + push_operand(y) + ["set.v.v cmp=%d" % SET_KINDS[op], "conv.b.v"]
        own = ('"%s"' % ("true" if result == "1" else "false")) if departure_mark else None
        line(instructions + PRINT_AS_TEXT, "String(%s %s %s)" % (js_operand(x), op, js_operand(y)), own,
             "code point order; bools and numbers are one kind for ===")

    code += ["push.s \"end\"", "conv.s.v", "call.i show_debug_message 1", "popz.v", "call.i game_end 0", "popz.v"]
    twin.append('p("end");')
    with open(os.path.join(directory, "js_operators.gsrc"), "w") as f:
        f.write(GAME_HEADER + "".join("    %s\n" % c for c in code) + "}\n")
    with open(os.path.join(directory, "js_operators.js"), "w") as f:
        f.write(TWIN_HEADER + "".join(t + "\n" for t in twin))


TABLES = {"whitespace": whitespace_table, "tonumber": tonumber_rows, "tostring": tostring_rows,
          "toint": toint_rows, "compare": compare_rows, "utf16": utf16_rows}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "game":
        write_game(sys.argv[2])
        return
    if len(sys.argv) != 2 or sys.argv[1] not in TABLES:
        fail("usage: gen_cases.py {%s} | game DIR" % ",".join(sorted(TABLES)))
    sys.stdout.write("\n".join(TABLES[sys.argv[1]]()) + "\n")


if __name__ == "__main__":
    main()
