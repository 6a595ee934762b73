#!/usr/bin/env python3
"""Turns a peer fixture's expected.json into lines a C++ test reads easily.

  H <version> <record_count> <header_length> <record_length>
  F <name> <type> <length> <decimals> <offset>
  R <recno> <delete byte hex> <value hex>...      (one hex field per value; "-" for empty)
  T <tag name> <entry count>                        (then per entry:)
  E <key hex> <record number>

Strings are the stored bytes mapped to U+0000-U+00FF, so latin-1 gives the bytes back.
"""
import json
import sys


def hx(s):
    b = s.encode("latin-1")
    return b.hex() if b else "-"


def main(path):
    d = json.load(open(path, encoding="utf-8"))
    h = d["header"]
    print("H", h["version"], h["record_count"], h["header_length"], h["record_length"])
    for f in h["fields"]:
        print("F", f["name"], f["type"], f["length"], f["decimals"], f["offset"])
    for r in d.get("records", []):
        print("R", r["recno"], hx(r["delete_byte"]), *[hx(v if isinstance(v, str) else str(v)) for v in r["values"]])
    for bag in d.get("indexes", []) or []:
        for tag in bag.get("tags", []):
            entries = tag.get("entries", [])
            print("T", tag["name"], len(entries))
            for e in entries:
                print("E", hx(str(e[0])), e[1])


if __name__ == "__main__":
    main(sys.argv[1])
