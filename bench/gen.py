#!/usr/bin/env python3
"""Generator of the benchmark workloads.

Writes four workloads into a directory, the same bytes for the same seed
and scale on every machine and Python version (the generator has its own
pseudo-random sequence):

  ordinary.c   ordinary code: declarations, statements, comments, blank
               runs, macro calls and conditionals (20 MB at scale 1)
  macro.c      macro-heavy code: nested function-like calls, pasting and
               redefinitions (7 MB at scale 1)
  include/     include-heavy: main.c with 20,000 #include lines of 40 small
               guarded headers that include each other in chains of 8
  many/        2,000 files of about 20 KB of ordinary code
  names/       N = 100, 1,000, 10,000 and 50,000 object-like macros, of
               one pattern (pattern-N.c) or made of words (words-N.c),
               then 100,000 lines that use two of them each

and manifest.json, which lists the files with their sizes and SHA-256
sums.

Every text is valid input for every preprocessor the benchmark runs: no
`//` comments, identifiers of at most 31 characters, #if values that fit
in 16 bits, at most a few open conditionals, short macro bodies and
replacements, no `#` stringizing and no differing redefinition without an
#undef first.  Pasting is written as a call of PASTE-style macros whose
definition is chosen by a conditional (see README.md).

Usage: gen.py [--scale S] [--seed N] [--only NAMES] OUTDIR
"""

import argparse
import hashlib
import json
import os
import sys

GENERATOR_VERSION = 1
MASK64 = (1 << 64) - 1

ORDINARY_BYTES = 20_000_000
MACRO_BYTES = 7_000_000
INCLUDE_LINES = 20_000
HEADER_COUNT = 40
CHAIN_LENGTH = 8
MANY_FILES = 2_000
MANY_FILE_BYTES = 20_000
NAME_COUNTS = (100, 1_000, 10_000, 50_000)
NAME_KINDS = ("pattern", "words")
NAME_LINES = 100_000
WORKLOADS = ("ordinary", "macro", "include", "many", "names")


class Rng:
    """splitmix64: a small generator whose sequence is fixed by its seed."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def pick(self, seq):
        return seq[self.next() % len(seq)]

    def chance(self, percent):
        return self.below(100) < percent


WORDS = (
    "count", "index", "total", "length", "offset", "limit", "value",
    "result", "state", "flags", "size", "width", "height", "depth", "level",
    "score", "delta", "start", "finish", "step", "mask", "shift", "base",
    "scale", "weight", "span", "slot", "entry", "node", "item", "key",
    "hash", "mode", "rate", "phase", "tick", "gain", "load", "mark", "pos",
)

PROSE = (
    "the", "buffer", "is", "walked", "once", "and", "each", "entry", "keeps",
    "its", "own", "counter", "so", "that", "a", "later", "pass", "can",
    "merge", "them", "without", "locking", "values", "stay", "within",
    "limits", "given", "by", "caller", "returns", "zero", "on", "success",
    "negative", "when", "input", "runs", "out", "table", "grows", "by",
    "doubling", "old", "slots", "are", "moved", "in", "order", "note",
)


def prose(rng, lo, hi):
    return " ".join(rng.pick(PROSE) for _ in range(rng.between(lo, hi)))


# ---------------------------------------------------------------------------
# Ordinary code

ORDINARY_PRELUDE = """\
/*
 * Generated benchmark input: ordinary code.
 * Declarations, statements, comments, blank runs, macro calls and
 * conditionals, in the proportions of a plain C source file.
 */
#define OC_LIMIT 64
#define OC_STEP 4
#define OC_LEVEL 3
#define OC_FEATURE_A 1
#define OC_NAME "bench"
#define OC_SQ(x) ((x) * (x))
#define OC_MIN(a, b) ((a) < (b) ? (a) : (b))
#define OC_MAX(a, b) ((a) > (b) ? (a) : (b))
#define OC_ABS(x) ((x) < 0 ? -(x) : (x))
#define OC_CLAMP(x, lo, hi) OC_MIN(OC_MAX((x), (lo)), (hi))
#define OC_LEN(a) (sizeof(a) / sizeof((a)[0]))
#define OC_BIT(n) (1u << (n))
#define OC_SWAP(t, a, b) do { t tmp_ = (a); (a) = (b); (b) = tmp_; } while (0)
#define OC_CHECK(c) if (!(c)) return -1
#define OC_INIT(p) \\
    do { (p)->first = 0; (p)->second = OC_LIMIT; } while (0)

struct oc_pair { long first; long second; };
extern int oc_report(const char *fmt, long a, long b);

"""

# Conditions of #if lines; all use names that are always defined or
# `defined`, so that no peer warns of an unknown name.
CONDITIONS = (
    "#if OC_LEVEL > 2",
    "#if OC_LEVEL * OC_STEP >= 20",
    "#if OC_LIMIT < 32",
    "#if defined(OC_FEATURE_A) && OC_LEVEL >= 3",
    "#if defined(OC_FEATURE_B) || OC_LIMIT > 100",
    "#ifdef OC_FEATURE_A",
    "#ifdef OC_FEATURE_B",
    "#ifndef OC_FEATURE_C",
    "#ifndef OC_LIMIT",
    "#if (OC_LIMIT / OC_STEP) % 3 == 1",
    "#if !defined(OC_FEATURE_B) && (OC_STEP << 2) == 16",
    "#if 0",
)
ELIF_CONDITIONS = (
    "#elif OC_LEVEL == 2",
    "#elif defined(OC_FEATURE_B)",
    "#elif OC_STEP * 8 > OC_LIMIT",
)


def statement(rng, names, ind):
    """One statement (possibly several lines) over the local names."""
    a = rng.pick(names)
    b = rng.pick(names)
    n = rng.between(1, 99)
    kind = rng.below(16)
    if kind == 0:
        return f"{ind}{a} = {b} + {n};\n"
    if kind == 1:
        return f"{ind}{a} += OC_SQ({b});\n"
    if kind == 2:
        return f"{ind}{a} = OC_MIN({a}, {b} * {n});\n"
    if kind == 3:
        return f"{ind}{a} = OC_CLAMP({b}, 0, OC_LIMIT);\n"
    if kind == 4:
        return (f"{ind}if ({a} > {n}) {{\n{ind}    {b} -= {a};\n"
                f"{ind}}} else {{\n{ind}    {b} = OC_ABS({b} - {n});\n{ind}}}\n")
    if kind == 5:
        return (f"{ind}while ({a} < OC_LIMIT && {b} != {n})\n"
                f"{ind}    {a} += OC_STEP;\n")
    if kind == 6:
        return f"{ind}OC_SWAP(long, {a}, {b});\n"
    if kind == 7:
        ch = rng.pick(("'x'", "'\\n'", "'0'", "'\\\\'", "' '"))
        return f"{ind}buf[{a} & 15] = {ch};\n"
    if kind == 8:
        return (f"{ind}oc_report(\"{rng.pick(WORDS)} %ld of %ld\\n\", "
                f"{a}, (long)OC_LIMIT);\n")
    if kind == 9:
        return f"{ind}{a} = ({b} << 2) | OC_BIT({n % 8});\n"
    if kind == 10:
        return (f"{ind}switch ({a} & 3) {{\n{ind}case 0: {b}++; break;\n"
                f"{ind}case 1: {b}--; break;\n{ind}default: {b} = 0;\n{ind}}}\n")
    if kind == 11:
        return f"{ind}{a} = {b} /* {prose(rng, 2, 6)} */ + {n};\n"
    if kind == 12:
        return (f"{ind}{a} = OC_CLAMP({b},\n{ind}               {n}, "
                f"OC_LIMIT);\n")
    if kind == 13:
        return f"{ind}OC_CHECK({a} >= 0 && {b} < {n * 100});\n"
    if kind == 14:
        return f"{ind}/* {prose(rng, 4, 10)} */\n"
    return f"{ind}{a} = OC_MAX({a}, {b}) - OC_MIN({n}, {b});\n"


def function_block(rng, k):
    word = rng.pick(WORDS)
    names = ["count"] + [rng.pick(WORDS) + "_" + str(i) for i in range(3)]
    out = [f"/*\n * oc_{word}_{k}: {prose(rng, 5, 12)}.\n"
           f" * {prose(rng, 5, 12)}.\n */\n",
           f"static long oc_{word}_{k}(int count, const char *name, "
           f"struct oc_pair *out)\n{{\n",
           f"    long {names[1]} = 0, {names[2]} = {rng.between(1, 9)};\n",
           f"    int {names[3]} = OC_LIMIT;\n    char buf[16];\n\n",
           "    OC_INIT(out);\n"]
    for _ in range(rng.between(4, 12)):
        out.append(statement(rng, names, "    "))
    if rng.chance(30):
        out.append(f"    for ({names[3]} = 0; {names[3]} < count; "
                   f"{names[3]}++) {{\n")
        for _ in range(rng.between(1, 3)):
            out.append(statement(rng, names, "        "))
        out.append("    }\n")
    out.append(f"    out->first = {names[1]};\n    return {names[2]} + "
               f"(name != 0) + buf[0];\n}}\n")
    return "".join(out)


def declaration(rng, k):
    word = rng.pick(WORDS)
    kind = rng.below(6)
    if kind == 0:
        return f"static int oc_{word}_{k} = OC_SQ({rng.between(1, 30)});\n"
    if kind == 1:
        return f"extern long oc_{word}_fn_{k}(int, long, const char *);\n"
    if kind == 2:
        return (f"typedef struct oc_{word}_{k} {{\n    int a;\n    long b;\n"
                f"    char name[{rng.between(4, 64)}];\n}} oc_{word}_{k}_t;\n")
    if kind == 3:
        vals = ", ".join(f"OC_BIT({rng.below(16)})"
                         for _ in range(rng.between(2, 6)))
        return f"static const unsigned oc_tab_{k}[] = {{ {vals} }};\n"
    if kind == 4:
        members = ",\n".join(f"    OC_{word.upper()}_{k}_{i} = {i * 4}"
                             for i in range(rng.between(2, 5)))
        return f"enum oc_{word}_{k} {{\n{members}\n}};\n"
    return (f"static const char *oc_name_{k} = OC_NAME; "
            f"/* {prose(rng, 2, 6)} */\n")


def conditional_block(rng, k, depth):
    """An #if group with #elif/#else parts, nested at most three deep."""
    out = [rng.pick(CONDITIONS) + "\n"]
    parts = 1 + rng.below(3)
    for p in range(parts):
        if p == 1 and parts == 3:
            out.append(rng.pick(ELIF_CONDITIONS) + "\n")
        elif p > 0:
            out.append("#else\n")
        for _ in range(rng.between(1, 4)):
            if depth < 3 and rng.chance(20):
                out.append(conditional_block(rng, k, depth + 1))
            else:
                out.append(declaration(rng, k))
                k += 1
    out.append("#endif\n")
    return "".join(out)


def blank_run(rng):
    n = rng.pick((1, 1, 1, 2, 2, 3, 5, 8))
    lines = []
    for _ in range(n):
        lines.append(rng.pick(("", "", "", "    ", "\t")) + "\n")
    return "".join(lines)


def local_macro_block(rng, k):
    """A macro defined for a few lines and removed again."""
    n = rng.between(1, 9)
    return (f"#define OC_LOCAL(x) ((x) + {n})\n"
            f"static int oc_local_{k} = OC_LOCAL(OC_STEP) * {n};\n"
            "#undef OC_LOCAL\n")


def ordinary_text(rng, target):
    """Yield pieces of ordinary code until about target bytes."""
    size = len(ORDINARY_PRELUDE)
    yield ORDINARY_PRELUDE
    k = 0
    while size < target:
        kind = rng.below(10)
        if kind < 5:
            piece = function_block(rng, k)
        elif kind < 7:
            piece = conditional_block(rng, k, 1)
        elif kind < 9:
            piece = declaration(rng, k)
        else:
            piece = local_macro_block(rng, k)
        k += 1
        piece += blank_run(rng)
        size += len(piece)
        yield piece


# ---------------------------------------------------------------------------
# Macro-heavy code

MACRO_PRELUDE = """\
/*
 * Generated benchmark input: macro-heavy code.
 * MH_CAT pastes two identifiers and MH_CAT3 three; the definition is
 * picked by what the preprocessor predefines, so that every one of them
 * pastes the same names.
 */
#ifdef __STDC__
#define MH_CAT(a,b) a##b
#define MH_CAT3(a,b,c) a##b##c
#else
#ifdef __GNUC__
#define MH_CAT(a,b) a/**/b
#define MH_CAT3(a,b,c) a/**/b/**/c
#else
#define MH_CAT(a,b) a#b
#define MH_CAT3(a,b,c) a#b#c
#endif
#endif
#define MH_BASE 4
#define MH_TWICE (MH_BASE * 2)
#define MH_QUAD (MH_TWICE * 2)
#define MH_ID(x) (x)
#define MH_NEG(x) (-(x))
#define MH_SQ(x) ((x) * (x))
#define MH_ADD(a, b) ((a) + (b))
#define MH_SUB(a, b) ((a) - (b))
#define MH_MUL(a, b) ((a) * (b))
#define MH_MAX(a, b) ((a) > (b) ? (a) : (b))
#define MH_MIN(a, b) ((a) < (b) ? (a) : (b))
#define MH_SEL(c, a, b) ((c) ? (a) : (b))
#define MH_MAD(a, b, c) MH_ADD(MH_MUL((a), (b)), (c))
#define MH_SUM4(a, b, c, d) MH_ADD(MH_ADD((a), (b)), MH_ADD((c), (d)))
#define MH_POLY(x, a, b, c) MH_ADD(MH_MUL(MH_SQ(x), (a)), MH_MAD((x), (b), (c)))
#define MH_SUM8(a, b, c, d, e, f, g, h) \\
    MH_ADD(MH_SUM4((a), (b), (c), (d)), MH_SUM4((e), (f), (g), (h)))
#define MH_K(n) MH_CAT(mhk_,n)
#define MH_FIELD(s, n) ((s).MH_CAT(f_,n))
#define MH_TAG(p, n) MH_CAT3(p,_,n)
#define MH_OP(a, b) ((a) + (b))
#define mhk_a 3
#define mhk_b 5
#define mhk_c MH_TWICE
#define mhk_d (MH_BASE + 1)
#define mhk_e 11
#define mhk_f MH_SQ(3)
#define mhk_g MH_ADD(MH_BASE, 7)
#define mhk_h 17

"""

OP_BODIES = (
    "((a) + (b))",
    "((a) - (b))",
    "((a) * (b) + 1)",
    "MH_MAX((a), (b))",
    "MH_ADD(MH_SQ(a), (b))",
)

KEYS = "abcdefgh"

# name, arity, how often each parameter occurs in the replacement
CALLS = (
    ("MH_ID", 1, 1), ("MH_NEG", 1, 1), ("MH_SQ", 1, 2),
    ("MH_ADD", 2, 1), ("MH_SUB", 2, 1), ("MH_MUL", 2, 1),
    ("MH_MAX", 2, 2), ("MH_MIN", 2, 2), ("MH_SEL", 3, 2),
    ("MH_MAD", 3, 1), ("MH_SUM4", 4, 1), ("MH_POLY", 4, 4),
    ("MH_OP", 2, 2),
)


def leaf(rng):
    kind = rng.below(6)
    if kind == 0:
        return str(rng.between(0, 999))
    if kind == 1:
        return f"MH_K({rng.pick(KEYS)})"
    if kind == 2:
        return rng.pick(("MH_BASE", "MH_TWICE", "MH_QUAD"))
    if kind == 3:
        return f"MH_FIELD(s_{rng.below(8)},{rng.pick(KEYS)})"
    return f"{rng.pick(WORDS)}_{rng.below(50)}"


def expression(rng, depth, budget):
    """A nested macro call whose text stays within budget characters.

    The budget bounds the text of one argument, so that no single
    expansion (a parameter used up to four times, plus its body) comes
    near the 511 characters a replacement may hold.
    """
    if depth == 0 or budget < 24:
        return leaf(rng)
    name, arity, uses = rng.pick(CALLS)
    per_arg = (budget - len(name) - 2 * arity) // arity
    if uses > 1:
        per_arg = min(per_arg, 90 // uses)
    args = []
    for _ in range(arity):
        args.append(expression(rng, depth - 1 - rng.below(2), per_arg))
    text = f"{name}({', '.join(args)})"
    if len(text) > budget:
        return leaf(rng)
    return text


def redefinition(rng):
    body = rng.pick(OP_BODIES)
    return f"#undef MH_OP\n#define MH_OP(a, b) {body}\n"


def macro_line(rng, k):
    kind = rng.below(12)
    var = f"mv_{k}"
    if kind < 6:
        return f"long {var} = {expression(rng, 3, 200)};\n"
    if kind == 6:
        args = ", ".join(leaf(rng) for _ in range(8))
        return f"long {var} = MH_SUM8({args});\n"
    if kind == 7:
        return (f"int MH_CAT(tbl_,{rng.pick(WORDS)})[MH_K({rng.pick(KEYS)})]"
                f" = {{ MH_K(a), MH_K({rng.pick(KEYS)}) }};\n")
    if kind == 8:
        return (f"long MH_TAG(mt,{rng.pick(WORDS)}{k % 97}) = "
                f"MH_CAT3(mhk,_,{rng.pick(KEYS)}) + "
                f"{expression(rng, 2, 120)};\n")
    if kind == 9:
        a = expression(rng, 2, 90)
        b = expression(rng, 2, 90)
        return f"long {var} = MH_MAX({a},\n        {b});\n"
    if kind == 10:
        return (f"#if MH_ADD(MH_BASE, {rng.between(0, 9)}) > "
                f"MH_SQ({rng.between(1, 4)})\n"
                f"long {var} = {expression(rng, 2, 150)};\n#else\n"
                f"long {var} = {expression(rng, 2, 150)};\n#endif\n")
    return f"    {var} = MH_OP({expression(rng, 2, 90)}, {leaf(rng)});\n"


def macro_text(rng, target):
    size = len(MACRO_PRELUDE)
    yield MACRO_PRELUDE
    k = 0
    while size < target:
        if k % 40 == 39:
            piece = redefinition(rng)
        elif k % 500 == 250:
            piece = "#define MH_BASE 4\n"          # identical redefinition
        else:
            piece = macro_line(rng, k)
        k += 1
        size += len(piece)
        yield piece


# ---------------------------------------------------------------------------
# Include-heavy code

def header_text(i):
    nxt = ""
    if i % CHAIN_LENGTH != CHAIN_LENGTH - 1 and i + 1 < HEADER_COUNT:
        nxt = f'#include "h{i + 1:02d}.h"\n'
    return (f"#ifndef H_{i}\n#define H_{i}\n{nxt}"
            f"/* header {i}: one link of a chain of {CHAIN_LENGTH} */\n"
            f"struct hs_{i} {{ int a; long b; }};\n"
            f"extern int hf_{i}(struct hs_{i} *, int);\n"
            f"#define HM_{i}(x) ((x) + {i})\n"
            f"#endif\n")


def include_main(rng, lines):
    yield "/* Generated benchmark input: include-heavy code. */\n"
    for head in range(0, HEADER_COUNT, CHAIN_LENGTH):
        yield f'#include "h{head:02d}.h"\n'
    for k in range(HEADER_COUNT // CHAIN_LENGTH, lines):
        yield f'#include "h{rng.below(HEADER_COUNT):02d}.h"\n'
        if k % 100 == 99:
            h = rng.below(HEADER_COUNT)
            yield f"int hu_{k} = HM_{h}({k % 1000});\n"


# ---------------------------------------------------------------------------
# Many macros

def pattern_names(rng, count):
    """REG_0_OFFSET ... REG_{count-1}_OFFSET, as a generated register map
    names them: the names differ only in their digits."""
    return [f"REG_{i}_OFFSET" for i in range(count)]


def word_names(rng, count):
    """count different names of two to five words joined by underscores,
    as a generated configuration header names them; at most 31
    characters."""
    seen = set()
    names = []
    while len(names) < count:
        words = [rng.pick(WORDS).upper() for _ in range(rng.between(2, 5))]
        name = "_".join(words)
        if len(name) <= 31 and name not in seen:
            seen.add(name)
            names.append(name)
    return names


def names_text(rng, kind, count, lines):
    """count object-like macros, then lines lines that use two at random."""
    names = (pattern_names if kind == "pattern" else word_names)(rng, count)
    yield (f"/* Generated benchmark input: {count} macros, names "
           f"{'of one pattern' if kind == 'pattern' else 'made of words'}. */\n")
    for name in names:
        yield f"#define {name} 0x{rng.below(1 << 16):04X}\n"
    for _ in range(lines):
        yield f"x = {rng.pick(names)} + {rng.pick(names)} + y;\n"


# ---------------------------------------------------------------------------
# Writing

class Writer:
    """Writes files and remembers their sizes and SHA-256 sums."""

    def __init__(self, root):
        self.root = root
        self.files = {}

    def write(self, rel, pieces):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        digest = hashlib.sha256()
        size = 0
        with open(path, "wb") as f:
            chunk = []
            chunk_len = 0
            for piece in pieces:
                chunk.append(piece)
                chunk_len += len(piece)
                if chunk_len >= 1 << 20:
                    size += self._flush(f, digest, chunk)
                    chunk, chunk_len = [], 0
            size += self._flush(f, digest, chunk)
        self.files[rel] = {"bytes": size, "sha256": digest.hexdigest()}
        return size

    @staticmethod
    def _flush(f, digest, chunk):
        data = "".join(chunk).encode("ascii")
        f.write(data)
        digest.update(data)
        return len(data)


def generate(root, scale, seed, only=WORKLOADS):
    """Generate the workloads named in only into root; returns the manifest."""
    w = Writer(root)
    manifest = {"generator": GENERATOR_VERSION, "scale": scale, "seed": seed,
                "workloads": {}}
    if "ordinary" in only:
        w.write("ordinary.c",
                ordinary_text(Rng(seed), int(ORDINARY_BYTES * scale)))
        manifest["workloads"]["ordinary"] = {"main": "ordinary.c"}
    if "macro" in only:
        w.write("macro.c", macro_text(Rng(seed + 1), int(MACRO_BYTES * scale)))
        manifest["workloads"]["macro"] = {"main": "macro.c"}
    if "include" in only:
        for i in range(HEADER_COUNT):
            w.write(f"include/h{i:02d}.h", [header_text(i)])
        w.write("include/main.c",
                include_main(Rng(seed + 2), max(HEADER_COUNT,
                                                int(INCLUDE_LINES * scale))))
        manifest["workloads"]["include"] = {"main": "include/main.c"}
    if "many" in only:
        count = max(1, int(MANY_FILES * scale))
        names = []
        for i in range(count):
            rel = f"many/f{i:05d}.c"
            w.write(rel, ordinary_text(Rng(seed * 1_000_003 + 3 + i),
                                       MANY_FILE_BYTES))
            names.append(rel)
        manifest["workloads"]["many"] = {"files": names}
    if "names" in only:
        variants = {}
        for k, kind in enumerate(NAME_KINDS):
            for count in NAME_COUNTS:
                rel = f"names/{kind}-{count}.c"
                w.write(rel, names_text(Rng(seed * 7 + 5 + k), kind, count,
                                        max(1, int(NAME_LINES * scale))))
                variants[f"{kind}-{count}"] = rel
        manifest["workloads"]["names"] = {"variants": variants}
    manifest["files"] = w.files
    with open(os.path.join(root, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
        f.write("\n")
    return manifest


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("outdir")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="size factor (1 = the sizes above, 10 = ten times)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--only", default=",".join(WORKLOADS),
                    help="comma-separated workloads: " + ",".join(WORKLOADS))
    args = ap.parse_args(argv)
    only = [x for x in args.only.split(",") if x]
    bad = [x for x in only if x not in WORKLOADS]
    if bad or args.scale <= 0:
        ap.error(f"unknown workload {bad[0]}" if bad else "scale must be > 0")
    manifest = generate(args.outdir, args.scale, args.seed, only)
    for name, wl in manifest["workloads"].items():
        rels = (wl.get("files") or list(wl.get("variants", {}).values())
                or [wl["main"]])
        total = sum(manifest["files"][r]["bytes"] for r in rels)
        print(f"{name}: {len(rels)} file(s), {total} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
