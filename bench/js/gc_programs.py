"""The collector's programs: binary trees of depth 16 made and dropped each
frame (60 frames), and a live heap of 100,000 objects of which 10% are
replaced each frame (300 frames). Each is a gamepack game whose step event
does one frame's work (the runner then runs one GC_Step) and whose
JavaScript twin does one loop turn a frame. Both print "<name> <ms>", "longest <ms>" (the longest frame) and a
checksum."""
import gen_arrays as ga

# Frames of each program: a tree run is kept short enough for one measurement
# to stay under a minute.
FRAMES = {"gc_trees": 60, "gc_churn": 300}
DEPTH = 16
LIVE, CHURN = 100000, 10000

GAME = """[header]
bytecode 16
name "GC Bench"
project "gc_bench"
display_name "GC Bench"
flags script_objects
rooms rm_main
game_speed 1000

[code gc_functions]
    exit
%(functions)s
[script tree]
index 0
code fn_tree

[script count]
index 1
code fn_count

[object obj_bench]
event create 0 {
%(setup)s
    push.d 0
    pop.v.d self.frame
    push.d 0
    pop.v.d self.longest
    push.v builtin.current_time
    pop.v.v self.t0
    push.v builtin.current_time
    pop.v.v self.last
}
event step 0 {
    ; the time since the last step event is the last frame, its GC_Step included
    push.v builtin.current_time
    push.v self.last
    sub.v.v
    pop.v.v self.dt
    push.v builtin.current_time
    pop.v.v self.last
    push.v self.dt
    push.v self.longest
    set.v.v gt
    bf not_longer
    push.v self.dt
    pop.v.v self.longest
not_longer:
    push.v self.frame
    push.d %(frames)d
    set.d.v eq
    bf working
    push.v builtin.current_time
    push.v self.t0
    sub.v.v
    pop.v.v self.total
%(report)s
%(check)s
    call.i game_end 0
    popz.v
    exit
working:
%(body)s
    push.v self.frame
    push.d 1
    add.d.v
    pop.v.v self.frame
}

[room rm_main]
speed 1000
instance 0 0 obj_bench
"""

ARG = ("arg", 0)


def _asm(e):
    return ga.asm(e, [])


def _functions():
    """tree(d): {l: tree(d - 1), r: tree(d - 1)}, leaves {l: null, r: null};
    count(t): the nodes under t."""
    less = _asm(("op", "-", ARG, ("n", 1.0)))
    lines = [".entry fn_tree args=1"] + _asm(("op", ">", ARG, ("n", 0.0))) + ["conv.v.b", "bf leaf"]
    lines += less + ["call.i tree 1"] + _asm(("s", "r")) + less + ["call.i tree 1"] + _asm(("s", "l"))
    lines += ["call.i @@NewObject@@ 4", "ret.v", "leaf:"] + _asm(("obj", [("l", ("null",)), ("r", ("null",))]))
    lines += ["ret.v", "exit", ".entry fn_count args=1"]
    lines += _asm(("op", "===", ("get", ARG, "l"), ("null",))) + ["conv.v.b", "bf inner"]
    lines += _asm(("n", 1.0)) + ["ret.v", "inner:"] + _asm(("n", 1.0))
    for side in ("l", "r"):
        lines += _asm(("get", ARG, side)) + ["call.i count 1", "add.v.v mode=1"]
    lines += ["ret.v", "exit"]
    return "\n".join("    " + c if not c.startswith(".") and not c.endswith(":") else c for c in lines)


TWIN_FUNCTIONS = ("function tree(d) { return d > 0 ? {l: tree(d - 1), r: tree(d - 1)} : {l: null, r: null}; }\n"
                  "function count(t) { return t.l === null ? 1 : 1 + count(t.l) + count(t.r); }\n")

V, N = (lambda n: ("v", n)), (lambda x: ("n", float(x)))
CALL_TREE = "call.i tree 1"
# name, setup, one frame's work, checksum: statements of the twin emitter
# (CALL_TREE marks a call of tree(DEPTH)).
PROGRAMS = [
    ("gc_trees", [("let", "t", ("null",))], [("let", "t", CALL_TREE)], ("count", V("t"))),
    ("gc_churn", [("let", "live", ("arr", [])), ("for", "j", LIVE, [("do", ("m", V("live"), "push", [("obj", [("v", V("j"))])]))]),
                  ("let", "at", N(0))],
     [("for", "j", CHURN, [("seti", V("live"), V("at"), ("obj", [("v", V("frame"))])),
                           ("let", "at", ("op", "%", ("op", "+", V("at"), N(1)), N(LIVE)))])],
     ("sum", "live")),
]


def _report(name):
    """Prints "<name> <total ms>" and "longest <ms>"."""
    lines = []
    for label, var in ((name, "total"), ("longest", "longest")):
        lines += ga.asm(("op", "+", ("s", label + " "), ("v", var)), []) + ["call.i show_debug_message 1", "popz.v"]
    return lines


def _stmts(emitter, stmts):
    out = []
    for s in stmts:
        if s[0] == "let" and s[2] == CALL_TREE:
            out += _asm(N(DEPTH)) + [CALL_TREE, "pop.v.v " + ga.VAR % s[1]]
        else:
            emitter.one(s, out)
    return out


def _js(stmts):
    return " ".join("%s = tree(%d);" % (s[1], DEPTH) if s[0] == "let" and s[2] == CALL_TREE
                    else " ".join(ga.js_stmts([s])) for s in stmts)


def _check(emitter, check):
    if check[0] == "count":
        return _asm(check[1]) + ["call.i count 1"] + ['push.s ""', "conv.s.v", "add.v.v mode=1",
                                                      "call.i show_debug_message 1", "popz.v"]
    total = [("let", "s", N(0)), ("for", "j", LIVE, [("let", "s", ("op", "+", V("s"),
                                                                    ("get", ("idx", V(check[1]), V("j")), "v")))]),
             ("p", V("s"))]
    return emitter.asm(total, [])


def _js_check(check):
    if check[0] == "count":
        return "out(String(count(%s)));" % check[1][1]
    return ("var s = 0; for (var j = 0; j < %d; j = j + 1) { s = s + %s[j].v; } out(String(s));" % (LIVE, check[1]))


def game(name):
    """The game's source of the program name."""
    saved, ga.VAR = ga.VAR, "self.%s"
    try:
        _, setup, body, check = next(p for p in PROGRAMS if p[0] == name)
        emitter = ga.Emitter()
        indent = lambda lines: "\n".join(c if c.endswith(":") else "    " + c for c in lines)
        return GAME % {"functions": _functions(), "setup": indent(_stmts(emitter, setup)),
                       "body": indent(_stmts(emitter, body)), "check": indent(_check(emitter, check)),
                       "report": indent(_report(name)),
                       "frames": FRAMES[name], "name": name}
    finally:
        ga.VAR = saved


def twin(name):
    """The JavaScript twin of the program name: one loop turn a frame."""
    _, setup, body, check = next(p for p in PROGRAMS if p[0] == name)
    return ("var out = typeof console !== 'undefined' ? function (s) { console.log(s); } : print;\n%s"
            "var t, live, at, j, s, frame, longest = 0;\n%s\nvar t0 = Date.now();\n"
            "for (frame = 0; frame < %d; frame = frame + 1) {\n  var f0 = Date.now();\n  %s\n"
            "  if (Date.now() - f0 > longest) longest = Date.now() - f0;\n}\n"
            "out('%s ' + (Date.now() - t0));\nout('longest ' + longest);\n%s\n"
            % (TWIN_FUNCTIONS, _js(setup), FRAMES[name], _js(body), name, _js_check(check)))
