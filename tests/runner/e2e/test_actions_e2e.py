"""End-to-end: the action built-ins and the motion grids and steppers in a
gamepack game run by the real runner. The game prints each case as
"key=value"; routes are checked against the grid's own rules, the potential
path against the wall it goes around, and action_webpage against a stub
xdg-open first on PATH that records its arguments."""
import os
import stat
import subprocess
import time
import unittest

import calls_game as cg
import test_runner_e2e as e2e


class Code(cg.Code):
    """Also "@name" reads self's built-in variable; setb writes one."""

    def expr(self, e):
        if isinstance(e, str) and e.startswith("@"):
            self.lines.append("push.v builtin.%s" % e[1:])
            return self
        return super().expr(e)

    def setb(self, name, e):
        self.expr(e)
        self.lines.append("pop.v.v builtin.%s" % name)
        return self

    def path_points(self, key, path):
        """key.n and key.k=x,y for the path in global `path`."""
        self.show(key + ".n", ("path_get_number", "$" + path))
        for k in range(12):
            self.show("%s.%d.x" % (key, k), ("path_get_point_x", "$" + path, k))
            self.show("%s.%d.y" % (key, k), ("path_get_point_y", "$" + path, k))
        return self


def probe_code():
    c = Code()
    # The relative flag on coordinates and values.
    c.do(("action_set_relative", 1), ("action_move_to", 10, 0))
    c.show("rel.x", "@x").show("rel.y", "@y")
    c.setb("score", 3).do(("action_set_score", 5)).show("rel.score", "@score")
    c.do(("action_set_relative", 0), ("action_set_score", 5)).show("abs.score", "@score")
    # action_move: the fifth '1' alone stops, nine '0' change nothing, a
    # text of another length is refused.
    c.setb("speed", 3).setb("direction", 90).do(("action_move", "000010000", 4))
    c.show("stop.speed", "@speed").show("stop.direction", "@direction")
    c.setb("speed", 3).setb("direction", 90).do(("action_move", "000000000", 5))
    c.show("none.speed", "@speed").show("none.direction", "@direction")
    c.do(("action_move", "0001", 5)).show("short.speed", "@speed")
    c.do(("action_move", "000000001", 2)).show("ne.speed", "@speed").show("ne.direction", "@direction")
    c.do(("action_set_relative", 1), ("action_move", "100000000", 2), ("action_set_relative", 0))
    c.show("sw.speed", "@speed").show("sw.direction", "@direction")
    c.setb("speed", 0)
    # No more lives once, from above 0 only.
    c.setb("lives", 3).do(("show_debug_message", "lives from 3"), ("action_set_life", 0))
    c.do(("show_debug_message", "lives from 0"), ("action_set_life", 0), ("show_debug_message", "lives done"))
    c.setb("health", 10).do(("action_set_relative", 1), ("action_set_health", -10), ("action_set_relative", 0))
    c.show("health", "@health")
    # A relative alarm from -1 gives the value; from a running one it adds.
    c.do(("action_set_relative", 1), ("action_set_alarm", 10, 0)).show("alarm.first", ("alarm_get", 0))
    c.do(("action_set_alarm", 5, 0), ("action_set_relative", 0)).show("alarm.added", ("alarm_get", 0))
    # action_wrap(2) wraps both ways, (3) neither.
    for kind in (2, 3):
        c.setb("x", -20).setb("y", -20).setb("hspeed", -1).setb("vspeed", -1).do(("action_wrap", kind))
        c.show("wrap%d.x" % kind, "@x").show("wrap%d.y" % kind, "@y")
    c.setb("speed", 0)
    c.show("mouse.none", ("action_if_mouse", 0)).show("mouse.left", ("action_if_mouse", 1))
    c.show("dice.1", ("action_if_dice", 1)).show("dice.half", ("action_if_dice", 0.5))
    c.show("if.7", ("action_if", 7))
    c.show("var.lt", ("action_if_variable", 1, 2, 1)).show("var.ge", ("action_if_variable", 1, 2, 4))
    c.show("var.eq", ("action_if_variable", "a", "a", 0))
    c.show("number", ("action_if_number", "$target_object", 1, 0))
    # The relative flag inside a nested event starts cleared, and the outer
    # code finds it as it left it.
    c.do(("action_set_relative", 1), ("event_user", 0)).show("after.on", "@argument_relative")
    c.do(("action_set_relative", 0), ("event_user", 1)).show("after.off", "@argument_relative")
    # Particles: the emitter message after action_partsyst_create, slot 16
    # refused, a burst into the real system.
    c.do(("action_partsyst_create", 0), ("action_partemit_burst", 0, 0, 5))
    c.do(("action_parttype_life", 16, 1, 2), ("action_partemit_create", -1, 0, 0, 1, 0, 1))
    c.do(("action_parttype_create", 0, 0, -1, 1, 1, 0), ("action_parttype_life", 0, 50, 50))
    c.do(("action_partemit_create", 0, 0, 0, 10, 0, 10), ("action_partemit_burst", 0, 0, 7))
    c.show("particles", ("part_particles_count", 0))
    # Motion grids: the 3 x 3 routes, a refused grid, the copy's message.
    c.set("grid", ("mp_grid_create", 0, 0, 3, 3, 10, 10)).set("route", ("path_add",))
    c.show("grid.plain", ("mp_grid_path", "$grid", "$route", 2, 3, 27, 28, 0)).path_points("plain", "route")
    c.show("grid.diag", ("mp_grid_path", "$grid", "$route", 2, 3, 27, 28, 1)).path_points("diag", "route")
    c.do(("mp_grid_add_rectangle", "$grid", -9, 0, -1, 29))
    c.show("grid.col0", ("mp_grid_get_cell", "$grid", 0, 2)).show("grid.col1", ("mp_grid_get_cell", "$grid", 1, 2))
    c.show("grid.walled", ("mp_grid_path", "$grid", "$route", 2, 3, 27, 28, 1))
    c.show("grid.refused", ("mp_grid_create", 0, 0, 0, 3, 10, 10))
    c.do(("show_debug_message", "copy without destination"), ("mp_grid_to_ds_grid", "$grid"))
    c.show("grid.nopath", ("mp_grid_path", "$grid", 999, 2, 3, 27, 28, 1))
    # action_webpage: the stub records its arguments; a "-" target and a
    # number are refused.
    c.do(("show_debug_message", "webpage dash"), ("action_webpage", "-x"))
    c.do(("show_debug_message", "webpage number"), ("action_webpage", 5))
    c.do(("show_debug_message", "webpage done"), ("action_webpage", "http://example.invalid/a b?c=1&d"))
    c.do(("game_end",))
    return c


def mover_code():
    c = Code()
    c.setb("direction", 0)
    c.set("p", ("path_add",))
    c.show("pot.ok", ("mp_potential_path", "$p", 90, 45, 4, 4, 0))
    c.show("pot.n", ("path_get_number", "$p"))
    for k in range(60):
        c.show("pot.%d.x" % k, ("path_get_point_x", "$p", k)).show("pot.%d.y" % k, ("path_get_point_y", "$p", k))
    c.show("pot.after.x", "@x").show("pot.after.y", "@y").show("pot.after.dir", "@direction")
    c.show("lin.ok", ("mp_linear_path", "$p", 90, 45, 4, 0)).show("lin.n", ("path_get_number", "$p"))
    # A blocked goal within one step: true, and nothing moves.
    c.show("step.blocked", ("mp_linear_step", 150, 45, 200, 0)).show("step.x", "@x")
    # No direction within 1 degree is ever tried: the length stays 0 and the
    # search gives up after 100 unchanged steps.
    c.do(("mp_potential_settings", 1, 7, 1, 0))
    c.show("stuck.ok", ("mp_potential_path", "$p", -40, 45, 4, 1000, 0)).show("stuck.n", ("path_get_number", "$p"))
    c.do(("mp_potential_settings", 30, 10, 3, 1))
    c.show("stuck.after.x", "@x").show("stuck.after.dir", "@direction")
    return c


def source():
    nested_on = Code().show("inner.on", "@argument_relative")
    nested_off = Code().do(("action_set_relative", 1)).show("inner.set", "@argument_relative")
    block = ('[sprite spr_block]\nsize 10 10\norigin 0 0\nbbox 0 0 9 9\nprecise off\nframe none\n\n')
    walls = "".join("instance 50 %d obj_wall\n" % y for y in range(20, 80, 10))
    return (
        '[header]\nbytecode 16\nversion 1 0 0 0\nname "Actions"\nproject "actions"\nwindow 200 100\n'
        'rooms rm_actions\n\n[variables]\nbuiltin x y speed direction hspeed vspeed score lives health '
        'argument_relative\n\n[globalinit]\ncode {\n    push.d 3\n    pop.v.d global.target_object\n}\n\n' + block +
        '[object obj_wall]\nsprite spr_block\nsolid\n\n'
        '[object obj_mover]\nsprite spr_block\nevent create 0 {\n%s\n}\n\n' % mover_code().text() +
        '[object obj_probe]\nevent create 0 {\n%s\n}\nevent other 10 {\n%s\n}\nevent other 11 {\n%s\n}\n\n'
        % (probe_code().text(), nested_on.text(), nested_off.text()) +
        '[object obj_target]\nevent other 6 {\n%s\n}\nevent other 9 {\n%s\n}\n\n'
        % (Code().do(("show_debug_message", "no more lives")).text(),
           Code().do(("show_debug_message", "no more health")).text()) +
        '[room rm_actions]\nsize 200 100\n' + walls + 'instance 150 45 obj_wall\ninstance 20 45 obj_mover\n'
        'instance 0 0 obj_target\ninstance 100 50 obj_probe\n')


class Actions(cg.GameCase):
    def runner_env(self):
        env = super().runner_env()
        stubs = os.path.join(self.dir, "stubs")
        os.makedirs(stubs, exist_ok=True)
        stub = os.path.join(stubs, "xdg-open")
        with open(stub, "w") as out:
            out.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "%s.tmp"\nmv "%s.tmp" "%s"\n'
                      % ((self.record,) * 3))
        os.chmod(stub, stat.S_IRWXU)
        env["PATH"] = stubs + os.pathsep + env.get("PATH", "")
        return env

    @classmethod
    def setUpClass(cls):
        cls.result = None

    def play_once(self):
        if Actions.result is None:
            self.record = os.path.join(self.dir, "xdg-open.args")
            code, log, vals = self.play("actions", source())
            deadline = time.time() + 10
            while not os.path.exists(self.record) and time.time() < deadline:
                time.sleep(0.05)
            args = e2e.read(self.record) if os.path.exists(self.record) else None
            Actions.result = (code, log, vals, args)
        return Actions.result

    def num(self, vals, key):
        self.assertIn(key, vals, "the game printed no %s" % key)
        return float(vals[key])

    def test_relative_flag_moves_scores_and_alarms(self):
        code, log, vals, _ = self.play_once()
        self.assertEqual(code, 0, log)
        expect = {"rel.x": 110, "rel.y": 50, "rel.score": 8, "abs.score": 5, "alarm.first": 10,
                  "alarm.added": 15, "after.on": 1, "after.off": 0, "inner.on": 0, "inner.set": 1,
                  "health": 0}
        for key, want in expect.items():
            with self.subTest(key=key):
                self.assertEqual(self.num(vals, key), want)

    def test_move_keypad_wrap_and_conditions(self):
        code, log, vals, _ = self.play_once()
        self.assertEqual(code, 0, log)
        expect = {"stop.speed": 0, "stop.direction": 0, "none.speed": 3, "none.direction": 90, "short.speed": 3,
                  "ne.speed": 2, "ne.direction": 45, "sw.speed": 4, "sw.direction": 225,
                  "wrap2.x": 180, "wrap2.y": 80, "wrap3.x": -20, "wrap3.y": -20,
                  "mouse.none": 1, "mouse.left": 0, "dice.1": 1, "dice.half": 1, "if.7": 7,
                  "var.lt": 1, "var.ge": 0, "var.eq": 1, "number": 1}
        for key, want in expect.items():
            with self.subTest(key=key):
                self.assertEqual(self.num(vals, key), want)
        self.assertEqual(log.count("Wrong argument to action_move()."), 1, log)

    def test_no_more_lives_runs_once_and_health_too(self):
        code, log, _, _ = self.play_once()
        self.assertEqual(code, 0, log)
        section = log[log.index("lives from 3"):log.index("lives done")]
        self.assertEqual(section.count("no more lives"), 1, section)
        self.assertLess(section.index("no more lives"), section.index("lives from 0"))
        self.assertEqual(log.count("no more health"), 1, log)

    def test_particle_slots_and_emitter_message(self):
        code, log, vals, _ = self.play_once()
        self.assertEqual(code, 0, log)
        self.assertEqual(log.count("The particle emitter must first be created."), 1, log)
        self.assertIn("Particle type slot 16 is outside 0 to 15", log)
        self.assertIn("Particle emitter slot -1 is outside 0 to 15", log)
        self.assertEqual(self.num(vals, "particles"), 7)

    def test_grid_routes_through_the_runner(self):
        code, log, vals, _ = self.play_once()
        self.assertEqual(code, 0, log)

        def route(key):
            n = int(self.num(vals, key + ".n"))
            return [(self.num(vals, "%s.%d.x" % (key, k)), self.num(vals, "%s.%d.y" % (key, k))) for k in range(n)]

        self.assertEqual(self.num(vals, "grid.plain"), 1)
        self.assertEqual(route("plain"), [(2, 3), (5, 15), (5, 25), (15, 25), (27, 28)])
        self.assertEqual(self.num(vals, "grid.diag"), 1)
        self.assertEqual(route("diag"), [(2, 3), (15, 15), (27, 28)])
        # x from -9 to -1 truncates into column 0, which walls off the start.
        self.assertEqual(self.num(vals, "grid.col0"), -1)
        self.assertEqual(self.num(vals, "grid.col1"), 0)
        self.assertEqual(self.num(vals, "grid.walled"), 0)
        self.assertEqual(self.num(vals, "grid.refused"), -1)
        self.assertIn("refused a grid of 0 x 3 cells", log)
        copy = log[log.index("copy without destination"):]
        self.assertIn("Invalid source or destination grid", copy)
        self.assertIn("Trying to assign to a non-existing path.", copy)
        self.assertEqual(self.num(vals, "grid.nopath"), 0)

    def test_steppers_go_around_the_wall_and_restore_the_mover(self):
        code, log, vals, _ = self.play_once()
        self.assertEqual(code, 0, log)
        self.assertEqual(self.num(vals, "pot.ok"), 1)
        n = int(self.num(vals, "pot.n"))
        self.assertGreater(n, 3)
        self.assertLessEqual(n, 60)
        points = [(self.num(vals, "pot.%d.x" % k), self.num(vals, "pot.%d.y" % k)) for k in range(n)]
        self.assertEqual(points[0], (20, 45))
        self.assertEqual(points[-1], (90, 45))
        for x, y in points:
            # The mover's 10 x 10 box never overlaps the wall's 50..59 x 20..79.
            overlaps = x + 9 >= 50.5 and x <= 58.5 and y + 9 >= 20.5 and y <= 78.5
            self.assertFalse(overlaps, "a route point (%g, %g) lies in the wall" % (x, y))
        self.assertEqual([self.num(vals, k) for k in ("pot.after.x", "pot.after.y", "pot.after.dir")], [20, 45, 0])
        self.assertEqual(self.num(vals, "lin.ok"), 0)
        self.assertGreaterEqual(self.num(vals, "lin.n"), 2)
        self.assertEqual(self.num(vals, "step.blocked"), 1)
        self.assertEqual(self.num(vals, "step.x"), 20)
        self.assertEqual(self.num(vals, "stuck.ok"), 0)
        self.assertEqual(self.num(vals, "stuck.n"), 102, "the start and 101 unchanged steps")
        self.assertEqual([self.num(vals, "stuck.after.x"), self.num(vals, "stuck.after.dir")], [20, 0])

    def test_webpage_runs_xdg_open_with_the_address_alone(self):
        code, log, _, args = self.play_once()
        self.assertEqual(code, 0, log)
        self.assertEqual(args, "http://example.invalid/a b?c=1&d\n")
        between = log[log.index("webpage dash"):log.index("webpage done")]
        self.assertEqual(between.count("Failed to open the webpage."), 2, between)
        self.assertNotIn("Failed to open the webpage.", log[log.index("webpage done"):])



class ActionsHeadless(cg.GameCase):
    """action_message writes its text to standard error and the question box
    answers no without a display; the CD queries answer 0 (no drive)."""

    def test_message_and_question_without_a_display(self):
        create = Code().do(("action_message", "one#two"))
        create.show("question", ("action_if_question", "go on?"))
        create.show("cd.present", ("action_cd_present",)).show("cd.playing", ("action_cd_playing",))
        create.do(("action_cd_play", 1, 2), ("action_cd_stop",)).show("cd.after", ("action_cd_playing",))
        src = os.path.join(self.dir, "headless.gsrc")
        with open(src, "w") as out:
            out.write(cg.game("actions_headless", Code(), create=create, layer_format=False))
        game = os.path.join(self.game_dir, "headless.win")
        built = subprocess.run([e2e.GAMEPACK, "build", src, "-o", game], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        log = os.path.join(self.dir, "headless.log")
        code, out, err = self.run_runner("-game", game, "-debugoutput", log, "-headless")
        text = e2e.read(log) if os.path.exists(log) else ""
        self.assertEqual(code, 0, text + err)
        self.assertIn("one\ntwo", out + err)
        vals = cg.values(text)
        self.assertEqual([float(vals[k]) for k in ("question", "cd.present", "cd.playing", "cd.after")], [0, 0, 0, 0],
                         text)


if __name__ == "__main__":
    unittest.main()
