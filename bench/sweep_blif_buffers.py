#!/usr/bin/env python3
"""Sweeps the one-input buffer LUTs of a BLIF netlist before any import.

    bench/sweep_blif_buffers.py IN.blif OUT.blif

A buffer is a `.names a b` whose only row is `1 1` (or `0 0`): yosys writes them to join
the several names of one net. Every reader of b (a `.names` input, a latch's
data or clock, another buffer) reads the end of b's buffer chain instead, and
the buffer goes. A buffer that drives a primary output stays (the output keeps
its name), reading the end of its chain. Nothing else changes: the result is
the netlist a script-swept flow hands to the fitter, to compare against the
fitter's own sweep at import. Prints one line: buffers swept and kept.
"""
import sys

# The covers of a one-input identity (`1 1`, or its off-set `0 0`).
IDENTITY = ([["1", "1"]], [["0", "0"]])


def logical_lines(text):
    """The file's lines with continuations (a trailing backslash) joined and
    comments removed."""
    out, pending = [], ""
    for raw in text.splitlines():
        line = raw.split("#", 1)[0]
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        out.append(pending + line)
        pending = ""
    if pending:
        out.append(pending)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    lines = logical_lines(open(sys.argv[1]).read())
    # Blocks: (kind, words, cover rows); other lines are kept as they are.
    blocks = []
    outputs = set()
    i = 0
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if not words:
            continue
        if words[0] == ".outputs":
            outputs.update(words[1:])
        if words[0] == ".names":
            rows = []
            while i < len(lines) and lines[i].strip() and not lines[i].lstrip().startswith("."):
                rows.append(lines[i].split())
                i += 1
            blocks.append([".names", words[1:], rows])
        else:
            blocks.append([words[0], words[1:], None])
    # Buffers by output net: their input.
    buffer_input = {}
    for kind, nets, rows in blocks:
        if kind == ".names" and len(nets) == 2 and rows in IDENTITY:
            buffer_input[nets[1]] = nets[0]

    def root(net):
        seen = set()
        while net in buffer_input and net not in seen:
            seen.add(net)
            net = buffer_input[net]
        return net

    swept = kept = 0
    out = []
    for kind, nets, rows in blocks:
        if kind == ".names":
            if len(nets) == 2 and rows in IDENTITY:
                if nets[1] not in outputs:
                    swept += 1
                    continue
                kept += 1
                nets = [root(nets[0]), nets[1]]
            else:
                nets = [root(n) for n in nets[:-1]] + [nets[-1]]
            out.append(" ".join([".names"] + nets))
            out.extend(" ".join(r) for r in rows)
        elif kind == ".latch":
            # .latch D Q [type control] [init]
            words = list(nets)
            words[0] = root(words[0])
            if len(words) >= 4:
                words[3] = root(words[3])
            out.append(" ".join([".latch"] + words))
        else:
            out.append(" ".join([kind] + nets))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")
    print(f"{sys.argv[1]}: swept {swept} one-input buffers, kept {kept} that drive outputs")


if __name__ == "__main__":
    main()
