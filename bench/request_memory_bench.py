#!/usr/bin/env python3
"""Peak memory of one `tavelmor --once` pass that reads and sends one large request file,
for three kinds of line ends: ordinary CR LF text, bare CRs, bare LFs.

Usage: bench/request_memory_bench.py [MEGABYTES] [ROUNDS]   (after scripts/build; defaults 24, 3)

Prints, per kind, the peak resident memory of Tavelmor itself (its own summary line) and of
the largest process of the pass, Tavelmor or its mailer (the waited-for children's peak), as
median, min and max over the rounds (at least 3); the kinds take turns within each round, each
round starting one kind later. Prints the command and the date and time at its start and end."""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchfigures import footer, header, rounds_from  # noqa: E402
from benchsink import Sink, TOP  # noqa: E402

BIN = os.path.join(os.environ.get("TAVELMOR_BUILD_DIR", os.path.join(TOP, "build")), "bin")


def request(kind, size):
    head = b"fromaddress\r\nbench@x.com\r\nend-fromaddress\r\ntoaddress\r\nto@x.com\r\nend-toaddress\r\n" \
           b"subject\r\nMemoria\r\nend-subject\r\nbody\r\n"
    tail = b"end-body\r\n"
    room = size - len(head) - len(tail)
    if kind == "crlf":
        line = b"Linha de texto comum de um relatorio do ERP, com setenta e poucos caracteres.\r\n"
        body = line * (room // len(line))
    elif kind == "cr":
        body = b"x\r" * (room // 2)
    else:
        body = b"x\n" * (room // 2)
    return head + body + tail


def one_pass(work, sink, kind, size):
    """(Tavelmor's own peak, the largest process's peak) in MB, in a child of its own so that
    the children's figure is this pass's alone."""
    code = r'''
import resource, subprocess, sys
p = subprocess.run(sys.argv[1:], capture_output=True, text=True)
print(p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
print(p.stdout)
'''
    for d in ("fila", "logs"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)
        os.makedirs(os.path.join(work, d))
    with open(os.path.join(work, "fila", "grande.txt"), "wb") as f:
        f.write(request(kind, size))
    out = subprocess.run([sys.executable, "-c", code, os.path.join(BIN, "tavelmor"), "--settings",
                          os.path.join(work, "TAVELMOR.INI"), "--once", "bench.log"],
                         capture_output=True, text=True, check=True).stdout
    first, rest = out.split("\n", 1)
    rc, children_kb = first.split()
    own = re.search(r"memória máxima ([0-9.]+) MB", rest)
    if not own:
        raise SystemExit(f"no summary line for {kind} (exit {rc}):\n{rest}")
    left = sorted(os.listdir(os.path.join(work, "fila")))
    return float(own.group(1)), int(children_kb) / 1024.0, left


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 24
    rounds = rounds_from(sys.argv[2] if len(sys.argv) > 2 else None)
    size = megabytes * 1024 * 1024
    header(rounds)
    work = tempfile.mkdtemp()
    sink = Sink(work, "sink", [])
    try:
        subprocess.run([os.path.join(BIN, "tavelmor"), "--settings", os.path.join(work, "TAVELMOR.INI"), "--set",
                        "Manual=S", "Automatico=N", "Smtp=127.0.0.1", f"Porta={sink.port}", "Tentativa=1",
                        "LocalLog=logs", "LocalFila=fila", "UrlCotacao=http://127.0.0.1:9/",
                        "SegurancaSmtp=NENHUMA"], check=True)
        kinds = ["crlf", "cr", "lf"]
        figures = {k: ([], [], None) for k in kinds}
        for r in range(rounds):
            for kind in kinds[r % 3:] + kinds[:r % 3]:
                own, largest, left = one_pass(work, sink, kind, size)
                figures[kind][0].append(own)
                figures[kind][1].append(largest)
                figures[kind] = (figures[kind][0], figures[kind][1], left)
        print(f"{rounds} rounds, the kinds in turn; request file {size} bytes ({megabytes} MiB)")
        print("kind   Tavelmor peak MB (median / min / max)   largest process MB (median / min / max)   x size  queue after")
        for kind in kinds:
            own, largest, left = figures[kind]
            med = statistics.median(largest)
            print(f"{kind:5}  {statistics.median(own):8.1f} / {min(own):7.1f} / {max(own):7.1f}"
                  f"              {med:8.1f} / {min(largest):7.1f} / {max(largest):7.1f}"
                  f"          {med / megabytes:5.1f}  {' '.join(left)}")
        footer()
    finally:
        sink.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
