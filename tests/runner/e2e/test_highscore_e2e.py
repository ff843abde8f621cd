"""The high-score table and zip_unzip through the real runner: games built
by gamepack add to, read and clear the table; hiscore.dat is read and
written here with python3 struct from its documented layout; archives are
made with python3 zipfile (and zip -P for an encrypted entry) and what the
runner extracts is compared with zipfile's own reading."""
import glob
import os
import re
import resource
import struct
import subprocess
import sys
import zipfile

import test_runner_e2e as e2e
from test_dates_e2e import Game, values_of

NOBODY = "<nobody>"
LONG_NAME = "\u00e9" * 200  # 400 bytes of two-byte characters


def pack_table(entries, stored_length=None):
    """hiscore.dat bytes for (name bytes or None, score) entries."""
    body = b""
    for name, score in entries:
        if name is None:
            body += struct.pack("<I", 0)
        else:
            body += struct.pack("<I", len(name)) + name + b"\xf0" * (-len(name) % 4)
        body += struct.pack("<i", score)
    total = 8 + len(body)
    return b"HISC" + struct.pack("<I", total if stored_length is None else stored_length) + body


def unpack_table(data):
    """[(name bytes, padding bytes, score)] and the stored length."""
    assert data[:4] == b"HISC", data[:16]
    stored = struct.unpack_from("<I", data, 4)[0]
    at, entries = 8, []
    for _ in range(10):
        n = struct.unpack_from("<I", data, at)[0]
        name = data[at + 4:at + 4 + n]
        pad = data[at + 4 + n:at + 4 + n + (-n % 4)]
        at += 4 + n + (-n % 4)
        entries.append((name, pad, struct.unpack_from("<i", data, at)[0]))
        at += 4
    assert at == len(data), (at, len(data))
    return entries, stored


def show_table(g, label):
    for place in range(1, 11):
        g.call("highscore_name", place)
        g.show("%s name %d" % (label, place))
        g.call("highscore_value", place)
        g.show("%s value %d" % (label, place))


def table_of(got, label):
    return [(got["%s name %d" % (label, p)][0], int(float(got["%s value %d" % (label, p)][0]))) for p in range(1, 11)]


class HighScoreCase(e2e.RunnerCase):
    PROJECT = "scores"

    def build(self, g, project=PROJECT):
        path = os.path.join(self.dir, project + ".gsrc")
        with open(path, "w") as out:
            out.write(g.source(project))
        game = os.path.join(self.game_dir, project + ".win")
        built = subprocess.run([e2e.GAMEPACK, "build", path, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        return game

    def run_built(self, game):
        log = os.path.join(self.dir, "scores.log")
        if os.path.exists(log):
            os.remove(log)
        code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        return values_of(text), text

    def play(self, g, project=PROJECT):
        return self.run_built(self.build(g, project))

    def save_file(self, name):
        found = glob.glob(os.path.join(self.dir, "data", "**", name), recursive=True)
        return found[0] if found else None

    def save_folder(self):
        """The save area, found from a file the first game left there."""
        return os.path.dirname(self.save_file("hiscore.dat"))


class HighScores(HighScoreCase):
    def test_places_file_layout_and_reload(self):
        g = Game()
        show_table(g, "fresh")
        for name, score in (("a", 100), ("b", 100), ("c", 101), ("d", 99)):
            g.call("highscore_add", name, score)
            g.drop()
        show_table(g, "order")
        g.call("highscore_clear")
        g.drop()
        names = ["five5", "eight888", "", LONG_NAME] + ["n%d" % i for i in range(4, 10)]
        for name in names:
            g.call("highscore_add", name, 100)
            g.drop()
        g.call("highscore_add", "equal", 100)
        g.drop()
        show_table(g, "full")
        g.call("highscore_add", "top", 101)
        g.drop()
        show_table(g, "last")
        for place in (0, 11, -1):
            g.call("highscore_value", place)
            g.show("value at %d" % place)
            g.call("highscore_name", place)
            g.show("name at %d" % place)
        got, _ = self.play(g)
        self.assertEqual(table_of(got, "fresh"), [(NOBODY, 0)] * 10)
        # Equal scores stay above a new one; a higher one goes above them.
        self.assertEqual(table_of(got, "order")[:5], [("c", 101), ("a", 100), ("b", 100), ("d", 99), (NOBODY, 0)])
        cut = LONG_NAME[:128]  # 256 bytes, on a character boundary
        self.assertEqual(table_of(got, "full"), [(n if n != LONG_NAME else cut, 100) for n in names])
        self.assertEqual(table_of(got, "last"), [("top", 101)] + table_of(got, "full")[:9])
        for place in (0, 11, -1):
            self.assertEqual(got["value at %d" % place], ["0"])
            self.assertEqual(got["name at %d" % place], [""])

        # The file holds the last table: lengths, names, 0xF0 padding.
        with open(self.save_file("hiscore.dat"), "rb") as f:
            data = f.read()
        entries, stored = unpack_table(data)
        self.assertEqual(stored, len(data))
        expected = ["top"] + names[:9]
        for (name, pad, score), want in zip(entries, expected):
            want_bytes = (want if want != LONG_NAME else cut).encode()
            self.assertEqual(name, want_bytes)
            self.assertEqual(pad, b"\xf0" * (-len(want_bytes) % 4))
            self.assertEqual(score, 101 if want == "top" else 100)
        self.assertEqual(entries[1][1], b"\xf0\xf0\xf0")  # five bytes: three pad bytes
        self.assertEqual(entries[2][1], b"")  # eight bytes: none

        # A second run reads it back; reading alone does not write it again.
        before = os.stat(self.save_file("hiscore.dat")).st_mtime_ns
        g2 = Game()
        show_table(g2, "again")
        got2, _ = self.play(g2)
        self.assertEqual(table_of(got2, "again"), table_of(got, "last"))
        self.assertEqual(os.stat(self.save_file("hiscore.dat")).st_mtime_ns, before)


DRAW_GAME = """[header]
bytecode 16
name "scores_drawn"
project "scores_drawn"
window 200 240
rooms rm

[object obj_scores]
event create 0 {
    call.i highscore_clear 0
    popz.v
%(adds)s
}
event draw 0 {
    push.i 16777215
    conv.i.v
    call.i draw_set_colour 1
    popz.v
    push.i 210
    conv.i.v
    push.i 180
    conv.i.v
    push.i 10
    conv.i.v
    push.i 20
    conv.i.v
    call.i draw_highscore 4
    popz.v
}
event draw 64 {
    push.s "scores.png"
    conv.s.v
    call.i screen_save 1
    popz.v
    call.i game_end 0
    popz.v
}

[room rm]
size 200 240
colour 0x000000
instance 0 0 obj_scores
"""


class HighScoreDrawn(HighScoreCase):
    def test_rows_names_and_scores_placed(self):
        from PIL import Image
        adds = "\n".join("    push.i %d\n    conv.i.v\n    push.s \"HHH\"\n    conv.s.v\n"
                         "    call.i highscore_add 2\n    popz.v" % score for score in range(1000, 0, -100))
        path = os.path.join(self.dir, "drawn.gsrc")
        with open(path, "w") as out:
            out.write(DRAW_GAME % {"adds": adds})
        game = os.path.join(self.game_dir, "drawn.win")
        built = subprocess.run([e2e.GAMEPACK, "build", path, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        _, text = self.run_built(game)
        shot = Image.open(os.path.join(self.dir, "data", "scores_drawn", "scores.png")).convert("L")
        width, height = shot.size
        ink = [[shot.getpixel((x, y)) > 128 for x in range(width)] for y in range(height)]
        step = (210 - 10) // 10
        name_tops = []
        for place in range(10):
            rows = range(10 + place * step, 10 + (place + 1) * step)
            name_cols = [x for y in rows for x in range(100) if ink[y][x]]
            score_cols = [x for y in rows for x in range(100, width) if ink[y][x]]
            self.assertTrue(name_cols and score_cols, "place %d drew nothing\n%s" % (place + 1, text))
            # Names start at x1, scores end at x2 (within a glyph's side bearing).
            self.assertTrue(20 <= min(name_cols) <= 22, (place, min(name_cols)))
            self.assertTrue(177 <= max(score_cols) <= 180, (place, max(score_cols)))
            name_tops.append(min(y for y in rows for x in range(100) if ink[y][x]))
        self.assertEqual([t - name_tops[0] for t in name_tops], [place * step for place in range(10)])


class HighScoreFiles(HighScoreCase):
    def test_files_written_here(self):
        # A first game leaves the save area (and a file) to write into.
        g = Game()
        g.call("highscore_add", "seed", 1)
        g.drop()
        self.play(g)
        path = os.path.join(self.save_folder(), "hiscore.dat")
        good = [(b"p%d" % i, 100 - i) for i in range(10)]
        cases = {
            "stored length past the end": (pack_table(good, stored_length=10000), [(NOBODY, 0)] * 10),
            "cut file": (pack_table(good)[:30], [(NOBODY, 0)] * 10),
            "cut body under a small stored length": (pack_table(good, stored_length=8)[:34],
                                                     [("p0", 100), ("p1", 99)] + [(NOBODY, 0)] * 8),
            "name of 300 bytes": (pack_table(good[:3] + [(b"x" * 300, 5)] + good[4:]),
                                  [("p%d" % i, 100 - i) for i in range(3)] + [(NOBODY, 0)] * 7),
            "no name": (pack_table([(None, 7)] + good[1:]), [("", 7)] + [("p%d" % i, 100 - i) for i in range(1, 10)]),
            "foreign": (b"HISX" + pack_table(good)[4:], [(NOBODY, 0)] * 10),
        }
        reader = Game()
        show_table(reader, "read")
        game = self.build(reader)
        for label, (data, want) in cases.items():
            with self.subTest(label):
                with open(path, "wb") as f:
                    f.write(data)
                got, _ = self.run_built(game)
                self.assertEqual(table_of(got, "read"), want)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data)  # nothing added: not written


class UnzipCase(e2e.RunnerCase):
    def play(self, archive_name, folder="out"):
        g = Game()
        g.call("zip_unzip", archive_name, folder)
        g.show("count")
        g.call("zip_unzip", "missing.zip", folder)
        g.show("missing")
        path = os.path.join(self.dir, "unzip.gsrc")
        with open(path, "w") as out:
            out.write(g.source("unzipper"))
        game = os.path.join(self.game_dir, "unzip.win")
        built = subprocess.run([e2e.GAMEPACK, "build", path, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, "unzip.log")
        if os.path.exists(log):
            os.remove(log)
        # The runner runs under a python that reports its peak memory.
        measure = ("import resource, subprocess, sys\n"
                   "code = subprocess.run(sys.argv[1:]).returncode\n"
                   "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                   "sys.exit(code)\n")
        proc = subprocess.run([sys.executable, "-c", measure, e2e.RUNNER, "-game", game, "-debugoutput", log],
                              cwd=self.dir, env=self.runner_env(), capture_output=True, timeout=300)
        err = proc.stderr.decode(errors="replace")
        self.assertNotIn("Sanitizer", err, err)
        text = e2e.read(log)
        self.assertEqual(proc.returncode, 0, text + err)
        # The write-failure line has no line end of its own: labels are found
        # anywhere in the log.
        got = {m.group(1): [m.group(2)] for m in re.finditer(r"@(count|missing)\n([^\n]*)\n", text)}
        return got, text, int(proc.stdout.split()[-1])

    def saved(self):
        root = glob.glob(os.path.join(self.dir, "data", "*"))
        self.assertEqual(len(root), 1, root)
        return root[0]


class Unzip(UnzipCase):
    def test_entries_extracted_or_refused(self):
        archive = os.path.join(self.game_dir, "pack.zip")
        legal = {"top.txt": b"top", "a/b/c.bin": bytes(range(256)) * 40, "empty.txt": b"", "/abs.txt": b"abs",
                 "d/./e.txt": b"dot"}
        refused = {"../x.txt": b"x", "a/../../b.txt": b"b", "..\\y.txt": b"y", "sub/../../../z.txt": b"z"}
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("folder/", b"")
            for name, data in {**legal, **refused}.items():
                z.writestr(zipfile.ZipInfo(name), data)
        got, text, _ = self.play("pack.zip")
        self.assertEqual(got["count"], [str(1 + len(legal) + len(refused))])
        self.assertEqual(got["missing"], ["0"])
        self.assertIn("Unable to open", text)
        self.assertEqual(text.count("UNZIP: Failed to write compressed file entry :o"), len(refused), text)
        out = os.path.join(self.saved(), "out")
        with zipfile.ZipFile(archive) as z:
            for name in legal:
                with open(os.path.join(out, os.path.normpath(name.lstrip("/"))), "rb") as f:
                    self.assertEqual(f.read(), z.read(name), name)
        self.assertTrue(os.path.isdir(os.path.join(out, "folder")))
        # Nothing beside the folder asked for, inside or outside the save area.
        self.assertEqual(sorted(os.listdir(self.saved())), ["out"])
        for name in ("x.txt", "b.txt", "y.txt", "z.txt"):
            self.assertEqual(glob.glob(os.path.join(self.dir, "**", name), recursive=True), [], name)

    def test_encrypted_entry_fails_alone(self):
        plain = os.path.join(self.dir, "plain.txt")
        secret = os.path.join(self.dir, "secret.txt")
        with open(plain, "wb") as f:
            f.write(b"plain")
        with open(secret, "wb") as f:
            f.write(b"secret")
        subprocess.run(["zip", "-q", "-j", os.path.join(self.game_dir, "mixed.zip"), plain], check=True)
        subprocess.run(["zip", "-q", "-j", "-P", "pw", os.path.join(self.game_dir, "mixed.zip"), secret], check=True)
        got, text, _ = self.play("mixed.zip")
        self.assertEqual(got["count"], ["2"])
        self.assertEqual(text.count("UNZIP: Failed to write compressed file entry :o"), 1, text)
        out = os.path.join(self.saved(), "out")
        self.assertEqual(sorted(os.listdir(out)), ["plain.txt"])



class UnzipLarge(UnzipCase):
    def test_large_entry_streams(self):
        # 128 MiB of zeros deflate to a few hundred KiB; the runner's peak
        # memory stays far below the entry's size, compared with the peak of
        # the same game on a tiny archive.
        small = os.path.join(self.game_dir, "small.zip")
        with zipfile.ZipFile(small, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("tiny.bin", b"t")
        _, _, base_kb = self.play("small.zip")
        big = os.path.join(self.game_dir, "big.zip")
        size = 128 << 20
        with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("zeros.bin", "w", force_zip64=True) as w:
                block = bytes(1 << 20)
                for _ in range(size >> 20):
                    w.write(block)
        got, _, peak_kb = self.play("big.zip", folder="big")
        self.assertEqual(got["count"], ["1"])
        self.assertEqual(os.path.getsize(os.path.join(self.saved(), "big", "zeros.bin")), size)
        self.assertLess(peak_kb - base_kb, 64 * 1024, (peak_kb, base_kb))


if __name__ == "__main__":
    import unittest
    unittest.main()
