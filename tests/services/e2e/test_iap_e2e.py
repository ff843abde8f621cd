"""In-app purchases through the real runner: games built by gamepack
activate the store, buy, consume, restore and read product and purchase
details, and print iap_status and every in-app purchase event's async_load
(json_encode). Without a store the runner answers as an absent one; with
RUNNER_IAP_STORE naming a file of answers written by python3's json, the
stand-in store answers from its own thread."""
import json
import os
import sys
import time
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


def iap_game(project, frames, last, every=(), stages=()):
    """One room whose object runs frames[n] in frame n and `every` in each
    frame; its other event 66 prints "@ev=" with the event's async_load as
    JSON, then "@evstate=" with iap_status and "@evdata=" whether iap_data
    names async_load. After the last of `stages` (see below) the game ends;
    in frame `last` it ends anyway, printing "@timeout=1"."""
    event = (g.show_value("ev", g.call("json_encode", g.builtin("async_load"))) +
             g.show("evstate", "iap_status") +
             g.show_value("evdata", ["push.v builtin.iap_data", "push.v builtin.async_load", "set.v.v eq", "conv.b.v"]))
    step = ["push.v global.frame", "push.i 1", "add.i.v", "pop.v.v global.frame"] + list(every)
    for n, lines in sorted(frames.items()):
        step += g.at_frame(n, lines, "f%d" % n)
    # Stage k runs once, in the first frame from 2 on in which stage k - 1
    # has run and the store is available (iap_status 1).
    for k, lines in enumerate(stages, 1):
        step += ["push.v global.stage", "push.i %d" % k, "set.i.v eq", "bf s%d" % k, "push.v global.frame",
                 "push.i 1", "set.i.v gt", "bf s%d" % k] + g.call("iap_status") + [
                 "push.d 1", "set.d.v eq", "bf s%d" % k] + lines + [
                 "push.i %d" % (k + 1), "conv.i.v", "pop.v.v global.stage", "s%d:" % k]
    if stages:
        step += ["push.v global.stage", "push.i %d" % (len(stages) + 1), "set.i.v eq", "bf going"]
        step += g.do("game_end") + ["going:"]
    step += g.at_frame(last, g.do("show_debug_message", "@timeout=1") + g.do("game_end"), "end")
    create = ["push.i 0", "conv.i.v", "pop.v.v global.frame", "push.i 1", "conv.i.v", "pop.v.v global.stage"]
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
        """Plays the game; `store` (None: no stand-in) is the stand-in's
        answers, written with json, or a text written as it stands."""
        game = g.build(e2e.GAMEPACK, self.game_dir, project, source)
        log = os.path.join(self.dir, project + ".log")
        if os.path.exists(log):
            os.remove(log)  # the runner appends to it
        saved = dict(os.environ)
        if store is not None:
            path = os.path.join(self.dir, "store.json")
            with open(path, "w") as out:
                out.write(store if isinstance(store, str) else json.dumps(store))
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
            4: (g.show("st4", "iap_status") + g.show_value("data", ["push.v builtin.iap_data"]) + g.do("show_debug_message", "<acq") +
                g.show("acq", "iap_acquire", "coins", "payload") + g.show("acq2", "iap_acquire", 0, "") +
                g.show("bought", "iap_is_purchased", "coins") + g.show("unknown", "iap_acquire", "gems", "") +
                g.show("cons", "iap_consume", "gems") + g.show("st5", "iap_status")),
            # A JSON text appends its products; a list replaces them all.
            6: (g.do("iap_activate", '{"gems": {"price": 2, "title": "G"}, "ruby": -1}') +
                set_global("names", g.call("ds_list_create")) + g.do("iap_enumerate_products", var("global.names")) +
                g.show("names", "ds_list_size", var("global.names")) + details("gems", "iap_product_details", "gems") +
                product_list([[("id", "solo")]]) + g.do("iap_activate", var("global.products")) +
                g.do("ds_list_clear", var("global.names")) + g.do("iap_enumerate_products", var("global.names")) +
                g.show("after", "ds_list_size", var("global.names")) +
                g.show("solo", "ds_list_find_value", var("global.names"), 0)),
        }
        text = self.play("iap_absent", iap_game("iap_absent", frames, 9))
        self.assertEqual(value(text, "st0"), "-2")
        self.assertEqual(value(text, "st1"), "0")
        # An activation in the unavailable state runs again; the details
        # request and the activation after it in the same step find the
        # store activating and wait, and the unavailable answer runs neither.
        self.assertEqual(events(text), [({"type": 0, "status": -1}, -1)] * 2)
        self.assertEqual(text.count(DEFERRED), 2)
        self.assertNotIn("Executing deferred", text)
        self.assertEqual((value(text, "st4"), value(text, "data")), ("-1", "-1"))  # iap_data outside events
        self.assertEqual(text.count("@evdata=1"), 2)
        self.assertEqual(value(text, "names"), "3")
        self.assertEqual(json_of(text, "gems.map"), {"id": "gems", "title": "G", "price": "2.00", "verified": 0})
        self.assertEqual((value(text, "after"), value(text, "solo")), ("1", "solo"))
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
        frames = {2: g.do("iap_event_queue"), 3: g.do("show_debug_message", "@later=1")}
        text = self.play("iap_dep", iap_game("iap_dep", frames, 5), expect_code=1)
        self.assertIn("IAP routine has been deprecated", text)
        self.assertNotIn("@later=", text)

def show_json(label, lines):
    """Prints "@label=" and json_encode of the map the `lines` leave (kept in
    global.shownmap for the caller)."""
    return (set_global("shownmap", lines) + g.show_value(label, g.call("json_encode", var("global.shownmap"))))


def details(label, function, key):
    """Prints "@label=" with the call's result, then "@label.map=" with the
    map it filled as JSON."""
    return (set_global("dm", g.call("ds_map_create")) + g.show(label, function, key, var("global.dm")) +
            g.show_value(label + ".map", g.call("json_encode", var("global.dm"))) +
            g.do("ds_map_destroy", var("global.dm")))


COINS = {"productId": "coins", "title": "Coins", "description": "A pile", "price": "0.99", "type": "consumable",
         "price_currency_code": "EUR"}
GAME_PRODUCTS = [[("id", "coins"), ("price", 1)], [("id", "gems")],
                 [("id", "plain"), ("title", "Plain"), ("price", 3), ("type", "consumable"), ("itemType", "durable")],
                 [("id", "plain2"), ("price", "3"), ("itemType", "durable")]]


def json_of(text, label):
    return json.loads(value(text, label))


class IapStore(IapCase):
    def test_every_answer_path_reaches_the_game(self):
        store = {"products": [COINS, {"PRODUCTID": "gems", "price": 5, "title": "Gems"}],
                 "answers": {"coins": {"orderId": "A-1", "purchaseToken": "tok-1", "purchaseTime": 77,
                                       "receipt": "r1"},
                             "gems": {"purchase": "cancelled", "response": 7}}}
        start = (product_list(GAME_PRODUCTS) + g.show("act", "iap_activate", var("global.products")) +
                 g.show("st1", "iap_status") + details("plain", "iap_product_details", "plain") +
                 details("plain2", "iap_product_details", "plain2"))
        stages = [
            details("coins", "iap_product_details", "coins") + details("gems", "iap_product_details", 1) +
            set_global("names", g.call("ds_list_create")) + g.do("iap_enumerate_products", var("global.names")) +
            g.show("names", "ds_list_size", var("global.names")) +
            g.show("name3", "ds_list_find_value", var("global.names"), 3) +
            g.do("show_debug_message", "<acq") + g.show("acq", "iap_acquire", "coins", "pay-1") +
            g.show("restore", "iap_restore_all"),
            details("bought", "iap_purchase_details", 0) + details("byorder", "iap_purchase_details", "A-1") +
            details("past", "iap_purchase_details", 5) + g.show("isp", "iap_is_purchased", "coins") +
            g.show("cons", "iap_consume", "coins"),
            g.show("isp2", "iap_is_purchased", "coins") + details("gone", "iap_purchase_details", 0) +
            g.show("acqg", "iap_acquire", "gems", ""),
            details("cancelled", "iap_purchase_details", 0),
        ]
        text = self.play("iap_store", iap_game("iap_store", {1: start}, 400, stages=stages), store)
        self.assertNotIn("@timeout", text)
        self.assertEqual((value(text, "st1"), value(text, "acq"), value(text, "acqg")), ("0", "0", "0"))
        # The game's own descriptions, before the store said anything:
        # numbers as "%.2f", texts as given, "type" over "itemType".
        self.assertEqual(json_of(text, "plain.map"), {"id": "plain", "title": "Plain", "price": "3.00",
                                                      "type": "consumable", "verified": 0})
        self.assertEqual(json_of(text, "plain2.map"), {"id": "plain2", "price": "3", "type": "durable", "verified": 0})
        # The store's details replace them; a product id in capitals counts,
        # a numeric price does not.
        self.assertEqual(json_of(text, "coins.map"), {"id": "coins", "title": "Coins", "description": "A pile",
                                                      "price": "0.99", "type": "consumable", "verified": 1})
        self.assertEqual(json_of(text, "gems.map"), {"id": "gems", "title": "Gems", "verified": 1})
        self.assertEqual((value(text, "names"), value(text, "name3")), ("4", "plain2"))
        self.assertEqual([e for e in events(text)], [
            ({"type": 1, "product": "coins", "index": 0}, 0),
            ({"type": 1, "product": "gems", "index": 1}, 0),
            # Store ready: one deferred request (plain's details) runs.
            ({"type": 0, "status": 0}, 2),
            ({"type": 1, "product": "plain", "index": 2}, 2),
            ({"type": 1, "product": "plain2", "index": 3}, 1),
            # The purchase, then the restore deferred behind it.
            ({"type": 2, "index": 0, "response": 0}, 3),
            ({"type": 2, "index": 0, "response": 0}, 3),
            ({"type": 4, "result": 1}, 1),
            ({"type": 3, "product": "coins", "consumed": 1}, 1),
            ({"type": 2, "index": 0, "response": 7}, 1),
        ])
        self.assertInOrder(text, [DEFERRED, DEFERRED, "BILLING: Executing deferred request=3\n",
                                  "BILLING: Executing deferred request=3\n", "@acq=",
                                  "BILLING: Request deferred", "BILLING: Executing deferred request=4\n",
                                  "BILLING(R): Product coins has been consumed\n",
                                  "BILLING(R): Invalidating purchase 0\n"])
        bought = {"product": "coins", "order": "A-1", "receipt": "r1", "payload": "pay-1", "token": "tok-1",
                  "status": 0, "time": 77, "response": 0}
        self.assertEqual((value(text, "bought"), json_of(text, "bought.map")), ("1", bought))
        self.assertEqual((value(text, "byorder"), json_of(text, "byorder.map")), ("1", bought))
        self.assertEqual((value(text, "past"), value(text, "gone")), ("0", "0"))
        self.assertEqual((value(text, "isp"), value(text, "isp2")), ("1", "0"))
        cancelled = json_of(text, "cancelled.map")
        self.assertEqual((cancelled["product"], cancelled["status"], cancelled["response"], cancelled["payload"]),
                         ("gems", 1, 7, ""))



class IapStoreFaults(IapCase):
    def test_second_activation_waits_and_malformed_answers_post_nothing(self):
        store = {"products": [COINS], "answers": {"coins": {"purchase": "malformed"}, "gems": {"purchase": "never"}}}
        start = (product_list(GAME_PRODUCTS[:2]) + g.do("iap_activate", var("global.products")) +
                 g.do("iap_activate", var("global.products")))
        # The second stage never comes: the store stays busy.
        stages = [g.do("iap_acquire", "coins", "") + g.show("busy", "iap_status"), []]
        frames = {1: start, 60: g.show("acqg", "iap_acquire", "gems", "") + g.show("end", "iap_status")}
        text = self.play("iap_faults", iap_game("iap_faults", frames, 61, stages=stages), store)
        self.assertEqual(events(text), [
            ({"type": 1, "product": "coins", "index": 0}, 0),
            ({"type": 0, "status": 0}, 0),  # the deferred activation runs
            ({"type": 1, "product": "coins", "index": 0}, 0),
            ({"type": 0, "status": 0}, 1),
        ])
        self.assertEqual(text.count("BILLING: Executing deferred request=0\n"), 1)
        self.assertIn('BILLING: FATAL ERROR Purchase data malformed {"productId": malformed\n', text)
        # Neither answer came, so the store stays busy and the next request waits.
        self.assertEqual((value(text, "busy"), value(text, "end"), value(text, "acqg")), ("2", "2", "1"))
        self.assertEqual(text.count(DEFERRED), 2)
        self.assertIn("@timeout=1", text)


class UnavailableCase(IapCase):
    def check_unavailable(self, store, unreadable):
        """A second activation waits behind the first; an unavailable answer
        ends the activation without running it."""
        frames = {1: (product_list(GAME_PRODUCTS[:1]) + g.do("iap_activate", var("global.products")) +
                      g.do("iap_activate", var("global.products"))),
                  30: g.show("st", "iap_status") + g.show("acq", "iap_acquire", "coins", "")}
        text = self.play("iap_off", iap_game("iap_off", frames, 31), store)
        self.assertEqual(events(text), [({"type": 0, "status": -1}, -1)])
        self.assertEqual(text.count(DEFERRED), 1)
        self.assertNotIn("Executing deferred", text)
        self.assertEqual((value(text, "st"), value(text, "acq")), ("-1", "0"))
        self.assertIn(IGNORED, text)
        self.assertEqual("IAP stand-in: cannot read the store file" in text, unreadable)


class IapStoreUnavailable(UnavailableCase):
    def test_unavailable_status_leaves_the_deferred_activation_waiting(self):
        self.check_unavailable({"status": -1, "products": []}, False)


class IapStoreUnreadable(UnavailableCase):
    def test_an_unreadable_store_file_answers_unavailable(self):
        self.check_unavailable("{not json", True)

class IapStoreRestoring(IapCase):
    def test_requests_while_restoring_are_dropped_without_a_line(self):
        store = {"products": [COINS], "restore": "never"}
        frames = {1: product_list(GAME_PRODUCTS[:1]) + g.do("iap_activate", var("global.products")),
                  40: g.show("acq2", "iap_acquire", "coins", "") + g.show("end", "iap_status")}
        stages = [g.do("iap_restore_all") + g.do("show_debug_message", "<drop") +
                  g.show("drop", "iap_acquire", "coins", "") + g.do("iap_consume", "coins") +
                  g.do("iap_restore_all"), []]
        text = self.play("iap_restoring", iap_game("iap_restoring", frames, 41, stages=stages), store)
        self.assertEqual(events(text), [({"type": 1, "product": "coins", "index": 0}, 0),
                                        ({"type": 0, "status": 0}, 1)])
        self.assertEqual((value(text, "drop"), value(text, "acq2"), value(text, "end")), ("0", "1", "3"))
        self.assertEqual(g.printed_by(text, "drop"), "")
        self.assertNotIn("BILLING: Request", text)


class IapStress(IapCase):
    def test_requests_every_frame_for_ten_seconds(self):
        """The stand-in answers from its thread while the game makes
        requests every frame: no deadlock between its queue and the data
        structures' lock, and whatever is still queued at the end is freed
        (the sanitizers' leak check runs at exit)."""
        store = {"products": [COINS], "delayMs": 1}
        every = (g.do("iap_acquire", "coins", "p") + g.do("iap_consume", "coins") + g.do("iap_restore_all") +
                 set_global("dm", g.call("ds_map_create")) + g.do("iap_product_details", "coins", var("global.dm")) +
                 g.do("ds_map_destroy", var("global.dm")))
        frames = {1: product_list(GAME_PRODUCTS[:1]) + g.do("iap_activate", var("global.products"))}
        started = time.monotonic()
        text = self.play("iap_stress", iap_game("iap_stress", frames, 600, every=every), store)
        self.assertLess(time.monotonic() - started, 60)
        self.assertIn("@timeout=1", text)  # it played all 600 frames
        got = events(text)
        self.assertGreater(len(got), 300)
        consumed = [e for e, _ in got if e["type"] == 3 and e["consumed"] == 1]
        self.assertGreater(len(consumed), 50, got[-5:])


if __name__ == "__main__":
    unittest.main()
