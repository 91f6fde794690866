#!/usr/bin/env python3
"""Writes src/DES/des_sbox_circuits.h: the eight DES S-boxes as circuits of
two-input gates, for the bitsliced cipher.

The S-boxes are read from src/DES/des_tables.h, so the circuits come from the
same tables as the rest of the cipher. A function is its truth table over the
64 input groups, a 64-bit number.

Cost model. Every gate is one instruction: AND, OR, XOR, or AND-NOT (~a & b,
one instruction on x86 vectors). A NOT costs nothing, because the circuit
keeps each value in whichever sense is cheaper and picks the instruction
from the senses of its operands (a & b of two complemented values is the
complement of a | b, and so on). An output may come out complemented too;
the header says which, and the cipher takes the complement back out through
the round keys.

Search. Each output is built as an incompletely specified function (a
function and the set of inputs where its value matters): first looked up
among the values built so far (matching where it matters, in either sense),
then as one gate or two gates over them, and otherwise split on an input v
as f = g ^ (v & d) or f = g ^ (~v & d), where g only has to match f on one
half and d is built afterwards for the other half: every value already built
that matches a half is reused. The split is chosen by a one-step estimate
with random noise; many random runs are made (outputs in random orders), and
the best ones are improved by ripping up one or two outputs and building them
again beside the rest. Seeds are fixed, so the result is the same on every
run. Finally the gates are ordered so that few values are live at once (the
32-bit build has eight vector registers), by many greedy orders scored with
a simulated register allocation.

For 32-bit x86 in the AVX encoding the same circuits are also written out
as assembler text with their eight vector registers allocated here
(src/DES/des_sbox_circuits_i386.h), each in a gate order of its own, searched
for the fewest instructions, memory operands and stores of that allocation.

For AVX-512 the circuits are then merged into three-input gates (any
function of three values, one vpternlogq), with the key XORs of the inputs
and the XORs of the outputs into L folded into them where they fit
(src/DES/des_sbox_circuits_ternary.h), and written out as assembler text with
the registers allocated here: eight zmm registers for 32-bit x86, 32 for
x86-64 (des_sbox_circuits_ternary_i386.h, des_sbox_circuits_ternary_x64.h).

tests/native/des_bitslice_test.cpp evaluates every circuit on all 64 inputs
against the tables; this script checks them too before it writes anything,
and runs the assembler forms on all 64 inputs (the three-input ones under
every pattern of key bits) as well.

Usage: scripts/gen-des-sbox-circuits.py [--jobs N] [--output FILE]
       [--i386-output FILE] [--ternary-output FILE]
       [--ternary-i386-output FILE] [--ternary-x64-output FILE]
       [--ternary-only]
(about ten minutes with four jobs; CORVELL_GEN_RUNS sets the random runs per
S-box, 300 by default, for quicker trials of the generator itself.
--ternary-only derives the three-input headers from the two-input header
already written, in about ten seconds; CORVELL_GEN_TERNARY_ORDERS sets the
gate orders tried per allocation, 400 by default)
"""
import argparse
import math
import multiprocessing
import os
import random
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLES = os.path.join(ROOT, "src", "DES", "des_tables.h")
OUT = os.path.join(ROOT, "src", "DES", "des_sbox_circuits.h")
OUT_I386 = os.path.join(ROOT, "src", "DES", "des_sbox_circuits_i386.h")

FULL = (1 << 64) - 1

# Search effort: random runs per S-box, how many of the best are improved,
# and rebuilding attempts per ripped-up set of outputs.
RUNS = int(os.environ.get("CORVELL_GEN_RUNS", 300))
IMPROVED = 6
REBUILDS = 20
NOISE = 3.0
SCHEDULES = 3000
# The search for the 32-bit x86 code's gate order: greedy orders tried first,
# then searches of single moves and their steps.
ASM_GREEDY = 400
ASM_SEARCHES = 6
ASM_STEPS = 4000


def read_sboxes():
    text = open(TABLES).read()
    body = text[text.index("kSBoxes"):text.index("kLeftShifts")]
    body = body[body.index("{"):body.index("}};")]
    body = re.sub(r"//[^\n]*", "", body)
    nums = [int(x) for x in re.findall(r"\b\d+\b", body)]
    assert len(nums) == 512, len(nums)
    return [nums[64 * i:64 * i + 64] for i in range(8)]


# Input k (x0..x5) is bit 5 - k of the 6-bit group: x0 is the group's first
# bit b5, x5 its last bit b0.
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


def swap_on(f, k):
    """f with input k inverted: the two halves of the table exchanged."""
    s = 1 << (5 - k)
    low = FULL ^ VARS[k]
    return ((f >> s) & low) | ((f & low) << s)


def depends(f, care, k):
    """True when f changes with input k somewhere inside care."""
    both = care & swap_on(care, k)
    return (f ^ swap_on(f, k)) & both != 0


def gate_value(op, a, b):
    if op == "and":
        return a & b
    if op == "or":
        return a | b
    if op == "xor":
        return a ^ b
    return (a ^ FULL) & b  # andn: ~a & b


class Net:
    """The values built so far: the inputs, then one per gate."""

    def __init__(self):
        self.vals = list(VARS)
        self.ops = [("x", k, k) for k in range(6)]

    def add(self, op, a, b):
        v = gate_value(op, self.vals[a], self.vals[b])
        for i, w in enumerate(self.vals):
            if w == v or w == v ^ FULL:
                return i
        self.vals.append(v)
        self.ops.append((op, a, b))
        return len(self.vals) - 1

    def keeping(self, nodes):
        """A net of the inputs and the given gates; and the map old -> new."""
        net = Net()
        where = {k: k for k in range(6)}
        for n in sorted(nodes):
            if n < 6:
                continue
            op, a, b = self.ops[n]
            net.vals.append(self.vals[n])
            net.ops.append((op, where[a], where[b]))
            where[n] = len(net.vals) - 1
        return net, where

    def cone(self, roots):
        seen = set()
        stack = list(roots)
        while stack:
            n = stack.pop()
            if n in seen:
                continue
            seen.add(n)
            if n >= 6:
                stack += [self.ops[n][1], self.ops[n][2]]
        return seen


CONST0, CONST1 = "0", "1"


def matches(v, f, care):
    d = (v ^ f) & care
    return d == 0 or d == care


def find0(vals, f, care):
    for i, v in enumerate(vals):
        if matches(v, f, care):
            return i
    return None


def and_gate(i, ni, j, nj):
    """The gate giving (vals[i] ^ ni) & (vals[j] ^ nj), up to its sense."""
    if not ni and not nj:
        return ("and", i, j)
    if ni and not nj:
        return ("andn", i, j)
    if nj and not ni:
        return ("andn", j, i)
    return ("or", i, j)


def find1(vals, f, care):
    """A gate over two built values that matches f on care."""
    keyed = {}
    for i, v in enumerate(vals):
        keyed.setdefault(v & care, i)
    for i, v in enumerate(vals):
        t = (v ^ f) & care
        j = keyed.get(t)
        if j is None:
            j = keyed.get(t ^ care)
        if j is not None and j != i:
            return ("xor", i, j)
    on = f & care
    for want in (on, on ^ care):
        for i, v in enumerate(vals):
            for ni in (0, 1):
                a = v ^ FULL if ni else v
                if want & ~a:
                    continue
                where = care & a
                for j, w in enumerate(vals):
                    if j == i:
                        continue
                    w &= where
                    if w == want:
                        return and_gate(i, ni, j, 0)
                    if w ^ where == want:
                        return and_gate(i, ni, j, 1)
    return None


def find2(vals, f, care):
    """Two gates: a built value combined with one gate over built values.
    Returns a list of gates, the last giving f."""
    for i, v in enumerate(vals):
        inner = find1(vals, f ^ v, care)
        if inner is not None:
            return [inner, ("xor", i, None)]
    on = f & care
    for i, v in enumerate(vals):
        for ni in (0, 1):
            a = v ^ FULL if ni else v
            for want in (on, on ^ care):
                if want & ~a:
                    continue
                where = care & a
                if where == care:
                    continue
                inner = find1(vals, want, where)
                if inner is not None:
                    return [inner, ("and", i, ni, want, where)]
    return None


class Builder:
    def __init__(self, rng):
        self.rng = rng

    def estimate(self, net, f, care):
        on = f & care
        if on == 0 or on == care or find0(net.vals, f, care) is not None:
            return 0
        if find1(net.vals, f, care) is not None:
            return 1
        return 1 + sum(1 for k in range(6) if depends(f, care, k))

    def build(self, net, f, care):
        """A value matching f on care in either sense, or a constant."""
        on = f & care
        if on == 0:
            return CONST0
        if on == care:
            return CONST1
        i = find0(net.vals, f, care)
        if i is not None:
            return i
        g = find1(net.vals, f, care)
        if g is not None:
            return net.add(*g)
        two = find2(net.vals, f, care)
        if two is not None:
            inner = net.add(*two[0])
            last = two[1]
            if last[0] == "xor":
                return net.add("xor", last[1], inner)
            _, i, ni, want, where = last
            sense = 1 if (net.vals[inner] ^ want) & where else 0
            return net.add(*and_gate(i, ni, inner, sense))
        options = []
        for k in range(6):
            if not depends(f, care, k):
                continue
            v = VARS[k]
            s = 1 << (5 - k)
            f0 = f & ~v
            f0 |= (f0 << s) & v
            f1 = f & v
            f1 |= (f1 >> s) & ~v & FULL
            for form in (0, 1):
                cg, cd = (care & ~v, care & v) if form == 0 else (care & v, care & ~v)
                e = self.estimate(net, f, cg) + self.estimate(net, f0 ^ f1, cd)
                options.append((e + self.rng.random() * NOISE, k, form))
        options.sort()
        _, k, form = options[0]
        return self.split(net, f, care, k, form)

    def split(self, net, f, care, k, form):
        """f = g ^ (v & d) (form 0) or g ^ (~v & d) (form 1)."""
        v = VARS[k]
        cg, cd = (care & ~v, care & v) if form == 0 else (care & v, care & ~v)
        g = self.build(net, f, cg)
        gval = {CONST0: 0, CONST1: FULL}.get(g)
        if gval is None:
            gval = net.vals[g]
        # Build f in the sense g came out in.
        if (gval ^ f) & cg:
            f ^= FULL
        target = f ^ gval
        d = self.build(net, target, cd)
        if d == CONST0:
            return g
        if d == CONST1:
            return k if g in (CONST0, CONST1) else net.add("xor", g, k)
        inverted = (net.vals[d] ^ target) & cd != 0
        if form == 0:
            t = net.add("andn", d, k) if inverted else net.add("and", k, d)
        else:
            t = net.add("or", k, d) if inverted else net.add("andn", k, d)
        if g in (CONST0, CONST1):
            return t
        return net.add("xor", g, t)


def check(net, outs, res):
    for t, n in res.items():
        assert net.vals[n] in (outs[t], outs[t] ^ FULL), "output %d" % t


def gate_count(net, res):
    return sum(1 for n in net.cone(res.values()) if n >= 6)


def rebuild(outs, best, which, rng):
    count, net, res = best
    for _ in range(REBUILDS):
        kept = net.cone([res[t] for t in range(4) if t not in which])
        trial, where = net.keeping(kept)
        out = {t: where[res[t]] for t in range(4) if t not in which}
        builder = Builder(rng)
        order = list(which)
        rng.shuffle(order)
        for t in order:
            out[t] = builder.build(trial, outs[t], FULL)
        n = gate_count(trial, out)
        if n < count:
            check(trial, outs, out)
            count, net, res = n, trial, out
    return count, net, res


def improve(outs, net, res, rng):
    best = (gate_count(net, res), net, res)
    sets = [(0,), (1,), (2,), (3,)] + [(a, b) for a in range(4) for b in range(a + 1, 4)]
    while True:
        before = best[0]
        for which in sets:
            best = rebuild(outs, best, which, rng)
        if best[0] == before:
            return best


def synthesize(box_index):
    outs = output_tables(read_sboxes()[box_index])
    rng = random.Random(1000 + box_index)
    runs = []
    for r in range(RUNS):
        order = list(range(4))
        rng.shuffle(order)
        net = Net()
        builder = Builder(rng)
        res = {}
        for t in order:
            res[t] = builder.build(net, outs[t], FULL)
        check(net, outs, res)
        runs.append((gate_count(net, res), r, net, res))
    runs.sort(key=lambda run: run[:2])
    best = None
    for _, _, net, res in runs[:IMPROVED]:
        found = improve(outs, net, res, rng)
        if best is None or found[0] < best[0]:
            best = found
    _, net, res = best
    check(net, outs, res)
    nodes = net.cone(res.values())
    order = schedule(net, nodes, res, random.Random(2000 + box_index))
    order32 = asm_order(net.ops, nodes, order, res, random.Random(3000 + box_index))
    return box_index, net.vals, net.ops, res, order, order32


# ---------------------------------------------------------------------------
# Gate order: few live values at once.

def spills(order, ops, registers):
    """Loads and stores a furthest-next-use allocation of `registers` needs
    for the gates in `order`, beyond loading each input once."""
    uses = {}
    for i, n in enumerate(order):
        for a in set(ops[n][1:]):
            uses.setdefault(a, []).append(i)
    never = len(order) + 1

    def next_use(a, i):
        for u in uses.get(a, []):
            if u >= i:
                return u
        return never

    held, stored, loaded = set(), set(), set()
    cost = 0
    for i, n in enumerate(order):
        operands = set(ops[n][1:])
        for a in operands:
            if a in held:
                continue
            if a >= 6 or a in loaded:
                cost += 1
            loaded.add(a)
            while len(held) >= registers:
                victim = max((r for r in held if r not in operands),
                             key=lambda r: next_use(r, i))
                held.discard(victim)
                if victim >= 6 and victim not in stored:
                    stored.add(victim)
                    cost += 1
            held.add(a)
        for a in operands:
            if next_use(a, i + 1) == never:
                held.discard(a)
        if next_use(n, i + 1) != never:
            while len(held) >= registers:
                victim = max(held, key=lambda r: next_use(r, i + 1))
                held.discard(victim)
                if victim >= 6 and victim not in stored:
                    stored.add(victim)
                    cost += 1
            held.add(n)
    return cost


def greedy_order(ops, nodes, rng):
    gates = sorted(n for n in nodes if n >= 6)
    users = {n: [] for n in nodes}
    for g in gates:
        for a in set(ops[g][1:]):
            users[a].append(g)
    left = {n: len(users[n]) for n in nodes}
    done = set(range(6))
    live = set()
    order = []
    ready = [g for g in gates if ops[g][1] < 6 and ops[g][2] < 6]
    while ready:
        best = None
        for g in ready:
            operands = set(ops[g][1:])
            frees = sum(1 for a in operands if left[a] == 1)
            loads = sum(1 for a in operands if a < 6 and a not in live)
            score = frees - loads + rng.random() * 0.9
            if best is None or score > best[0]:
                best = (score, g)
        g = best[1]
        ready.remove(g)
        order.append(g)
        done.add(g)
        for a in set(ops[g][1:]):
            left[a] -= 1
            live.add(a)
            if left[a] == 0:
                live.discard(a)
        if users[g]:
            live.add(g)
        for u in users[g]:
            if u not in ready and ops[u][1] in done and ops[u][2] in done:
                ready.append(u)
    return order


def schedule(net, nodes, res, rng):
    best = None
    for _ in range(SCHEDULES):
        order = greedy_order(net.ops, nodes, rng)
        key = (spills(order, net.ops, 8), spills(order, net.ops, 15))
        if best is None or key < best[0]:
            best = (key, order)
    return best[1]


# ---------------------------------------------------------------------------
# The circuits for 32-bit x86, with their registers allocated here.
#
# With eight vector registers the compiler's own allocation of the circuits
# loads and stores nearly as often as the one below, but the batch it
# makes runs about a sixth slower. So for the AVX encoding on 32-bit x86
# the circuits are also written out as instructions: each gate one VEX
# instruction (three operands, the second source may be in memory), each
# input a broadcast of its key mask and an XOR with its bit of R, each
# output an XOR with its bit of L and a store. Registers go by furthest
# next use: a value is stored to a spill slot when it is first pushed out,
# and read from there as the memory operand of the gates that use it.

INSTRUCTION = {"and": "vpand", "or": "vpor", "xor": "vpxor", "andn": "vpandn"}
REGISTERS = 8


def events(ops, order, res):
    """The circuit in the order the header writes it: ("in", j) where input
    j is first needed, ("gate", n), and ("out", t, n) after the gate n that
    gives output t."""
    outputs = {}
    for t, n in res.items():
        outputs.setdefault(n, []).append(t)
    seen = set()
    out = []
    for n in order:
        for a in ops[n][1:]:
            if a < 6 and a not in seen:
                seen.add(a)
                out.append(("in", a))
        out.append(("gate", n))
        for t in sorted(outputs.get(n, [])):
            out.append(("out", t, n))
    return out


def allocate(ops, order, res):
    """The instructions of one circuit, as (mnemonic, operands..) in AT&T
    order (sources, then destination); an operand is ("reg", i), ("slot",
    i), ("key", j), ("in", j) or ("out", t). Returns them and the spill
    slots they use."""
    ev = events(ops, order, res)
    uses = {}
    for i, e in enumerate(ev):
        if e[0] == "gate":
            for a in set(ops[e[1]][1:]):
                uses.setdefault(a, []).append(i)
        elif e[0] == "out":
            uses.setdefault(e[2], []).append(i)
    never = len(ev) + 1

    def next_use(v, i):
        for u in uses.get(v, []):
            if u >= i:
                return u
        return never

    reg = [None] * REGISTERS  # the value each register holds
    where = {}                # value -> register
    slot = {}                 # value -> spill slot holding it
    free_slots = []
    slots = [0]
    code = []

    def release_slot(v):
        if v in slot:
            free_slots.append(slot.pop(v))

    def take_register(i, keep):
        """A register for a new value at event i, pushing out the value of
        furthest next use (never one in `keep`) when none is free."""
        for r in range(REGISTERS):
            if reg[r] is None:
                return r
        r = max((r for r in range(REGISTERS) if reg[r] not in keep),
                key=lambda r: next_use(reg[r], i))
        v = reg[r]
        if v not in slot:
            if free_slots:
                slot[v] = free_slots.pop()
            else:
                slot[v] = slots[0]
                slots[0] += 1
            code.append(("vmovdqu", ("reg", r), ("slot", slot[v])))
        reg[r] = None
        del where[v]
        return r

    def place(v, r):
        reg[r] = v
        where[v] = r

    def operand(v):
        return ("reg", where[v]) if v in where else ("slot", slot[v])

    for i, e in enumerate(ev):
        if e[0] == "in":
            j = e[1]
            r = take_register(i, set())
            code.append(("vpbroadcastq", ("key", j), ("reg", r)))
            code.append(("vpxor", ("in", j), ("reg", r), ("reg", r)))
            place(j, r)
        elif e[0] == "gate":
            n = e[1]
            op, a, b = ops[n]
            # The first source must be a register (for AND-NOT the one
            # complemented); the second may stay in memory.
            if op == "andn" or a in where or b not in where:
                first, second = a, b
            else:
                first, second = b, a
            if first not in where:
                if op != "andn" and second not in where and \
                        next_use(second, i + 1) < next_use(first, i + 1):
                    first, second = second, first
                r = take_register(i, {a, b})
                code.append(("vmovdqu", ("slot", slot[first]), ("reg", r)))
                place(first, r)
            sources = (operand(second), operand(first))
            dying = [v for v in {a, b} if next_use(v, i + 1) == never]
            for v in dying:
                if v in where:
                    reg[where.pop(v)] = None
            r = take_register(i, {a, b})
            code.append((INSTRUCTION[op],) + sources + (("reg", r),))
            place(n, r)
            for v in dying:
                release_slot(v)
        else:
            _, t, n = e
            held = where[n]
            if next_use(n, i + 1) == never:
                reg[where.pop(n)] = None
                release_slot(n)
                r = held
            else:
                r = take_register(i + 1, {n})
            code.append(("vpxor", ("out", t), ("reg", held), ("reg", r)))
            code.append(("vmovdqu", ("reg", r), ("out", t)))
        for r in range(REGISTERS):
            v = reg[r]
            if v is not None and next_use(v, i + 1) == never:
                reg[r] = None
                del where[v]
                release_slot(v)
    return code, slots[0]


def cost(code):
    """Instructions plus memory operands, stores twice."""
    memory = sum(1 for ins in code for o in ins[1:] if o[0] != "reg")
    stores = sum(1 for ins in code if ins[-1][0] != "reg")
    return len(code) + 2 * memory + 2 * stores


def run_code(code):
    """The outputs of the instructions on the 64 inputs, with all key masks
    zero."""
    state = {}
    outputs = [0] * 4

    def read(o):
        if o[0] == "key":
            return 0
        if o[0] == "in":
            return VARS[o[1]]
        if o[0] == "out":
            return outputs[o[1]]
        return state[o]

    for ins in code:
        if ins[0] in ("vmovdqu", "vpbroadcastq"):
            value = read(ins[1])
        else:
            op = {v: k for k, v in INSTRUCTION.items()}[ins[0]]
            value = gate_value(op, read(ins[2]), read(ins[1]))
        if ins[-1][0] == "out":
            outputs[ins[-1][1]] = value
        else:
            state[ins[-1]] = value
    return outputs


def asm_order(ops, nodes, order, res, rng):
    """A gate order for allocate, searched for the cheapest code: the best
    of `order` and of many greedy orders, then gates moved one at a time to
    another place between their operands and their first user, kept when
    the code gets no dearer and now and then when it does (less often as
    the search goes on); the cheapest of a few such searches."""
    def price(o):
        return cost(allocate(ops, o, res)[0])

    start = min([list(order)] + [greedy_order(ops, nodes, rng)
                                 for _ in range(ASM_GREEDY)], key=price)
    producers = {n: [a for a in ops[n][1:] if a >= 6] for n in start}
    users = {n: [] for n in start}
    for n in start:
        for a in producers[n]:
            users[a].append(n)
    best = (price(start), start)
    for _ in range(ASM_SEARCHES):
        current, current_price = list(start), price(start)
        for step in range(ASM_STEPS):
            heat = 3.0 * (1 - step / ASM_STEPS) + 0.05
            i = rng.randrange(len(current))
            n = current[i]
            rest = current[:i] + current[i + 1:]
            place = {m: k for k, m in enumerate(rest)}
            low = max([place[a] + 1 for a in producers[n]] + [0])
            high = min([place[u] for u in users[n]] + [len(rest)])
            moved = rest[:]
            moved.insert(rng.randint(low, high), n)
            p = price(moved)
            if p <= current_price or \
                    rng.random() < math.exp((current_price - p) / heat):
                current, current_price = moved, p
                if p < best[0]:
                    best = (p, list(moved))
    return best[1]


# ---------------------------------------------------------------------------
# The header.

def emit(box_index, vals, ops, res, order, outs):
    names = {}
    lines = []
    loaded = set()

    def name(n):
        if n < 6:
            if n not in loaded:
                loaded.add(n)
                lines.append("  const V x%d = in(%d);" % (n, n))
            return "x%d" % n
        return names[n]

    outputs = {}
    for t, n in res.items():
        outputs.setdefault(n, []).append(t)
    complemented = [False] * 4
    # Inputs that are outputs themselves do not occur: no S-box output is
    # a single input bit.
    assert all(n >= 6 for n in outputs)
    for i, n in enumerate(order):
        op, a, b = ops[n]
        na, nb = name(a), name(b)
        expr = {"and": "%s & %s", "or": "%s | %s", "xor": "%s ^ %s",
                "andn": "AndNot(%s, %s)"}[op] % (na, nb)
        names[n] = "t%d" % i
        lines.append("  const V t%d = %s;" % (i, expr))
        for t in sorted(outputs.get(n, [])):
            complemented[t] = vals[n] != outs[t]
            lines.append("  o%d ^= t%d;" % (t, i))
    head = [
        "// S%d: %d gates." % (box_index + 1, len(order)),
        "template <typename V, typename In>",
        "__attribute__((always_inline)) inline void SBox%d(const In& in, V& o0, V& o1," % (box_index + 1),
        "                                                 V& o2, V& o3) {",
    ]
    return head + lines + ["}", ""], complemented


def evaluate(ops, order, res, vals_in):
    """Runs the ordered gates on the 64 inputs, as the header will."""
    v = dict(enumerate(vals_in))
    for n in order:
        op, a, b = ops[n]
        v[n] = gate_value(op, v[a], v[b])
    return {t: v[n] for t, n in res.items()}


def operand_text(o):
    kind, i = o
    if kind == "reg":
        return '%%%%" W "%d' % i
    return {"slot": "%%c[w]*%d(%%[s])", "key": "%%c[kb]+%d(%%[k])",
            "in": "%%c[x%d](%%[r])", "out": "%%c[o%d](%%[l])"}[kind] % (
                8 * i if kind == "key" else i)


def emit_i386(box_index, code):
    text = ['  "%s %s\\n"' % (ins[0], ", ".join(operand_text(o) for o in ins[1:]))
            for ins in code]
    return (["// S%d: %d instructions." % (box_index + 1, len(code)),
             "#define CORVELL_SBOX%d_I386(W) \\" % (box_index + 1)] +
            [line + " \\" for line in text[:-1]] + [text[-1], ""])


def write_i386(path, blocks, slots):
    lines = [
        "// Generated by scripts/gen-des-sbox-circuits.py, with",
        "// des_sbox_circuits.h; do not edit.",
        "//",
        "// The circuits of des_sbox_circuits.h, in the same gates, for 32-bit x86",
        "// in the AVX encoding: GNU assembler text with the eight vector",
        "// registers allocated by the generator, because the compiler's own",
        "// allocation of them runs the batch a sixth slower. CORVELL_SBOXn_I386(W)",
        "// is the text of one asm statement for S-box n, W the registers' name,",
        "// \"xmm\" or \"ymm\". It XORs the S-box's four outputs into L, as SBoxN",
        "// does (complemented where kSBoxComplemented says), and changes xmm0..",
        "// xmm7 and the spill room. Its operands:",
        "//   %[r], %[l]  R and L: one value of %c[w] bytes per bit;",
        "//   %[k], %c[kb]  the round key's masks, 8 bytes each, and the byte",
        "//               offset of this S-box's six among them;",
        "//   %[s]        room for kSBoxSpillSlotsI386 values of %c[w] bytes;",
        "//   %c[x0]..%c[x5]  the byte offsets in R of the inputs' bits (E);",
        "//   %c[o0]..%c[o3]  those in L of the outputs' bits (P).",
        "// The generator runs every circuit here on all 64 inputs before it",
        "// writes it; tests/wine/fast_paths_test.cpp holds the batches that use",
        "// them to the table path.",
        "#pragma once",
        "",
        "namespace corvell::des::bitslice {",
        "",
        "inline constexpr unsigned kSBoxSpillSlotsI386 = %d;" % slots,
        "",
        "}  // namespace corvell::des::bitslice",
        "",
    ]
    for block in blocks:
        lines += block
    with open(path, "w") as f:
        f.write("\n".join(lines))


# Three-input gates (vpternlogq: any function of three values, one
# instruction). The circuits above are merged into them: a gate whose value
# has consumers that can all take its operands in (each then has at most
# three distinct operands) disappears into them. The inputs come keyed,
# x_j = r_j ^ k_j, and each output is XORed into a value of L, so those XORs
# are gates of the merge as well: the key bit folds into the first gate that
# takes a keyed input once, and the output's XOR into the gate that makes it.
# The merges are tried in many random orders (fixed seeds) and the circuit
# with the fewest gates is kept; every one is checked on all 64 inputs, with
# every pattern of key bits, before it is written.
TERNARY_TRIES = 400
TERNARY_ORDERS = int(os.environ.get("CORVELL_GEN_TERNARY_ORDERS", 400))
OUT_TERNARY = os.path.join(ROOT, "src", "DES", "des_sbox_circuits_ternary.h")


def read_two_input_circuits(path):
    """The circuits of the two-input header, by box: leaves and gates."""
    text = open(path).read()
    boxes = []
    for body in re.findall(r"inline void SBox\d\(.*?\{\n(.*?)\n\}", text, re.S):
        gates = []  # (name, op, a, b) in the header's order
        outputs = {}
        for line in body.split("\n"):
            line = line.strip()
            m = re.match(r"const V (x\d) = in\((\d)\);", line)
            if m:
                continue
            m = re.match(r"const V (t\d+) = (\w+) ([&|^]) (\w+);", line)
            if m:
                op = {"&": "and", "|": "or", "^": "xor"}[m.group(3)]
                gates.append((m.group(1), op, m.group(2), m.group(4)))
                continue
            m = re.match(r"const V (t\d+) = AndNot\((\w+), (\w+)\);", line)
            if m:
                gates.append((m.group(1), "andn", m.group(2), m.group(3)))
                continue
            m = re.match(r"o(\d) \^= (t\d+);", line)
            if m:
                outputs[int(m.group(1))] = m.group(2)
                continue
            raise ValueError("unexpected line in %s: %r" % (path, line))
        boxes.append((gates, outputs))
    assert len(boxes) == 8, len(boxes)
    return boxes


def table_of(fn, arity):
    """The 8-bit truth table of fn over three operands a, b, c (bit index
    4a + 2b + c, as vpternlogq takes it); with fewer operands the last is
    repeated."""
    imm = 0
    for i in range(8):
        a, b, c = (i >> 2) & 1, (i >> 1) & 1, i & 1
        args = [a, b, c][:arity]
        if fn(*args):
            imm |= 1 << i
    return imm


def apply_table(imm, xs):
    """The gate with table imm on operand values xs (1 to 3 of them, as
    64-bit tables or single bits with mask 1)."""
    while len(xs) < 3:
        xs = xs + [xs[-1]]
    a, b, c = xs
    out = 0
    for i in range(8):
        if (imm >> i) & 1:
            term = FULL
            term &= a if (i >> 2) & 1 else a ^ FULL
            term &= b if (i >> 1) & 1 else b ^ FULL
            term &= c if i & 1 else c ^ FULL
            out |= term
    return out


class TernaryNet:
    """Gates as (table, operands), operands being leaves ("r3", "k3", "o1")
    or other gates' names; each gate's value is its table on them."""

    def __init__(self, gates, outputs):
        two = {"and": lambda a, b: a & b, "or": lambda a, b: a | b,
               "xor": lambda a, b: a ^ b, "andn": lambda a, b: (1 - a) & b}
        self.order = []
        self.gates = {}
        rename = {}
        for j in range(6):
            self.add("x%d" % j, table_of(lambda a, b: a ^ b, 2),
                     ["r%d" % j, "k%d" % j])
        for name, op, a, b in gates:
            self.add(name, table_of(two[op], 2), [a, b])
        self.outputs = {}
        for t, n in sorted(outputs.items()):
            self.add("y%d" % t, table_of(lambda a, b: a ^ b, 2), ["o%d" % t, n])
            self.outputs[t] = "y%d" % t

    def add(self, name, imm, operands):
        self.gates[name] = (imm, list(operands))
        self.order.append(name)

    def copy(self):
        other = TernaryNet.__new__(TernaryNet)
        other.order = list(self.order)
        other.gates = {n: (imm, list(ops)) for n, (imm, ops) in self.gates.items()}
        other.outputs = dict(self.outputs)
        return other

    def consumers(self):
        users = {n: [] for n in self.gates}
        for n in self.order:
            for o in self.gates[n][1]:
                if o in users and n not in users[o]:
                    users[o].append(n)
        return users

    def merged(self, user, inner):
        """user's gate with inner's gate taken in, or None if that needs
        more than three operands."""
        imm_u, ops_u = self.gates[user]
        imm_i, ops_i = self.gates[inner]
        ops = [o for o in ops_u if o != inner]
        for o in ops_i:
            if o not in ops:
                ops.append(o)
        if len(ops) > 3:
            return None
        imm = 0
        for i in range(8):
            bits = {o: (i >> (2 - p)) & 1 for p, o in enumerate(ops)}
            inner_bit = apply_table(imm_i, [bits[o] for o in ops_i]) & 1
            bits[inner] = inner_bit
            if apply_table(imm_u, [bits[o] for o in ops_u]) & 1:
                imm |= 1 << i
        # A table over fewer than three operands must not depend on the
        # missing ones: keep only the entries where they repeat the last.
        return fix_arity(imm, len(ops)), ops

    def try_remove(self, inner, users):
        """Takes inner into all its users where each can take it in."""
        results = []
        for u in users:
            m = self.merged(u, inner)
            if m is None:
                return False
            results.append((u, m))
        for u, (imm, ops) in results:
            self.gates[u] = (imm, ops)
        del self.gates[inner]
        self.order.remove(inner)
        return True

    def values(self, leaves):
        v = dict(leaves)
        for n in self.order:
            imm, ops = self.gates[n]
            v[n] = apply_table(imm, [v[o] for o in ops])
        return v


def fix_arity(imm, arity):
    """imm computed for `arity` operands, as a table over three with the
    last operand repeated (so the unused positions agree)."""
    out = 0
    for i in range(8):
        a, b, c = (i >> 2) & 1, (i >> 1) & 1, i & 1
        if arity == 1:
            j = a * 7
        elif arity == 2:
            j = (a << 2) | (b << 1) | b
        else:
            j = i
        if (imm >> j) & 1:
            out |= 1 << i
    return out


def merge_ternary(net, rng):
    """Merges gates away in a random order until none can go."""
    net = net.copy()
    finals = set(net.outputs.values())
    changed = True
    while changed:
        changed = False
        users = net.consumers()
        candidates = [n for n in net.order if n not in finals]
        rng.shuffle(candidates)
        for n in candidates:
            if n not in net.gates:
                continue
            users = net.consumers()
            if not users[n]:
                continue
            if net.try_remove(n, users[n]):
                changed = True
    return net


def check_ternary(net, outs, complemented, rng):
    """The circuit on all 64 inputs, under every pattern of key bits and
    random values of L: o_t comes out as o_t ^ S-box output t (in the sense
    kSBoxComplemented gives)."""
    for pattern in range(64):
        leaves = {}
        for j in range(6):
            key = FULL if (pattern >> j) & 1 else 0
            leaves["k%d" % j] = key
            leaves["r%d" % j] = VARS[j] ^ key
        for t in range(4):
            leaves["o%d" % t] = rng.getrandbits(64)
        v = net.values(leaves)
        for t in range(4):
            want = outs[t] ^ (FULL if complemented[t] else 0)
            if v[net.outputs[t]] != leaves["o%d" % t] ^ want:
                return False
    return True


def emit_ternary(box_index, net):
    """C++ for one circuit: each gate one Ternary<table>(a, b, c), its first
    operand one whose last use it is where there is one (vpternlogq
    overwrites its first operand), the others in order."""
    last_use = {}
    for n in net.order:
        for o in net.gates[n][1]:
            last_use[o] = n
    names = {}
    lines = []
    loaded = set()
    outs = {n: t for t, n in net.outputs.items()}

    def name(o):
        if o[0] in "rk":
            if o not in loaded:
                loaded.add(o)
                lines.append("  const %s %s = in.%s(%s);" % (
                    "V" if o[0] == "r" else "auto", o, o[0], o[1:]))
            return o
        if o[0] == "o":
            return o
        return names[o]

    for i, n in enumerate(net.order):
        imm, ops = net.gates[n]
        padded = ops + [ops[-1]] * (3 - len(ops))
        keys = [o for o in ops if o[0] == "k"]
        assert len(keys) <= 1, (n, ops)
        plain = [o for o in ops if o[0] != "k"]
        dying = [o for o in plain if last_use.get(o) == n and o[0] != "o"]
        if dying:
            plain.remove(dying[0])
            plain.insert(0, dying[0])
        if keys:
            new_ops = (plain + plain[:1])[:2] + keys
        else:
            new_ops = plain + [plain[-1]] * (3 - len(plain))
        new_imm = 0
        for j in range(8):
            bits = {}
            consistent = True
            for q, o in enumerate(new_ops):
                bit = (j >> (2 - q)) & 1
                consistent &= bits.setdefault(o, bit) == bit
            if not consistent:
                continue
            index = sum(bits[o] << (2 - q) for q, o in enumerate(padded))
            if (imm >> index) & 1:
                new_imm |= 1 << j
        args = ", ".join(name(o) for o in new_ops)
        if n in outs:
            lines.append("  o%d = Ternary<0x%02X>(%s);" % (outs[n], new_imm, args))
        else:
            names[n] = "t%d" % i
            lines.append("  const V t%d = Ternary<0x%02X>(%s);" % (i, new_imm, args))
    head = [
        "// S%d: %d gates." % (box_index + 1, len(net.order)),
        "template <typename V, typename In>",
        "__attribute__((always_inline)) inline void SBox%dTernary(const In& in, V& o0," % (box_index + 1),
        "                                                        V& o1, V& o2, V& o3) {",
    ]
    return head + lines + ["}", ""]


def write_ternary(two_input_path, path, i386_path, x64_path):
    boxes = read_sboxes()
    text = open(two_input_path).read()
    flags_text = text[text.index("kSBoxComplemented[8][4] = {") + 27:]
    flags_text = flags_text[:flags_text.index("};")]
    flags = [[w == "true" for w in re.findall(r"true|false", row)]
             for row in re.findall(r"\{([^{}]*)\}", flags_text)]
    assert len(flags) == 8 and all(len(f) == 4 for f in flags)
    body = []
    total = 0
    counts = []
    asm_blocks = []
    slots = 0
    asm_blocks64 = []
    slots64 = 0
    for box_index, (gates, outputs) in enumerate(read_two_input_circuits(two_input_path)):
        outs = output_tables(boxes[box_index])
        start = TernaryNet(gates, outputs)
        rng = random.Random(1000 + box_index)
        assert check_ternary(start, outs, flags[box_index], rng), box_index
        best = None
        for _ in range(TERNARY_TRIES):
            net = merge_ternary(start, rng)
            if best is None or len(net.order) < len(best.order):
                best = net
        assert check_ternary(best, outs, flags[box_index], rng), box_index
        code, used, order = ternary_i386(best, outs, flags[box_index], rng,
                                         TERNARY_ORDERS)
        best.order = order
        asm_blocks.append(emit_ternary_i386(box_index, code))
        slots = max(slots, used)
        code64, used64, _ = ternary_i386(best, outs, flags[box_index], rng,
                                         TERNARY_ORDERS // 10, 32)
        asm_blocks64.append(emit_ternary_i386(box_index, code64, "X64"))
        slots64 = max(slots64, used64)
        body += emit_ternary(box_index, best)
        counts.append(len(best.order))
        total += len(best.order)
    lines = [
        "// Generated by scripts/gen-des-sbox-circuits.py from the circuits of",
        "// des_sbox_circuits.h; do not edit. tests/native/des_bitslice_test.cpp",
        "// checks every circuit on all 64 inputs against the tables.",
        "//",
        "// The same S-boxes in three-input gates: Ternary<T>(a, b, c) is the",
        "// function whose value for bits a, b, c is bit 4a + 2b + c of T, one",
        "// vpternlogq on AVX-512. SBoxNTernary(in, o0..o3) XORs the four output",
        "// bits of S-box N into o0..o3, complemented where kSBoxComplemented",
        "// says, as SBoxN does. Its inputs come unkeyed: in.r(j) is the bit of R",
        "// for input x_j and in.k(j) the round key's mask for it, and the",
        "// circuits XOR them inside their gates, the key always as the last",
        "// operand (the one vpternlogq may take from memory, broadcast to every",
        "// element). %d gates in all, with the" % total,
        "// 48 key XORs and 32 output XORs that the two-input circuits take",
        "// besides their own gates; per box: %s." % ", ".join(str(c) for c in counts),
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "#include \"DES/des_sbox_circuits.h\"",
        "",
        "namespace corvell::des::bitslice {",
        "",
        "// The three-input gate on any type with the bitwise operators. The",
        "// AVX-512 batch runs these circuits as the assembler text of",
        "// des_sbox_circuits_ternary_i386.h and _x64.h, the same gates in the",
        "// generator's registers; the tests run them on 64-bit words.",
        "template <unsigned T, typename V>",
        "__attribute__((always_inline)) inline V Ternary(V a, V b, V c) {",
        "  V out = a ^ a;",
        "  for (unsigned i = 0; i < 8; ++i) {",
        "    if ((T >> i) & 1u) {",
        "      out |= ((i & 4u) ? a : ~a) & ((i & 2u) ? b : ~b) & ((i & 1u) ? c : ~c);",
        "    }",
        "  }",
        "  return out;",
        "}",
        "",
    ]
    lines += body
    lines.append("}  // namespace corvell::des::bitslice")
    lines.append("")
    with open(path, "w") as f:
        f.write("\n".join(lines))
    print("wrote %s: %d three-input gates in all (%s)" % (
        path, total, ", ".join(str(c) for c in counts)))
    write_ternary_i386(i386_path, asm_blocks, slots)
    print("wrote %s: %d instructions in all, %d spill slots" % (
        i386_path, sum(int(b[0].split()[2]) for b in asm_blocks), slots))
    write_ternary_i386(x64_path, asm_blocks64, slots64, "X64")
    print("wrote %s: %d instructions in all, %d spill slots" % (
        x64_path, sum(int(b[0].split()[2]) for b in asm_blocks64), slots64))


# The three-input circuits for 32-bit x86 with AVX-512: eight zmm
# registers, allocated here as for the two-input AVX forms. Every gate is one
# vpternlogq $T, c, b, a, whose first source a is also its destination and
# whose last source c may come from memory: the key's mask broadcast
# ({1to8}), a row of R or L, or a spill slot. The operand whose value dies at
# the gate is taken as a where there is one (otherwise a copy is made first);
# a value pushed out of the registers is the one used furthest ahead, and
# rows of R and L are never stored, as they stay in memory.
TERNARY_REGISTERS = 8
OUT_TERNARY_I386 = os.path.join(ROOT, "src", "DES", "des_sbox_circuits_ternary_i386.h")
OUT_TERNARY_X64 = os.path.join(ROOT, "src", "DES", "des_sbox_circuits_ternary_x64.h")


def ternary_table_for(imm, ops, new_ops):
    """The table of the gate imm over ops (padded to three), rewritten for
    the operands new_ops (three names, possibly repeated)."""
    padded = ops + [ops[-1]] * (3 - len(ops))
    out = 0
    for j in range(8):
        bits = {}
        consistent = True
        for q, o in enumerate(new_ops):
            bit = (j >> (2 - q)) & 1
            consistent &= bits.setdefault(o, bit) == bit
        if not consistent:
            continue
        index = sum(bits[o] << (2 - q) for q, o in enumerate(padded))
        if (imm >> index) & 1:
            out |= 1 << j
    return out


def allocate_ternary(net, order, registers=TERNARY_REGISTERS):
    """The instructions of one circuit as tuples: ("tern", imm, c, b, a),
    ("load", src, reg), ("store", reg, dst) and ("copy", reg, reg), with
    operands ("reg", i), ("slot", i), ("key", j), ("in", j) or ("out", t).
    Returns them and the spill slots used."""
    uses = {}
    for i, n in enumerate(order):
        for o in set(net.gates[n][1]):
            uses.setdefault(o, []).append(i)
    never = len(order) + 1
    finals = {n: t for t, n in net.outputs.items()}

    def next_use(v, i):
        for u in uses.get(v, []):
            if u >= i:
                return u
        return never

    def home(v):
        """Where a value lives in memory without being stored: the rows."""
        if v[0] == "r":
            return ("in", int(v[1:]))
        if v[0] == "o":
            return ("out", int(v[1:]))
        return None

    reg = [None] * registers
    where = {}
    slot = {}
    free_slots = []
    slots = [0]
    code = []

    def memory(v):
        return home(v) or ("slot", slot[v])

    def take_register(i, keep):
        for r in range(registers):
            if reg[r] is None:
                return r
        r = max((r for r in range(registers) if reg[r] not in keep),
                key=lambda r: next_use(reg[r], i))
        v = reg[r]
        if home(v) is None and v not in slot:
            slot[v] = free_slots.pop() if free_slots else slots[0]
            if slot[v] == slots[0]:
                slots[0] += 1
            code.append(("store", ("reg", r), ("slot", slot[v])))
        reg[r] = None
        del where[v]
        return r

    def load(v, i, keep):
        r = take_register(i, keep)
        code.append(("load", memory(v), ("reg", r)))
        reg[r] = v
        where[v] = r

    def forget(v):
        if v in where:
            reg[where.pop(v)] = None
        if v in slot:
            free_slots.append(slot.pop(v))

    for i, n in enumerate(order):
        imm, ops = net.gates[n]
        keep = set(ops)
        dies = {o for o in ops if next_use(o, i + 1) == never}
        keys = [o for o in ops if o[0] == "k"]
        rest = [o for o in ops if o[0] != "k"]
        # c: the key, else a value not in a register (used furthest ahead),
        # else whatever is left once a and b are chosen.
        if keys:
            c = keys[0]
        else:
            away = [o for o in rest if o not in where]
            c = max(away, key=lambda o: next_use(o, i + 1)) if away and len(rest) > 1 else None
            if c is not None:
                rest.remove(c)
        for o in rest:
            if o not in where:
                load(o, i, keep)
        # a: a value in a register that dies here, else a copy of one.
        dying = [o for o in rest if o in dies]
        if dying:
            a = dying[0]
        else:
            a = min(rest, key=lambda o: next_use(o, i + 1))
        others = [o for o in rest if o != a]
        if c is None:
            c = others.pop() if others else a
        b = others[0] if others else a
        if a in dies:
            r = where[a]
            del where[a]
            if a in slot:
                free_slots.append(slot.pop(a))
        else:
            r = take_register(i, keep | {a})
            code.append(("copy", ("reg", where[a]), ("reg", r)))
        table = ternary_table_for(imm, ops, [a, b, c])
        if c[0] == "k":
            c_operand = ("key", int(c[1:]))
        elif c in where:
            c_operand = ("reg", where[c])
        else:
            c_operand = memory(c)
        b_operand = ("reg", where[b]) if b != a else ("reg", r)
        code.append(("tern", table, c_operand, b_operand, ("reg", r)))
        reg[r] = n
        where[n] = r
        for o in dies:
            if o != a:
                forget(o)
        if n in finals:
            code.append(("store", ("reg", r), ("out", finals[n])))
            if next_use(n, i + 1) == never:
                forget(n)
        for rr in range(registers):
            v = reg[rr]
            if v is not None and next_use(v, i + 1) == never:
                forget(v)
    return code, slots[0]


def run_ternary_code(code, key_bits, l_in):
    """The outputs the instructions leave in L, on the 64 inputs, for one
    pattern of key masks (key_bits[j] all ones or zero)."""
    state = {}
    out = dict(enumerate(l_in))

    def read(o):
        if o[0] == "key":
            return key_bits[o[1]]
        if o[0] == "in":
            return VARS[o[1]] ^ key_bits[o[1]]
        if o[0] == "out":
            return out[o[1]]
        return state[o]

    for ins in code:
        if ins[0] == "tern":
            _, imm, c, b, a = ins
            state[a] = apply_table(imm, [read(a), read(b), read(c)])
            continue
        value = read(ins[1])
        if ins[2][0] == "out":
            out[ins[2][1]] = value
        else:
            state[ins[2]] = value
    return [out[t] for t in range(4)]


def check_ternary_code(code, outs, complemented, rng):
    for pattern in range(64):
        key_bits = [FULL if (pattern >> j) & 1 else 0 for j in range(6)]
        l_in = [rng.getrandbits(64) for _ in range(4)]
        got = run_ternary_code(code, key_bits, l_in)
        for t in range(4):
            want = l_in[t] ^ outs[t] ^ (FULL if complemented[t] else 0)
            if got[t] != want:
                return False
    return True


def ternary_operand_text(o):
    kind, v = o
    if kind == "reg":
        return "%%%%zmm%d" % v
    if kind == "slot":
        return "%d(%%[s])" % (64 * v)
    if kind == "key":
        return "%%c[kb]+%d(%%[k])%%{1to8%%}" % (8 * v)
    if kind == "in":
        return "%%c[x%d](%%[r])" % v
    return "%%c[o%d](%%[l])" % v


def emit_ternary_i386(box_index, code, suffix="I386"):
    text = []
    for ins in code:
        if ins[0] == "tern":
            _, imm, c, b, a = ins
            text.append('  "vpternlogq $0x%02X, %s, %s, %s\\n"' % (
                imm, ternary_operand_text(c), ternary_operand_text(b),
                ternary_operand_text(a)))
        else:
            text.append('  "vmovdqu64 %s, %s\\n"' % (
                ternary_operand_text(ins[1]), ternary_operand_text(ins[2])))
    memory = sum(1 for ins in code if ins[0] in ("load", "store"))
    return (["// S%d: %d instructions, %d of them loads and stores." % (
                 box_index + 1, len(code), memory),
             "#define CORVELL_SBOX%d_TERNARY_%s \\" % (box_index + 1, suffix)] +
            [line + " \\" for line in text[:-1]] + [text[-1], ""])


def ternary_i386(net, outs, complemented, rng, tries, registers=TERNARY_REGISTERS):
    """The allocation of the fewest instructions (loads and stores counted
    twice) over the header's gate order and random ready-first orders. With
    32 registers the orders put the gates with the longest chain of gates
    after them first, so that the processor finds independent gates near
    each other (a gate's result takes more than one cycle), and among those
    the one that runs soonest on a model of the processor wins."""
    best = None
    wide = registers > TERNARY_REGISTERS
    orders = [list(net.order)]
    for t in range(tries):
        orders.append(critical_path_order(net, rng) if wide or t % 2
                      else random_topological_order(net, rng))
    for order in orders:
        code, slots = allocate_ternary(net, order, registers)
        score = len(code) + sum(1 for ins in code if ins[0] in ("load", "store", "copy"))
        score = (slots, schedule_cycles(code), score) if wide else \
            (schedule_cycles(code) + score, score)
        if best is None or score < best[0]:
            best = (score, code, slots, order)
    _, code, slots, order = best
    assert check_ternary_code(code, outs, complemented, rng)
    return code, slots, order


def critical_path_order(net, rng):
    """A list schedule: of the ready gates, the one with the longest chain
    of gates still to follow it (with a little noise)."""
    users = net.consumers()
    height = {}
    for n in reversed(net.order):
        height[n] = 1 + max((height[u] for u in users[n]), default=0)
    gates = set(net.order)
    waiting = {n: sum(1 for o in set(net.gates[n][1]) if o in gates) for n in net.order}
    ready = [n for n in net.order if waiting[n] == 0]
    order = []
    while ready:
        n = max(ready, key=lambda g: height[g] + rng.random() * 1.5)
        ready.remove(n)
        order.append(n)
        for u in users[n]:
            waiting[u] -= 1
            if waiting[u] == 0:
                ready.append(u)
    return order


def schedule_cycles(code, width=4, latency=3, window=64):
    """Cycles the instructions take on a simple model: each starts when its
    operands are ready, at most `width` gates a cycle, and none more than
    `window` instructions ahead of the oldest unfinished one."""
    ready = {}
    busy = {}
    finish = []
    for i, ins in enumerate(code):
        if ins[0] == "tern":
            sources = [ins[2], ins[3], ins[4]]
            dest = ins[4]
        else:
            sources = [ins[1]]
            dest = ins[2]
        start = max([ready.get(o, 0) for o in sources if o[0] in ("reg", "slot", "out")] + [0])
        if i >= window:
            start = max(start, finish[i - window])
        if ins[0] == "tern":
            while busy.get(start, 0) >= width:
                start += 1
            busy[start] = busy.get(start, 0) + 1
            done = start + latency
        elif ins[0] == "copy":
            done = start + 1
        else:
            done = start + 5  # a load, or a store a later load waits for
        ready[dest] = done
        finish.append(done)
    return max(finish)


def random_topological_order(net, rng):
    """The gates in an order that respects their operands, each next one
    picked at random among the ready gates, favouring those that use a
    value made just before (short lives, few registers)."""
    gates = set(net.order)
    users = net.consumers()
    waiting = {n: sum(1 for o in set(net.gates[n][1]) if o in gates) for n in net.order}
    ready = [n for n in net.order if waiting[n] == 0]
    order = []
    last = None
    while ready:
        near = [n for n in ready if last is not None and last in net.gates[n][1]]
        pool = near if near and rng.random() < 0.8 else ready
        n = rng.choice(pool)
        ready.remove(n)
        order.append(n)
        last = n
        for u in users[n]:
            waiting[u] -= 1
            if waiting[u] == 0:
                ready.append(u)
    assert len(order) == len(net.order)
    return order


def write_ternary_i386(path, blocks, slots, suffix="I386"):
    wide = suffix == "X64"
    lines = [
        "// Generated by scripts/gen-des-sbox-circuits.py, with",
        "// des_sbox_circuits_ternary.h; do not edit.",
        "//",
        "// The three-input circuits of des_sbox_circuits_ternary.h for %s" % (
            "x86-64" if wide else "32-bit x86"),
        "// with AVX-512: GNU assembler text with the %s zmm registers" % (
            "32" if wide else "eight"),
        "// allocated by the generator. CORVELL_SBOXn_TERNARY_%s is the text of" % suffix,
        "// one asm statement for S-box n; it XORs the S-box's four outputs into",
        "// L, as SBoxNTernary does (complemented where kSBoxComplemented says),",
        "// and changes zmm0..zmm%d and the spill room. Its operands:" % (31 if wide else 7),
        "//   %[r], %[l]  R and L: one 64-byte value per bit;",
        "//   %[k], %c[kb]  the round key's masks, 8 bytes each, and the byte",
        "//               offset of this S-box's six among them;",
        "//   %%[s]        room for kSBoxTernarySpillSlots%s values of 64 bytes;" % suffix,
        "//   %c[x0]..%c[x5]  the byte offsets in R of the inputs' bits (E);",
        "//   %c[o0]..%c[o3]  those in L of the outputs' bits (P).",
        "// The generator runs every circuit here on all 64 inputs, under every",
        "// pattern of key bits, before it writes it; %s" % (
            "tests/native/des_bitslice_test.cpp" if wide else "tests/wine/fast_paths_test.cpp"),
        "// holds the batch that uses them to the table path.",
        "#pragma once",
        "",
        "namespace corvell::des::bitslice {",
        "",
        "inline constexpr unsigned kSBoxTernarySpillSlots%s = %d;" % (suffix, max(slots, 1)),
        "",
        "}  // namespace corvell::des::bitslice",
        "",
    ]
    for block in blocks:
        lines += block
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", type=int, default=4,
                        help="S-boxes searched at once (default 4)")
    parser.add_argument("--output", default=OUT,
                        help="where to write the header (default: %(default)s)")
    parser.add_argument("--i386-output", default=OUT_I386,
                        help="where to write the 32-bit x86 header "
                             "(default: %(default)s)")
    parser.add_argument("--ternary-output", default=OUT_TERNARY,
                        help="where to write the three-input-gate header "
                             "(default: %(default)s)")
    parser.add_argument("--ternary-i386-output", default=OUT_TERNARY_I386,
                        help="where to write the 32-bit x86 three-input-gate "
                             "header (default: %(default)s)")
    parser.add_argument("--ternary-x64-output", default=OUT_TERNARY_X64,
                        help="where to write the x86-64 three-input-gate "
                             "header (default: %(default)s)")
    parser.add_argument("--ternary-only", action="store_true",
                        help="only derive the three-input-gate header from "
                             "the two-input one already written (seconds)")
    args = parser.parse_args()
    if args.ternary_only:
        write_ternary(args.output, args.ternary_output, args.ternary_i386_output,
                      args.ternary_x64_output)
        return
    boxes = read_sboxes()
    with multiprocessing.Pool(args.jobs) as pool:
        results = sorted(pool.map(synthesize, range(8)))
    body = []
    flags = []
    total = 0
    blocks = []
    slots = 0
    for box_index, vals, ops, res, order, order32 in results:
        outs = output_tables(boxes[box_index])
        got = evaluate(ops, order, res, VARS)
        for t in range(4):
            assert got[t] in (outs[t], outs[t] ^ FULL), (box_index, t)
        lines, complemented = emit(box_index, vals, ops, res, order, outs)
        for t in range(4):
            assert got[t] == (outs[t] ^ FULL if complemented[t] else outs[t])
        body += lines
        flags.append(complemented)
        total += len(order)
        code, used = allocate(ops, order32, res)
        assert run_code(code) == [got[t] for t in range(4)], box_index
        blocks.append(emit_i386(box_index, code))
        slots = max(slots, used)
    lines = [
        "// Generated by scripts/gen-des-sbox-circuits.py from the S-boxes of",
        "// des_tables.h; do not edit. tests/native/des_bitslice_test.cpp checks",
        "// every circuit on all 64 inputs against the tables.",
        "//",
        "// SBoxN(in, o0..o3) XORs the four output bits of S-box N into o0..o3.",
        "// in(j) gives input x_j, asked for once, where the circuit first needs",
        "// it: x0 is the first bit of the 6-bit group (b5), x5 its last (b0). o0",
        "// receives the top bit of the entry. Where kSBoxComplemented[N - 1][t]",
        "// is set, o_t receives that bit complemented: the circuits need fewer",
        "// gates when an output may come out in either sense, and the cipher",
        "// takes the complement back out through its round keys.",
        "//",
        "// V is any type with the bitwise operators &, |, ^ and ~, one bit per",
        "// lane: a word of 64 lanes or a vector register of 128 or 256. Each",
        "// gate is one instruction (AND, OR, XOR or AndNot, ~a & b), and the",
        "// gates come in an order that keeps few values live, for the eight",
        "// vector registers of 32-bit x86. Always inlined, so that the gates",
        "// compile for the instruction set of the function using them.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "#if defined(__i386__) || defined(__x86_64__)",
        "#include <immintrin.h>",
        "#endif",
        "",
        "namespace corvell::des::bitslice {",
        "",
        "// ~a & b.",
        "template <typename V>",
        "__attribute__((always_inline)) inline V AndNot(V a, V b) {",
        "  return ~a & b;",
        "}",
        "",
        "#if defined(__i386__) || defined(__x86_64__)",
        "// The vector forms as one instruction each: written with ~, the",
        "// compiler would compute a complement once for several gates and",
        "// spend an instruction and a register on it. Not always_inline: a",
        "// circuit's own body is compiled for the baseline processor before it",
        "// is inlined into the function built for the vector instructions, and",
        "// only there can these be inlined (the entry points are flattened).",
        "// Nor does the ABI of passing vectors to them matter, for the same",
        "// reason.",
        "#pragma GCC diagnostic push",
        "#pragma GCC diagnostic ignored \"-Wpsabi\"",
        "typedef std::uint64_t Lanes128 __attribute__((vector_size(16)));",
        "typedef std::uint64_t Lanes256 __attribute__((vector_size(32)));",
        "",
        "// Clang (the fuzzing build) takes the plain form: it refuses calls of",
        "// these from the circuits' own bodies.",
        "#if !defined(__clang__)",
        "__attribute__((target(\"sse2\"))) inline Lanes128 AndNot(Lanes128 a, Lanes128 b) {",
        "  return reinterpret_cast<Lanes128>(_mm_andnot_si128(",
        "      reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));",
        "}",
        "",
        "__attribute__((target(\"avx2\"))) inline Lanes256 AndNot(Lanes256 a, Lanes256 b) {",
        "  return reinterpret_cast<Lanes256>(_mm256_andnot_si256(",
        "      reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));",
        "}",
        "#endif",
        "#endif",
        "",
        "// The outputs each circuit gives complemented, by box and output.",
        "inline constexpr bool kSBoxComplemented[8][4] = {",
    ]
    for complemented in flags:
        lines.append("    {%s}," % ", ".join("true" if c else "false" for c in complemented))
    lines += ["};", ""]
    lines += body
    lines.append("}  // namespace corvell::des::bitslice")
    lines.append("")
    lines.append("#if defined(__i386__) || defined(__x86_64__)")
    lines.append("#pragma GCC diagnostic pop")
    lines.append("#endif")
    lines.append("")
    with open(args.output, "w") as f:
        f.write("\n".join(lines))
    print("wrote %s: %d gates in all, %.1f per S-box" % (args.output, total, total / 8))
    write_i386(args.i386_output, blocks, slots)
    print("wrote %s: %d instructions in all, %d spill slots" % (
        args.i386_output, sum(int(b[0].split()[2]) for b in blocks), slots))
    write_ternary(args.output, args.ternary_output, args.ternary_i386_output,
                      args.ternary_x64_output)


if __name__ == "__main__":
    main()
