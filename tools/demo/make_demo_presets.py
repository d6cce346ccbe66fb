#!/usr/bin/env python3
"""Writes the demo presets: for each drum type given, three presets of its newest
preset format and one of its oldest (which a bank upload converts), made from the
patch definitions.

    make_demo_presets.py PATCH_FOLDER OUT_FOLDER TYPE...

A preset file (".vsk") holds the preset-format version, the drum type, then one
"index=value" line per parameter, in the format's parameter order.
"""

import os
import re
import sys

# Values strictly between 0 and 1 are levels and amounts; the variants move them.
VARIANTS = (("default", 0.0), ("bright", 0.15), ("dark", -0.15))


def read_defaults(path):
    """Name -> default value, from the lines "Name<blank>= value"."""
    defaults = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = re.match(r"^(\S+)\s+=\s*(\S+)", line.replace("\r", ""))
            if match and match.group(1) not in defaults:
                try:
                    defaults[match.group(1)] = float(match.group(2))
                except ValueError:
                    pass
    return defaults


def read_names(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = re.sub(r"[ \t\r\n]", "", line)
            if line and line != "NUM_PARAMS":
                names.extend(n for n in line.split(",") if n)
    return names


def text_of(value):
    return "%g" % value


def write_preset(path, version, drum, values):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("%d\n%s\n" % (version, drum))
        for index, value in enumerate(values):
            f.write("%d=%s\n" % (index, text_of(value)))


def make_presets(patches, out, drum):
    folder = os.path.join(patches, drum)
    defaults = read_defaults(os.path.join(folder, "DefaultValues.txt"))
    versions = sorted(int(v) for v in os.listdir(folder) if v.isdigit() and os.path.isdir(os.path.join(folder, v)))

    if len(versions) < 2:
        raise SystemExit("%s: needs at least two preset formats, has %s" % (drum, versions))

    def values_for(version, shift):
        names = read_names(os.path.join(folder, str(version), "ParamNames.txt"))
        missing = [n for n in names if n not in defaults]
        if missing:
            raise SystemExit("%s %d: no default for %s" % (drum, version, ", ".join(missing)))
        values = []
        for name in names:
            value = defaults[name]
            if 0.0 < value < 1.0:
                value = round(min(1.0, max(0.0, value + shift)), 4)
            values.append(value)
        return values

    newest, oldest = versions[-1], versions[0]
    for number, (name, shift) in enumerate(VARIANTS, start=1):
        write_preset(os.path.join(out, "%s-%d-%s.vsk" % (drum, number, name)), newest, drum, values_for(newest, shift))

    write_preset(os.path.join(out, "%s-%d-format-%d.vsk" % (drum, len(VARIANTS) + 1, oldest)), oldest, drum, values_for(oldest, 0.0))


def main(argv):
    if len(argv) < 4:
        raise SystemExit(__doc__)

    patches, out, drums = argv[1], argv[2], argv[3:]
    os.makedirs(out, exist_ok=True)

    for old in os.listdir(out):
        if old.endswith(".vsk"):
            os.remove(os.path.join(out, old))

    for drum in drums:
        make_presets(patches, out, drum)


if __name__ == "__main__":
    main(sys.argv)
