#!/usr/bin/env python3
"""Which functions of src/ and extensions/ the fuzz corpora reach.

Builds the fuzz targets with clang's source-based coverage instead of the
sanitizers (build/fuzz-coverage, CORVELL_FUZZ_COVERAGE=ON), runs every input
of every target's corpora once under each feature set this processor offers
(CORVELL_FUZZ_FEATURES), and lists per function of src/ and of the
database extensions (extensions/) the targets that reach it. The corpora are the seeds in tests/fuzz/corpus/<target>/ and what
campaigns merged ($CORVELL_FUZZ_HOME/<target>/corpus, default
~/.cache/corvell/fuzz).

The targets are built without optimisation, so that every function with a
caller at run time is in the binary as a symbol of its own. A constexpr
function that no target reaches and no binary holds is evaluated by the
compiler only (tables made at compile time, static_assert checks): listed
apart, as nothing a run can reach. Every other function no target reaches,
and every source file of src/ or extensions/ no target is built from, must be named in
docs/robustness.md (in backquotes, as this script prints it) with the
reason; the script fails when one is not (when it runs every target).

Usage: scripts/fuzz-coverage.py [--jobs N] [--html] [target ...]
Writes build/fuzz-coverage/functions.tsv (function, file, line, targets)
and prints llvm-cov's summary per file of src/ and extensions/ over all
targets; --html
writes the annotated sources to build/fuzz-coverage/html/.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "fuzz-coverage"
DOC = ROOT / "docs" / "robustness.md"
TOOLS = ("llvm-profdata-14", "llvm-cov-14", "llvm-cxxfilt-14")
SOURCE_SUFFIXES = (".cpp", ".c", ".S")
# The code under test: the library's sources and the database extensions'.
CODE = ("src", "extensions")


def run(args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


def build(jobs):
    run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_COMPILER=clang",
         "-DCMAKE_CXX_COMPILER=clang++", "-DCORVELL_FUZZ=ON",
         "-DCORVELL_FUZZ_COVERAGE=ON"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", str(BUILD), "-j", str(jobs)], stdout=subprocess.DEVNULL)


def listed_targets():
    lines = (BUILD / "tests" / "fuzz" / "fuzz-targets.tsv").read_text().splitlines()
    return [line.split("\t")[0] for line in lines if line.strip()]


def feature_sets(binary, scratch):
    """The sets the target offers here, as its start-up line names them."""
    empty = scratch / "empty"
    empty.mkdir(exist_ok=True)
    env = dict(os.environ, LLVM_PROFILE_FILE=str(scratch / "probe.profraw"))
    env.pop("CORVELL_FUZZ_FEATURES", None)
    out = subprocess.run([str(binary), "-runs=0", str(empty)], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, check=True).stderr
    line = next(l for l in out.splitlines() if re.match(r"fuzz: \d+ feature sets", l))
    skipped = next((l for l in out.splitlines() if l.startswith("fuzz: skipped, ")), None)
    return re.findall(r" \d+=(\S+)", line), skipped


def corpora(target):
    home = pathlib.Path(os.environ.get("CORVELL_FUZZ_HOME",
                                       pathlib.Path.home() / ".cache/corvell/fuzz"))
    dirs = [ROOT / "tests" / "fuzz" / "corpus" / target, home / target / "corpus"]
    return [d for d in dirs if d.is_dir() and any(d.iterdir())]


def profile(target, sets, scratch):
    """Runs the corpora under every set; the merged profile's path and the
    number of inputs."""
    binary = BUILD / "tests" / "fuzz" / target
    dirs = corpora(target)
    inputs = sum(1 for d in dirs for f in d.iterdir() if f.is_file())
    raws = []
    for i, name in enumerate(sets):
        raw = scratch / f"{target}-{i}.profraw"
        env = dict(os.environ, LLVM_PROFILE_FILE=str(raw), CORVELL_FUZZ_FEATURES=name)
        run([str(binary), "-runs=0", "-timeout=60", "-rss_limit_mb=4096"]
            + [str(d) for d in dirs], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        raws.append(str(raw))
    per_set = []
    for raw in raws:
        data = pathlib.Path(raw).with_suffix(".profdata")
        run(["llvm-profdata-14", "merge", "-sparse", "-o", str(data), raw])
        per_set.append(data)
    data = scratch / f"{target}.profdata"
    run(["llvm-profdata-14", "merge", "-sparse", "-o", str(data)] + raws)
    return data, per_set, inputs


def symbols(binary):
    out = subprocess.run(["nm", "--defined-only", str(binary)], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def is_constexpr(file, line):
    """True when the function starting at `line` is declared constexpr."""
    lines = (ROOT / file).read_text().splitlines()
    head = " ".join(lines[max(0, line - 4):line])
    return re.search(r"\bconst(expr|eval)\b", head) is not None


def functions(target, data):
    """(name, file, line) -> (executions, in the binary), for the functions
    of the code under test (CODE)."""
    binary = BUILD / "tests" / "fuzz" / target
    present = symbols(binary)
    export = json.loads(subprocess.run(
        ["llvm-cov-14", "export", "-format=text", "-skip-expansions",
         "-instr-profile", str(data), str(binary)],
        check=True, stdout=subprocess.PIPE, text=True).stdout)["data"][0]
    found = {}
    files = set()
    src = tuple(str(ROOT / d) + os.sep for d in CODE)
    for f in export["files"]:
        if f["filename"].startswith(src):
            files.add(os.path.relpath(f["filename"], ROOT))
    for fn in export["functions"]:
        filename = fn["filenames"][0]
        if not filename.startswith(src):
            continue
        line = fn["regions"][0][0]
        key = (fn["name"], os.path.relpath(filename, ROOT), line)
        symbol = fn["name"].split(":", 1)[1] if not fn["name"].startswith("_Z") and ":" in fn["name"] else fn["name"]
        count, held = found.get(key, (0, False))
        found[key] = (count + fn["count"], held or symbol in present)
    return found, files


def readable(mangled_names):
    """Demangled names without parameters or the project namespace."""
    # Functions with internal linkage carry "file.cpp:" before their name.
    bare = [n.split(":", 1)[1] if ":" in n and not n.startswith("_Z") else n
            for n in mangled_names]
    out = subprocess.run(["llvm-cxxfilt-14"], input="\n".join(bare), check=True,
                         stdout=subprocess.PIPE, text=True).stdout.splitlines()
    names = []
    for name in out:
        name = name.replace("(anonymous namespace)::", "")
        # Where the name starts (after a return type) and where its last
        # parameter list does, outside template arguments and parentheses.
        depth, start, opened = 0, 0, []
        for i, c in enumerate(name):
            if c in "<(":
                if c == "(" and depth == 0:
                    opened.append(i)
                depth += 1
            elif c in ">)":
                depth -= 1
            elif c == " " and depth == 0 and not opened:
                start = i + 1
        end = opened[-1] if opened else len(name)
        names.append(name[start:end].removeprefix("corvell::"))
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", type=int, default=min(os.cpu_count() or 1, 4))
    parser.add_argument("--html", action="store_true")
    parser.add_argument("targets", nargs="*")
    args = parser.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        sys.exit(f"fuzz-coverage: missing {', '.join(missing)} (scripts/setup.sh installs llvm-14)")

    build(args.jobs)
    targets = args.targets or listed_targets()
    reached = {}  # (name, file, line) -> set of targets
    held = set()  # the functions some binary holds
    under = {}  # (name, file, line) -> the feature sets it is reached under
    profiles = []
    built = set()
    with tempfile.TemporaryDirectory() as tmp:
        scratch = pathlib.Path(tmp)
        for target in targets:
            sets, skipped = feature_sets(BUILD / "tests" / "fuzz" / target, scratch)
            data, per_set, inputs = profile(target, sets, scratch)
            profiles.append(str(data))
            for name, set_data in zip(sets, per_set):
                for key, (count, _) in functions(target, set_data)[0].items():
                    if count > 0:
                        under.setdefault(key, set()).add(name)
            full = sets[0]
            found, files = functions(target, data)
            built |= files
            for key, (count, in_binary) in found.items():
                reached.setdefault(key, set())
                if count > 0:
                    reached[key].add(target)
                if in_binary:
                    held.add(key)
            hit = sum(1 for c, _ in found.values() if c > 0)
            print(f"{target}: {inputs} inputs x {len(sets)} feature sets, "
                  f"{hit} of {len(found)} functions of src/ and extensions/ reached")
        if skipped:
            print(skipped)
        # Regions, lines and branches per file of the code, over all targets.
        merged = BUILD / "all.profdata"
        run(["llvm-profdata-14", "merge", "-sparse", "-o", str(merged)] + profiles)
        binaries = [str(BUILD / "tests" / "fuzz" / t) for t in targets]
        objects = [binaries[0]] + [a for b in binaries[1:] for a in ("-object", b)]
        print()
        run(["llvm-cov-14", "report", "-instr-profile", str(merged)] + objects
            + [str(ROOT / d) for d in CODE])
        if args.html:
            run(["llvm-cov-14", "show", "-format=html", "-show-branches=count",
                 "-output-dir", str(BUILD / "html"), "-instr-profile", str(merged)]
                + objects + [str(ROOT / d) for d in CODE])

    keys = sorted(reached, key=lambda k: (k[1], k[2], k[0]))
    names = readable([k[0] for k in keys])
    rows = {}
    in_binary = set()
    for key, name in zip(keys, names):
        row = rows.setdefault((name, key[1], key[2]), set())
        row |= reached[key]
        if key in held:
            in_binary.add((name, key[1], key[2]))
    compile_time = {k for k, who in rows.items()
                    if not who and k not in in_binary and is_constexpr(k[1], k[2])}
    # The paths that only a restricted feature set reaches here: what the
    # targets would never run on this processor without the choice.
    restricted = {}
    for key, name in zip(keys, names):
        sets_here = under.get(key, set())
        if sets_here and full not in sets_here:
            restricted.setdefault((name, key[1], key[2]), set()).update(sets_here)
    print(f"\nreached only with features switched off ({len(restricted)} functions):")
    for (name, file, line), sets_here in sorted(restricted.items(), key=lambda r: (r[0][1], r[0][2])):
        print(f"  `{name}` ({file}:{line}): {len(sets_here)} sets, e.g. {min(sets_here, key=len)}")

    with open(BUILD / "functions.tsv", "w") as out:
        out.write("function\tfile\tline\ttargets\n")
        for key, who in rows.items():
            what = ",".join(sorted(who)) or ("(compile time)" if key in compile_time else "-")
            out.write(f"{key[0]}\t{key[1]}\t{key[2]}\t{what}\n")

    doc = DOC.read_text()
    unexplained = []
    unreached = [k for k, who in rows.items() if not who and k not in compile_time]
    sources = sorted(str(p.relative_to(ROOT)) for d in CODE for p in (ROOT / d).rglob("*")
                     if p.suffix in SOURCE_SUFFIXES)
    unbuilt = [s for s in sources if s not in built]
    print(f"\n{len(rows) - len(unreached) - len(compile_time)} of {len(rows)} functions of "
          f"src/ and extensions/ built into the targets are reached, {len(compile_time)} run at "
          f"compile time only, {len(unreached)} not reached; {len(unbuilt)} source files are in "
          "no target")
    for name, file, line in sorted(compile_time, key=lambda k: (k[1], k[2])):
        print(f"  compile time only: `{name}` ({file}:{line})")
    for name, file, line in unreached:
        explained = f"`{name}`" in doc or f"`{file}`" in doc
        print(f"  not reached: `{name}` ({file}:{line})"
              + ("" if explained else "  <- not in docs/robustness.md"))
        if not explained:
            unexplained.append(name)
    for file in unbuilt:
        explained = f"`{file}`" in doc
        print(f"  in no target: `{file}`" + ("" if explained else "  <- not in docs/robustness.md"))
        if not explained:
            unexplained.append(file)
    print(f"per function: {BUILD / 'functions.tsv'}")
    # With some targets only, a file another target is built from shows as
    # in no target: the list is a report, not a check.
    if unexplained and not args.targets:
        sys.exit(f"fuzz-coverage: {len(unexplained)} not reached and not explained "
                 "in docs/robustness.md")


if __name__ == "__main__":
    main()
