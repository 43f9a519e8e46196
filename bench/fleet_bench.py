"""Fleet runs: aggregate records per second of tgu-cli program --all for 1, 4, 16, 64 and 256
adapters of one tgu-sim, with every adapter taking 2 ms to store a record (--ack-delay 2, as a
real adapter's flash does), and for 1 to 64 adapters without delay (CPU-bound on loopback);
tgu-cli's CPU time per record and its peak resident memory. Both programs share both CPUs, as on a
station PC that runs other work: every session of tgu-cli runs on one thread, so the pace is the
work's, not the scheduler's interleaving of threads.
"""
import json
import os
import random
import statistics
import subprocess

from server import Server

ADDRESS = "127.0.0.91"
DELAY_COUNTS = [1, 4, 16, 64, 256]
# The goal of 0.85 x N x one adapter holds up to here; 256 adapters are a row of their own, whose
# 128,000 records a second no two-CPU machine running both programs gives.
GOAL_COUNTS = [1, 4, 16, 64]
FAST_COUNTS = [1, 4, 16, 64]
DELAY_MS = "2"
DELAY_RECORDS = 1000  # 2 s an adapter at 2 ms a record
FAST_RECORDS = 20000  # a few tenths of a second for one adapter on loopback
RUN_LIMIT_S = 240
# Not pinned apart: the simulator and tgu-cli share the machine's CPUs.
SIM_PIN, CLI_PIN = [], []
# The history of the runs that keep one (set by run_bench.py to a file in its work folder); the
# history's cost is measured at this many adapters, with the delay.
HISTORY = {"place": "off"}
HISTORY_COUNT = 64


def adapter_options(count):
    options = []
    for index in range(count):
        options += ["--adapter", "%04X" % (0x0101 + index)]
    return options


def start_sim(paths, count, delay):
    command = SIM_PIN + [paths["sim"], "--bind", ADDRESS, "--port", "0"] + adapter_options(count)
    if delay:
        command += ["--ack-delay", DELAY_MS]
    return Server(command, ADDRESS)


def measure(paths, workdir, firmware, count, delay, history="off"):
    """Records per second of the whole fleet, tgu-cli's CPU microseconds per record, and its peak
    resident memory in KiB."""
    sim = start_sim(paths, count, delay)
    try:
        timing = os.path.join(workdir, "time.txt")
        out = subprocess.run(
            CLI_PIN + ["/usr/bin/time", "-f", "%U %S %M", "-o", timing, paths["cli"], "--host",
                       ADDRESS, "--port", sim.port, "--history", history, "--json", "--quiet",
                       "--progress", "none",
                       "program", "--all", "--capture", "--wait", "300", "--parallel",
                       str(count), firmware],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=RUN_LIMIT_S)
        result = json.loads(out.stdout.strip().splitlines()[-1])
        if result["exit"] != 0 or result["complete"] != count:
            raise RuntimeError("fleet run failed: " + out.stdout[-2000:])
        with open(timing) as f:
            user, system, rss = f.read().split()[-3:]
        records = result["records"]
        cpu_us = (float(user) + float(system)) * 1e6 / records
        return records / result["seconds"], cpu_us, int(rss)
    finally:
        sim.stop()


def fleet_table(paths, workdir, rounds):
    generator = random.Random(2)
    files = {}
    for delay, records in ((True, DELAY_RECORDS), (False, FAST_RECORDS)):
        files[delay] = os.path.join(workdir, "fleet_%d.dvf" % records)
        with open(files[delay], "wb") as f:
            f.write(generator.randbytes(24 * records))

    counts = {True: DELAY_COUNTS, False: FAST_COUNTS}
    results = {(delay, n): [] for delay in (True, False) for n in counts[delay]}
    # The history's cost: runs with it off and on, back to back in each round, so that both see
    # the machine in the same state.
    history_off, history_on = [], []
    for _ in range(rounds):
        for delay in (True, False):
            for n in counts[delay]:
                results[(delay, n)].append(measure(paths, workdir, files[delay], n, delay))
        history_off.append(measure(paths, workdir, files[True], HISTORY_COUNT, True))
        history_on.append(measure(paths, workdir, files[True], HISTORY_COUNT, True,
                                  HISTORY["place"]))

    lines = []
    verdicts = []
    header = "%-30s | %8s | %-22s | %-14s | %-10s | %s" % (
        "fleet case", "adapters", "aggregate rec/s [min-max]", "x one adapter",
        "CPU us/rec", "peak RSS")
    lines.append(header)
    lines.append("-" * len(header))
    for delay in (True, False):
        label = ("--ack-delay %s ms, %d records" % (DELAY_MS, DELAY_RECORDS) if delay else
                 "no delay, %d records" % FAST_RECORDS)
        one = statistics.median(r[0] for r in results[(delay, 1)])
        cpu_one = statistics.median(r[1] for r in results[(delay, 1)])
        for n in counts[delay]:
            rates = [r[0] for r in results[(delay, n)]]
            rate = statistics.median(rates)
            cpu = statistics.median(r[1] for r in results[(delay, n)])
            rss = max(r[2] for r in results[(delay, n)])
            lines.append("%-30s | %8d | %7.0f [%.0f-%.0f]%s | %-14s | %-10.1f | %.1f MiB" % (
                label, n, rate, min(rates), max(rates), "", "%.2f" % (rate / one), cpu,
                rss / 1024))
            if delay and n not in GOAL_COUNTS:
                verdicts.append(("%d adapters, delay: x N x one adapter (a row, no goal)" % n,
                                 rate / (n * one), True))
            elif delay:
                verdicts.append(("%d adapters, delay: aggregate >= 0.85 x N x one adapter" % n,
                                 rate / (n * one), rate >= 0.85 * n * one))
                # Flat: no more than a quarter above one adapter's, whatever N.
                verdicts.append(("%d adapters, delay: CPU per record <= 1.25 x one adapter's" % n,
                                 cpu / cpu_one, cpu <= 1.25 * cpu_one))
            else:
                verdicts.append(("%d adapters, no delay: aggregate >= one adapter" % n,
                                 rate / one, rate >= one))
    off = statistics.median(r[0] for r in history_off)
    on = statistics.median(r[0] for r in history_on)
    lines.append("%-30s | %8d | %7.0f" % ("--ack-delay, history off", HISTORY_COUNT, off))
    lines.append("%-30s | %8d | %7.0f" % ("--ack-delay, history on", HISTORY_COUNT, on))
    verdicts.append(("%d adapters, delay: history on within 2%% of off (%.1f%% apart)" %
                     (HISTORY_COUNT, 100 * (1 - on / off)), on / off, abs(1 - on / off) <= 0.02))
    rss_one = max(r[2] for r in results[(True, 1)])
    rss_many = max(r[2] for r in results[(True, DELAY_COUNTS[-1])])
    extra_mib = (rss_many - rss_one) / 1024
    verdicts.append(("peak RSS of %d adapters <= 4 MiB more than one (%.1f MiB more)" %
                     (DELAY_COUNTS[-1], extra_mib), extra_mib, extra_mib <= 4))
    return lines, verdicts
