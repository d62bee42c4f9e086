#!/usr/bin/env python3
"""Writes the Line_Break classes of U+0000 to U+FFFF (Unicode 6.2) as runs,
the table that tavik/text/line_break.cpp expands into its four class tables.

    tools/make_line_break_table.py PACKAGE_DIR > tavik/text/line_break_6_2.inc

PACKAGE_DIR is the unpacked npm package @unicode/unicode-6.2.0 (only its
Line_Break/*/ranges.mjs files and decode-ranges.mjs format are read).  The
output keeps the classes as the data gives them (AI and CJ included); the
module applies its own substitutions.  Run by hand when the data changes;
the build reads the committed output and needs no network.
"""

import os
import re
import sys

# The package's property value names, by class abbreviation.
CLASS_OF = {
    "Alphabetic": "AL", "Ambiguous": "AI", "Break_After": "BA", "Break_Before": "BB",
    "Break_Both": "B2", "Break_Symbols": "SY", "Carriage_Return": "CR",
    "Close_Parenthesis": "CP", "Close_Punctuation": "CL", "Combining_Mark": "CM",
    "Complex_Context": "SA", "Conditional_Japanese_Starter": "CJ", "Contingent_Break": "CB",
    "Exclamation": "EX", "Glue": "GL", "H2": "H2", "H3": "H3", "Hebrew_Letter": "HL",
    "Hyphen": "HY", "Ideographic": "ID", "Infix_Numeric": "IS", "Inseparable": "IN",
    "JL": "JL", "JT": "JT", "JV": "JV", "Line_Feed": "LF", "Mandatory_Break": "BK",
    "Next_Line": "NL", "Nonstarter": "NS", "Numeric": "NU", "Open_Punctuation": "OP",
    "Postfix_Numeric": "PO", "Prefix_Numeric": "PR", "Quotation": "QU",
    "Regional_Indicator": "RI", "Space": "SP", "Surrogate": "SG", "Unknown": "XX",
    "Word_Joiner": "WJ", "ZWSpace": "ZW",
}

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
DIGIT = {c: i for i, c in enumerate(ALPHABET)}


def deltas(text):
    """Variable-length base-64 numbers of 5, 10, 15 or 21 bits."""
    out, i = [], 0
    while i < len(text):
        x = DIGIT[text[i]]
        i += 1
        top = x & 56
        if top in (32, 40):
            x = ((x & 15) << 6) | DIGIT[text[i]]
            i += 1
        elif top == 48:
            x = ((x & 7) << 12) | (DIGIT[text[i]] << 6) | DIGIT[text[i + 1]]
            i += 2
        elif top == 56:
            x = ((x & 7) << 18) | (DIGIT[text[i]] << 12) | (DIGIT[text[i + 1]] << 6) | DIGIT[text[i + 2]]
            i += 3
        out.append(x)
    return out


def ranges(text):
    """(first, last) pairs: each pair of numbers is the gap after the previous
    range and the length less one."""
    d = deltas(text)
    out, end = [], -1
    for i in range(1, len(d), 2):
        begin = end + 1 + d[i - 1]
        end = begin + 1 + d[i]
        out.append((begin, end - 1))
    return out


def read_classes(package):
    table = [None] * 0x110000
    base = os.path.join(package, "Line_Break")
    names = sorted(os.listdir(base))
    unknown = set(names) - set(CLASS_OF)
    if unknown:
        sys.exit("unknown Line_Break values: %s" % ", ".join(sorted(unknown)))
    for name in names:
        with open(os.path.join(base, name, "ranges.mjs")) as f:
            encoded = re.search(r"decodeRanges\('([^']*)'\)", f.read()).group(1)
        for first, last in ranges(encoded):
            for c in range(first, last + 1):
                if table[c] is not None:
                    sys.exit("U+%04X is both %s and %s" % (c, table[c], CLASS_OF[name]))
                table[c] = CLASS_OF[name]
    missing = [c for c, v in enumerate(table) if v is None]
    if missing:
        sys.exit("%d code points have no class (first U+%04X)" % (len(missing), missing[0]))
    return table


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    table = read_classes(sys.argv[1])
    out = sys.stdout
    out.write("// Line_Break classes of U+0000 to U+FFFF, Unicode 6.2, as runs: each\n"
              "// run gives its first code point and the class up to the next run.\n"
              "// Written by tools/make_line_break_table.py; do not edit.\n")
    previous = None
    for c in range(0x10000):
        if table[c] != previous:
            out.write("RUN(0x%04X, %s)\n" % (c, table[c]))
            previous = table[c]


if __name__ == "__main__":
    main()
