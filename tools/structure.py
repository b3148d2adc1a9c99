#!/usr/bin/env python3
"""Shows the shape of the tree: which top-level libraries include which, the largest source files
and the fullest folders. Test, fuzz and bench code are left out: the graph is that of the product.

    tools/structure.py            all three tables
"""
import collections
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP_PARTS = {"tests", "fuzz", "bench", "tools", "build", "cmake", "node_modules"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "*.cpp", "*.hpp"], capture_output=True,
                           text=True, check=True).stdout.split()
    return [f for f in files if not SKIP_PARTS.intersection(f.split("/")) and "/" in f]


def main():
    files = sources()
    by_tail = collections.defaultdict(set)
    for f in files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_tail["/".join(parts[i:])].add(f)
    edges = collections.Counter()
    unresolved = set()
    for f in files:
        top = f.split("/")[0]
        with open(os.path.join(ROOT, f), encoding="utf-8", errors="replace") as h:
            text = h.read()
        for inc in INCLUDE.findall(text):
            here = os.path.normpath(os.path.join(os.path.dirname(f), inc))
            targets = {here} if here in files else by_tail.get(inc, set())
            tops = {t.split("/")[0] for t in targets}
            if not tops:
                unresolved.add(inc)
            for t in tops:
                if t != top:
                    edges[(top, t)] += 1
    print("## Includes between top-level libraries (from -> to: include lines)")
    for (a, b), n in sorted(edges.items()):
        print(f"{a} -> {b}: {n}")
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    cycles = set()
    for a, b in edges:
        seen, todo = set(), [b]
        while todo:
            n = todo.pop()
            if n == a:
                cycles.add(tuple(sorted((a, b))))
                break
            if n not in seen:
                seen.add(n)
                todo.extend(graph[n])
    print("edges on a cycle: " + (", ".join(f"{a} -> {b}" for a, b in sorted(cycles)) or "none"))
    if unresolved:
        print("not found in the tree (generated or system): " + ", ".join(sorted(unresolved)))

    print("\n## Largest source files (lines)")
    sizes = []
    for f in files:
        with open(os.path.join(ROOT, f), encoding="utf-8", errors="replace") as h:
            sizes.append((sum(1 for _ in h), f))
    for n, f in sorted(sizes, reverse=True)[:10]:
        print(f"{n:6} {f}")

    print("\n## Fullest folders (files, tests included)")
    all_files = subprocess.run(["git", "-C", ROOT, "ls-files"], capture_output=True, text=True,
                               check=True).stdout.split()
    folders = collections.Counter(os.path.dirname(f) for f in all_files)
    for d, n in folders.most_common(5):
        print(f"{n:6} {d or '.'}")


if __name__ == "__main__":
    sys.exit(main())
