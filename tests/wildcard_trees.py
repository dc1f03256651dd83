#!/usr/bin/env python3
"""Patches random trees of mod folders through one wildcard pattern each,
with the Linux build and with the Windows build under Wine, and checks that
both leave the same files and say the same, in the same order.

Usage: tests/wildcard_trees.py LINUX_TOOL WINDOWS_TOOL [--cases N] [--seed S]
Run it after sourcing cmake/wine-env.sh. The trees keep clear of what the
README lets the two systems do differently: no name starts with ".", the
only capitals are Q and Z, which no pattern spells (a literal q or z becomes
"?"), and no two names in one folder, nor the backups and copies the tool
makes beside them, differ in case alone. So any difference is a fault.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(TOP, "examples", "mod", "ships.xml"), "rb") as f:
    CHANGED = f.read()  # every rule fires on it
with open(os.path.join(TOP, "examples", "mod", "names.xml"), "rb") as f:
    UNCHANGED = f.read()  # no rule fires on it
OLD_BACKUP = b"an older backup\n"

# Siblings whose order tells a part-by-part byte sort from a whole-path one
# ('/' between ' ' and '1') and from a case-blind one ("Qa" before "a").
SIBLINGS = ["a", "a1", "a-b", "a b", "a!", "a.b", "Qa", "aZ", "é", "ｚ", "😀"]
FOLDERS = ["mod", "b", "x.xml", "[hd] ships", "b.", "c ", "a.xml.d", "0"]
FILES = ["x.xml", "a.xml", "b.xml", "Z.xml", "x1.xml", "x-1.xml", "x 1.xml",
         "x!.xml", "é.xml", "😀.xml", "ｚ.xml", "[1].xml", "c.xml.", "d.xml ",
         "b.txt", "x.xmlx", "ab"]
LETTERS = "abxyqQZ019.-! []éｚ😀"
PARTS = ["*", "*", "?", "*.xml", "?*", "*?", "??", "*.*", "a*", "*a*", "*1",
         "* *", "*!", "*.", "* ", ".*", ".?", "*[hd]*", "[*", "*]*", "?.xml",
         "*é*", "*😀", "x?xml", "*.xml?"]


def random_name(rng, pool):
    """A name from the pool, or now and then one made of random letters."""
    if rng.random() < 0.7:
        return rng.choice(pool)
    name = "".join(rng.choice(LETTERS) for _ in range(rng.randint(1, 5)))
    if name.strip(". ") == "" or name[0] == ".":
        name = "n" + name
    return name


def make_tree(rng):
    """Returns {path tuple: None for a folder, else the file's bytes}."""
    tree = {}

    def fill(folder, depth):
        taken = set()  # names, and the backups and copies beside files, case-blind

        def add(name, content):
            kin = {name} if content is None else {name, name + ".sdk", name + ".new"}
            if {n.casefold() for n in kin} & taken:
                return False
            taken.update(n.casefold() for n in kin)
            tree[folder + (name,)] = content
            return True

        folders = rng.randint(1, 4) if depth == 0 else rng.randint(0, 3 - depth)
        if depth < 2 and rng.random() < 0.4:
            names = rng.sample(SIBLINGS, rng.randint(2, 6))
        else:
            names = [random_name(rng, SIBLINGS + FOLDERS) for _ in range(folders)]
        for name in names:
            if add(name, None) and depth < 2:
                fill(folder + (name,), depth + 1)
        for _ in range(rng.randint(0, 4)):
            name = random_name(rng, FILES)
            content = CHANGED if rng.random() < 0.8 else UNCHANGED
            if add(name, content) and content == CHANGED and rng.random() < 0.7:
                # The backup name is taken: the tool reports the script.
                tree[folder + (name + ".sdk",)] = OLD_BACKUP

    fill((), 0)
    return tree


def pattern_part(rng, name):
    """A pattern part meant to match the name: the name itself with q and z
    as "?", with a character as "?" or a run as "*" besides, or (now and
    then) a wildcard part that need not match it."""
    pick = rng.random()
    if pick < 0.15:
        return "*"
    if pick < 0.3:
        return rng.choice(PARTS)
    part = "".join("?" if c in "qzQZ" else c for c in name)
    if pick < 0.5:
        return part
    i = rng.randrange(len(part))
    if pick < 0.7:
        return part[:i] + "?" + part[i + 1:]
    return part[:i] + "*" + part[rng.randint(i, len(part)):]


def make_pattern(rng, tree):
    """The parts of a path of the tree, each as pattern_part makes it, and
    a trailing '/' now and then after a folder."""
    path = rng.choice(sorted(tree))
    pattern = "/".join(pattern_part(rng, name) for name in path)
    return pattern + ("/" if tree[path] is None and rng.random() < 0.3 else "")


def write_tree(root, tree):
    os.mkdir(root)
    for path in sorted(tree, key=len):
        if tree[path] is None:
            os.mkdir(os.path.join(root, *path))
        else:
            with open(os.path.join(root, *path), "wb") as f:
                f.write(tree[path])


def read_tree(root):
    tree = {}
    for folder, folders, files in os.walk(root):
        base = os.path.relpath(folder, root).split(os.sep) if folder != root else []
        for name in folders:
            tree[tuple(base + [name])] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                tree[tuple(base + [name])] = f.read()
    return tree


def run(command, folder):
    """Patches the tree in `folder`: (exit status, what it printed, the tree
    after)."""
    done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    said = (done.stdout + done.stderr).replace(b"\r", b"").replace(b"\\", b"/")
    return done.returncode, said.decode("utf-8", "backslashreplace"), read_tree(folder)


def run_under_wine(tool, pattern, folder):
    """As run, for the Windows build. The tool always exits with status 0:
    another status with not a word said is Wine failing to start it, which
    happens rarely on a busy machine, and is tried again, twice at most."""
    for _ in range(3):
        result = run(["wine", tool, pattern], folder)
        if result[0] == 0 or result[1]:
            break
    return result


def describe(content):
    if content is None:
        return "/"
    names = {CHANGED: "a script", UNCHANGED: "a script no rule changes",
             OLD_BACKUP: "an older backup"}
    return "  (%s)" % names.get(content, "%d bytes" % len(content))


def listing(tree, other=None):
    """The tree a line a path, in byte order; with `other`, only the paths
    that differ from it."""
    lines = []
    for path in sorted(set(tree) | set(other or {}), key=lambda p: [n.encode() for n in p]):
        if other is None:
            lines.append("    %s%s" % ("/".join(path), describe(tree[path])))
        elif path not in tree:
            lines.append("    %s  missing" % "/".join(path))
        elif path not in other or tree[path] != other[path]:
            lines.append("    %s%s" % ("/".join(path), describe(tree[path])))
    return lines


def report(case, tree, pattern, linux, windows):
    lines = ["case %d: pattern %r, the tree:" % (case, pattern)] + listing(tree)
    for system, (status, said, after), (_, _, other) in (("Linux", linux, windows),
                                                          ("Windows", windows, linux)):
        lines.append("  %s: exit status %d, it said:" % (system, status))
        lines += ["    " + line for line in said.splitlines()]
        lines.append("  %s, where its tree differs:" % system)
        lines += listing(after, other)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("linux_tool")
    parser.add_argument("windows_tool")
    parser.add_argument("--cases", type=int, default=400)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="zuruvar-trees.")
    differing = []
    try:
        # Copies, so that a rebuild meanwhile cannot mix two versions.
        linux_tool = shutil.copy2(args.linux_tool, os.path.join(scratch, "zuruvar"))
        windows_tool = shutil.copy2(args.windows_tool, os.path.join(scratch, "zuruvar.exe"))
        for case in range(args.cases):
            rng = random.Random("%d/%d" % (args.seed, case))
            tree = make_tree(rng)
            pattern = make_pattern(rng, tree)
            folder = os.path.join(scratch, str(case))
            os.mkdir(folder)
            write_tree(os.path.join(folder, "linux"), tree)
            write_tree(os.path.join(folder, "windows"), tree)
            linux = run([linux_tool, pattern], os.path.join(folder, "linux"))
            windows = run_under_wine(windows_tool, pattern.replace("/", "\\"),
                                     os.path.join(folder, "windows"))
            if linux != windows:
                differing.append((case, pattern, report(case, tree, pattern, linux, windows)))
            shutil.rmtree(folder)
    finally:
        shutil.rmtree(scratch)
    if differing:
        shown = 3
        print("\n\n".join(text for _, _, text in differing[:shown]))
        if len(differing) > shown:
            print("\nthe other differing cases:")
        for case, pattern, _ in differing[shown:]:
            print("case %d: pattern %r" % (case, pattern))
        print("wildcard trees: %d of %d random trees (seed %d) differ between Linux"
              " and Windows" % (len(differing), args.cases, args.seed))
        return 1
    print("wildcard trees: %d random trees, the same matches, files and messages"
          " on both systems" % args.cases)
    return 0


if __name__ == "__main__":
    sys.exit(main())
