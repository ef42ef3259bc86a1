"""The loopback SMTP sink of the tests, started for a benchmark: a free port, a folder of its
own, and what it received and how many connections it saw."""
import os
import socket
import subprocess
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SINK = os.path.join(TOP, "tests", "support", "smtp_sink.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sink:
    def __init__(self, work, name, extra):
        self.dir = os.path.join(work, name)
        self.outdir = os.path.join(self.dir, "received")
        self.port = free_port()
        self.proc = subprocess.Popen(["/usr/bin/python3", SINK, "--port", str(self.port), "--outdir", self.outdir,
                                      "--lifetime", "3600"] + extra,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)

    def received(self):
        return len([n for n in os.listdir(self.outdir) if n.endswith(".json")])

    def connections(self):
        with open(os.path.join(self.dir, "connections")) as f:
            return int(f.read().strip() or 0)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
