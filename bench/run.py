#!/usr/bin/env python3
"""Times zuruvar against its floor on generated mod scripts and prints the
figures.

Usage: bench/run.py [--runs N] [--tool build/zuruvar]
                    [--floor build/bench/zuruvar_floor] [--valgrind]
Inputs are made afresh in a temporary folder from a fixed seed. Each run
starts the tool, the floor (bench/floor.cpp: it reads every script and
commits the ones the tool commits, a copy of the same length flushed,
linked and renamed as the tool does it, and parses nothing) and cp, each on
a fresh copy of the same pristine bytes, interleaved, with the page cache
warm. The minimum of the runs is reported: CPU seconds (user and system) of
the tool and the floor with their ratio against the case's goal, and wall
times beside them.
"""
import argparse
import os
import random
import shutil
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


# Real mod content, by a survey of public game data files wrapped in sections
# as mod scripts carry them: lines of 37 bytes on average, 89 % of them value
# lines of 2.5 fields on average; of the fields 55 % integers, 43 % names,
# words and paths, 1 % six-decimal numbers, 1 % short decimals and
# e-notation.
REAL_KEYS = ["nickname", "ids_name", "ids_info", "mass", "hit_pts", "loadout",
             "DA_archetype", "material_library", "explosion_arch", "LODranges",
             "hp_type", "strength", "volume", "price", "fuse", "thruster_type", "rank",
             "surface_hit_effects", "shield_link", "camera_offset", "linear_drag"]
REAL_WORDS = ["li_item_%d", "ge_fighter%d", "rh_elite_%d_engine", "fc_x_grp%d",
              "hp_gun_%d", "DATA\\ships\\ship%d.cmp", "default%d",
              "equipment\\models\\weapons\\w%d.3db", "ge_s_thruster_%d"]
FIELD_COUNTS = [1] * 7 + [2, 2, 3, 4, 5, 6, 7]  # 2.5 on average


def real_field(rng):
    pick = rng.random()
    if pick < 0.55:
        return str(rng.choice([0, 0, 1, -1, rng.randrange(100), rng.randrange(100000),
                               rng.randrange(10 ** 5, 10 ** 7), rng.randrange(10 ** 6, 10 ** 9)]))
    if pick < 0.98:
        return rng.choice(REAL_WORDS) % rng.randrange(100)
    if pick < 0.99:
        return random_value(rng)
    return rng.choice(["0.5", "1.5019e9", "0.25", "-1.75", "3e-4", "12.5"])


def real_line(rng):
    if rng.random() < 0.11:
        return rng.choice(["", "[Ship]", "[Gun]", "[Engine]",
                           ";; light fighter, hull %d of the base set" % rng.randrange(100)])
    fields = ", ".join(real_field(rng) for _ in range(rng.choice(FIELD_COUNTS)))
    return "%s = %s" % (rng.choice(REAL_KEYS), fields)


def real_shaped(rng, size):
    """Sections of real-shaped ini lines, a few to a data element."""
    def element(rng, n):
        lines = ['<data file="DATA\\Equipment\\e%d.ini">' % n]
        for _ in range(rng.randint(1, 4)):
            lines += ["<section>"] + [real_line(rng) for _ in range(rng.randint(4, 30))]
            lines += ["</section>"]
        return lines + ["</data>"]
    return script(rng, size, element, block_every=0)


# name, maker, goal (CPU time against the floor; None: shown for context)
CASES = [
    ("real-shaped 64 MB", lambda rng: real_shaped(rng, 64 * MB), 1.5),
    ("section-heavy 64 MB", lambda rng: section_heavy(rng, 64 * MB), 3.0),
    ("common values 64 MB", lambda rng: section_heavy(rng, 64 * MB, common_value), 2.5),
    ("block removal 64 MB", lambda rng: no_sections(rng, 64 * MB, block_every=50), 1.05),
    ("no rule fires 64 MB", lambda rng: no_sections(rng, 64 * MB, block_every=0), 1.05),
]


def make_inputs(folder):
    rng = random.Random(20261212)
    cases = []
    for number, (name, make, goal) in enumerate(CASES):
        pristine = os.path.join(folder, "case%d" % number)
        os.makedirs(pristine)
        with open(os.path.join(pristine, "script.xml"), "wb") as f:
            f.write(make(rng))
        cases.append((name, pristine, goal))
    small = os.path.join(folder, "small4000")
    os.makedirs(small)
    for i in range(4000):
        make = section_heavy if i % 2 else no_sections
        with open(os.path.join(small, "s%04d.xml" % i), "wb") as f:
            f.write(make(rng, 4000))
    cases.append(("4000 small scripts", small, 1.2))
    return cases


def fresh_copy(pristine, work):
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(pristine, work)
    os.sync()  # the copy's writing is no part of what is timed next
    return sorted(os.path.join(work, name) for name in os.listdir(work)
                  if name.endswith(".xml"))


def timed(command):
    """Wall seconds and CPU seconds (user and system) of one process."""
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % command[0])
    return wall, usage.ru_utime + usage.ru_stime


def floor_arguments(files):
    """What the floor is told: the length of the tool's copy of each script
    the tool committed, -1 for the others (read from the tool's own run)."""
    arguments = []
    for path in files:
        committed = os.path.exists(path + ".sdk")
        arguments += [str(os.path.getsize(path)) if committed else "-1", path]
    return arguments


def measure(tool, floor, pristine, scratch, runs):
    """Minimum wall and CPU seconds of the tool, the floor and cp."""
    size = sum(os.path.getsize(os.path.join(pristine, n)) for n in os.listdir(pristine))
    wall = {"tool": [], "floor": [], "cp": []}
    cpu = {"tool": [], "floor": []}
    work = os.path.join(scratch, "work")
    target = os.path.join(scratch, "target")
    for _ in range(runs):
        files = fresh_copy(pristine, work)
        w, c = timed([tool] + files)
        wall["tool"].append(w)
        cpu["tool"].append(c)
        told = floor_arguments(files)
        files = fresh_copy(pristine, work)
        w, c = timed([floor] + told)
        wall["floor"].append(w)
        cpu["floor"].append(c)
        files = fresh_copy(pristine, work)
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        wall["cp"].append(timed([shutil.which("cp")] + files + [target])[0])
    return size, {k: min(v) for k, v in wall.items()}, {k: min(v) for k, v in cpu.items()}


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
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "zuruvar"))
    parser.add_argument("--floor", default=os.path.join(here, "..", "build", "bench", "zuruvar_floor"))
    parser.add_argument("--valgrind", action="store_true", help="also count heap allocations")
    args = parser.parse_args()
    tool, floor = os.path.abspath(args.tool), os.path.abspath(args.floor)
    with tempfile.TemporaryDirectory(prefix="zuruvar-bench-") as scratch:
        cases = make_inputs(os.path.join(scratch, "inputs"))
        print("%-20s %8s %8s %7s %12s %8s %8s %7s %9s" % (
            "case", "tool cpu", "floor", "ratio", "goal", "tool ms", "floor ms", "cp ms",
            "tool MB/s"))
        for name, pristine, goal in cases:
            size, wall, cpu = measure(tool, floor, pristine, scratch, args.runs)
            ratio = cpu["tool"] / cpu["floor"]
            verdict = "-" if goal is None else "%.2f %s" % (goal, "met" if ratio <= goal else "not met")
            print("%-20s %8.1f %8.1f %7.2f %12s %8.1f %8.1f %7.1f %9.0f" % (
                name, cpu["tool"] * 1e3, cpu["floor"] * 1e3, ratio, verdict,
                wall["tool"] * 1e3, wall["floor"] * 1e3, wall["cp"] * 1e3,
                size / MB / wall["tool"]))
            sys.stdout.flush()
        if args.valgrind:
            for megabytes in (1, 16):
                print("heap, section-heavy %2d MB: %s" % (megabytes, heap_allocations(tool, scratch, megabytes)))


if __name__ == "__main__":
    main()
