"""A server process of the benchmark (tgu-sim or the minimal server) on a loopback address."""
import re
import subprocess


class Server:
    """A server process on address with a free port, read from its start-up line."""

    def __init__(self, command, address):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(re.escape(address) + r":(\d+)", line)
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
