#!/usr/bin/env python3
"""Checks a floorplan view-model document against its JSON schema and its own
invariants, and prints the facts the Tcl tests compare, one per line:
"<key>\t<value>\t<value>...". Exit status 0 even when the document is bad:
the problems are printed as "problem" lines."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("problem\tpython3-jsonschema is not installed (scripts/install-deps installs it)")
    sys.exit(0)


def out(key, *values):
    print("\t".join([key] + [str(v) for v in values]))


def boxes_of(group):
    for item in group["items"]:
        for shape in item["data"]:
            if shape["index"] == 0:
                yield shape["variant"]


def main(schema_path, doc_path):
    with open(schema_path) as f:
        schema = json.load(f)
    with open(doc_path) as f:
        doc = json.load(f)
    validator = jsonschema.Draft7Validator(schema)
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
    for e in errors[:20]:
        out("problem", "schema: /" + "/".join(str(p) for p in e.absolute_path) + ": " + e.message[:300])
    if errors:
        return
    dev = doc["device"]
    w, h = dev["dimension"]["x"], dev["dimension"]["y"]
    out("dimension", w, h)
    core = dev["core"]
    if len(core) != w * h:
        out("problem", f"{len(core)} core cells for a {w} x {h} grid")
    kinds = {}
    for n, cell in enumerate(core):
        b = cell["box"]
        x0, y0, x1, y1 = (b >> 48) & 0xFFFF, (b >> 32) & 0xFFFF, (b >> 16) & 0xFFFF, b & 0xFFFF
        x, y = n // h, n % h
        if not (x0 <= x < x1 and y0 <= y < y1 and x1 <= w and y1 <= h):
            out("problem", f"cell {n} ({x}, {y}) has the box ({x0}, {y0}, {x1}, {y1})")
        kinds.setdefault(cell["info"], []).append(x)
        if cell["info"] not in dev["color"]:
            out("problem", f"no colour for {cell['info']}")
    out("kinds", *sorted(kinds))
    for kind in sorted(kinds):
        out("columns", kind, *sorted(set(kinds[kind])))
    out("io_columns", *dev["io_columns"])
    sectors = dev.get("sectors", [])
    out("sectors", len(sectors))
    covered = set()
    for s in sectors:
        for x in range(s["xmin"], s["xmax"] + 1):
            for y in range(s["ymin"], s["ymax"] + 1):
                if (x, y) in covered:
                    out("problem", f"({x}, {y}) lies in two sectors")
                covered.add((x, y))
    if sectors and len(covered) != w * h:
        out("problem", f"the sectors cover {len(covered)} of {w * h} locations")
    groups = doc.get("groups", {})
    out("keys", *sorted(groups))
    out("unavailable", *sorted(doc.get("unavailable", {})))
    for key, lst in sorted(groups.items()):
        names = [g["name"] for g in lst]
        if len(set(names)) != len(names):
            dup = sorted({n for n in names if names.count(n) > 1})
            out("problem", f"{key}: several groups named {dup}")
        for g in lst:
            out("group", key, g["name"], g["property"]["type"], g["property"]["show_by_default"],
                len(g["items"]), g["items"][0]["name"] if g["items"] else "")
            for (ax, ay), (bx, by) in boxes_of(g):
                if not (0 <= ax <= bx <= w and 0 <= ay <= by <= h):
                    out("problem", f"{g['name']}: box ({ax}, {ay})-({bx}, {by}) outside the device")
            if g["property"]["type"] == 4 and "/Placement/Partition" in "/" + g["name"]:
                tiles = sorted({(int(ax), int(ay)) for (ax, ay), _ in boxes_of(g)})
                out("tiles", g["name"], *[f"{x},{y}" for x, y in tiles])
    out("valid", 1)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
