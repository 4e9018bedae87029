#!/usr/bin/env python3
"""Writes text_case.inc, the stand-in's one case table, from the Unicode character database.

Usage: python3 platform/posix/text_case.py > platform/posix/text_case.inc

The database is the one Python's unicodedata module carries; the table in the tree was made from
Unicode 14.0.0 (Python 3.11), and the script refuses another version unless it is given as the
first argument, so that a new table is a choice and not an accident of the machine.

The table holds the simple case mappings of the Basic Multilingual Plane, and of them only the
pairs that map back (the upper case of the lower case is the unit itself, and the other way), as
Windows' own casing table does: dotless i, long s, final sigma, the micro sign and the title-case
digraphs keep their case.
"""

import sys
import unicodedata

EXPECTED_VERSION = "14.0.0"


def simple_upper(c):
    # Python applies the full mappings; where the full upper case is longer than one character,
    # the single-character title case is the simple upper case (U+1F80 and the like), else there
    # is none (U+00DF).
    upper = c.upper()
    if len(upper) == 1:
        return upper
    title = c.title()
    return title if len(title) == 1 else c


def simple_lower(c):
    lower = c.lower()
    return lower if len(lower) == 1 else c


def pairs(mapping, back):
    out = []
    for unit in range(0x10000):
        if 0xD800 <= unit < 0xE000:
            continue
        c = chr(unit)
        mapped = mapping(c)
        if mapped != c and ord(mapped) < 0x10000 and back(mapped) == c:
            out.append((unit, ord(mapped)))
    return out


def rows(table):
    items = ["{0x%04X, 0x%04X}" % pair for pair in table]
    return "\n".join("    " + ", ".join(items[i:i + 6]) + "," for i in range(0, len(items), 6))


def main():
    version = sys.argv[1] if len(sys.argv) > 1 else EXPECTED_VERSION
    if unicodedata.unidata_version != version:
        sys.exit("text_case.py: this Python has Unicode %s, not %s" % (unicodedata.unidata_version, version))
    upper = pairs(simple_upper, simple_lower)
    lower = pairs(simple_lower, simple_upper)
    print("// Unicode %s simple case mappings of the Basic Multilingual Plane. Like Windows' own casing"
          % unicodedata.unidata_version)
    print("// table it holds only pairs that map back: dotless i, long s, final sigma, the micro sign and the")
    print("// title-case digraphs keep their case. Written by text_case.py (do not edit by hand); included")
    print("// by casemap.cpp only.")
    print("// %d pairs: unit, mapped unit; sorted by unit." % len(upper))
    print("const uint16_t kUpperCase[][2] = {")
    print(rows(upper))
    print("};")
    print()
    print("// %d pairs: unit, mapped unit; sorted by unit." % len(lower))
    print("const uint16_t kLowerCase[][2] = {")
    print(rows(lower))
    print("};")


if __name__ == "__main__":
    main()
