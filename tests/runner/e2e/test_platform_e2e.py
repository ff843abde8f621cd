"""The platform rows through the real runner: a game built by gamepack calls
every win8_* built-in with its argument count and prints each result, and
hands targets to execute_shell with a stub xdg-open first on PATH that
records its arguments."""
import os
import subprocess
import time

import test_runner_e2e as e2e

# name, argument count: the tile, app bar, share, charm, search and
# secondary-tile names another platform offers.
WIN8 = [
    ("win8_livetile_tile_notification", 4), ("win8_livetile_tile_clear", 0),
    ("win8_livetile_badge_notification", 1), ("win8_livetile_badge_clear", 0),
    ("win8_livetile_queue_enable", 1), ("win8_appbar_enable", 1), ("win8_appbar_add_element", 6),
    ("win8_appbar_remove_element", 1), ("win8_share_image", 3), ("win8_share_screenshot", 2),
    ("win8_share_file", 3), ("win8_share_url", 3), ("win8_share_text", 3), ("win8_settingscharm_add_entry", 2),
    ("win8_settingscharm_add_html_entry", 3), ("win8_settingscharm_add_xaml_entry", 4),
    ("win8_settingscharm_set_xaml_property", 4), ("win8_settingscharm_get_xaml_property", 3),
    ("win8_settingscharm_remove_entry", 1), ("win8_search_enable", 1), ("win8_search_disable", 0),
    ("win8_search_add_suggestions", 1), ("win8_device_touchscreen_available", 0), ("win8_secondarytile_pin", 8),
    ("win8_secondarytile_delete", 1), ("win8_secondarytile_badge_notification", 2),
    ("win8_livetile_notification_begin", 1), ("win8_livetile_notification_secondary_begin", 2),
    ("win8_livetile_notification_expiry", 1), ("win8_livetile_notification_tag", 1),
    ("win8_livetile_notification_text_add", 1), ("win8_livetile_notification_image_add", 1),
    ("win8_livetile_notification_end", 0),
]
NOT_SUPPORTED = "Windows8 functionality not supported"


def text_arg(value):
    return ['push.s "%s"' % value, "conv.s.v"]


def call_and_show(name, args, label):
    """Calls name(args...) and prints "@label" and then the result."""
    lines = []
    for a in reversed(args):
        lines += text_arg(a) if isinstance(a, str) else ["push.d %r" % float(a), "conv.d.v"]
    lines += ["call.i %s %d" % (name, len(args)), "pop.v.v global.shown"]
    lines += text_arg("@" + label) + ["call.i show_debug_message 1", "popz.v"]
    lines += ["push.v global.shown", "call.i string 1", "call.i show_debug_message 1", "popz.v"]
    return lines


def source(project, lines):
    body = "\n".join("    " + l for l in lines)
    return ('[header]\nbytecode 16\nname "%s"\nproject "%s"\ndisplay_name "%s"\nrooms 0\n\n'
            "[globalinit]\ncode {\n%s\n}\n" % (project, project, project, body))


class Platform(e2e.RunnerCase):
    def run_source(self, project, lines, path_prefix=None):
        src = os.path.join(self.dir, project + ".gsrc")
        with open(src, "w") as out:
            out.write(source(project, lines))
        game = os.path.join(self.game_dir, project + ".win")
        built = subprocess.run([e2e.GAMEPACK, "build", src, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, project + ".log")
        saved = os.environ.get("PATH")
        if path_prefix:
            os.environ["PATH"] = path_prefix + os.pathsep + saved
        try:
            code, out, err = self.run_runner("-game", game, "-debugoutput", log)
        finally:
            os.environ["PATH"] = saved
        text = e2e.read(log)
        self.assertEqual(code, 0, text + err)
        return text

    def test_win8_rows_log_once_per_call_and_return_zero(self):
        lines = []
        for name, count in WIN8:
            lines += call_and_show(name, ["a%d" % i for i in range(count)], name)
        text = self.run_source("win8_rows", lines)
        self.assertEqual(text.count(NOT_SUPPORTED), len(WIN8), text)
        # Each call's line comes before its printed result, which is 0.
        self.assertInOrder(text, [s for name, _ in WIN8 for s in (NOT_SUPPORTED, "@%s\n0\n" % name)])

    def test_execute_shell_hands_one_argument_and_refuses_options(self):
        stub_dir = os.path.join(self.dir, "bin")
        os.mkdir(stub_dir)
        record = os.path.join(self.dir, "xdg-open.log")
        with open(os.path.join(stub_dir, "xdg-open"), "w") as stub:
            # One append of the whole line: the two handlers run at once,
            # and two writes each would interleave their parts.
            stub.write('#!/bin/sh\nline=$(printf "%%s|" "$@")\necho "$line" >> "%s"\n' % record)
        os.chmod(os.path.join(stub_dir, "xdg-open"), 0o755)
        targets = ["-x", "--help", 'http://a/"; touch pwned; "', "http://a b/c"]
        lines = []
        for i, t in enumerate(targets):
            lines += call_and_show("execute_shell", [t.replace('"', '\\"'), "ignored"], "shell %d" % i)
        text = self.run_source("shell_rows", lines, path_prefix=stub_dir)
        for i, t in enumerate(targets[:2]):
            self.assertInOrder(text, ["Cannot execute %s\n" % t, "@shell %d\n-1\n" % i])
        # The handler is started without waiting: wait for its two lines.
        deadline = time.monotonic() + 10
        got = []
        while time.monotonic() < deadline:
            got = e2e.read(record).splitlines() if os.path.exists(record) else []
            if len(got) >= 2:
                break
            time.sleep(0.05)
        self.assertEqual(sorted(got), sorted(t + "|" for t in targets[2:]), text)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "pwned")))
