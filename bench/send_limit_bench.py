#!/usr/bin/python3
"""LimiteEnvio against a relay that takes one message per INTERVAL seconds.

The service (`tavelmor --headless`) runs with LimiteEnvio=LIMIT and a queue of more files than
it may send in the measured window, against the tests' loopback sink started with
--min-interval INTERVAL (a MAIL sooner than that after the last accepted message is turned
away with 450 4.7.0 and counted). Counted: the messages accepted within WINDOW seconds of the
first one, and every message the relay turned away.

Usage: bench/send_limit_bench.py [LIMIT] [INTERVAL] [WINDOW] [ROUNDS]   (defaults 30 2 120 3;
after building tavelmor and blat). ROUNDS is at least 3; each round starts a fresh service
and relay. Prints the command, the date and time at its start and end, each round, and each
figure as the median of the rounds with their lowest and highest.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from benchfigures import footer, header, rounds_from, spread
from benchsink import Sink

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("TAVELMOR_BUILD_DIR", os.path.join(TOP, "build")), "bin")


def one_round(limit, interval, window):
    """(accepted within the window, turned away, shortest gap, longest gap) of one service run."""
    files = int(limit * window / 60) + 20
    with tempfile.TemporaryDirectory() as work:
        sink = Sink(work, "sink", ["--min-interval", str(interval)])
        fila, logs = os.path.join(work, "fila"), os.path.join(work, "logs")
        os.makedirs(fila)
        os.makedirs(logs)
        ini = os.path.join(work, "TAVELMOR.INI")
        subprocess.run([os.path.join(BIN, "tavelmor"), "--settings", ini, "--set", "Manual=S", "Automatico=N",
                        "Smtp=127.0.0.1", "Porta=%d" % sink.port, "Tentativa=1", "LocalLog=" + logs,
                        "LocalFila=" + fila, "UrlCotacao=http://127.0.0.1:9/", "LimiteEnvio=%d" % limit],
                       check=True, stdout=subprocess.DEVNULL)
        for i in range(files):
            with open(os.path.join(fila, "pedido %04d.txt" % i), "wb") as f:
                f.write(("fromaddress\r\nbench@x.com\r\nend-fromaddress\r\ntoaddress\r\nto%d@x.com\r\n"
                         "end-toaddress\r\nsubject\r\nMensagem %d\r\nend-subject\r\nbody\r\nCorpo %d\r\n"
                         "end-body\r\n" % (i, i, i)).encode("cp1252"))
        service = subprocess.Popen([os.path.join(BIN, "tavelmor"), "--settings", ini, "--headless", "bench.log"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            first = None
            while True:
                times = sorted(os.path.getmtime(os.path.join(sink.outdir, n))
                               for n in os.listdir(sink.outdir) if n.endswith(".json"))
                if times and first is None:
                    first = times[0]
                if first is not None and time.time() > first + window + 3:
                    break
                time.sleep(0.5)
        finally:
            service.send_signal(signal.SIGTERM)
            service.wait(60)
        times = sorted(os.path.getmtime(os.path.join(sink.outdir, n))
                       for n in os.listdir(sink.outdir) if n.endswith(".json"))
        inside = [t for t in times if t < first + window]
        gaps = [b - a for a, b in zip(inside, inside[1:])]
        with open(os.path.join(sink.dir, "throttled")) as f:
            refused = int(f.read().strip() or 0)
        sink.stop()
        return len(inside), refused, min(gaps) if gaps else 0, max(gaps) if gaps else 0


def main():
    limit = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    interval = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    window = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
    rounds = rounds_from(sys.argv[4] if len(sys.argv) > 4 else None)
    header(rounds)
    results = []
    for r in range(rounds):
        results.append(one_round(limit, interval, window))
        print("round %d: %d accepted in %.0f s, %d turned away; gaps min %.2f s, max %.2f s"
              % ((r + 1, results[-1][0], window, results[-1][1]) + results[-1][2:]), flush=True)
    print("LimiteEnvio=%d, relay takes one per %.1f s, over %.0f s: accepted %s; turned away %s; "
          "shortest gap %s s; longest gap %s s" % (
              limit, interval, window, spread((x[0] for x in results), "%.0f"),
              spread((x[1] for x in results), "%.0f"), spread((x[2] for x in results), "%.2f"),
              spread((x[3] for x in results), "%.2f")))
    footer()


if __name__ == "__main__":
    main()
