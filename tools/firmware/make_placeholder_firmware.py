#!/usr/bin/env python3
"""Writes placeholder drum-module firmware images: valid Intel HEX of the real
images' exact sizes, so that every path of a firmware upload can run without
the real firmware.

Each image starts with the text
    VESK-DRUM-FIRMWARE type=<drum type> code=<code> firmware=<n> preset=<n>
and a NUL byte, from which the simulated modules learn what they were flashed
with; the rest is filler. Klonk 3 and 5 are one image (it reports firmware 5).

usage: make_placeholder_firmware.py OUTPUT_DIR
writes OUTPUT_DIR/firmware-<version>-<CODE>.hex, klonk 3 only as klonk 5
"""

import os
import sys

# Exact byte size of each image's text.
SIZES = {
    "BD": {3: 207196, 5: 227040, 6: 291604, 7: 293296},
    "SN": {3: 199232, 5: 244596, 6: 308544, 7: 310588},
    "HH": {3: 209060, 5: 252648, 6: 253456, 7: 319344},
    "CP": {3: 240080, 5: 261756, 6: 260452, 7: 260628},
    "KL": {3: 237952, 5: 237952, 6: 236648, 7: 237000},
}

TYPES = {"BD": "kick", "SN": "snare", "HH": "hihat", "CP": "clap", "KL": "klonk"}

# Preset-format version each placeholder firmware reports.
PRESET_VERSIONS = {
    "BD": {3: 2, 5: 3, 6: 4, 7: 4},
    "SN": {3: 1, 5: 2, 6: 2, 7: 2},
    "HH": {3: 5, 5: 6, 6: 7, 7: 8},
    "CP": {3: 4, 5: 5, 6: 6, 7: 7},
    "KL": {3: 1, 5: 1, 6: 1, 7: 1},
}

EOF_RECORD = ":00000001FF\n"


def record(record_type, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, record_type]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X\n" % checksum


def record_length(data_bytes):
    return 12 + 2 * data_bytes


def filler(seed):
    state = seed & 0xFFFFFFFF
    while True:
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        yield (state >> 24) & 0xFF


def make_image(code, version, size):
    firmware = 5 if code == "KL" and version == 3 else version
    ident = "VESK-DRUM-FIRMWARE type=%s code=%s firmware=%d preset=%d" % (
        TYPES[code], code, firmware, PRESET_VERSIONS[code][firmware])
    payload = list(ident.encode("ascii")) + [0]
    fill = filler(sum(ord(c) for c in code) * 131 + firmware)

    lines = []
    remaining = size - len(EOF_RECORD)
    address = 0
    upper = 0

    while remaining > 0:
        if (address >> 16) != upper:
            upper = address >> 16
            line = record(0x04, 0, [(upper >> 8) & 0xFF, upper & 0xFF])
            lines.append(line)
            remaining -= len(line)
            continue

        # Sixteen bytes a record; the last one or two shorter, so that the
        # text ends exactly at the size asked for.
        count = 16
        if remaining < record_length(16) + record_length(1) and remaining != record_length(16):
            if remaining <= record_length(16):
                count = (remaining - 12) // 2
            else:
                count = (remaining - record_length(1) - 12) // 2

        data = []
        for _ in range(count):
            data.append(payload.pop(0) if payload else next(fill))
        line = record(0x00, address & 0xFFFF, data)
        lines.append(line)
        remaining -= len(line)
        address += count

    if remaining != 0:
        raise SystemExit("cannot reach %d bytes for %s %d" % (size, code, version))

    text = "".join(lines) + EOF_RECORD
    assert len(text) == size
    return text


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)

    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    for code, versions in SIZES.items():
        for version, size in versions.items():
            if code == "KL" and version == 3:
                continue  # the klonk 5 image
            path = os.path.join(out, "firmware-%d-%s.hex" % (version, code))
            text = make_image(code, version, size)
            temp = path + ".tmp"
            with open(temp, "w", newline="\n") as f:
                f.write(text)
            os.replace(temp, path)


if __name__ == "__main__":
    main()
