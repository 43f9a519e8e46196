#!/usr/bin/env python3
"""Throughput of the record exchange on loopback, in interleaved rounds, pinned and unpinned.

Cases, each against a fresh server on 127.0.0.90:
  limit     the minimal client against the minimal server (the machine's limit)
  client    the minimal client against tgu-sim (the simulator's own cost)
  cli       tgu-cli program against tgu-sim, progress bar drawn (to /dev/null)
  cli-quiet tgu-cli program against tgu-sim, no progress display (pinned only: progress cost)
  window    the window's engine path (offscreen, progress bar live) against tgu-sim
Every case streams the same 1 MiB file (43,691 records). Then the peak resident memory of
tgu-cli for a 1 MiB and a 64 MiB file, and the fleet runs (fleet_bench.py).
"""
import argparse
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import fleet_bench

ADDRESS = "127.0.0.90"
ADAPTER = "00A1"
PIN = ["taskset", "-c", "0"]
RUN_LIMIT_S = 240


def build_paths(build):
    return {
        "sim": os.path.join(build, "sim", "tgu-sim"),
        "cli": os.path.join(build, "cli", "tgu-cli"),
        "min_server": os.path.join(build, "bench", "min_server"),
        "min_client": os.path.join(build, "bench", "min_client"),
        "window": os.path.join(build, "bench", "window_path_bench"),
    }


class Server:
    """A server process on ADDRESS with a free port, read from its start-up line."""

    def __init__(self, command, pinned):
        self.process = subprocess.Popen((PIN if pinned else []) + command,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        line = self.process.stdout.readline()
        match = re.search(re.escape(ADDRESS) + r":(\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError("server did not start: " + line)
        self.port = match.group(1)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def run(command, pinned, **kwargs):
    return subprocess.run((PIN if pinned else []) + command, capture_output=True, text=True,
                          timeout=RUN_LIMIT_S, **kwargs)


def records_per_second_from_line(text):
    match = re.search(r"records (\d+) seconds ([0-9.]+)", text)
    if not match:
        raise RuntimeError("no result in: " + text)
    return int(match.group(1)) / float(match.group(2))


def measure(case, paths, firmware, pinned):
    if case == "limit":
        server = Server([paths["min_server"], ADDRESS, "0"], pinned)
    else:
        server = Server([paths["sim"], "--bind", ADDRESS, "--port", "0", "--adapter", "a1"],
                        pinned)
    try:
        if case in ("limit", "client"):
            out = run([paths["min_client"], ADDRESS, server.port, ADAPTER, firmware], pinned)
            return records_per_second_from_line(out.stdout)
        if case in ("cli", "cli-quiet"):
            progress = "bar" if case == "cli" else "none"
            # The bar goes to standard error as on a terminal, and is thrown away.
            out = subprocess.run(
                (PIN if pinned else []) +
                [paths["cli"], "--host", ADDRESS, "--port", server.port, "--json", "--quiet",
                 "--progress", progress, "program", ADAPTER, firmware, "--capture"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                timeout=RUN_LIMIT_S)
            result = json.loads(out.stdout.strip().splitlines()[-1])
            if result["exit"] != 0:
                raise RuntimeError("tgu-cli failed: " + out.stdout)
            return result["records"] / result["seconds"]
        if case == "window":
            out = run([paths[case], ADDRESS, server.port, ADAPTER, firmware], pinned)
            if out.returncode != 0:
                raise RuntimeError("window path failed: " + out.stderr)
            return records_per_second_from_line(out.stdout.strip().splitlines()[-1])
        raise ValueError(case)
    finally:
        server.stop()


def peak_rss_kib(paths, firmware, workdir):
    server = Server([paths["sim"], "--bind", ADDRESS, "--port", "0", "--adapter", "a1"], True)
    try:
        report = os.path.join(workdir, "rss.txt")
        subprocess.run(PIN + ["/usr/bin/time", "-f", "%M", "-o", report, paths["cli"], "--host",
                              ADDRESS, "--port", server.port, "--quiet", "--progress", "none",
                              "program", ADAPTER, firmware, "--capture"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=RUN_LIMIT_S)
        with open(report) as f:
            return int(f.read().split()[-1])
    finally:
        server.stop()


def machine():
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, Linux %s" % (model, os.cpu_count(), platform.release())


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fleet-only", action="store_true", help="only the fleet runs")
    args = parser.parse_args()
    paths = build_paths(args.build)
    if args.fleet_only:
        workdir = tempfile.mkdtemp(prefix="tgu_bench_")
        print("Machine: " + machine())
        print_fleet(paths, workdir, args.rounds)
        shutil.rmtree(workdir, ignore_errors=True)
        return

    started = time.monotonic()
    workdir = tempfile.mkdtemp(prefix="tgu_bench_")
    generator = random.Random(1)
    small = os.path.join(workdir, "1mib.dvf")
    large = os.path.join(workdir, "64mib.dvf")
    with open(small, "wb") as f:
        f.write(generator.randbytes(1 << 20))
    with open(large, "wb") as f:
        for _ in range(64):
            f.write(generator.randbytes(1 << 20))

    cases = ["limit", "client", "cli", "cli-quiet", "window"]
    labels = {
        "limit": "limit: minimal client + minimal server",
        "client": "minimal client + tgu-sim",
        "cli": "tgu-cli program + tgu-sim (progress bar)",
        "cli-quiet": "tgu-cli program + tgu-sim (no progress)",
        "window": "window engine path + tgu-sim",
    }
    rates = {(c, p): [] for c in cases for p in (True, False)}
    ratios = {(c, p): [] for c in cases for p in (True, False)}
    for round_number in range(args.rounds):
        for pinned in (True, False):
            this_round = {}
            for case in cases:
                if case == "cli-quiet" and not pinned:
                    continue
                this_round[case] = measure(case, paths, small, pinned)
            for case, rate in this_round.items():
                rates[(case, pinned)].append(rate)
                ratios[(case, pinned)].append(rate / this_round["limit"])
        print("round %d of %d done (%.0f s)" % (round_number + 1, args.rounds,
                                                time.monotonic() - started), file=sys.stderr)

    rss_small = peak_rss_kib(paths, small, workdir)
    rss_large = peak_rss_kib(paths, large, workdir)

    print()
    print("Machine: " + machine())
    print("File: 1 MiB, 43,691 records; %d interleaved rounds; records per second, median "
          "[min-max];" % args.rounds)
    print("ratio: to the limit of the same round and pinning, median [min-max]")
    print()
    header = "%-42s | %-28s %-20s | %-28s %-20s" % ("case", "pinned (taskset -c 0) rec/s",
                                                  "ratio", "unpinned rec/s", "ratio")
    print(header)
    print("-" * len(header))
    for case in cases:
        cells = []
        for pinned in (True, False):
            if not rates[(case, pinned)]:
                cells += ["-", "-"]
                continue
            r = summary(rates[(case, pinned)])
            q = summary(ratios[(case, pinned)])
            cells.append("%7.0f [%.0f-%.0f]" % r)
            cells.append("%.2f [%.2f-%.2f]" % q)
        print("%-42s | %-28s %-20s | %-28s %-20s" % (labels[case], *cells))
    print()

    def pinned_ratio(case):
        return statistics.median(ratios[(case, True)])

    sim_ratio = pinned_ratio("client")
    cli_ratio = pinned_ratio("cli")
    window_ratio = pinned_ratio("window")
    progress_cost = 1 - statistics.median(
        [bar / quiet for bar, quiet in zip(rates[("cli", True)], rates[("cli-quiet", True)])])
    verdict = lambda ok: "met" if ok else "MISSED"
    print("Goals (pinned):")
    print("  tgu-cli / limit >= 0.80: %.2f %s" % (cli_ratio, verdict(cli_ratio >= 0.8)))
    print("  window engine path / limit >= 0.45: %.2f %s" %
          (window_ratio, verdict(window_ratio >= 0.45)))
    print("  progress display cost < 5%%: %.1f%% %s" %
          (100 * progress_cost, verdict(progress_cost < 0.05)))
    print("  tgu-sim with the minimal client / limit >= 0.90: %.2f %s" %
          (sim_ratio, verdict(sim_ratio >= 0.9)))
    print()
    print("Peak resident memory of tgu-cli program: 1 MiB file %.1f MiB, 64 MiB file %.1f MiB" %
          (rss_small / 1024, rss_large / 1024))
    print_fleet(paths, workdir, args.rounds)
    print("Total time: %.0f s" % (time.monotonic() - started))
    shutil.rmtree(workdir, ignore_errors=True)


def print_fleet(paths, workdir, rounds):
    # Three rounds at most: the 64-adapter runs are the longest of the benchmark.
    lines, verdicts = fleet_bench.fleet_table(paths, workdir, min(rounds, 3))
    print()
    print("Fleet runs (tgu-cli program --all --parallel N against one tgu-sim, unpinned, "
          "median of %d rounds):" % min(rounds, 3))
    for line in lines:
        print(line)
    print()
    print("Goals (fleet):")
    for text, value, ok in verdicts:
        print("  %s: %.2f %s" % (text, value, "met" if ok else "MISSED"))


if __name__ == "__main__":
    main()
