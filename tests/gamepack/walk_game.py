#!/usr/bin/env python3
"""An independent reader of built game files (struct only), so the writer is
not checked only against itself. Builds tests/gamepack/data/demo.gsrc with
the gamepack tool, walks the container, the header, the options, STRG, SCPT,
GLOB, CODE, VARI and FUNC, and checks what `gamepack dump` prints."""
import os
import struct
import subprocess
import sys
import tempfile


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def i32(b, o):
    return struct.unpack_from("<i", b, o)[0]


def text_at(b, o):
    """A pooled text: NUL-terminated, preceded by its 32-bit length."""
    end = b.index(b"\0", o)
    s = b[o:end]
    assert u32(b, o - 4) == len(s), f"length word before text at {o} is {u32(b, o - 4)}, text has {len(s)}"
    return s.decode("utf-8")


def walk(b):
    assert b[:4] == b"FORM", b[:4]
    assert u32(b, 4) == len(b) - 8, (u32(b, 4), len(b))
    chunks = []
    pos = 8
    while pos < len(b):
        tag = b[pos:pos + 4].decode("ascii")
        length = u32(b, pos + 4)
        assert pos + 8 + length <= len(b), f"{tag} runs past the end"
        chunks.append((tag, pos + 8, length))
        pos += 8 + length
    assert pos == len(b)
    return chunks


def check(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


def main():
    tool, source = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "demo.win")
        subprocess.run([tool, "build", source, "-o", out], check=True)
        b = open(out, "rb").read()
        d = open(os.path.join(tmp, "demo.qbdebug"), "rb").read()
        dump = subprocess.run([tool, "dump", out], check=True, capture_output=True, text=True).stdout
        ddump = subprocess.run([tool, "dump", os.path.join(tmp, "demo.qbdebug")], check=True,
                               capture_output=True, text=True).stdout
        bad = os.path.join(tmp, "bad.gsrc")
        with open(bad, "w") as f:
            f.write("[header]\nname \"x\"\n[code c]\n    push.i 1\n    pop.v.i self.x\n    bogus.i\n")
        r = subprocess.run([tool, "build", bad, "-o", os.path.join(tmp, "bad.win")], capture_output=True, text=True)
        check(r.returncode == 1, f"build of a bad source exits with {r.returncode}")
        check(r.stderr.strip() == bad + ":6: unknown instruction 'bogus'", f"error message {r.stderr!r}")
        check(not os.path.exists(os.path.join(tmp, "bad.win")), "a failed build leaves no file")

    chunks = walk(b)
    tags = [c[0] for c in chunks]
    check(tags == ["GEN8", "OPTN", "SCPT", "GLOB", "CODE", "VARI", "FUNC", "STRG"], f"chunk order {tags}")
    ch = {t: (p, n) for t, p, n in chunks}

    # STRG: count, offsets to each entry's length word; texts NUL-terminated.
    sp, sn = ch["STRG"]
    count = u32(b, sp)
    strings = []
    for i in range(count):
        off = u32(b, sp + 4 + 4 * i)
        check(sp <= off < sp + sn, f"STRG offset {i} = {off} outside the chunk")
        strings.append(text_at(b, off + 4))
    check(len(set(strings)) == len(strings), "a text is stored twice in STRG")
    pooled = {sp_text: None for sp_text in strings}

    def pooled_text(o):
        t = text_at(b, o)
        check(t in pooled and sp <= o < sp + sn, f"text at {o} is not a STRG entry")
        return t

    # Header, version 16: every field through the debugger port, then rooms.
    hp, hn = ch["GEN8"]
    # A game from source lets no debugger in unless its header asks.
    check(b[hp] == 1 and b[hp + 1] == 16, "debugger byte and bytecode version")
    check(pooled_text(u32(b, hp + 4)) == "Demo", "game name")
    check(pooled_text(u32(b, hp + 8)) == "Default", "configuration name")
    check(u32(b, hp + 12) == 100000 and u32(b, hp + 16) == 10000000, "id counters")
    check(u32(b, hp + 20) == 4242, "game id")
    check(pooled_text(u32(b, hp + 40)) == "demo", "project name")
    check(u32(b, hp + 44) == 2, "major version")
    check((u32(b, hp + 60), u32(b, hp + 64)) == (320, 240), "window size")
    check(u32(b, hp + 68) == 0x8000, "flag word")
    check(pooled_text(u32(b, hp + 100)) == "Demo Game", "display name")
    check(struct.unpack_from("<Q", b, hp + 112)[0] == 0xFFFFFFFFFFFFFFFF, "feature mask")
    check(u32(b, hp + 124) == 6502, "debugger port")
    check(u32(b, hp + 128) == 1 and u32(b, hp + 132) == 0, "room order")
    check(struct.unpack_from("<f", b, hp + 136 + 40)[0] == 30.0, "game speed")
    check(hn == 136 + 44, f"header length {hn}")

    # Options, new layout.
    op, on = ch["OPTN"]
    check(i32(b, op) < 0 and u32(b, op + 4) == 2, "options marker and version")
    flags = struct.unpack_from("<Q", b, op + 8)[0]
    check(flags & (1 << 21) and flags & (1 << 4), f"option flags {flags:#x}")
    check(u32(b, op + 20) == 0x00FF00, "window colour")
    check(u32(b, op + 60) == 2, "constant count")
    consts = [(pooled_text(u32(b, op + 64 + 8 * i)), pooled_text(u32(b, op + 68 + 8 * i))) for i in range(2)]
    check(consts == [("VersionMajor", "1"), ("@@SleepMargin", "4")], f"constants {consts}")

    # CODE: new form records {name, length, locals, args, relative position, start}.
    cp, cn = ch["CODE"]
    n = u32(b, cp)
    records = []
    for i in range(n):
        r = u32(b, cp + 4 + 4 * i)
        name = pooled_text(u32(b, r))
        length = u32(b, r + 4)
        locals_, argword = struct.unpack_from("<HH", b, r + 8)
        code = r + 12 + i32(b, r + 12)
        check(cp <= code and code + length <= cp + cn, f"code of {name} outside CODE")
        records.append((name, code, length, locals_, argword & 0x1FFF, u32(b, r + 16)))
    names = [r[0] for r in records]
    check(names == ["bvl_Script_add", "bvl_Script_greet", "bvl_GlobalInit_0"], f"code names {names}")
    check(records[0][4] == 2 and records[1][3] == 1, "argument and locals counts")

    # SCPT and GLOB name the code indexes.
    pp, _ = ch["SCPT"]
    check(u32(b, pp) == 2, "script count")
    scripts = [(pooled_text(u32(b, u32(b, pp + 4 + 4 * i))), u32(b, u32(b, pp + 4 + 4 * i) + 4)) for i in range(2)]
    check(scripts == [("add", 0), ("greet", 1)], f"scripts {scripts}")
    gp, _ = ch["GLOB"]
    check(u32(b, gp) == 1 and u32(b, gp + 4) == 2, "global initialisation list")

    # VARI chains: every occurrence is a variable instruction whose operand's
    # low 28 bits lead to the next one.
    vp, vn = ch["VARI"]
    check((u32(b, vp), u32(b, vp + 4), u32(b, vp + 8)) == (1, 0, 1), "VARI header counts")
    seen = {}
    at = vp + 12
    while at < vp + vn:
        name = pooled_text(u32(b, at))
        kind, index, k, occ = i32(b, at + 4), i32(b, at + 8), u32(b, at + 12), u32(b, at + 16)
        for _ in range(k):
            word = u32(b, occ)
            check((word >> 24) in (0xC0, 0x45, 0xC1, 0xC2, 0xC3), f"occurrence of {name} at {occ} is {word:#x}")
            seen[occ] = (name, kind, index)
            dist = u32(b, occ + 4) & 0x0FFFFFFF
            dist = dist - (1 << 28) if dist & (1 << 27) else dist
            occ += dist
        at += 20
    check(sorted(v[0] for v in seen.values()).count("n") == 4, "four uses of the local n")
    check(("score", -5, 0) in seen.values() and ("argument0", -6, -6) in seen.values(), f"records {set(seen.values())}")

    # FUNC: the call words of each function.
    fp, fn = ch["FUNC"]
    calls = {}
    for i in range(u32(b, fp)):
        at = fp + 4 + 12 * i
        name, k, occ = pooled_text(u32(b, at)), u32(b, at + 4), u32(b, at + 8)
        for _ in range(k):
            check(u32(b, occ) >> 24 == 0xD9, f"call site of {name} at {occ}")
            calls[occ] = name
            occ += i32(b, occ + 4)
    check(sorted(calls.values()) == ["add", "show_message"], f"calls {calls}")

    # The debug file: DBGI gives per code index a line table {word count,
    # pairs}; SCPT per code index the offset of a word holding the text's offset.
    dchunks = {t: (p, n) for t, p, n in walk(d)}
    check(sorted(dchunks) == ["DBGI", "SCPT"], f"debug chunks {sorted(dchunks)}")
    dp, _ = dchunks["DBGI"]
    check(u32(d, dp) == 3, "one line table per code entry")
    table = u32(d, dp + 4)
    check((u32(d, table), u32(d, table + 4), u32(d, table + 8)) == (2, 0, 7), "line table of add")
    tp, _ = dchunks["SCPT"]
    check(text_at(d, u32(d, u32(d, tp + 4))) == "return argument0 + argument1;", "source text of add")
    # greet has no .line directives: its own lines are its source, under a
    # "#line FILE N" directive, and each instruction maps to its line.
    greet = u32(d, dp + 8)
    pairs = [(u32(d, greet + 4 + 8 * i), u32(d, greet + 8 + 8 * i)) for i in range(u32(d, greet) // 2)]
    text = text_at(d, u32(d, u32(d, tp + 8)))
    head = text.split("\n")[1].split()
    check(head[:2] == ["#line", source], f"greet's source begins {text[:80]!r}")
    source_lines = open(source).read().split("\n")

    def line_at(position):
        before = text[:position].split("\n")
        number = int(head[2]) + len(before) - 3  # the lines after the directive's
        return number, text[position:].split("\n")[0]

    check(len(pairs) == 16 and pairs[0][0] == 0, f"greet's line pairs {pairs}")
    for offset, position in pairs:
        number, shown = line_at(position)
        check(source_lines[number - 1] == shown, f"offset {offset}: line {number} is {shown!r}")
    check(line_at(pairs[0][1])[1] == '    push.s "hello"' and line_at(pairs[-1][1])[1] == "    exit.d",
          f"greet's first and last lines {pairs[0]} {pairs[-1]}")

    check(";   code 0: 0->7" in ddump.splitlines(), f"debug dump {ddump!r}")

    for expected in ["order GEN8 OPTN SCPT GLOB CODE VARI FUNC STRG", "display_name \"Demo Game\"",
                     "game_speed 30", "[code bvl_Script_greet]", "    call.i show_message 1",
                     "    pop.v.e local.n", "    set.v.e gt", "    bf L84", "    pop.v.d global.score",
                     "    push.v builtin.argument0", "code bvl_GlobalInit_0", "constant \"@@SleepMargin\" \"4\""]:
        check(expected in dump.splitlines(), f"dump lacks the line {expected!r}")
    print("walk of the built file matches")


if __name__ == "__main__":
    main()
