#!/usr/bin/env python3
"""Times zuruvar against cp on generated mod scripts and prints the figures.

Usage: bench/run.py [--runs N] [--tool build/zuruvar] [--valgrind]
Inputs are made afresh in a temporary folder from a fixed seed. Each run
starts the tool and cp from the same pristine bytes, interleaved, with the
page cache warm; the median of the runs is reported.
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


def script(rng, size, data_element):
    """Data elements made by data_element(rng, n) until size bytes, with a
    mission ship properties block after some of them."""
    out, total, n = [], 0, 0
    while total < size:
        lines = data_element(rng, n)
        if n % 20 == 3:
            lines += ['<data file="DATA\\Missions\\mShipProps.ini">', "<x/>", "</data>"]
        text = "\r\n".join(lines) + "\r\n"
        out.append(text)
        total += len(text)
        n += 1
    return "".join(out).encode()


def section_line(rng):
    pick = rng.random()
    if pick < 0.02:
        return "movie_file = movies\\m%d.wmv" % rng.randrange(100)
    if pick < 0.04:
        return "MarketGood = g%d, 0, -1, 0, 0, 1, 1, 1" % rng.randrange(100)
    if pick < 0.06:
        return "faction_weight = f%d, 1.000000" % rng.randrange(100)
    if pick < 0.10:
        return "nickname = ship_%d" % rng.randrange(100000)
    values = ", ".join("%.6f" % (rng.uniform(-1, 1) * 10 ** rng.randint(-5, 9))
                       for _ in range(rng.randint(1, 6)))
    return "key%d = %s" % (rng.randrange(50), values)


def section_heavy(rng, size):
    """Mostly value lists of six-decimal numbers, with the special keys."""
    return script(rng, size, lambda rng, n: (
        ['<data file="DATA\\Ships\\ships%d.ini">' % n, "<section>", "[Ship]"]
        + [section_line(rng) for _ in range(40)] + ["</section>", "</data>"]))


def no_sections(rng, size):
    """Copying and block removal only: no section openers."""
    return script(rng, size, lambda rng, n: (
        ['<data file="DATA\\Universe\\u%d.ini">' % n]
        + ['<object name="o%d_%d" pos="%.6f, %.6f"/>'
           % (n, i, rng.uniform(-1e5, 1e5), rng.uniform(-1e5, 1e5)) for i in range(30)]
        + ["</data>"]))


def make_inputs(folder):
    rng = random.Random(20261212)
    cases = {}
    big = os.path.join(folder, "plain64")
    os.makedirs(big)
    with open(os.path.join(big, "plain.xml"), "wb") as f:
        f.write(no_sections(rng, 64 * MB))
    cases["no-section 64 MB"] = big
    heavy = os.path.join(folder, "heavy64")
    os.makedirs(heavy)
    with open(os.path.join(heavy, "heavy.xml"), "wb") as f:
        f.write(section_heavy(rng, 64 * MB))
    cases["section-heavy 64 MB"] = heavy
    small = os.path.join(folder, "small4000")
    os.makedirs(small)
    for i in range(4000):
        make = section_heavy if i % 2 else no_sections
        with open(os.path.join(small, "s%04d.xml" % i), "wb") as f:
            f.write(make(rng, 4000))
    cases["4000 small scripts"] = small
    return cases


def fresh_copy(pristine, work):
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(pristine, work)
    return sorted(os.path.join(work, name) for name in os.listdir(work))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def measure(tool, pristine, scratch, runs):
    size = sum(os.path.getsize(os.path.join(pristine, n)) for n in os.listdir(pristine))
    tool_times, cp_times = [], []
    work = os.path.join(scratch, "work")
    target = os.path.join(scratch, "target")
    for _ in range(runs):
        files = fresh_copy(pristine, work)
        tool_times.append(timed([tool] + files))
        files = fresh_copy(pristine, work)
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        cp_times.append(timed(["cp"] + files + [target]))
    return size, statistics.median(tool_times), statistics.median(cp_times)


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
        print("%-22s %10s %10s %10s %10s %8s" % ("case", "tool ms", "tool MB/s", "cp ms", "cp MB/s", "tool/cp"))
        for name, pristine in cases.items():
            size, tool_s, cp_s = measure(tool, pristine, scratch, args.runs)
            print("%-22s %10.1f %10.0f %10.1f %10.0f %8.2f" % (
                name, tool_s * 1e3, size / MB / tool_s, cp_s * 1e3, size / MB / cp_s, tool_s / cp_s))
            sys.stdout.flush()
        if args.valgrind:
            for megabytes in (1, 16):
                print("heap, section-heavy %2d MB: %s" % (megabytes, heap_allocations(tool, scratch, megabytes)))


if __name__ == "__main__":
    main()
