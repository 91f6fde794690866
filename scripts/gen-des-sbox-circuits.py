#!/usr/bin/env python3
"""Writes src/DES/des_sbox_circuits.h: the eight DES S-boxes as circuits of
AND, OR, XOR, AND-NOT and NOT gates, for the bitsliced cipher.

The S-boxes are read from src/DES/des_tables.h, so the circuits come from the
same tables as the rest of the cipher. Each output bit is split on one input
at a time (Shannon: f = f0 ^ (v & (f0 ^ f1)); or Davio: f = f0 ^ (v & d),
f = f1 ^ (~v & d) with d = f0 ^ f1 built on its own), every function built
once is reused, and the order of the inputs and of the outputs is searched for
the fewest gates. The result is not the smallest circuit known, but it is
derived here and checked: tests/native/des_bitslice_test.cpp evaluates every
circuit on all 64 inputs against the tables.

Usage: scripts/gen-des-sbox-circuits.py  (from anywhere; about half a minute)
"""
import itertools
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLES = os.path.join(ROOT, "src", "DES", "des_tables.h")
OUT = os.path.join(ROOT, "src", "DES", "des_sbox_circuits.h")

FULL = (1 << 64) - 1


def read_sboxes():
    text = open(TABLES).read()
    body = text[text.index("kSBoxes"):text.index("kLeftShifts")]
    body = body[body.index("{"):body.index("}};")]
    body = re.sub(r"//[^\n]*", "", body)
    nums = [int(x) for x in re.findall(r"\b\d+\b", body)]
    assert len(nums) == 512, len(nums)
    return [nums[64 * i:64 * i + 64] for i in range(8)]


# Input k (x0..x5) is bit 5 - k of the 6-bit group: x0 is the group's first
# bit b5, x5 its last bit b0. A function is its truth table over the 64
# groups, as a 64-bit number.
def var_table(k):
    return sum(1 << g for g in range(64) if (g >> (5 - k)) & 1)


VARS = [var_table(k) for k in range(6)]


def output_tables(box):
    outs = []
    for t in range(4):  # o0 is the top bit of the entry
        f = 0
        for g in range(64):
            row = ((g >> 5) & 1) * 2 + (g & 1)
            col = (g >> 1) & 15
            if (box[row * 16 + col] >> (3 - t)) & 1:
                f |= 1 << g
        outs.append(f)
    return outs


_cof = {}


def cofactor(f, k, value):
    key = (f, k, value)
    if key not in _cof:
        bit = 1 << (5 - k)
        r = 0
        for g in range(64):
            h = (g | bit) if value else (g & ~bit)
            if (f >> h) & 1:
                r |= 1 << g
        _cof[key] = r
    return _cof[key]


class Net:
    """Functions built so far (truth table -> name) and their gates."""

    def __init__(self):
        self.names = {VARS[k]: "x%d" % k for k in range(6)}
        self.gates = []

    def copy(self):
        n = Net.__new__(Net)
        n.names = dict(self.names)
        n.gates = list(self.gates)
        return n

    def gate(self, table, expr):
        if table in self.names:
            return self.names[table]
        name = "t%d" % len(self.gates)
        self.gates.append((name, expr))
        self.names[table] = name
        return name


def build(f, order, net, davio):
    """Builds f into net; returns its name."""
    if f in net.names:
        return net.names[f]
    if (f ^ FULL) in net.names:
        return net.gate(f, "~" + net.names[f ^ FULL])
    k = next(k for k in order if cofactor(f, k, 0) != cofactor(f, k, 1))
    f0, f1, v = cofactor(f, k, 0), cofactor(f, k, 1), "x%d" % k
    if f0 == 0:
        return net.gate(f, "%s & %s" % (build(f1, order, net, davio), v))
    if f1 == 0:
        return net.gate(f, "%s & ~%s" % (build(f0, order, net, davio), v))
    if f1 == FULL:
        return net.gate(f, "%s | %s" % (build(f0, order, net, davio), v))
    if f0 == FULL:
        return net.gate(f, "%s | ~%s" % (build(f1, order, net, davio), v))
    if f1 == f0 ^ FULL:
        return net.gate(f, "%s ^ %s" % (build(f0, order, net, davio), v))
    d = f0 ^ f1
    vt = VARS[k]
    options = []
    trial = net.copy()
    a, b = build(f0, order, trial, davio), build(f1, order, trial, davio)
    dn = trial.gate(d, "%s ^ %s" % (a, b))
    un = trial.gate(d & vt, "%s & %s" % (dn, v))
    trial.gate(f, "%s ^ %s" % (a, un))
    options.append(trial)
    if davio:
        trial = net.copy()
        a, dn = build(f0, order, trial, davio), build(d, order, trial, davio)
        un = trial.gate(d & vt, "%s & %s" % (dn, v))
        trial.gate(f, "%s ^ %s" % (a, un))
        options.append(trial)
        trial = net.copy()
        b, dn = build(f1, order, trial, davio), build(d, order, trial, davio)
        un = trial.gate(d & ~vt & FULL, "%s & ~%s" % (dn, v))
        trial.gate(f, "%s ^ %s" % (b, un))
        options.append(trial)
    best = min(options, key=lambda n: len(n.gates))
    net.names, net.gates = best.names, best.gates
    return net.names[f]


def circuit(box):
    outs = output_tables(box)
    ranked = []
    for order in itertools.permutations(range(6)):
        net = Net()
        for f in outs:
            build(f, order, net, False)
        ranked.append((len(net.gates), order))
    ranked.sort()
    best = None
    for _, order in ranked[:12]:
        for perm in itertools.permutations(range(4)):
            net = Net()
            names = {}
            for i in perm:
                names[i] = build(outs[i], order, net, True)
            if best is None or len(net.gates) < len(best[0].gates):
                best = (net, names)
    return best


def main():
    boxes = read_sboxes()
    lines = [
        "// Generated by scripts/gen-des-sbox-circuits.py from the S-boxes of",
        "// des_tables.h; do not edit. tests/native/des_bitslice_test.cpp checks",
        "// every circuit on all 64 inputs against the tables.",
        "//",
        "// SBoxN(x0..x5, o0..o3) XORs the four output bits of S-box N into",
        "// o0..o3: x0 is the first bit of the 6-bit group (b5), x5 its last",
        "// (b0); o0 receives the top bit of the entry. V is any type with the",
        "// bitwise operators &, |, ^ and ~, one bit per lane: a word of 64",
        "// lanes or a vector register of 128 or 256. Always inlined, so that",
        "// the gates compile for the instruction set of the function using them.",
        "#pragma once",
        "",
        "namespace corvell::des::bitslice {",
        "",
    ]
    total = 0
    for s, box in enumerate(boxes):
        net, names = circuit(box)
        total += len(net.gates)
        lines.append("// S%d: %d gates." % (s + 1, len(net.gates)))
        lines.append("template <typename V>")
        lines.append("__attribute__((always_inline)) inline void SBox%d(" % (s + 1))
        lines.append("    const V& x0, const V& x1, const V& x2, const V& x3, const V& x4,")
        lines.append("    const V& x5, V& o0, V& o1, V& o2, V& o3) {")
        for name, expr in net.gates:
            lines.append("  const V %s = %s;" % (name, expr))
        for t in range(4):
            lines.append("  o%d ^= %s;" % (t, names[t]))
        lines.append("}")
        lines.append("")
    lines.append("}  // namespace corvell::des::bitslice")
    lines.append("")
    with open(OUT, "w") as f:
        f.write("\n".join(lines))
    print("wrote %s: %d gates in all, %.1f per S-box" % (OUT, total, total / 8))


if __name__ == "__main__":
    main()
