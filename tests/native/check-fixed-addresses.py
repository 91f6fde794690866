#!/usr/bin/env python3
"""The VBMI short path's machine code addresses memory only at fixed places.

Reads the x86-64 disassembly of the library (objdump) and holds each of the
path's functions to one rule: every memory operand has no index register,
and its base is rip (constants at fixed addresses) or a register that holds,
at that instruction, the stack pointer or one of the function's pointer
arguments, or such a value plus a constant. Which registers hold those is
followed through the code in order: a register written in any other way
stops being one. Following them in order is exact only for code without
jumps, so the two block transforms must be straight-line code; in the entry
point, which loops, only the stack, fixed addresses and, before its first
jump, the round keys' argument may be addressed. lea computes an address
without touching memory and counts only as such a write.

The table path's CryptBlocks must fail the same rule (its S-box lookups
use an index register), so that the check is seen to find such accesses.

  tests/native/check-fixed-addresses.py LIBCORVELL_CORE.a [OBJDUMP]
"""
import re
import subprocess
import sys

GPR64 = ["rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp"] + [f"r{i}" for i in range(8, 16)]
SUB = {}
for r in ["ax", "bx", "cx", "dx"]:
    SUB["e" + r] = "r" + r
    SUB[r] = "r" + r
    SUB[r[0] + "l"] = "r" + r
    SUB[r[0] + "h"] = "r" + r
for r in ["si", "di", "bp", "sp"]:
    SUB["e" + r] = "r" + r
    SUB[r] = "r" + r
    SUB[r + "l"] = "r" + r
for i in range(8, 16):
    for suffix in ["d", "w", "b"]:
        SUB[f"r{i}{suffix}"] = f"r{i}"

# Instructions whose last operand is read, not written.
NO_WRITE = re.compile(r"^(cmp|test|bt|vptest|kortest|ktest|ucomis|comis|push|vpcmp\w*k?$)")
BRANCH = re.compile(r"^(j\w+|call\w*|loop\w*)$")
MEMORY = re.compile(r"(?:[-0-9a-fx]+)?\((%\w+)?(?:,(%\w+)(?:,\d)?)?\)")


def canonical(reg):
    """(name, full): the register a name writes, and whether the name is
    its full 64 bits (a pointer survives a copy only then)."""
    reg = reg.lstrip("%")
    if reg in GPR64:
        return reg, True
    if reg in SUB:
        return SUB[reg], False
    m = re.fullmatch(r"[xyz]mm(\d+)", reg)
    if m:
        return "v" + m.group(1), reg.startswith("xmm")
    return reg, False


def split_operands(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "({":
            depth += 1
        elif ch in ")}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def functions(listing):
    found, name, body = {}, None, []
    for line in listing.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            name, body = header.group(1), []
            found[name] = body
        elif not line.strip():
            name = None
        elif name is not None:
            parts = line.split("\t")
            if len(parts) >= 2:
                body.append(parts[-1].split("#")[0].strip())
    return found


def check(code, pointers, straight_line):
    """The rule's violations in `code`, given the argument registers that
    hold pointers at entry."""
    held = set(pointers) | {"rsp"}
    faults, jumped = [], False
    for insn in code:
        fields = insn.split(None, 1)
        mnemonic = fields[0]
        if mnemonic.startswith("nop") or mnemonic in ("data16", "cs") or mnemonic.startswith("ret"):
            continue
        if BRANCH.match(mnemonic):
            if straight_line:
                faults.append(f"not straight-line code, which the rule needs: {insn}")
            jumped = True
            continue
        operands = split_operands(fields[1]) if len(fields) > 1 else []
        if mnemonic != "lea":
            for operand in operands:
                for m in MEMORY.finditer(operand):
                    base, index = m.group(1), m.group(2)
                    if index:
                        faults.append(f"index register: {insn}")
                        continue
                    if base is None:
                        faults.append(f"no base register: {insn}")
                        continue
                    b = base.lstrip("%")
                    if b == "rip" or (b in held and (not jumped or b == "rsp")):
                        continue
                    faults.append(f"base {base} is not the stack, a fixed address or an argument: {insn}")
        if not operands or NO_WRITE.match(mnemonic):
            continue
        dest = operands[-1].split("{")[0]
        if not dest.startswith("%"):
            continue
        reg, full = canonical(dest)
        if reg == "rsp":
            continue
        source = operands[0] if len(operands) == 2 else None
        keeps = False
        if mnemonic in ("mov", "movq", "vmovq") and source and source.startswith("%"):
            src, src_full = canonical(source)
            keeps = full and src_full and src in held
        elif mnemonic == "lea" and source and full:
            m = MEMORY.fullmatch(source)
            keeps = bool(m and m.group(1) and not m.group(2) and m.group(1).lstrip("%") in held)
        elif mnemonic in ("add", "sub") and source and source.startswith("$") and full:
            keeps = reg in held
        if keeps:
            held.add(reg)
        else:
            held.discard(reg)
    return faults


def main():
    lib = sys.argv[1]
    objdump = sys.argv[2] if len(sys.argv) > 2 else "objdump"
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "--demangle", lib],
                             check=True, capture_output=True, text=True).stdout
    found = functions(listing)

    def body(prefix):
        for name, code in found.items():
            if name.startswith(prefix):
                return code
        return None

    failures = 0
    # SysV arguments: rdi, rsi, rdx, rcx. The transforms take the round
    # keys, in and out; the entry point the CipherKeys, in, count and out.
    cases = [
        ("two-block transform", "corvell::des::short_vbmi::(anonymous namespace)::CryptTwoBlocks(",
         ["rdi", "rsi", "rdx"], True),
        ("last-block transform", "corvell::des::short_vbmi::(anonymous namespace)::CryptLastBlock(",
         ["rdi", "rsi", "rdx"], True),
        ("entry point", "corvell::des::short_vbmi::CryptBlocks(", ["rdi"], False),
    ]
    for what, prefix, pointers, straight in cases:
        code = body(prefix)
        if code is None:
            print(f"FAIL: VBMI short path, {what}: no such function in {lib}")
            failures += 1
            continue
        faults = check(code, pointers, straight)
        if faults:
            print(f"FAIL: VBMI short path, {what}:")
            for fault in faults:
                print("  " + fault)
            failures += 1
        else:
            print(f"ok: VBMI short path, {what}: {len(code)} instructions, "
                  "only fixed addresses, the stack and its arguments")

    control = body("corvell::des::CryptBlocks(")
    if control is None:
        print("FAIL: table path: CryptBlocks not found")
        failures += 1
    elif not [f for f in check(control, ["rdi", "rsi", "rcx"], False) if f.startswith("index register")]:
        print("FAIL: table path: the rule finds no indexed load; the check would miss one")
        failures += 1
    else:
        print("ok: table path: the rule finds its indexed loads")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
