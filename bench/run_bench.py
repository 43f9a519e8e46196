#!/usr/bin/env python3
"""Throughput of the record exchange on loopback, in interleaved rounds, pinned and unpinned.

Cases, each against a fresh server on 127.0.0.90:
  limit     the minimal client against the minimal server (the machine's limit)
  client    the minimal client against tgu-sim (the simulator's own cost)
  cli       tgu-cli program against tgu-sim, progress bar drawn (to /dev/null), history off
  cli-quiet tgu-cli program against tgu-sim, no progress display (pinned only: progress cost)
  cli-history  as cli, with the history on (a SQLite file): its cost
  window    the window's engine path (offscreen, progress bar live) against tgu-sim
Every case streams the same 1 MiB file (43,691 records). Then the peak resident memory of
tgu-cli for a 1 MiB and a 64 MiB file (history off), a station's memory over 5,000 units
(station_bench.py) and the fleet runs (fleet_bench.py).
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
import station_bench
from server import Server

ADDRESS = "127.0.0.90"
ADAPTER = "00A1"
PIN = ["taskset", "-c", "0"]
RUN_LIMIT_S = 240
# The 1 MiB file in 24-byte records.
RECORDS = 43691


def build_paths(build):
    return {
        "sim": os.path.join(build, "sim", "tgu-sim"),
        "cli": os.path.join(build, "cli", "tgu-cli"),
        "min_server": os.path.join(build, "bench", "min_server"),
        "min_client": os.path.join(build, "bench", "min_client"),
        "window": os.path.join(build, "bench", "window_path_bench"),
    }


def run(command, pinned, **kwargs):
    return subprocess.run((PIN if pinned else []) + command, capture_output=True, text=True,
                          timeout=RUN_LIMIT_S, **kwargs)


def records_per_second_from_line(text):
    match = re.search(r"records (\d+) seconds ([0-9.]+)", text)
    if not match:
        raise RuntimeError("no result in: " + text)
    return int(match.group(1)) / float(match.group(2))


def start_server(case, paths, pinned):
    if case == "limit":
        command = [paths["min_server"], ADDRESS, "0"]
    else:
        command = [paths["sim"], "--bind", ADDRESS, "--port", "0", "--adapter", "a1"]
    return Server((PIN if pinned else []) + command, ADDRESS)


# Where the history goes in the cases that keep one; set by main() to a file in its work folder.
HISTORY = {"place": "off"}


def client_command(case, paths, firmware, port):
    """The measured program's command line, and how to read records per second from its output."""
    if case in ("limit", "client"):
        return ([paths["min_client"], ADDRESS, port, ADAPTER, firmware],
                lambda out: records_per_second_from_line(out))
    if case in ("cli", "cli-quiet", "cli-history"):
        progress = "none" if case == "cli-quiet" else "bar"
        history = HISTORY["place"] if case == "cli-history" else "off"

        def cli_rate(out):
            result = json.loads(out.strip().splitlines()[-1])
            if result["exit"] != 0:
                raise RuntimeError("tgu-cli failed: " + out)
            return result["records"] / result["seconds"]
        return ([paths["cli"], "--host", ADDRESS, "--port", port, "--history", history, "--json",
                 "--quiet", "--progress", progress, "program", ADAPTER, firmware, "--capture"],
                cli_rate)
    if case == "window":
        return ([paths[case], ADDRESS, port, ADAPTER, firmware],
                lambda out: records_per_second_from_line(out.strip().splitlines()[-1]))
    raise ValueError(case)


def run_client(command, pinned, prefix=()):
    # Standard error (tgu-cli's bar, Qt's notes) is thrown away, as on a terminal nobody reads.
    out = subprocess.run(list(prefix) + (PIN if pinned else []) + command,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=RUN_LIMIT_S)
    if out.returncode != 0 and "tgu-cli" not in command[0]:
        raise RuntimeError("%s failed with status %d" % (command[0], out.returncode))
    return out.stdout


def measure(case, paths, firmware, pinned):
    server = start_server(case, paths, pinned)
    try:
        command, rate = client_command(case, paths, firmware, server.port)
        return rate(run_client(command, pinned))
    finally:
        server.stop()


class Counters:
    """System calls and context switches of the measured program (all its threads), per record.

    Counted in runs of their own, never in the timed ones: perf stat where the kernel lets us,
    otherwise strace -c for the calls and the kernel's own count (GNU time) for the switches."""

    PERF_EVENTS = "context-switches,raw_syscalls:sys_enter"

    def __init__(self, workdir):
        self.workdir = workdir
        self.perf_problem = self._probe_perf()
        self.strace = shutil.which("strace")
        self.time = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None

    def _probe_perf(self):
        if not shutil.which("perf"):
            return "perf not installed"
        probe = subprocess.run(["perf", "stat", "-x,", "-e", self.PERF_EVENTS, "--", "true"],
                               capture_output=True, text=True)
        if probe.returncode != 0 or "<not" in probe.stderr:
            lines = [l for l in probe.stderr.strip().splitlines() if l.strip()]
            return "perf stat not permitted: " + (lines[0][:60] if lines else "no counters")
        return None

    def reasons(self):
        """Why a counter is n/a, for the table's notes."""
        notes = {}
        if self.perf_problem:
            if not self.strace:
                notes["syscalls"] = self.perf_problem + "; strace not installed"
            if not self.time:
                notes["switches"] = self.perf_problem + "; /usr/bin/time not installed"
        return notes

    def calls_method(self):
        """How calls_per_record counts."""
        if not self.perf_problem:
            return "perf stat -e raw_syscalls:sys_enter"
        if self.strace:
            return "strace -f -c (" + self.perf_problem + ")"
        return "nothing (" + self.perf_problem + "; strace not installed)"

    def method(self):
        if not self.perf_problem:
            return "perf stat -e " + self.PERF_EVENTS
        parts = []
        if self.strace:
            parts.append("system calls: strace -f -c")
        if self.time:
            parts.append("context switches: GNU time (voluntary + involuntary)")
        return "; ".join(parts) + " (" + self.perf_problem + ")" if parts else "none"

    @staticmethod
    def _perf_values(report):
        values = {}
        with open(report) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[0].isdigit():
                    values[fields[2]] = int(fields[0])
        return values

    @staticmethod
    def _strace_total(report):
        with open(report) as f:
            for line in f:
                if line.strip().endswith("total"):
                    return int(line.split()[3])
        return None

    def calls_per_record(self, run):
        """System calls per record of the program that run(prefix) starts with the counter's
        prefix before it and whose records it returns; None when they cannot be counted."""
        if not self.perf_problem:
            report = os.path.join(self.workdir, "perf-calls.txt")
            records = run(["perf", "stat", "-x,", "-o", report, "-e", "raw_syscalls:sys_enter",
                           "--"])
            calls = self._perf_values(report).get("raw_syscalls:sys_enter")
            return calls / records if calls is not None else None
        if self.strace:
            report = os.path.join(self.workdir, "strace-calls.txt")
            records = run([self.strace, "-f", "-c", "-o", report])
            calls = self._strace_total(report)
            return calls / records if calls is not None else None
        return None

    def count(self, case, paths, firmware):
        """(system calls, context switches) per record, each None when not to be had."""
        if not self.perf_problem:
            report = os.path.join(self.workdir, "perf.txt")
            rate, records = self._counted_run(
                case, paths, firmware, ["perf", "stat", "-x,", "-o", report, "-e",
                                        self.PERF_EVENTS, "--"])
            values = self._perf_values(report)
            calls = values.get("raw_syscalls:sys_enter")
            switches = values.get("context-switches")
            return (calls / records if calls is not None else None,
                    switches / records if switches is not None else None)
        calls = switches = None
        if self.strace:
            report = os.path.join(self.workdir, "strace.txt")
            _, records = self._counted_run(case, paths, firmware,
                                           [self.strace, "-f", "-c", "-o", report])
            total = self._strace_total(report)
            calls = total / records if total is not None else None
        if self.time:
            report = os.path.join(self.workdir, "time.txt")
            _, records = self._counted_run(case, paths, firmware,
                                           [self.time, "-f", "%w %c", "-o", report])
            with open(report) as f:
                voluntary, involuntary = f.read().split()[-2:]
            switches = (int(voluntary) + int(involuntary)) / records
        return calls, switches

    def _counted_run(self, case, paths, firmware, prefix):
        server = start_server(case, paths, True)
        try:
            command, rate = client_command(case, paths, firmware, server.port)
            # The counter is pinned with the program, so it takes no other core either.
            out = run_client(command, False, prefix=PIN + prefix)
            records = RECORDS
            return rate(out), records
        finally:
            server.stop()


def peak_rss_kib(paths, firmware, workdir):
    server = start_server("cli", paths, True)
    try:
        report = os.path.join(workdir, "rss.txt")
        subprocess.run(PIN + ["/usr/bin/time", "-f", "%M", "-o", report, paths["cli"], "--host",
                              ADDRESS, "--port", server.port, "--history", "off", "--quiet",
                              "--progress", "none", "program", ADAPTER, firmware, "--capture"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=RUN_LIMIT_S)
        with open(report) as f:
            return int(f.read().split()[-1])
    finally:
        server.stop()


def machine():
    """The CPU model (/proc/cpuinfo, else lscpu), the CPUs as nproc counts them, the cores as lscpu
    reports them, and the kernel."""
    fields = {}
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True, timeout=10).stdout
        for line in out.splitlines():
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
    except (OSError, subprocess.SubprocessError):
        pass
    model = fields.get("Model name") or platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            names = [l.partition(":")[2].strip() for l in f if l.startswith("model name")]
        model = names[0] if names else model
    except OSError:
        pass
    # The CPUs this process may run on, as nproc counts them.
    cpus = str(len(os.sched_getaffinity(0))) if hasattr(os, "sched_getaffinity") else \
        fields.get("CPU(s)") or str(os.cpu_count())
    cores = ""
    if "Core(s) per socket" in fields and "Socket(s)" in fields:
        cores = ", %d cores" % (int(fields["Core(s) per socket"]) * int(fields["Socket(s)"]))
    virtual = ", virtual machine (%s)" % fields["Hypervisor vendor"] \
        if "Hypervisor vendor" in fields else ""
    return "%s, %s CPUs%s%s, Linux %s" % (model, cpus, cores, virtual, platform.release())


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--fleet-only", action="store_true", help="only the fleet runs")
    parser.add_argument("--memory-only", action="store_true",
                        help="only the single run's peak memory and the station's memory")
    args = parser.parse_args()
    paths = build_paths(args.build)
    if args.fleet_only:
        workdir = tempfile.mkdtemp(prefix="tgu_bench_")
        fleet_bench.HISTORY["place"] = os.path.join(workdir, "fleet-history.sqlite")
        print("Machine: " + machine())
        print_fleet(paths, workdir, args.rounds, Counters(workdir))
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
    if args.memory_only:
        print("Machine: " + machine())
        print_memory(paths, small, large, workdir)
        shutil.rmtree(workdir, ignore_errors=True)
        return

    HISTORY["place"] = os.path.join(workdir, "history.sqlite")
    fleet_bench.HISTORY["place"] = os.path.join(workdir, "fleet-history.sqlite")
    cases = ["limit", "client", "cli", "cli-quiet", "cli-history", "window"]
    labels = {
        "limit": "limit: minimal client + minimal server",
        "client": "minimal client + tgu-sim",
        "cli": "tgu-cli program + tgu-sim (progress bar)",
        "cli-quiet": "tgu-cli program + tgu-sim (no progress)",
        "cli-history": "tgu-cli program + tgu-sim (bar, history on)",
        "window": "window engine path + tgu-sim",
    }
    rates = {(c, p): [] for c in cases for p in (True, False)}
    ratios = {(c, p): [] for c in cases for p in (True, False)}
    for round_number in range(args.rounds):
        for pinned in (True, False):
            this_round = {}
            for case in cases:
                if case in ("cli-quiet", "cli-history") and not pinned:
                    continue
                this_round[case] = measure(case, paths, small, pinned)
            for case, rate in this_round.items():
                rates[(case, pinned)].append(rate)
                ratios[(case, pinned)].append(rate / this_round["limit"])
        print("round %d of %d done (%.0f s)" % (round_number + 1, args.rounds,
                                                time.monotonic() - started), file=sys.stderr)

    counters = Counters(workdir)
    counts = {case: counters.count(case, paths, small) for case in cases}

    print()
    print("Machine: " + machine())
    print("File: 1 MiB, 43,691 records; %d interleaved rounds; records per second, median "
          "[min-max];" % args.rounds)
    print("ratio: to the limit of the same round and pinning, median [min-max]")
    print()
    header = "%-42s | %-28s %-20s | %-28s %-20s | %-12s %-12s" % (
        "case", "pinned (taskset -c 0) rec/s", "ratio", "unpinned rec/s", "ratio",
        "syscalls/rec", "ctx sw/rec")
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
        for value in counts[case]:
            cells.append("n/a" if value is None else "%.2f" % value)
        print("%-42s | %-28s %-20s | %-28s %-20s | %-12s %-12s" % (labels[case], *cells))
    print()
    print("syscalls/rec, ctx sw/rec: of the measured program, all its threads, over its whole run "
          "(start-up included) divided by the records; pinned, in runs of their own outside the "
          "timed rounds; counted with " + counters.method())
    for what, reason in counters.reasons().items():
        print("  %s n/a: %s" % (what, reason))
    print()

    def pinned_ratio(case):
        return statistics.median(ratios[(case, True)])

    sim_ratio = pinned_ratio("client")
    cli_ratio = pinned_ratio("cli")
    window_ratio = pinned_ratio("window")
    progress_cost = 1 - statistics.median(
        [bar / quiet for bar, quiet in zip(rates[("cli", True)], rates[("cli-quiet", True)])])
    verdict = lambda ok: "met" if ok else "MISSED"
    history_cost = 1 - statistics.median(
        [on / off for on, off in zip(rates[("cli-history", True)], rates[("cli", True)])])
    calls_cli, calls_client = counts["cli"][0], counts["client"][0]
    print("Goals (pinned):")
    print("  tgu-cli / limit >= 0.90: %.2f %s" % (cli_ratio, verdict(cli_ratio >= 0.90)))
    if calls_cli is not None and calls_client is not None:
        print("  tgu-cli system calls per record within 5%% of the minimal client's: %.2f vs %.2f"
              " %s" % (calls_cli, calls_client, verdict(calls_cli <= 1.05 * calls_client)))
    print("  history on vs off, single run: within 2%%: %.1f%% %s" %
          (100 * history_cost, verdict(abs(history_cost) <= 0.02)))
    print("  window engine path / limit >= 0.50: %.2f %s" %
          (window_ratio, verdict(window_ratio >= 0.5)))
    print("  progress display cost < 5%%: %.1f%% %s" %
          (100 * progress_cost, verdict(progress_cost < 0.05)))
    print("  tgu-sim with the minimal client / limit >= 0.90: %.2f %s" %
          (sim_ratio, verdict(sim_ratio >= 0.9)))
    print_memory(paths, small, large, workdir)
    print_fleet(paths, workdir, args.rounds, counters)
    print("Total time: %.0f s" % (time.monotonic() - started))
    shutil.rmtree(workdir, ignore_errors=True)


def print_memory(paths, small, large, workdir):
    """The single run's peak memory and the station's over 5,000 units, beside their goals."""
    rss_small = peak_rss_kib(paths, small, workdir)
    rss_large = peak_rss_kib(paths, large, workdir)
    station, (text, growth, station_ok) = station_bench.station_lines(paths, workdir)
    verdict = lambda ok: "met" if ok else "MISSED"
    print()
    print("Peak resident memory of tgu-cli program (history off): 1 MiB file %.1f MiB, 64 MiB "
          "file %.1f MiB" % (rss_small / 1024, rss_large / 1024))
    for line in station:
        print(line)
    print()
    print("Goals (memory):")
    peak = max(rss_small, rss_large) / 1024
    print("  single run peak <= 6 MiB: %.1f MiB %s" % (peak, verdict(peak <= 6)))
    print("  %s: %s" % (text, verdict(station_ok)))


def print_fleet(paths, workdir, rounds, counters):
    # Three rounds at most: the 256-adapter runs are the longest of the benchmark.
    lines, verdicts = fleet_bench.fleet_table(paths, workdir, min(rounds, 3), counters)
    print()
    print("Fleet runs (tgu-cli program --parallel N against one tgu-sim with N adapters, %s, "
          "median of %d rounds):" % ("tgu-sim on CPU 1 and tgu-cli on CPU 0" if fleet_bench.SIM_PIN
                                     else "unpinned", min(rounds, 3)))
    for line in lines:
        print(line)
    print("scaling: with the delay, the aggregate as a fraction of N times one adapter's; "
          "without, as a multiple of one adapter's. CPU us/rec: tgu-cli's user + system time over "
          "its records. syscalls/rec: tgu-cli's, in runs of their own, counted with " +
          counters.calls_method())
    print()
    print("Goals (fleet):")
    for text, value, ok in verdicts:
        mark = "" if "no goal" in text else " met" if ok else " MISSED"
        print("  %s: %.2f%s" % (text, value, mark))


if __name__ == "__main__":
    main()
