"""Small games for the platform built-ins, written as gamepack sources from
Python: each probe calls a built-in and prints "@label=" and the result as
text, so a test reads the results back by label."""
import os
import subprocess


class Raw:
    """Assembly lines that leave one value (.v) on the stack."""

    def __init__(self, *lines):
        self.lines = list(lines)


def text_literal(text):
    """A gsrc text literal: printable ASCII as it stands, every other byte
    of the UTF-8 form as \\xHH."""
    out = []
    for b in text.encode("utf-8"):
        if b == 0x22:
            out.append('\\"')
        elif b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return '"%s"' % "".join(out)


def value(v):
    if isinstance(v, Raw):
        return list(v.lines)
    if isinstance(v, str):
        return ["push.s %s" % text_literal(v), "conv.s.v"]
    return ["push.d %r" % float(v), "conv.d.v"]


def call(name, *args):
    """Calls name(args...), leaving its result on the stack."""
    lines = []
    for a in reversed(args):
        lines += value(a)
    return lines + ["call.i %s %d" % (name, len(args))]


def do(name, *args):
    return call(name, *args) + ["popz.v"]


def show_value(label, lines):
    """Prints "@label=" followed by string(the value `lines` leave)."""
    return (lines + ["pop.v.v global.shown"] + value("@%s=" % label) +
            ["push.v global.shown", "call.i string 1", "add.v.v", "call.i show_debug_message 1", "popz.v"])


def show(label, name, *args):
    return show_value(label, call(name, *args))


def show_each_frame(label, lines):
    """Prints "@<label><frame>=" and string(the value `lines` leave)."""
    return (lines + ["pop.v.v global.shown"] + value("@" + label) +
            ["push.v global.frame", "call.i string 1", "add.v.v"] + value("=") +
            ["add.v.v", "push.v global.shown", "call.i string 1", "add.v.v", "call.i show_debug_message 1",
             "popz.v"])


def builtin(name):
    return Raw("push.v builtin.%s" % name)


def at_frame(frame, lines, label):
    """Runs `lines` in the step of frame `frame` (global.frame counts from 1)."""
    return (["push.v global.frame", "push.i %d" % frame, "set.i.v eq", "bf %s" % label] + lines +
            ["%s:" % label])


def header(project, window=(640, 480), rooms=True):
    return ('[header]\nbytecode 16\nname "%s"\nproject "%s"\ndisplay_name "%s"\nwindow %d %d\nrooms %s\n\n'
            % (project, project, project, window[0], window[1], "rm_main" if rooms else "0"))


def start_up_game(project, lines):
    """A game that runs `lines` once at start-up and ends."""
    body = "\n".join("    " + l for l in lines)
    return header(project, rooms=False) + "[globalinit]\ncode {\n%s\n}\n" % body


def frame_game(project, frames, last, create=(), window=(640, 480), variables=(), every=()):
    """A game of one room whose object runs frames[n] in frame n (from 1)
    and `every` in each frame, and ends the game in frame `last`; `create`
    runs in its create event."""
    step = ["push.v global.frame", "push.i 1", "add.i.v", "pop.v.v global.frame"] + list(every)
    for n, lines in sorted(frames.items()):
        step += at_frame(n, lines, "f%d" % n)
    step += at_frame(last, do("game_end"), "end")
    create = ["push.i 0", "conv.i.v", "pop.v.v global.frame"] + list(create)
    src = header(project, window)
    if variables:
        src += "[variables]\nbuiltin %s\n\n" % " ".join(variables)
    src += "[object obj_probe]\nevent create 0 {\n%s\n}\nevent step 0 {\n%s\n}\n\n" % (
        "\n".join("    " + l for l in create), "\n".join("    " + l for l in step))
    src += "[room rm_main]\nsize %d %d\nspeed 30\ninstance 0 0 obj_probe\n" % window
    return src


def build(gamepack, folder, project, source, name=None):
    src = os.path.join(folder, project + ".gsrc")
    with open(src, "w") as out:
        out.write(source)
    game = os.path.join(folder, (name or project) + ".win")
    built = subprocess.run([gamepack, "build", src, "-o", game], capture_output=True, text=True)
    if built.returncode != 0:
        raise AssertionError(built.stderr + source)
    return game


def labelled_calls(cases):
    """For (label, built-in, arguments, ...) cases: each call between a line
    "<label" and its "@label=" answer, so what it printed can be found."""
    lines = []
    for label, name, args, *_ in cases:
        lines += do("show_debug_message", "<" + label)
        lines += show(label, name, *args)
    return lines


def printed_by(text, label):
    """What the call of labelled_calls printed between its two lines."""
    return text.split("<" + label + "\n")[1].split("@" + label + "=")[0]


def results(text):
    """The "@label=value" lines as a dict (the last value of each label). A
    console line without a line end may stand before the "@"."""
    out = {}
    for line in text.splitlines():
        at = line.find("@")
        if at >= 0 and "=" in line[at:]:
            label, _, v = line[at + 1:].partition("=")
            out[label] = v
    return out
