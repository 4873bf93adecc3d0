#!/usr/bin/env python3
"""Writes a LUT-level BLIF design with two clock domains.

Each domain has a bank of registers fed back through layers of 6-input LUTs
that mix the registers, the primary inputs and earlier LUTs (a counter-like
state machine with wide next-state logic); a few LUTs cross from domain a to
domain b. The output depends only on the arguments (fixed random seed).

    make_design.py OUT.blif [--luts N] [--registers N] [--inputs N] [--outputs N]
"""
import argparse
import os
import random
import tempfile


def lut_mask(rng, k):
    """A few cubes of a k-input function, never constant."""
    rows = set()
    while len(rows) < rng.randint(1, 4):
        rows.add("".join(rng.choice("01-") for _ in range(k)))
    return sorted(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--luts", type=int, default=3000, help="LUTs in all (default 3000)")
    ap.add_argument("--registers", type=int, default=600, help="registers in all (default 600)")
    ap.add_argument("--inputs", type=int, default=16)
    ap.add_argument("--outputs", type=int, default=16)
    ap.add_argument("--seed", type=int, default=7)
    a = ap.parse_args()
    if a.luts < 8 or a.registers < 2 or a.inputs < 1 or a.outputs < 1:
        ap.error("need at least 8 LUTs, 2 registers, 1 input and 1 output")
    rng = random.Random(a.seed)
    lines = [".model counter"]
    inputs = [f"in[{i}]" for i in range(a.inputs)]
    outputs = [f"out[{i}]" for i in range(a.outputs)]
    lines.append(".inputs clk_a clk_b " + " ".join(inputs))
    lines.append(".outputs " + " ".join(outputs))
    body = []
    domain_luts = {}
    for d, share in (("a", 0.6), ("b", 0.4)):
        nreg = max(1, int(a.registers * share))
        nlut = max(4, int(a.luts * share))
        regs = [f"{d}_q[{i}]" for i in range(nreg)]
        luts = []
        for i in range(nlut):
            pool = regs + inputs + luts[-64:]
            if d == "b" and "a" in domain_luts and rng.random() < 0.05:
                pool = pool + domain_luts["a"][-32:]
            k = rng.randint(2, 6)
            ins = rng.sample(pool, min(k, len(pool)))
            name = f"{d}_n{i}"
            body.append(".names " + " ".join(ins) + " " + name)
            body.extend(f"{row} 1" for row in lut_mask(rng, len(ins)))
            luts.append(name)
        for i, q in enumerate(regs):
            src = luts[(i * 7919) % len(luts)] if i >= len(luts) // 2 else luts[-1 - i]
            body.append(f".latch {src} {q} re clk_{d} {i % 2}")
        domain_luts[d] = luts
    alll = domain_luts["a"] + domain_luts["b"]
    for i, o in enumerate(outputs):
        src = alll[-1 - i * 3 % len(alll)]
        body.append(f".names {src} {o}")
        body.append("1 1")
    text = "\n".join(lines + body + [".end", ""])
    out_dir = os.path.dirname(os.path.abspath(a.out))
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=".blif.")
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(tmp, a.out)


if __name__ == "__main__":
    main()
