"""In-app purchases through the real runner: games built by gamepack
activate the store, buy, consume, restore and read product and purchase
details, and print iap_status and every in-app purchase event's async_load
(json_encode). Without a store the runner answers as an absent one; with
RUNNER_IAP_STORE naming a file of answers written by python3's json, the
stand-in store answers from its own thread."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "runner", "e2e"))
import platform_games as g  # noqa: E402
import test_runner_e2e as e2e  # noqa: E402

IGNORED = "BILLING: Request ignored; Store is not available\n"
DEFERRED = "BILLING: Request deferred, store isn't available right now\n"


def var(name):
    return g.Raw("push.v %s" % name)


def set_global(name, lines):
    return lines + ["pop.v.v global.%s" % name]


def product_map(name, pairs):
    """global.<name> = a new ds_map holding the (key, value) pairs."""
    lines = set_global(name, g.call("ds_map_create"))
    for key, value in pairs:
        lines += g.do("ds_map_add", var("global." + name), key, value)
    return lines


def product_list(maps):
    """global.products = a ds_list of new product maps, one per pair list."""
    lines = set_global("products", g.call("ds_list_create"))
    for n, pairs in enumerate(maps):
        lines += product_map("pm%d" % n, pairs)
        lines += g.do("ds_list_add", var("global.products"), var("global.pm%d" % n))
    return lines


def iap_game(project, frames, last, every=(), until=None):
    """One room whose object runs frames[n] in frame n and `every` in each
    frame; its other event 66 prints "@ev=" with the event's async_load as
    JSON, then "@evstate=" with iap_status and "@evdata=" whether iap_data
    names async_load. The game ends in frame `last`, or earlier once
    global.<until> is 1."""
    event = (g.show_value("ev", g.call("json_encode", g.builtin("async_load"))) +
             g.show("evstate", "iap_status") +
             g.show_value("evdata", ["push.v builtin.iap_data", "push.v builtin.async_load", "set.v.v eq", "conv.b.v"]))
    step = ["push.v global.frame", "push.i 1", "add.i.v", "pop.v.v global.frame"] + list(every)
    for n, lines in sorted(frames.items()):
        step += g.at_frame(n, lines, "f%d" % n)
    step += g.at_frame(last, g.do("game_end"), "end")
    if until:
        step += ["push.v global.%s" % until, "push.d 1", "set.d.v eq", "bf notyet"] + g.do("game_end") + ["notyet:"]
    create = ["push.i 0", "conv.i.v", "pop.v.v global.frame", "push.d 0", "conv.d.v", "pop.v.v global.done"]
    block = lambda lines: "\n".join("    " + l for l in lines)  # noqa: E731
    src = g.header(project)
    src += "[variables]\nbuiltin async_load iap_data\n\n"
    src += ("[object obj_store]\nevent create 0 {\n%s\n}\nevent step 0 {\n%s\n}\nevent other 66 {\n%s\n}\n\n"
            % (block(create), block(step), block(event)))
    src += "[room rm_main]\nsize 640 480\nspeed 60\ninstance 0 0 obj_store\n"
    return src


def printed(text):
    """The "@label=value" lines in the order printed, as (label, value)."""
    out = []
    for line in text.splitlines():
        at = line.find("@")
        if at >= 0 and "=" in line[at:]:
            label, _, v = line[at + 1:].partition("=")
            out.append((label, v))
    return out


def events(text):
    """Every event 66 as (its async_load as a dict, iap_status in it)."""
    p = printed(text)
    got = []
    for i, (label, v) in enumerate(p):
        if label == "ev":
            state = next(s for l, s in p[i + 1:] if l == "evstate")
            got.append((json.loads(v), int(float(state))))
    return got


def value(text, label):
    return dict(printed(text))[label]


class IapCase(e2e.RunnerCase):
    def play(self, project, source, store=None, expect_code=0):
        game = g.build(e2e.GAMEPACK, self.game_dir, project, source)
        log = os.path.join(self.dir, project + ".log")
        saved = dict(os.environ)
        if store is not None:
            path = os.path.join(self.dir, "store.json")
            with open(path, "w") as out:
                json.dump(store, out)
            os.environ["RUNNER_IAP_STORE"] = path
        else:
            os.environ.pop("RUNNER_IAP_STORE", None)
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        # The log holds the console lines once (stdout repeats them).
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, expect_code, (text + err)[-3000:])
        self.assertEqual(text.count("@evdata=0"), 0, text)
        return text


class IapAbsent(IapCase):
    def test_activation_answers_unavailable_and_requests_are_ignored(self):
        frames = {
            1: (g.show("st0", "iap_status") + product_list([[("id", "coins"), ("price", 1)]]) +
                g.show("act", "iap_activate", var("global.products")) + g.show("st1", "iap_status")),
            4: (g.show("st4", "iap_status") + g.do("show_debug_message", "<acq") +
                g.show("acq", "iap_acquire", "coins", "payload") + g.show("acq2", "iap_acquire", 0, "") +
                g.show("bought", "iap_is_purchased", "coins") + g.show("unknown", "iap_acquire", "gems", "") +
                g.show("cons", "iap_consume", "gems") + g.show("st5", "iap_status")),
        }
        text = self.play("iap_absent", iap_game("iap_absent", frames, 6))
        self.assertEqual(value(text, "st0"), "-2")
        self.assertEqual(value(text, "st1"), "0")
        self.assertEqual(events(text), [({"type": 0, "status": -1}, -1)])
        self.assertEqual(value(text, "st4"), "-1")
        # Dropped requests still hand out their purchase slots.
        self.assertEqual((value(text, "acq"), value(text, "acq2")), ("0", "1"))
        self.assertEqual(g.printed_by(text, "acq"), IGNORED)
        self.assertEqual(text.count(IGNORED), 2)
        self.assertEqual(value(text, "bought"), "0")
        self.assertEqual(value(text, "unknown"), "-1")
        self.assertIn("BILLING(R): Error, product gems does not exist\n", text)
        self.assertIn("BILLING(R): Error, product -1 does not exist\n", text)
        self.assertEqual(value(text, "st5"), "-1")


class IapDeprecated(IapCase):
    def test_deprecated_routines_end_the_game(self):
        for name, args in (("iap_event_queue", ()), ("iap_product_files", (0, 0))):
            with self.subTest(name):
                frames = {2: g.do(name, *args), 3: g.do("show_debug_message", "@later=1")}
                text = self.play("iap_dep", iap_game("iap_dep", frames, 5), expect_code=1)
                self.assertIn("IAP routine has been deprecated", text)
                self.assertNotIn("@later=", text)

if __name__ == "__main__":
    unittest.main()
