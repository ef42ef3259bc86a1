#!/usr/bin/python3
"""The queue pass of N files (`tavelmor --once`) with one mailer session per pass
(SessaoSmtp=S) and with one mailer process per message (SessaoSmtp=N), and a shell loop of
`curl smtp://` sending the same N messages, alternating, against two loopback SMTP sinks:
a plain one, and one with STARTTLS + AUTH that waits 2 ms before each reply (a stand-in for
a relay across a network).

Tavelmor has no setting for a private CA, so against the STARTTLS sink it runs in a private
mount namespace (`unshare -m`, root only) where the system CA bundle also holds the test CA.
CPU is that of Tavelmor and every mailer it ran (the children's rusage).

Usage: [BENCH_ONLY=session|"one process"|"curl loop"] bench/session_pass_bench.py [N] [ROUNDS]
(after building tavelmor and blat). ROUNDS is at least 3 (the default); the order of the
three ways alternates from round to round. The summary gives each rate and each ratio (taken
within a round) as the median of the rounds with their lowest and highest.
"""

import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from benchfigures import footer, header, rounds_from, spread
from benchsink import Sink, free_port

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("TAVELMOR_BUILD_DIR", os.path.join(TOP, "build")), "bin")
SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"
USER, PASSWORD = "bench", "bench-pass"


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_certificates(work):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509"] + ec + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
        "/CN=bench CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
        "keyUsage=critical,keyCertSign,cRLSign"], cwd=work)
    run(["openssl", "req"] + ec + ["-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], cwd=work)
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], cwd=work)
    with open(os.path.join(work, "bundle.pem"), "wb") as out:
        for part in (SYSTEM_CA, os.path.join(work, "ca.pem")):
            if os.path.exists(part):
                with open(part, "rb") as f:
                    out.write(f.read())


def timed(args, **kw):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    done = subprocess.run(args, check=False, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    timed.stdout = done.stdout.decode("utf-8", "replace")
    return wall, cpu


def own_cpu(stdout):
    """Tavelmor's own CPU from its pass summary ("CPU 1.234 s"), without its mailers."""
    found = re.search(r"CPU ([0-9.]+) s", stdout)
    return float(found.group(1)) if found else float("nan")


def tavelmor_pass(work, sink, tls, session, n):
    run_dir = tempfile.mkdtemp(dir=work)
    fila, logs = os.path.join(run_dir, "fila"), os.path.join(run_dir, "logs")
    os.makedirs(fila)
    os.makedirs(logs)
    ini = os.path.join(run_dir, "TAVELMOR.INI")
    sets = ["Manual=S", "Automatico=N", "Smtp=127.0.0.1", "Porta=%d" % sink.port, "Tentativa=1",
            "LocalLog=" + logs, "LocalFila=" + fila, "UrlCotacao=http://127.0.0.1:9/",
            "SessaoSmtp=" + ("S" if session else "N")]
    if tls:
        sets += ["UserID=" + USER, "SenhaID=" + PASSWORD]
    run([os.path.join(BIN, "tavelmor"), "--settings", ini, "--set"] + sets)
    for i in range(n):
        with open(os.path.join(fila, "pedido %04d.txt" % i), "wb") as f:
            f.write(("fromaddress\r\nbench@x.com\r\nend-fromaddress\r\ntoaddress\r\nto%d@x.com\r\nend-toaddress\r\n"
                     "subject\r\nMensagem %d\r\nend-subject\r\nbody\r\nCorpo da mensagem %d, ação.\r\nend-body\r\n"
                     % (i, i, i)).encode("cp1252"))
    command = [os.path.join(BIN, "tavelmor"), "--settings", ini, "--once", "bench.log"]
    if tls:
        bundle = os.path.join(work, "bundle.pem")
        command = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"', bundle,
                   SYSTEM_CA] + command
    before = sink.received()
    wall, cpu = timed(command)
    tavelmor_pass.own = own_cpu(timed.stdout)
    sent = len([x for x in os.listdir(fila) if x.endswith(".OKK")])
    # Kept until the end: deleting thousands of files just before the next run would make
    # that run's file creations pay for it (ext4 without a journal scans recently freed inodes).
    return wall, cpu, sent, sink.received() - before


def curl_loop(work, sink, tls, n):
    body = os.path.join(work, "curl-body.txt")
    with open(body, "wb") as f:
        f.write(b"Subject: Mensagem\r\n\r\nCorpo da mensagem.\r\n")
    extra = ""
    if tls:
        extra = '--ssl-reqd --cacert "%s" -u "%s:%s"' % (os.path.join(work, "ca.pem"), USER, PASSWORD)
    script = ('for i in $(seq 1 %d); do curl -s %s --url smtp://127.0.0.1:%d --mail-from bench@x.com '
              '--mail-rcpt "to$i@x.com" -T "%s" || true; done' % (n, extra, sink.port, body))
    before = sink.received()
    wall, cpu = timed(["bash", "-c", script])
    return wall, cpu, n, sink.received() - before


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    rounds = rounds_from(sys.argv[2] if len(sys.argv) > 2 else None)
    header(rounds)
    work = tempfile.mkdtemp(prefix="session-bench-")
    try:
        make_certificates(work)
        sinks = {
            "plain": (Sink(work, "plain", []), False),
            "starttls+auth+2ms": (Sink(work, "tls", ["--tls", os.path.join(work, "server.pem"),
                                                     os.path.join(work, "server.key"), "--auth",
                                                     "%s:%s" % (USER, PASSWORD), "--delay", "0.002"]), True),
        }
        results = {}
        for r in range(rounds):
            kinds = [k for k in ["session", "one process", "curl loop"]
                     if not os.environ.get("BENCH_ONLY") or k == os.environ["BENCH_ONLY"]]
            if r % 2:
                kinds.reverse()
            for name, (sink, tls) in sinks.items():
                for kind in kinds:
                    conns = sink.connections()
                    if kind == "curl loop":
                        figures = curl_loop(work, sink, tls, n)
                    else:
                        figures = tavelmor_pass(work, sink, tls, kind == "session", n)
                    figures += (sink.connections() - conns,)
                    results.setdefault((name, kind), []).append(figures)
                    wall, cpu, sent, got, c = figures
                    own = "" if kind == "curl loop" else " (Tavelmor's own %.2f)" % (1000 * tavelmor_pass.own / n)
                    print("round %d %-18s %-12s %7.2f s %7.1f msg/s  cpu %.2f ms/msg%s  sent %d received %d "
                          "connections %d" % (r + 1, name, kind, wall, n / wall, 1000 * cpu / n, own, sent, got, c),
                          flush=True)
        print()
        kinds = ("session", "one process", "curl loop")
        for name in sinks:
            if any((name, k) not in results for k in kinds):
                continue
            rates = {k: [n / f[0] for f in results[(name, k)]] for k in kinds}
            print("%s, msg/s: session %s; one process %s; curl loop %s" % (
                name, spread(rates["session"]), spread(rates["one process"]), spread(rates["curl loop"])))
            print("%s: session/curl %s x; session/one process %s x (each ratio within its round)" % (
                name, spread((s / c for s, c in zip(rates["session"], rates["curl loop"]))),
                spread(s / p for s, p in zip(rates["session"], rates["one process"]))))
        for name in sinks:
            for kind in kinds:
                if (name, kind) in results:
                    print("%s, %s: CPU ms/msg %s" % (name, kind, spread((1000 * f[1] / n for f in results[(name, kind)]),
                                                                        "%.2f")))
        footer()
        for s, _ in sinks.values():
            s.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
