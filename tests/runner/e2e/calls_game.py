"""Game sources from lists of calls: a small writer of gamepack assembly for
tests whose games are sequences of built-in calls, stored values and printed
results. An expression is a number, a text, "$name" (the global variable
name) or a tuple (function, arguments...); a printed value is one line
"key=value" with 17 decimals."""
import os
import subprocess

import test_runner_e2e as e2e


def _quote(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


class Code:
    def __init__(self):
        self.lines = []

    def expr(self, e):
        if isinstance(e, tuple):
            name, args = e[0], e[1:]
            for a in reversed(args):
                self.expr(a)
            self.lines.append("call.i %s %d" % (name, len(args)))
        elif isinstance(e, str) and e.startswith("$"):
            self.lines.append("push.v global.%s" % e[1:])
        elif isinstance(e, str):
            self.lines += ["push.s %s" % _quote(e), "conv.s.v"]
        else:
            self.lines += ["push.d %r" % float(e), "conv.d.v"]
        return self

    def do(self, *calls):
        """Calls each and drops its result."""
        for e in calls:
            self.expr(e)
            self.lines.append("popz.v")
        return self

    def set(self, name, e):
        self.expr(e)
        self.lines.append("pop.v.v global.%s" % name)
        return self

    def array(self, name, values):
        """global name = a one-row array of the values."""
        self.set(name, ("array_create", len(values)))
        for i, v in enumerate(values):
            self.do(("array_set", "$" + name, i, v))
        return self

    def show(self, key, e):
        self.lines += ["push.s %s" % _quote(key + "="), "conv.s.v"]
        self.expr(("string_format", e, 0, 17))
        self.lines += ["add.v.v", "call.i show_debug_message 1", "popz.v"]
        return self

    def show_array(self, key, name, count):
        """key.0= ... key.(count-1)= and key.len= for global array name."""
        self.show(key + ".len", ("array_length_1d", "$" + name))
        for i in range(count):
            self.show("%s.%d" % (key, i), ("array_get", "$" + name, i))
        return self

    def text(self):
        return "\n".join("    " + line for line in self.lines)


def game(project, draw, gui=None, layer_format=True, size=(64, 48), colour=0x000000, create=None, end=True):
    """One room of `size` with one instance whose Draw event runs `draw`,
    whose Draw GUI event runs `gui` and then, unless `end` is false, ends the
    game (the room's first frame)."""
    gui = gui or Code()
    if end:
        gui.do(("game_end",))
    version = "2 0 0 0" if layer_format else "1 0 0 0"
    events = ""
    if create is not None:
        events += "event create 0 {\n%s\n}\n" % create.text()
    events += "event draw 0 {\n%s\n}\nevent draw 64 {\n%s\n}\n" % (draw.text(), gui.text())
    room = "[room rm_scene]\nsize %d %d\ncolour 0x%06X\n" % (size[0], size[1], colour)
    if layer_format:
        room += 'layer_format 2\nlayer 1 "Instances" instances 0\ninstance 0 0 obj_scene layer "Instances"\n'
    else:
        room += "instance 0 0 obj_scene\n"
    return ('[header]\nbytecode 16\nversion %s\nname "%s"\nproject "%s"\nwindow %d %d\nrooms rm_scene\n\n'
            "[object obj_scene]\n%s\n%s" % (version, project, project, size[0], size[1], events, room))


def values(log):
    """{key: text} of every "key=value" line."""
    out = {}
    for line in log.splitlines():
        key, sep, value = line.partition("=")
        if sep and key and " " not in key:
            out[key] = value
    return out


class GameCase(e2e.RunnerCase):
    def play(self, project, source):
        """Builds `source` as PROJECT and plays it: the exit code, its log
        with standard error, and the log's printed values."""
        src = os.path.join(self.dir, project + ".gsrc")
        with open(src, "w") as out:
            out.write(source)
        game = os.path.join(self.game_dir, project + ".win")
        built = subprocess.run([e2e.GAMEPACK, "build", src, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, project + ".log")
        code, _, err = self.run_runner("-game", game, "-debugoutput", log)
        text = e2e.read(log) if os.path.exists(log) else ""
        return code, text + err, values(text)
