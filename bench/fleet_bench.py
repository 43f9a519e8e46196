"""Fleet runs: aggregate records per second of tgu-cli program for 1, 4, 16, 64 and 256 adapters
of one tgu-sim, with every adapter taking 2 ms to store a record (--ack-delay 2, as a real
adapter's flash does), named with --ids so that the survey ends once all have answered, and of
program --all for 1 to 64 adapters without delay (CPU-bound on loopback); tgu-cli's CPU time and
system calls per record and its peak resident memory. Both programs share the machine's CPUs, as
on a station PC that runs other work: every session of tgu-cli runs on one thread, so the pace is
the work's, not the scheduler's interleaving of threads.
"""
import json
import os
import random
import statistics
import subprocess
import threading

from server import Server

ADDRESS = "127.0.0.91"
DELAY_COUNTS = [1, 4, 16, 64, 256]
# The aggregate of N adapters with the delay, as a fraction of N x one adapter's: at least this.
# 256 adapters at 2 ms ask for 128,000 records a second.
SCALING_GOALS = {1: 0.85, 4: 0.85, 16: 0.85, 64: 0.90, 256: 0.80}
# tgu-cli's CPU time per record of the largest fleet with the delay: at most this many us.
CPU_GOAL_US = 6.0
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


def cli_command(paths, port, firmware, count, delay, history="off"):
    """tgu-cli's command line for a fleet run: with the delay, the adapters named (--ids), so the
    survey ends when all have answered; without, --all and the whole --wait."""
    if delay:
        targets = ["--ids", ",".join("%04X" % (0x0101 + i) for i in range(count)), "--wait",
                   "5000"]
    else:
        targets = ["--all", "--wait", "300"]
    return [paths["cli"], "--host", ADDRESS, "--port", port, "--history", history, "--json",
            "--quiet", "--progress", "none", "program"] + targets + [
                "--capture", "--parallel", str(count), firmware]


def fleet_result(stdout, count):
    result = json.loads(stdout.strip().splitlines()[-1])
    if result["exit"] != 0 or result["complete"] != count:
        raise RuntimeError("fleet run failed: " + stdout[-2000:])
    return result


def run_measured(command, workdir):
    """Runs command to its end; its standard output, its CPU seconds (user + system) and its peak
    resident memory in KiB. The memory comes from GNU time, which starts it from a small process
    of its own (a child forked from this Python would count Python's memory as its own); the CPU
    time from the kernel's count for time and its child (wait4: microseconds, where time prints
    hundredths of a second, too coarse for runs of a few seconds; time's own share is about a
    millisecond)."""
    report = os.path.join(workdir, "rss.txt")
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    timer = threading.Timer(RUN_LIMIT_S, process.kill)
    timer.start()
    try:
        stdout = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    finally:
        timer.cancel()
        process.stdout.close()
    with open(report) as f:
        rss = int(f.read().split()[-1])
    return stdout, usage.ru_utime + usage.ru_stime, rss


def measure(paths, workdir, firmware, count, delay, history="off"):
    """Records per second of the whole fleet, tgu-cli's CPU microseconds per record, and its peak
    resident memory in KiB."""
    sim = start_sim(paths, count, delay)
    try:
        stdout, cpu_s, rss = run_measured(
            CLI_PIN + cli_command(paths, sim.port, firmware, count, delay, history), workdir)
        result = fleet_result(stdout, count)
        records = result["records"]
        return records / result["seconds"], cpu_s * 1e6 / records, rss
    finally:
        sim.stop()


def syscalls_per_record(paths, firmware, count, counters):
    """tgu-cli's system calls per record in a run of its own, with the delay; None where they
    cannot be counted."""
    sim = start_sim(paths, count, True)
    try:
        def run(prefix):
            out = subprocess.run(CLI_PIN + prefix + cli_command(paths, sim.port, firmware, count,
                                                                True),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                 timeout=RUN_LIMIT_S)
            return fleet_result(out.stdout, count)["records"]
        return counters.calls_per_record(run)
    finally:
        sim.stop()


def fleet_table(paths, workdir, rounds, counters):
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
    # Counted in runs of their own, outside the timed ones.
    calls = {n: syscalls_per_record(paths, files[True], n, counters) for n in DELAY_COUNTS}

    lines = []
    verdicts = []
    header = "%-38s | %8s | %-26s | %-13s | %-10s | %-12s | %s" % (
        "fleet case", "adapters", "aggregate rec/s [min-max]", "scaling", "CPU us/rec",
        "syscalls/rec", "peak RSS")
    lines.append(header)
    lines.append("-" * len(header))
    for delay in (True, False):
        label = ("--ids, --ack-delay %s ms, %d records" % (DELAY_MS, DELAY_RECORDS) if delay else
                 "--all, no delay, %d records" % FAST_RECORDS)
        one = statistics.median(r[0] for r in results[(delay, 1)])
        cpu_one = statistics.median(r[1] for r in results[(delay, 1)])
        for n in counts[delay]:
            rates = [r[0] for r in results[(delay, n)]]
            rate = statistics.median(rates)
            cpu = statistics.median(r[1] for r in results[(delay, n)])
            rss = max(r[2] for r in results[(delay, n)])
            scaling = rate / (n * one)
            # With the delay, of N times one adapter's rate; without, CPU-bound: times one's.
            scaling_cell = "%.2f of N x 1" % scaling if delay else "%.2f x 1" % (rate / one)
            call_cell = "-" if not delay else "n/a" if calls[n] is None else "%.2f" % calls[n]
            rate_cell = "%.0f [%.0f-%.0f]" % (rate, min(rates), max(rates))
            lines.append("%-38s | %8d | %-26s | %-13s | %-10.1f | %-12s | %.1f MiB"
                         % (label, n, rate_cell, scaling_cell, cpu, call_cell, rss / 1024))
            if delay:
                goal = SCALING_GOALS[n]
                verdicts.append(("%d adapters, delay: aggregate >= %.2f x N x one adapter" %
                                 (n, goal), scaling, scaling >= goal))
                # Flat: no more than a quarter above one adapter's, whatever N.
                verdicts.append(("%d adapters, delay: CPU per record <= 1.25 x one adapter's" % n,
                                 cpu / cpu_one, cpu <= 1.25 * cpu_one))
            else:
                verdicts.append(("%d adapters, no delay: aggregate >= one adapter" % n,
                                 rate / one, rate >= one))
    many = DELAY_COUNTS[-1]
    cpu_many = statistics.median(r[1] for r in results[(True, many)])
    verdicts.append(("%d adapters, delay: tgu-cli's CPU per record <= %.0f us" %
                     (many, CPU_GOAL_US), cpu_many, cpu_many <= CPU_GOAL_US))
    off = statistics.median(r[0] for r in history_off)
    on = statistics.median(r[0] for r in history_on)
    lines.append("%-38s | %8d | %.0f" % ("--ids, --ack-delay, history off", HISTORY_COUNT, off))
    lines.append("%-38s | %8d | %.0f" % ("--ids, --ack-delay, history on", HISTORY_COUNT, on))
    verdicts.append(("%d adapters, delay: history on within 2%% of off (%.1f%% apart)" %
                     (HISTORY_COUNT, 100 * (1 - on / off)), on / off, abs(1 - on / off) <= 0.02))
    rss_one = max(r[2] for r in results[(True, 1)])
    rss_many = max(r[2] for r in results[(True, many)])
    extra_mib = (rss_many - rss_one) / 1024
    verdicts.append(("peak RSS of %d adapters <= 4 MiB more than one (%.1f MiB more)" %
                     (many, extra_mib), extra_mib, extra_mib <= 4))
    return lines, verdicts
