"""A station's memory over 5,000 units: tgu-cli program --all --watch against one tgu-sim whose
adapters come and go as units on a line of fixtures do (--appear-after and --leave-after, each
appearance a new unit), with the history off. tgu-cli's resident memory is read from /proc while
it runs, against the units it has ended so far (its adapter-result events): after the first 500
it should stay flat.
"""
import json
import os
import random
import signal
import subprocess
import threading
import time

from server import Server

ADDRESS = "127.0.0.92"
UNITS = 5000
SETTLED = 500  # units after which the memory should no longer grow
# Fixtures, each with a unit on it for ON_S seconds and then none for OFF_S: with the station
# asking every INTERVAL_S and taking a unit as gone after GONE_AFTER_S, every appearance is one
# unit, programmed once.
FIXTURES = 128
ON_S = 0.5
OFF_S = 0.6
INTERVAL_S = 0.1
GONE_AFTER_S = 0.3
RECORDS = 10
# Appearances enough for the units with a quarter to spare (a unit the station missed).
CYCLES = (UNITS * 5 // 4) // FIXTURES + 1
RUN_LIMIT_S = 600
SAMPLE_S = 0.1


def fixture_options():
    options = []
    generator = random.Random(3)
    period = ON_S + OFF_S
    for index in range(FIXTURES):
        adapter = "%04X" % (0x0201 + index)
        options += ["--adapter", adapter]
        # The fixtures' cycles start spread over one period, so the units arrive steadily.
        start = 0.5 + generator.uniform(0, period)
        for cycle in range(CYCLES):
            appear = start + cycle * period
            options += ["--appear-after", "%s=%.3f" % (adapter, appear),
                        "--leave-after", "%s=%.3f" % (adapter, appear + ON_S)]
    return options


def resident_kib(pid):
    """VmRSS and VmHWM of the process, in KiB; nothing once it has gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


def measure(paths, workdir):
    """Resident memory (KiB) when SETTLED units had ended, the highest after that, and at UNITS;
    the units ended and the seconds taken."""
    firmware = os.path.join(workdir, "station.dvf")
    with open(firmware, "wb") as f:
        f.write(random.Random(4).randbytes(24 * RECORDS))
    sim = Server([paths["sim"], "--bind", ADDRESS, "--port", "0"] + fixture_options(), ADDRESS)
    try:
        started = time.monotonic()
        cli = subprocess.Popen(
            [paths["cli"], "--host", ADDRESS, "--port", sim.port, "--history", "off", "--json",
             "--progress", "none", "program", "--all", "--capture", "--watch", "--interval",
             str(INTERVAL_S), "--gone-after", str(GONE_AFTER_S), "--count", str(UNITS),
             "--parallel", "16", firmware],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ended = [0]
        samples = []  # (units ended, VmRSS KiB)
        done = threading.Event()

        def sample():
            while not done.is_set():
                memory = resident_kib(cli.pid)
                if memory:
                    samples.append((ended[0], memory[0]))
                done.wait(SAMPLE_S)

        sampler = threading.Thread(target=sample)
        sampler.start()
        # A station that does not end by itself is stopped as an operator would, with Ctrl-C.
        limit = threading.Timer(RUN_LIMIT_S, cli.send_signal, [signal.SIGINT])
        limit.start()
        try:
            for line in cli.stdout:
                if '"event":"adapter-result"' in line:
                    ended[0] += 1
        finally:
            limit.cancel()
            done.set()
            sampler.join()
            try:
                cli.wait(timeout=30)
            except subprocess.TimeoutExpired:
                cli.kill()
                cli.wait()
        seconds = time.monotonic() - started
    finally:
        sim.stop()
    settled = [rss for units, rss in samples if units >= SETTLED]
    if not settled:
        raise RuntimeError("the station ended %d units, not %d" % (ended[0], SETTLED))
    return settled[0], max(settled), settled[-1], ended[0], seconds


def station_lines(paths, workdir):
    """The table's lines and the goal's verdict."""
    at_settled, highest, last, units, seconds = measure(paths, workdir)
    growth_mib = (highest - at_settled) / 1024
    lines = [
        "Station (program --all --watch, history off, %d fixtures of one tgu-sim, units of %d "
        "records): %d units in %.0f s" % (FIXTURES, RECORDS, units, seconds),
        "  resident memory of tgu-cli: at %d units %.1f MiB, highest after %.1f MiB, at the "
        "last sample (%d units) %.1f MiB" % (SETTLED, at_settled / 1024, highest / 1024,
                                              units, last / 1024),
    ]
    verdict = ("station memory flat after %d units: within 0.5 MiB over %d (%.2f MiB grown)" %
               (SETTLED, UNITS, growth_mib), growth_mib, units >= UNITS and growth_mib <= 0.5)
    return lines, verdict


