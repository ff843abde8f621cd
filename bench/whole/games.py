"""The whole-game benchmark games, written as gamepack sources, and the model
of the sprite game's motion that both runs are checked against.

Sprite game: N instances of one object with a 32x32 sprite of four frames on
one texture page, each frame one opaque colour. Every instance starts at a
position from `positions` with a speed that follows from it, turns round at
the room's edges in its Step event (16 pixels, half the sprite, inside them)
and animates at a quarter of a frame per step, so every instance shows the
same frame at any time. A controller lifts the frame rate to 100,000 (the
pacing never sleeps; a room without layers is paced by its room speed, so
the room's speed is 100,000 too), prints the time at frame WARM and at frame
WARM+TIMED, saves the screen, and ends the game.
"""

ROOM_W, ROOM_H = 1024, 768
HALF = 16
# 0xAARRGGBB of the four frames, and the same as (r, g, b) for pixel checks.
FRAME_COLOURS = (0xFFE04020, 0xFF20C040, 0xFF2060E0, 0xFFE0D020)


def frame_rgb(index):
    c = FRAME_COLOURS[index % 4]
    return ((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)


def positions(count, size=(ROOM_W, ROOM_H)):
    """Deterministic, well spread starting points inside the bouncing area."""
    out = []
    for i in range(count):
        x = HALF + (i * 7919) % (size[0] - 2 * HALF)
        y = HALF + (i * 104729 + i // 3) % (size[1] - 2 * HALF)
        out.append((x, y))
    return out


def speeds(x, y):
    """The speed the Create event gives an instance at (x, y)."""
    return (x % 7) - 3 + 0.5, (y % 5) - 2 + 0.25


def model(count, frames, size=(ROOM_W, ROOM_H)):
    """Positions after `frames` steps, in the runner's order: the Step event's
    edge test on the position before the move, then the move."""
    state = []
    for x, y in positions(count, size):
        hs, vs = speeds(x, y)
        state.append([float(x), float(y), hs, vs])
    for _ in range(frames):
        for s in state:
            if s[0] < HALF:
                s[2] = abs(s[2])
            if s[0] > size[0] - HALF:
                s[2] = -abs(s[2])
            if s[1] < HALF:
                s[3] = abs(s[3])
            if s[1] > size[1] - HALF:
                s[3] = -abs(s[3])
            s[0] += s[2]
            s[1] += s[3]
    return [(s[0], s[1]) for s in state]


def _print_time(tag):
    return f"""    push.s "{tag}"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push_b.v builtin.current_time
    call.i show_debug_message 1
    popz.v
"""


def _at_frame(frame, label, body):
    return f"""    push.v global.frame
    push.i {frame}
    set.i.v eq
    bf {label}
{body}{label}:
"""


def sprite_game(count, warm=60, timed=600, visible=True, shot=None, rss_marks=(), size=(ROOM_W, ROOM_H)):
    """The sprite game's source, its room and window `size`. `shot` names the
    PNG that screen_save writes in the Step event of the last frame, so it
    shows the frame before (the last one presented); `rss_marks` are frames
    at which the game prints "F<frame>" so a harness can sample its memory."""
    room_w, room_h = size
    end = warm + timed
    marks = "".join(_at_frame(f, f"mark{f}", f"""    push.s "F{f}"
    conv.s.v
    call.i show_debug_message 1
    popz.v
""") for f in rss_marks)
    save = ""
    if shot:
        save = f"""    push.s "{shot}"
    conv.s.v
    call.i screen_save 1
    popz.v
"""
    instances = "\n".join(f"instance {x} {y} obj_sprite" for x, y in positions(count, size))
    hide = "" if visible else """    push.i 0
    pop.v.i self.visible
"""
    return f"""# Whole-game benchmark: {count} bouncing, animated sprites.
[header]
bytecode 16
version 1 0 0 0
name "Sprites"
project "bench_sprites"
display_name "Sprites"
window {room_w} {room_h}
rooms rm_sprites

[variables]
builtin x y hspeed vspeed image_speed visible

[texture_page]
size 128 32
rect 0 0 32 32 0x{FRAME_COLOURS[0]:08X}
rect 32 0 32 32 0x{FRAME_COLOURS[1]:08X}
rect 64 0 32 32 0x{FRAME_COLOURS[2]:08X}
rect 96 0 32 32 0x{FRAME_COLOURS[3]:08X}

[sprite spr_sprite]
size 32 32
origin {HALF} {HALF}
frame 0 0 32 32 0 0 32 32 32 32 0
frame 32 0 32 32 0 0 32 32 32 32 0
frame 64 0 32 32 0 0 32 32 32 32 0
frame 96 0 32 32 0 0 32 32 32 32 0

[object obj_sprite]
sprite spr_sprite
event create 0 {{
    ; hspeed = x mod 7 - 3 + 0.5; vspeed = y mod 5 - 2 + 0.25; image_speed = 0.25
    push.v self.x
    push.i 7
    mod.i.v
    push.d -2.5
    add.d.v
    pop.v.v self.hspeed
    push.v self.y
    push.i 5
    mod.i.v
    push.d -1.75
    add.d.v
    pop.v.v self.vspeed
    push.d 0.25
    pop.v.d self.image_speed
{hide}}}
event step 0 {{
    push.v self.x
    push.i {HALF}
    set.i.v lt
    bf right
    push.v self.hspeed
    call.i abs 1
    pop.v.v self.hspeed
right:
    push.v self.x
    push.i {room_w - HALF}
    set.i.v gt
    bf top
    push.v self.hspeed
    call.i abs 1
    neg.v
    pop.v.v self.hspeed
top:
    push.v self.y
    push.i {HALF}
    set.i.v lt
    bf bottom
    push.v self.vspeed
    call.i abs 1
    pop.v.v self.vspeed
bottom:
    push.v self.y
    push.i {room_h - HALF}
    set.i.v gt
    bf done
    push.v self.vspeed
    call.i abs 1
    neg.v
    pop.v.v self.vspeed
done:
}}

; Lifts the frame rate so the pacing never sleeps, counts frames, prints
; the time at the start and the end of the timed stretch, saves the last
; frame and ends the game.
[object obj_control]
event create 0 {{
    push.i 0
    pop.v.i global.frame
    push.i 0
    conv.i.v
    push.i 100000
    conv.i.v
    call.i game_set_speed 2
    popz.v
}}
event step 0 {{
    push.v global.frame
    push.i 1
    add.i.v
    pop.v.v global.frame
{_at_frame(warm, "warm", _print_time("T0"))}{marks}    push.v global.frame
    push.i {end}
    set.i.v eq
    bf running
{_print_time("T1")}    push.s "frames"
    conv.s.v
    call.i show_debug_message 1
    popz.v
    push.v global.frame
    call.i show_debug_message 1
    popz.v
{save}    call.i game_end 0
    popz.v
running:
}}

[room rm_sprites]
size {room_w} {room_h}
speed 100000
colour 0x000000
instance 0 0 obj_control
{instances}
"""
