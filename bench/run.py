#!/usr/bin/env python3
"""Times zuruvar against cp on generated mod scripts and prints the figures.

Usage: bench/run.py [--runs N] [--tool build/zuruvar] [--valgrind]
Inputs are made afresh in a temporary folder from a fixed seed. Each run
starts the tool, cp and a durable replace (the same commit done with
coreutils: cp to a new name, ln the backup, mv over the script) from the same
pristine bytes, interleaved, with the page cache warm; the minimum of the
runs is reported, with the ratio against each case's goal.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1 << 20


def script(rng, size, data_element, block_every=20):
    """Data elements made by data_element(rng, n) until size bytes, with a
    mission ship properties block after every block_every-th of them (none
    when block_every is 0)."""
    out, total, n = [], 0, 0
    while total < size:
        lines = data_element(rng, n)
        if block_every and n % block_every == 3:
            lines += ['<data file="DATA\\Missions\\mShipProps.ini">', "<x/>", "</data>"]
        text = "\r\n".join(lines) + "\r\n"
        out.append(text)
        total += len(text)
        n += 1
    return "".join(out).encode()


# Values as real mod scripts mostly hold them: few significant digits.
COMMON_VALUES = ["1.500000", "0.964758", "2000.000000", "0.000000", "10730.179688",
                 "1.000000", "-0.250000", "250.000000", "0.500000", "12.750000",
                 "0.000010", "2000000.000000", "-1.000000", "100.000000", "0.333333",
                 "45.000000"]


def common_value(rng):
    return rng.choice(COMMON_VALUES)


def random_value(rng):
    return "%.6f" % (rng.uniform(-1, 1) * 10 ** rng.randint(-5, 9))


def tie_value(rng):
    """A six-decimal value whose seventh significant digit is a 5 and the
    rest zeros: an exact tie, which only the value's double decides."""
    digits = "%d5" % rng.randrange(100000, 1000000)
    if rng.random() < 0.5:  # 1000000 and up: the engineering form
        text = digits + "0" * rng.randint(0, 8) + ".000000"
    else:  # below: "%g" of the value
        whole = rng.randint(1, 6)
        text = digits[:whole] + "." + (digits[whole:] + "000000")[:6]
    return ("-" if rng.random() < 0.25 else "") + text


def section_line(rng, value=random_value):
    pick = rng.random()
    if pick < 0.02:
        return "movie_file = movies\\m%d.wmv" % rng.randrange(100)
    if pick < 0.04:
        return "MarketGood = g%d, 0, -1, 0, 0, 1, 1, 1" % rng.randrange(100)
    if pick < 0.06:
        return "faction_weight = f%d, 1.000000" % rng.randrange(100)
    if pick < 0.10:
        return "nickname = ship_%d" % rng.randrange(100000)
    values = ", ".join(value(rng) for _ in range(rng.randint(1, 6)))
    return "key%d = %s" % (rng.randrange(50), values)


def section_heavy(rng, size, value=random_value):
    """Mostly value lists of six-decimal numbers, with the special keys."""
    return script(rng, size, lambda rng, n: (
        ['<data file="DATA\\Ships\\ships%d.ini">' % n, "<section>", "[Ship]"]
        + [section_line(rng, value) for _ in range(40)] + ["</section>", "</data>"]))


def no_sections(rng, size, block_every=20):
    """Copying and block removal only: no section openers."""
    return script(rng, size, lambda rng, n: (
        ['<data file="DATA\\Universe\\u%d.ini">' % n]
        + ['<object name="o%d_%d" pos="%.6f, %.6f"/>'
           % (n, i, rng.uniform(-1e5, 1e5), rng.uniform(-1e5, 1e5)) for i in range(30)]
        + ["</data>"]), block_every)


# name, maker, reference of the goal, goal ratio (stretch goals in the README)
CASES = [
    ("no rule fires 64 MB", lambda rng: no_sections(rng, 64 * MB, block_every=0), "cp", 0.6),
    ("block removal 64 MB", lambda rng: no_sections(rng, 64 * MB, block_every=50), "durable", 1.0),
    ("section-heavy 64 MB", lambda rng: section_heavy(rng, 64 * MB), "cp", 4.0),
    ("common values 64 MB", lambda rng: section_heavy(rng, 64 * MB, common_value), "cp", 4.0),
]


def make_inputs(folder):
    rng = random.Random(20261212)
    cases = []
    for number, (name, make, reference, goal) in enumerate(CASES):
        pristine = os.path.join(folder, "case%d" % number)
        os.makedirs(pristine)
        with open(os.path.join(pristine, "script.xml"), "wb") as f:
            f.write(make(rng))
        cases.append((name, pristine, reference, goal))
    small = os.path.join(folder, "small4000")
    os.makedirs(small)
    for i in range(4000):
        make = section_heavy if i % 2 else no_sections
        with open(os.path.join(small, "s%04d.xml" % i), "wb") as f:
            f.write(make(rng, 4000))
    cases.append(("4000 small scripts", small, "cp", 2.0))
    return cases


def fresh_copy(pristine, work):
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(pristine, work)
    return sorted(os.path.join(work, name) for name in os.listdir(work))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


DURABLE = 'for f; do cp "$f" "$f.new" && ln "$f" "$f.sdk" && mv "$f.new" "$f"; done'


def measure(tool, pristine, scratch, runs, durable):
    """Minimum seconds of the tool, cp, and (for one script) the durable replace."""
    size = sum(os.path.getsize(os.path.join(pristine, n)) for n in os.listdir(pristine))
    times = {"tool": [], "cp": [], "durable": []}
    work = os.path.join(scratch, "work")
    target = os.path.join(scratch, "target")
    for _ in range(runs):
        files = fresh_copy(pristine, work)
        times["tool"].append(timed([tool] + files))
        files = fresh_copy(pristine, work)
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        times["cp"].append(timed(["cp"] + files + [target]))
        if durable:
            files = fresh_copy(pristine, work)
            times["durable"].append(timed(["sh", "-c", DURABLE, "sh"] + files))
    return size, {k: min(v) for k, v in times.items() if v}


def heap_allocations(tool, scratch, megabytes):
    folder = os.path.join(scratch, "heap%d" % megabytes)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(folder, "heavy.xml")
    with open(path, "wb") as f:
        f.write(section_heavy(random.Random(megabytes), megabytes * MB))
    result = subprocess.run(["valgrind", "--tool=memcheck", tool, path],
                            capture_output=True, text=True)
    for line in result.stderr.splitlines():
        if "total heap usage" in line:
            return line.split("total heap usage:")[1].strip()
    return "valgrind gave no figure"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tool", default=os.path.join(os.path.dirname(__file__), "..", "build", "zuruvar"))
    parser.add_argument("--valgrind", action="store_true", help="also count heap allocations")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    with tempfile.TemporaryDirectory(prefix="zuruvar-bench-") as scratch:
        cases = make_inputs(os.path.join(scratch, "inputs"))
        print("%-22s %8s %9s %8s %10s %8s %10s %14s" % (
            "case", "tool ms", "tool MB/s", "cp ms", "durable ms", "tool/cp", "tool/dur", "goal"))
        for name, pristine, reference, goal in cases:
            one_script = len(os.listdir(pristine)) == 1
            size, t = measure(tool, pristine, scratch, args.runs, one_script)
            ratio = t["tool"] / t[reference]
            verdict = "met" if ratio <= goal else "not met"
            print("%-22s %8.1f %9.0f %8.1f %10s %8.2f %10s %14s" % (
                name, t["tool"] * 1e3, size / MB / t["tool"], t["cp"] * 1e3,
                "%.1f" % (t["durable"] * 1e3) if "durable" in t else "-",
                t["tool"] / t["cp"],
                "%.2f" % (t["tool"] / t["durable"]) if "durable" in t else "-",
                "%.1f x %s %s" % (goal, "dur" if reference == "durable" else reference, verdict)))
            sys.stdout.flush()
        if args.valgrind:
            for megabytes in (1, 16):
                print("heap, section-heavy %2d MB: %s" % (megabytes, heap_allocations(tool, scratch, megabytes)))


if __name__ == "__main__":
    main()
