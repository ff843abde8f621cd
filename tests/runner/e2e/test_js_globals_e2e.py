"""End-to-end: the global objects through the real runner. The twin game
script_globals.gsrc (Object, Function.prototype, the global functions, the
built-ins behind the global scope) prints what script_globals.js prints under
node and stays current with its generator; the "resource" object lists the
assets the game file holds; global.x and the global scope share one property
without touching the global objects; the runner's own messages; a game
without script objects builds no global objects but keeps the
compiler-facing built-ins; JSON.parse and JSON.stringify agree with
python3's json, write json-c's text and survive arrays, holes and objects
that hold themselves."""
import json
import os
import random
import re
import struct
import subprocess
import unittest

import test_runner_e2e as e2e
from test_js_e2e import ScriptGameCase, after_start
from test_js_arrays_e2e import caught


def text(value):
    """Pushes a text (a gsrc string literal) as a value."""
    out = []
    for b in value.encode("utf-8"):
        c = chr(b)
        out.append(c if 0x20 <= b < 0x7F and c not in '"\\' else "\\x%02x" % b)
    return ' push.s "%s"\n conv.s.v\n' % "".join(out)


def number(x):
    return " push.d %r\n conv.d.v\n" % float(x)


def method(target, name, *args):
    """Pushes target.name(args...): target is the code that pushes it."""
    return "".join(reversed(args)) + target + target + " push.v -9.%s\n call.v %d\n" % (name, len(args))


def json_call(name, arg):
    return method(" push.v -11.JSON\n", name, arg)


SHOW = " call.i show_debug_message 1\n popz.v\n"
SHOW_TEXT = ' push.s ""\n conv.s.v\n add.v.v mode=1\n' + SHOW


def printed(log):
    """The lines the game printed before its closing "after"."""
    return after_start(log).split("after\n")[0].splitlines()


def json_document(rng, depth):
    """A random JSON value whose numbers "%lf" writes exactly."""
    kind = rng.randrange(8 if depth < 4 else 5)
    if kind == 0:
        return rng.choice([True, False, None])
    if kind == 1:
        return rng.randint(-10 ** 9, 10 ** 9)
    if kind == 2:
        return rng.randint(-8000, 8000) / 8
    if kind in (3, 4):
        pieces = ["a", "Z", " ", '"', "\\", "/", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f", "\u00e9",
                  "\u2603", "\U0001F600", "key"]
        return "".join(rng.choice(pieces) for _ in range(rng.randint(0, 6)))
    if kind in (5, 6):
        return [json_document(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    return {"k%d_%d" % (depth, i): json_document(rng, depth + 1) for i in range(rng.randint(0, 4))}


def asset_names(data, tag):
    """index -> name of a chunk's asset list (count, record offsets, each
    record starting with the offset of its name's text); empty slots left out."""
    pos = e2e.chunk_offset(data, tag.encode())
    if pos < 0:
        return {}
    count = struct.unpack_from("<I", data, pos + 8)[0]
    out = {}
    for i in range(count):
        record = struct.unpack_from("<I", data, pos + 12 + 4 * i)[0]
        if record == 0:
            continue
        name_at = struct.unpack_from("<I", data, record)[0]
        out[i] = data[name_at:data.index(b"\0", name_at)].decode()
    return out


class ScriptGlobals(ScriptGameCase):
    def test_twin_game_prints_what_node_prints(self):
        self.check_twin("script_globals")

    def test_generated_twin_game_is_current(self):
        self.check_generated("gen_globals.py", "script_globals")


class ScriptGlobalScope(ScriptGameCase):
    def test_resource_lists_every_asset_with_later_kinds_winning(self):
        code, log, err, _ = self.run_built("script_resource.gsrc")
        self.assertEqual(code, 0, log + err)
        with open(os.path.join(self.game_dir, "script_resource.win"), "rb") as f:
            data = f.read()
        dump = subprocess.run([e2e.GAMEPACK, "dump", os.path.join(self.game_dir, "script_resource.win")],
                              check=True, capture_output=True, text=True).stdout
        scripts = {int(i): name for name, i in re.findall(r"^\[script (\S+)\]\nindex (\d+)$", dump, re.M)}
        want = {}
        for names in (asset_names(data, "OBJT"), asset_names(data, "SPRT"), asset_names(data, "SOND"), scripts,
                      asset_names(data, "ROOM"), asset_names(data, "SHDR")):
            want.update({name: float(index) for index, name in names.items()})
        self.assertEqual(len(scripts), 2, dump)
        self.assertEqual(want["shared"], 0.0)  # the script; the sprite of that name has index 2
        self.assertEqual(want["sh_res"], 0.0)
        self.assertEqual(json.loads(printed(log)[0]), want)

    def test_global_variables_leave_the_global_objects_alone(self):
        # global.g0 .. global.g11 by their table indexes, which are also the
        # ids of the first names the start-up interned ("prototype", "length",
        # ...): each must land on its own property, the one -11.gN reads.
        names = ["g%d" % i for i in range(12)]
        body = "".join(number(i + 100) + " pop.v.v global.%s\n" % name for i, name in enumerate(names))
        body += "".join(" push.v -11.%s\n" % name + SHOW_TEXT for name in names)
        for probe in ("NaN", "Infinity", "undefined", "Object", "Function", "JSON", "bv", "global", "isNaN"):
            body += " push.v -11.%s\n call.i @@typeof@@ 1\n" % probe + SHOW
        body += (" push.v -11.Object\n push.v -9.prototype\n push.v -9.toString\n call.i @@typeof@@ 1\n" + SHOW +
                 " push.v -11.Function\n push.v -9.length\n" + SHOW_TEXT)
        variables = "[variables]\n" + "".join("global %s %d\n" % (name, i) for i, name in enumerate(names))
        code, log, err, _ = self.run_source(body, functions="\n" + variables)
        self.assertEqual(code, 0, log + err)
        self.assertEqual(printed(log), [str(i + 100) for i in range(12)] + [
            "number", "number", "undefined", "function", "function", "object", "object", "object", "function",
            "function", "0"])

    def test_runner_messages_and_forms(self):
        fp = " push.v -11.Function\n push.v -9.prototype\n"
        plain = " call.i @@NewObject@@ 0\n"
        body = (
            # Function.prototype's methods called on an object that is no function.
            "".join(caught(i, method(plain + " pop.v.v local.t\n" + fp + " push.v -9.%s\n push.v local.t\n"
                                     " pop.v.v -9.m\n push.v local.t\n" % name, "m") + " popz.v\n", "message")
                    for i, name in enumerate(("call", "apply", "bind"))) +
            caught(3, method(" push.v -11.parseInt\n", "apply", " call.i @@Null@@ 0\n", number(5)) + " popz.v\n",
                   "message") +
            # A number is no descriptor map: a console line, then TypeError.
            caught(4, method(" push.v -11.Object\n", "defineProperties", plain, number(5)) + " popz.v\n") +
            caught(5, method(" push.v -11.Object\n", "defineProperties", plain, text("s")) + " popz.v\n") +
            # A native function's text names its handler.
            method(" push.v -11.Object\n push.v -9.keys\n", "toString") + SHOW +
            caught(6, method(" push.v -11.JSON\n push.v -9.parse\n", "call", " call.i @@Null@@ 0\n",
                             plain + " pop.v.v local.bad\n push.v local.bad\n push.v local.bad\n pop.v.v -9.toString\n"
                             " push.v local.bad\n push.v local.bad\n pop.v.v -9.valueOf\n push.v local.bad\n") +
                   " popz.v\n", "message"))
        code, log, err, _ = self.run_source(body)
        self.assertEqual(code, 0, log + err)
        lines = printed(log)
        self.assertEqual(lines[:7], [
            "Using Function.prototype.call on a non-callable object",
            "Using Function.prototype.apply on a non-callable object",
            "Using Function.prototype.bind on a non-callable object",
            "Second argument to Function.prototype.apply is not an object",
            "should be converting this to a Boolean or Number but they don't exist yet", "TypeError",
            "should be converting this to a String but they don't exist yet"], log[-3000:])
        self.assertEqual(lines[7], "TypeError")
        self.assertRegex(lines[8], r"^function 0x[0-9a-f]+\(\) \{\}$")
        self.assertEqual(lines[9:], ["Could not convert JSON.parse argument to string before parsing"])

    def test_a_game_without_script_objects_builds_no_global_objects(self):
        source = os.path.join(self.dir, "plain.gsrc")
        with open(source, "w") as f:
            f.write('[header]\nbytecode 16\nname "Plain"\nproject "plain"\ndisplay_name "Plain"\nrooms rm_main\n\n'
                    "[object obj_none]\n\n[room rm_main]\ncode {\n" +
                    number(5) + " call.i @@typeof@@ 1\n" + SHOW +
                    text("JSON") + " call.i variable_global_exists 1\n" + SHOW_TEXT +
                    text("Object") + " call.i variable_global_exists 1\n" + SHOW_TEXT +
                    text("after") + SHOW + " call.i game_end 0\n popz.v\n}\n")
        code, log, err, _ = self.run_built(source)
        self.assertEqual(code, 0, log + err)
        self.assertEqual(printed(log), ["number", "false", "false"])


class ScriptJson(ScriptGameCase):
    def test_parse_then_stringify_gives_back_what_python_reads(self):
        rng = random.Random(8713)
        docs = [json.dumps(json_document(rng, 0), ensure_ascii=rng.random() < 0.5) for _ in range(60)]
        # json-c's nesting limit is 32 levels (a scalar inside counts as one).
        docs += ["[" * 31 + "1" + "]" * 31, "[" * 32 + "]" * 32, '{"a":' * 31 + "[]" + "}" * 31]
        docs += ['  {"b": 1, "a": [true, null, "x"]}  ', "-0.5", '"\\u00e9"', "null", "true"]
        body = ""
        for d in docs:
            body += json_call("stringify", json_call("parse", text(d))) + SHOW
        code, log, err, _ = self.run_source(body)
        self.assertEqual(code, 0, log + err)
        lines = printed(log)
        self.assertEqual(len(lines), len(docs), log[-2000:])
        for doc, line in zip(docs, lines):
            # true comes back as 1 and null as null: python's == takes 1 for True.
            self.assertEqual(json.loads(line), json.loads(doc), "document %r printed %r" % (doc, line))

    def test_json_texts_and_errors_of_the_runner(self):
        obj = " call.i @@NewObject@@ 0\n"
        body = (
            # json-c's own layout, numbers with "%lf".
            json_call("stringify", json_call("parse", text('{"b":[1,2.5]}'))) + SHOW +
            json_call("stringify", " push.d 0\n conv.d.v\n call.i @@delete@@ 1\n") + SHOW +
            # Arrays as JSON arrays, holes and undefined as null.
            json_call("stringify", json_call("parse", text('[1,[2,"x"],null,{}]'))) + SHOW +
            " push.d 1\n conv.d.v\n call.i @@NewArray@@ 1\n pop.v.v local.h\n"
            " push.d 2\n conv.d.v\n push.d 3\n conv.d.v\n push.v local.h\n popv.v.v -10\n" +  # h[3] = 2
            json_call("stringify", " push.v local.h\n") + SHOW +
            # An object holding itself: null where it comes back.
            obj + " pop.v.v local.o\n push.v local.o\n push.v local.o\n pop.v.v -9.me\n"
            " push.d 1\n conv.d.v\n push.v local.o\n pop.v.v -9.n\n" +
            json_call("stringify", " push.v local.o\n") + SHOW +
            # Non-enumerable properties are left out.
            method(" push.v -11.Object\n", "defineProperty", " push.v local.o\n", text("hidden"),
                   number(5) + text("value") + " call.i @@NewObject@@ 2\n") + " popz.v\n" +
            json_call("stringify", " push.v local.o\n") + SHOW +
            # A chain deeper than the bound stringifies without exhausting the stack.
            obj + " pop.v.v local.chain\n push.v local.chain\n pop.v.v local.top\n"
            " push.d 0\n pop.v.d local.i\nloop:\n" + obj + " pop.v.v local.next\n"
            " push.v local.next\n push.v local.chain\n pop.v.v -9.c\n push.v local.next\n pop.v.v local.chain\n"
            " push.v local.i\n push.d 1\n add.d.v\n pop.v.v local.i\n"
            " push.v local.i\n push.d 3000\n conv.d.v\n set.v.v cmp=7\n bt loop\n" +
            json_call("stringify", " push.v local.top\n") + " pop.v.v local.deep\n" +
            text("deep done") + SHOW +
            json_call("parse", text("true")) + SHOW_TEXT +
            json_call("parse", text("null")) + " call.i @@typeof@@ 1\n" + SHOW +
            caught(0, json_call("parse", text("1 2")) + " popz.v\n", "message") +
            caught(1, json_call("parse", text('{"a":1')) + " popz.v\n", "message") +
            caught(2, json_call("parse", text("[" * 33 + "]" * 33)) + " popz.v\n", "message") +
            caught(3, json_call("parse", text("")) + " popz.v\n", "message") +
            # Runner data to script objects and back: json_encode of a map
            # parsed here, an object stringified and read by json_decode.
            " call.i ds_map_create 0\n pop.v.v local.m\n push.d 5\n conv.d.v\n" + text("k") +
            " push.v local.m\n call.i ds_map_add 3\n popz.v\n"
            " push.v local.m\n call.i json_encode 1\n pop.v.v local.enc\n" +
            json_call("parse", " push.v local.enc\n") + " push.v -9.k\n" + SHOW_TEXT +
            json_call("stringify", number(7) + text("n") + " call.i @@NewObject@@ 2\n") +
            " call.i json_decode 1\n pop.v.v local.back\n" + text("n") + " push.v local.back\n"
            " call.i ds_map_find_value 2\n" + SHOW_TEXT)
        code, log, err, _ = self.run_source(body)
        self.assertEqual(code, 0, log + err)
        self.assertEqual(printed(log), [
            '{ "b": [ 1.000000, 2.500000 ] }', "null", '[ 1.000000, [ 2.000000, "x" ], null, { } ]',
            "[ 1.000000, null, null, 2.000000 ]", '{ "me": null, "n": 1.000000 }', '{ "me": null, "n": 1.000000 }',
            "deep done", "1", "undefined",
            "JSON.parse - unexpected non-whitespace character at pos 2 of input",
            "JSON.parse - error parsing input data",
            "JSON.parse - unexpected non-whitespace character at pos 32 of input",
            "JSON.parse - error parsing input data", "5", "7"])

if __name__ == "__main__":
    unittest.main()
