# Expected answers of the skeleton collision tests, from shapely and numpy.
# Input (stdin, JSON): {"poses": [{"polys": [[x0, y0, x1, y1, ...], ...],
#   "other": [[...], ...]} ...], "seed": N, "ellipses": [...], "sprites": [...]}.
# For every pose it draws random probes kept off the polygon edges and gives
# the answers shapely finds: points inside (Polygon.contains), segments
# crossing a boundary, rectangles (straddling, inside, enclosing) whose edges
# or diagonal cross a boundary, and whether the other pose's polygon edges
# cross this pose's boundaries. Ellipse and sprite cases are answered by a
# numpy scan of the pixel placement over masks drawn with PIL (mode "1").
import json
import math
import sys

import numpy as np
from PIL import Image, ImageDraw
from shapely.geometry import LineString, MultiLineString, Point, Polygon, box
from shapely.prepared import prep

EDGE_GAP = 0.05


def polygons(flat_list):
    return [Polygon(list(zip(p[0::2], p[1::2]))) for p in flat_list]


def boundary(polys):
    return MultiLineString([list(p.exterior.coords) for p in polys])


def inside_any(polys, x, y):
    pt = Point(x, y)
    return any(p.contains(pt) for p in polys)


def off_edges(edges, geom):
    return geom.distance(edges) > EDGE_GAP


def rect_segments(x1, y1, x2, y2):
    return [((x1, y1), (x2, y2)), ((x1, y1), (x2, y1)), ((x2, y1), (x2, y2)), ((x2, y2), (x1, y2)),
            ((x1, y2), (x1, y1))]


def rect_answer(edges, r):
    return any(LineString(s).intersects(edges) for s in rect_segments(*r))


def rect_clear(edges, r):
    # No corner or end near an edge, so float rounding cannot flip the answer.
    corners = [Point(r[0], r[1]), Point(r[2], r[1]), Point(r[2], r[3]), Point(r[0], r[3])]
    return all(c.distance(edges) > EDGE_GAP for c in corners)


def pose_answers(rng, pose):
    polys = polygons(pose["polys"])
    edges = boundary(polys)
    minx, miny, maxx, maxy = edges.bounds
    out = {"points": [], "segments": [], "rects": []}
    while len(out["points"]) < 200:
        x, y = rng.uniform(minx - 4, maxx + 4), rng.uniform(miny - 4, maxy + 4)
        if off_edges(edges, Point(x, y)):
            out["points"].append([x, y, inside_any(polys, x, y)])
    while len(out["segments"]) < 200:
        a = rng.uniform([minx - 6, miny - 6], [maxx + 6, maxy + 6])
        if rng.random() < 0.3:
            b = a + rng.uniform(-3, 3, 2)  # short ones, often wholly inside
        else:
            b = rng.uniform([minx - 6, miny - 6], [maxx + 6, maxy + 6])
        if not (off_edges(edges, Point(*a)) and off_edges(edges, Point(*b))):
            continue
        out["segments"].append([a[0], a[1], b[0], b[1], LineString([a, b]).intersects(edges)])
    kinds = {"inside": 0, "enclosing": 0, "straddling": 0}
    while min(kinds.values()) < 20:
        cx, cy = rng.uniform(minx - 2, maxx + 2), rng.uniform(miny - 2, maxy + 2)
        w, h = rng.uniform(0.5, 2.5), rng.uniform(0.5, 2.5)
        if rng.random() < 0.25:
            r = [minx - w, miny - h, maxx + w, maxy + h]
            kind = "enclosing"
        else:
            r = [cx - w, cy - h, cx + w, cy + h]
            shape = box(*r)
            if not shape.intersects(edges) and any(p.contains(shape) for p in polys):
                kind = "inside"
            elif shape.intersects(edges):
                kind = "straddling"
            else:
                continue  # wholly outside: not one of the cases asked for
        if not rect_clear(edges, r) or kinds[kind] >= 20:
            continue
        kinds[kind] += 1
        out["rects"].append(r + [rect_answer(edges, r), kind])
    if "other" in pose:
        out["crosses"] = boundary(polygons(pose["other"])).intersects(edges)
    return out


def scan_range(b, left, top, right, bottom):
    x0 = int(max(b[0], left))
    x1 = int(min(b[2], right))
    y0 = int(max(b[1], top))
    y1 = int(min(b[3], bottom))
    return x0, x1, y0, y1


def ellipse_answer(case):
    polys = [prep(p) for p in polygons(case["polys"])]
    b = boundary(polygons(case["polys"])).bounds
    left, top, right, bottom = case["rect"]
    x, y, xs, ys, ang = case["x"], case["y"], case["xscale"], case["yscale"], case["angle"]
    if xs == 0 or ys == 0:
        return False
    cx, cy = int((left + right) / 2), int((top + bottom) / 2)
    rx, ry = int((right - left) / 2), int((bottom - top) / 2)
    ox, oy = x - b[0], y - b[1]
    th = -ang * 3.1415927 / 180.0
    x0, x1, y0, y1 = scan_range(b, left, top, right, bottom)
    px, py = np.meshgrid(np.arange(x0, x1 + 1), np.arange(y0, y1 + 1), indexing="ij")
    with np.errstate(divide="ignore", invalid="ignore"):
        cand = ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 <= 1
    if xs == 1 and ys == 1 and abs(ang) < 0.0001:
        lx = px - math.trunc(x - ox - 0.5)
        ly = py - math.trunc(y - oy - 0.5)
    else:
        lx = np.floor(((py - y) * math.sin(th) + (px - x) * math.cos(th)) / xs + ox)
        ly = np.floor(((py - y) * math.cos(th) - (px - x) * math.sin(th)) / ys + oy)
    ok = cand & (lx >= 0) & (lx < b[2] - b[0]) & (ly >= 0) & (ly < b[3] - b[1])
    return any(any(p.contains(Point(float(a), float(c))) for p in polys) for a, c in zip(px[ok], py[ok]))


def mask_of(case):
    img = Image.new("1", (case["width"], case["height"]), 0)
    ImageDraw.Draw(img).ellipse(case["ellipse"], fill=1)
    return np.array(img, dtype=np.uint8)  # rows = y


def sprite_answer(case, mask):
    polys = [prep(p) for p in polygons(case["polys"])]
    b = boundary(polygons(case["polys"])).bounds
    left, top, right, bottom = case["rect"]
    sx, sy, xs, ys, ang = case["sx"], case["sy"], case["sxscale"], case["syscale"], case["sangle"]
    if xs == 0 or ys == 0:
        return False
    th = -ang * 0.017453292
    x0, x1, y0, y1 = scan_range(b, left, top, right, bottom)
    px, py = np.meshgrid(np.arange(x0, x1 + 1), np.arange(y0, y1 + 1), indexing="ij")
    col = np.trunc(((py - sy) * math.sin(th) + (px - sx) * math.cos(th)) / xs + case["ox"])
    row = np.trunc(((py - sy) * math.cos(th) - (px - sx) * math.sin(th)) / ys + case["oy"])
    ok = (col >= 0) & (col < case["width"]) & (row >= 0) & (row < case["height"])
    if case["precise"] and case["masked"]:
        solid = np.zeros_like(ok)
        solid[ok] = mask[row[ok].astype(int), col[ok].astype(int)] != 0
        ok = solid
    return any(any(p.contains(Point(float(a), float(c))) for p in polys) for a, c in zip(px[ok], py[ok]))


def bone_data(path):
    # The setup values as the fixture's text gives them, with the defaults.
    with open(path) as f:
        bones = json.load(f)["bones"]
    out = {}
    for b in bones:
        d = {"length": b.get("length", 0), "x": b.get("x", 0), "y": b.get("y", 0), "angle": b.get("rotation", 0),
             "xscale": b.get("scaleX", 1), "yscale": b.get("scaleY", 1)}
        if "parent" in b:
            d["parent"] = b["parent"]
        out[b["name"]] = d
    return out


def world_values(state):
    # World matrices composed root first, y down; the root takes the flips.
    fx = -1.0 if state["flipX"] else 1.0
    fy = 1.0 if state["flipY"] else -1.0
    mats, out = [], []
    for b in state["bones"]:
        r = math.radians(b["rotation"])
        local = np.array([[math.cos(r) * b["scaleX"], -math.sin(r) * b["scaleY"], b["x"]],
                          [math.sin(r) * b["scaleX"], math.cos(r) * b["scaleY"], b["y"]], [0, 0, 1]])
        if b["parent"] < 0:
            m = np.diag([fx, fy, 1.0]) @ local
            m[0, 2] += state["x"]
            m[1, 2] += state["y"]
        else:
            m = mats[b["parent"]] @ local
        mats.append(m)
        a, bb, c, d = m[0, 0], m[0, 1], m[1, 0], m[1, 1]
        out.append({"worldX": m[0, 2], "worldY": m[1, 2], "worldAngleX": math.degrees(math.atan2(c, a)),
                    "worldAngleY": math.degrees(math.atan2(d, bb)), "worldScaleX": math.hypot(a, c),
                    "worldScaleY": math.hypot(bb, d)})
    return out


def main():
    inp = json.load(sys.stdin)
    rng = np.random.default_rng(inp["seed"])
    out = {"poses": [pose_answers(rng, p) for p in inp["poses"]],
           "ellipses": [ellipse_answer(c) for c in inp["ellipses"]], "sprites": [],
           "boneData": bone_data(inp["fixture"]), "world": world_values(inp["state"])}
    for c in inp["sprites"]:
        m = mask_of(c)
        out["sprites"].append({"mask": m.flatten().tolist(), "hit": sprite_answer(c, m)})
    json.dump(out, sys.stdout)


main()
