#!/usr/bin/env python3
"""Checks the guides against the programs they describe.

Every relative link and picture in README.md and docs/*.md must lead to a file (and a heading,
when it names one). Every code block that follows a line "<!-- check -->" is run: its lines
that begin "$ " are commands (a line ending in a backslash goes on in the next), the lines
under a command are what it prints on standard output and standard error together. A command
ending in "&" runs in the background until the block ends (tgu-sim, say). "..." stands for any
number of lines. "<!-- check: any order -->" compares the lines of each command in any order,
for runs of many adapters that end in the order they happen to end.

The blocks of one file run in order in one folder with a home of its own (so its INI file and
history are its own), with the built tgu-cli and tgu-sim first on the PATH. The docs write
127.0.0.2 for the simulator; the check uses an address of its own on 127.x.x.x and writes it
back as 127.0.0.2, so that it never meets another test's simulator. What changes from run to
run (times, durations, rates, the version) is compared as a placeholder.

  docs_check.py SOURCE_DIR BUILD_DIR [--show] [FILE.md...]
  --show prints what each checked command printed, to refresh a block.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

DOCS_ADDRESS = "127.0.0.2"
CHECK_ADDRESS = "127.0.66.2"
COMMAND_TIMEOUT_S = 40
DOCS_HOME = "/home/op"
DOCS_STATION = "vm"


def Slug(heading):
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def Headings(path):
    slugs = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            elif not in_code and re.match(r"#{1,6} ", line):
                slugs.add(Slug(line.lstrip("#")))
    return slugs


def CheckLinks(path):
    problems = []
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    for match in re.finditer(r"\]\(([^)\s]+)\)", text):
        target = match.group(1)
        if re.match(r"[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        if not os.path.exists(resolved):
            problems.append(f"{path}: link to {target}: no file {resolved}")
        elif anchor and resolved.endswith(".md") and anchor not in Headings(resolved):
            problems.append(f"{path}: link to {target}: no heading #{anchor} in {resolved}")
    return problems


def Blocks(path):
    """(line number, mode, [(command, [expected lines])]) for each checked block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        marker = re.match(r"<!-- check(?:: (any order))? -->$", lines[i].strip())
        if not marker:
            i += 1
            continue
        start = i + 1
        while start < len(lines) and not lines[start].strip():
            start += 1
        if start >= len(lines) or not lines[start].startswith("```"):
            raise SystemExit(f"{path}:{i + 1}: a check marker without a code block under it")
        end = start + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        steps = []
        body = lines[start + 1 : end]
        j = 0
        while j < len(body):
            if not body[j].startswith("$ "):
                raise SystemExit(f"{path}:{start + 2 + j}: output before the block's first command")
            command = body[j][2:]
            while command.endswith("\\") and j + 1 < len(body):
                j += 1
                command = command[:-1] + " " + body[j].strip()
            j += 1
            expected = []
            while j < len(body) and not body[j].startswith("$ "):
                expected.append(body[j])
                j += 1
            steps.append((command, expected))
        blocks.append((start + 1, marker.group(1), steps))
        i = end + 1
    return blocks


# Lines that come when they come: progress written every few seconds.
# and a history record that its store took a moment too long to take (it waits in the spool).
PROGRESS = re.compile(r"records\s+\d+%|^fleet: \d+ done|^station: .* per hour$|"
                      r"^tgu-cli: warning: history: the record of adapter \w+ waits in the spool")


def Normal(line, home):
    line = line.replace(home, DOCS_HOME).replace(CHECK_ADDRESS, DOCS_ADDRESS)
    station = socket.gethostname()
    if len(station) > 1:
        line = re.sub(rf"(?<![\w.-]){re.escape(station)}(?![\w.-])", DOCS_STATION, line)
    line = re.sub(r"\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d(\.\d+)?(Z| [+-]\d{4}| UTC)?", "<time>", line)
    line = re.sub(r"\d{8}T\d{6}\.\d{3}Z", "<time>", line)
    line = re.sub(r"\b\d\d:\d\d:\d\d\b", "<time>", line)
    line = re.sub(r"\b\d{4}-\d\d-\d\d\b", "<day>", line)
    line = re.sub(r"(?<![\d.])\d+\.\d+\.\d+(?![\d.])", "<version>", line)
    line = re.sub(r"(?<![\d.])\d+(\.\d+)? ?(s|ms|µs)\b", "<duration>", line)
    line = re.sub(r"(?<![\d.])\d+\.\d+(?![\d.])", "<number>", line)
    line = re.sub(r"\d+ per hour", "<n> per hour", line)
    return " ".join(line.split())


def Matches(expected, actual):
    """Whether actual fits expected, where a line "..." stands for any lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(Matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and Matches(expected[1:], actual[1:])


def FitsAnyOrder(expected, actual):
    rest = list(actual)
    for line in expected:
        if line == "...":
            continue
        if line not in rest:
            return False
        rest.remove(line)
    return "..." in expected or not rest


class Session:
    def __init__(self, build_dir):
        self.folder = tempfile.mkdtemp(prefix="tgu-docs-")
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=self.home, TZ="Europe/Berlin", LC_ALL="C.UTF-8", COLUMNS="200",
                        PATH=os.pathsep.join([os.path.join(build_dir, "cli"),
                                              os.path.join(build_dir, "sim"),
                                              self.env.get("PATH", "/usr/bin:/bin")]))
        self.background = []

    def Command(self, command):
        return command.replace(DOCS_ADDRESS, CHECK_ADDRESS).replace(DOCS_HOME, self.home)

    def Start(self, command):
        log = open(os.path.join(self.folder, f"background-{len(self.background)}.log"), "w+")
        process = subprocess.Popen(["bash", "-c", "exec " + self.Command(command)], cwd=self.home,
                                   env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        self.background.append((process, log))
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and process.poll() is None:
            log.seek(0)
            if "listening" in log.read():
                return None
            time.sleep(0.05)
        log.seek(0)
        return f"`{command}` did not start listening within 5 s:\n{log.read()}"

    def Run(self, command):
        try:
            done = subprocess.run(["bash", "-c", self.Command(command)], cwd=self.home, env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.decode("utf-8", "replace").split("\n")

    def StopBackground(self):
        for process, log in self.background:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGINT)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(timeout=5)
            log.close()
        self.background = []

    def Close(self):
        self.StopBackground()
        shutil.rmtree(self.folder, ignore_errors=True)


def CheckBlocks(path, build_dir, show):
    problems = []
    session = Session(build_dir)
    try:
        for line_number, mode, steps in Blocks(path):
            for command, expected in steps:
                where = f"{path}:{line_number}: $ {command}"
                if command.rstrip().endswith("&"):
                    problem = session.Start(command.rstrip()[:-1])
                    if problem:
                        problems.append(f"{where}: {problem}")
                    continue
                output = session.Run(command)
                if output is None:
                    problems.append(f"{where}: did not end within {COMMAND_TIMEOUT_S} s")
                    continue
                while output and not output[-1]:
                    output.pop()
                shown = [o.replace(session.home, DOCS_HOME).replace(CHECK_ADDRESS, DOCS_ADDRESS)
                         for o in output]
                if show:
                    print(f"--- {where}")
                    print("\n".join(shown))
                actual = [Normal(o, session.home) for o in output if not PROGRESS.search(o)]
                wanted = [e if e == "..." else Normal(e, session.home) for e in expected
                          if not PROGRESS.search(e)]
                fits = FitsAnyOrder(wanted, actual) if mode else Matches(wanted, actual)
                if not fits:
                    problems.append(f"{where}: printed\n  " + "\n  ".join(output) +
                                    "\nwhere the guide shows\n  " + "\n  ".join(expected))
            session.StopBackground()
    finally:
        session.Close()
    return problems


def main():
    args = [a for a in sys.argv[1:] if a != "--show"]
    show = "--show" in sys.argv
    if len(args) < 2:
        raise SystemExit(__doc__)
    source_dir, build_dir = os.path.abspath(args[0]), os.path.abspath(args[1])
    docs = sorted(os.path.join(source_dir, "docs", name) for name in os.listdir(os.path.join(source_dir, "docs"))
                  if name.endswith(".md"))
    files = [os.path.abspath(f) for f in args[2:]] or [os.path.join(source_dir, "README.md")] + docs
    problems = []
    for path in files:
        problems += CheckLinks(path)
    for path in files:
        problems += CheckBlocks(path, build_dir, show)
    for problem in problems:
        print(problem, file=sys.stderr)
    checked = sum(len(Blocks(path)) for path in files)
    print(f"docs check: {len(files)} files, {checked} checked blocks, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
