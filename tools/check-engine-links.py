#!/usr/bin/env python3
"""Checks that the engine's libraries call only downwards: no library references a symbol that only a
library of a higher layer defines.

  usage: check-engine-links.py [--nm NM] LIBRARY...

The libraries are given from the lowest layer to the highest (foundation, storage, components, sql).
For each one, every symbol it leaves undefined is looked up among the strong definitions (code, data,
read-only data, zero-filled data) of the libraries above it; weak definitions (inline functions,
template instances) are every library's own and do not count. A symbol the library itself or one below
it defines is no upward call either. A lower layer that needs a service of a higher one declares a hook
that the higher layer installs at the engine's start-up.
Prints one line per upward reference ("lower -> higher: symbol") and exits 1 when there is any; exits 2
on bad usage or when nm fails. Python 3 standard library only.
"""
import argparse
import os
import subprocess
import sys

STRONG = set("TDBRGS")


def symbols(nm, library):
    """(defined strong symbols, undefined symbols) of a static library, by mangled name."""
    run = subprocess.run([nm, "-g", "-P", library], capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write("check-engine-links: %s failed on %s: %s\n" % (nm, library, run.stderr.strip()))
        sys.exit(2)
    defined, undefined = set(), set()
    for line in run.stdout.splitlines():
        parts = line.split()
        # Member headers ("lib.a[x.o]:") and blank lines carry no symbol.
        if len(parts) < 2 or parts[0].endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in STRONG:
            defined.add(name)
    return defined, undefined - defined


def demangle(name):
    try:
        run = subprocess.run(["c++filt", name], capture_output=True, text=True)
        return run.stdout.strip() or name
    except OSError:
        return name


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("libraries", nargs="+")
    args = parser.parse_args()
    for library in args.libraries:
        if not os.path.isfile(library):
            sys.stderr.write("check-engine-links: no library %s\n" % library)
            return 2
    tables = [symbols(args.nm, library) for library in args.libraries]
    breaches = []
    for low, (low_defined, undefined) in enumerate(tables):
        below = set(low_defined)
        for defined, _ in tables[:low]:
            below |= defined
        for high in range(low + 1, len(tables)):
            for name in sorted((undefined & tables[high][0]) - below):
                breaches.append("%s -> %s: %s" % (os.path.basename(args.libraries[low]),
                                                  os.path.basename(args.libraries[high]), demangle(name)))
    for line in breaches:
        print(line)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
