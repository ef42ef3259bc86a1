#!/usr/bin/python3
"""N messages through the mailer: one `blat -session` against a shell-style loop of one
`blat` per message, alternating, against a loopback SMTP sink (plain, and with STARTTLS +
AUTH). Each message has its own log with -timestamp -logcmds, as Tavelmor sends them; the
session is driven in lock-step (a job, its outcome, the next job), as a caller that acts on
each outcome would.

Usage: bench/mailer_session_bench.py [N] [ROUNDS]   (after building the blat target)
"""

import json
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchfigures import footer, header, rounds_from, spread
from benchsink import Sink, free_port

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLAT = os.path.join(os.environ.get("TAVELMOR_BUILD_DIR", os.path.join(TOP, "build")), "bin", "blat")


def message_args(work, sink, i, secure, logdir):
    args = [os.path.join(work, "body.txt"), "-subject", "Mensagem %d" % i, "-to", "to%d@x.com" % i,
            "-f", "bench@x.com", "-server", "127.0.0.1", "-port", str(sink.port), "-try", "1",
            "-log", os.path.join(logdir, "LB%06d.tm1" % i), "-timestamp", "-logcmds"]
    if secure:
        args += ["-cacert", os.path.join(work, "ca.pem"), "-u", "bench", "-pw", "-"]
    return args


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_loop(work, sink, n, secure, logdir):
    for i in range(n):
        subprocess.run([BLAT] + message_args(work, sink, i, secure, logdir), input=b"benchpw\n" if secure else b"",
                       stdout=subprocess.DEVNULL, check=True)


def run_session(work, sink, n, secure, logdir):
    cmd = [BLAT, "-session"] + (["-pw", "-"] if secure else [])
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if secure:
        p.stdin.write(json.dumps("benchpw").encode() + b"\n")
    for i in range(n):
        job = {"id": "m%d" % i, "args": message_args(work, sink, i, secure, logdir)}
        p.stdin.write(json.dumps(job).encode() + b"\n")
        p.stdin.flush()
        outcome = p.stdout.readline().decode()
        if not outcome.startswith("m%d OK " % i):
            raise SystemExit("session: unexpected outcome: " + outcome)
    p.stdin.close()
    if p.wait() != 0:
        raise SystemExit("session exited with %d" % p.returncode)


def make_certificates(work):
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    rounds = rounds_from(sys.argv[2] if len(sys.argv) > 2 else None)
    header(rounds)
    work = tempfile.mkdtemp(prefix="mailer-bench-")
    sinks = []
    try:
        with open(os.path.join(work, "body.txt"), "wb") as f:
            f.write("Corpo da mensagem, ação.\r\n".encode("cp1252"))
        make_certificates(work)
        plain = Sink(work, "plain", [])
        secure = Sink(work, "secure", ["--tls", os.path.join(work, "server.pem"), os.path.join(work, "server.key"),
                                       "--auth", "bench:benchpw"])
        sinks = [plain, secure]
        results = {}
        for r in range(rounds):
            for label, sink, tls in (("plain", plain, False), ("STARTTLS+AUTH", secure, True)):
                modes = [("session", run_session), ("loop", run_loop)]
                if r % 2:
                    modes.reverse()
                for mode, fn in modes:
                    logdir = os.path.join(work, "logs-%s-%s-%d" % (label, mode, r))
                    os.makedirs(logdir)
                    before_msgs, before_conns = sink.received(), sink.connections()
                    cpu0, t0 = children_cpu(), time.monotonic()
                    fn(work, sink, n, tls, logdir)
                    t1, cpu1 = time.monotonic(), children_cpu()
                    got = sink.received() - before_msgs
                    if got != n:
                        raise SystemExit("%s %s: the sink got %d of %d" % (label, mode, got, n))
                    results.setdefault((label, mode), []).append(
                        (t1 - t0, cpu1 - cpu0, sink.connections() - before_conns))
                    shutil.rmtree(logdir)
        print("messages per run: %d, rounds: %d (alternating)" % (n, rounds))
        for label in ("plain", "STARTTLS+AUTH"):
            wall = {}
            for mode in ("session", "loop"):
                runs = results[(label, mode)]
                wall[mode] = statistics.median(w for w, _, _ in runs)
                cpu = statistics.median(c for _, c, _ in runs)
                conns = runs[-1][2]
                print("%-14s %-8s wall %6.2f s  %6.2f ms/msg  blat CPU %5.2f ms/msg  connections %d  (runs: %s)" % (
                    label, mode, wall[mode], 1000 * wall[mode] / n, 1000 * cpu / n, conns,
                    ", ".join("%.2f" % w for w, _, _ in runs)))
            print("%-14s session is %s times as fast as the loop (each ratio within its round)" % (
                label, spread(l / s for (s, _, _), (l, _, _) in zip(results[(label, "session")],
                                                                  results[(label, "loop")]))))
        footer()
    finally:
        for s in sinks:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
