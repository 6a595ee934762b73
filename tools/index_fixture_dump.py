#!/usr/bin/env python3
"""Lists the tags of a peer fixture's expected.json for the index tests.

  B <index file name>
  T <name> <header offset> <key type letter> <key length> <unique 0/1> <descending 0/1> <entry count>
  E <stored key bytes hex> <record number>

Character and logical keys are the stored bytes (latin-1); numeric and date
entries carry their 8 stored bytes in hex.
"""
import json
import sys


def main(path):
    d = json.load(open(path, encoding="utf-8"))
    for bag in d.get("indexes", []) or []:
        print("B", bag["file"])
        for t in bag.get("tags", []):
            entries = t.get("entries", [])
            print("T", t["name"], t["header_offset"], t["key_type"], t["key_length"], int(bool(t["unique"])),
                  int(bool(t["descending"])), len(entries))
            for e in entries:
                if t["key_type"] in ("N", "D"):
                    key = e[2]
                else:
                    key = str(e[0]).encode("latin-1").hex()
                print("E", key if key else "-", e[1])


if __name__ == "__main__":
    main(sys.argv[1])
