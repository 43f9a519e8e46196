"""Fleet runs: aggregate records per second of tgu-cli program --all for 1, 4, 16 and 64 adapters
of one tgu-sim, with every adapter taking 2 ms to store a record (--ack-delay 2, as a real
adapter's flash does) and without delay (CPU-bound on loopback); tgu-cli's CPU time per record
and its peak resident memory. In the field the adapters are devices of their own, so tgu-sim
gets a CPU of its own (taskset -c 1) and tgu-cli the other (taskset -c 0); sharing both CPUs with
the simulator, 64 adapters' sessions lose a third of their pace to the scheduler, not to work.
"""
import json
import os
import random
import shutil
import statistics
import subprocess

from server import Server

ADDRESS = "127.0.0.91"
COUNTS = [1, 4, 16, 64]
DELAY_MS = "2"
DELAY_RECORDS = 1000  # 2 s an adapter at 2 ms a record
FAST_RECORDS = 20000  # a few tenths of a second for one adapter on loopback
RUN_LIMIT_S = 240


def pinning():
    """tgu-sim's and tgu-cli's taskset prefixes: a CPU each where there are two."""
    if (os.cpu_count() or 1) >= 2 and shutil.which("taskset"):
        return ["taskset", "-c", "1"], ["taskset", "-c", "0"]
    return [], []


SIM_PIN, CLI_PIN = pinning()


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


def measure(paths, workdir, firmware, count, delay):
    """Records per second of the whole fleet, tgu-cli's CPU microseconds per record, and its peak
    resident memory in KiB."""
    sim = start_sim(paths, count, delay)
    try:
        timing = os.path.join(workdir, "time.txt")
        out = subprocess.run(
            CLI_PIN + ["/usr/bin/time", "-f", "%U %S %M", "-o", timing, paths["cli"], "--host",
                       ADDRESS, "--port", sim.port, "--json", "--quiet", "--progress", "none",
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

    results = {(delay, n): [] for delay in (True, False) for n in COUNTS}
    for _ in range(rounds):
        for delay in (True, False):
            for n in COUNTS:
                results[(delay, n)].append(measure(paths, workdir, files[delay], n, delay))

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
        for n in COUNTS:
            rates = [r[0] for r in results[(delay, n)]]
            rate = statistics.median(rates)
            cpu = statistics.median(r[1] for r in results[(delay, n)])
            rss = max(r[2] for r in results[(delay, n)])
            lines.append("%-30s | %8d | %7.0f [%.0f-%.0f]%s | %-14s | %-10.1f | %.1f MiB" % (
                label, n, rate, min(rates), max(rates), "", "%.2f" % (rate / one), cpu,
                rss / 1024))
            if delay:
                verdicts.append(("%d adapters, delay: aggregate >= 0.8 x N x one adapter" % n,
                                 rate / (n * one), rate >= 0.8 * n * one))
            else:
                verdicts.append(("%d adapters, no delay: aggregate >= one adapter" % n,
                                 rate / one, rate >= one))
    rss_one = max(r[2] for r in results[(True, 1)])
    rss_many = max(r[2] for r in results[(True, COUNTS[-1])])
    extra_mib = (rss_many - rss_one) / 1024
    verdicts.append(("peak RSS of %d adapters < 4 MiB more than one (%.1f MiB more)" %
                     (COUNTS[-1], extra_mib), extra_mib, extra_mib < 4))
    return lines, verdicts
