#!/usr/bin/env python3
"""Server time of an idle pass (`tavelmor --once`, nothing due) on PostgreSQL 15.

    bench/idle_pass_bench.py [--rows 10000,100000,1000000] [--rounds 3]
                             [--before DIR] [--after DIR]

DIR holds a build's `tavelmor` and `blat` (default for --after: build/bin). For each table
size a throw-away server (pg_stat_statements loaded, parallel workers off) gets GRLAEVML with
that many rows, all sent long ago, plus three planned for tomorrow; each round runs one idle
pass of every build in turn, first without an index on GRLAEVML and then with the one README
recommends. Server time is the sum of pg_stat_statements' execution time over the pass's
statements; shared buffers touched and the wall time of the whole process are printed beside
it. Prints the command, the date and time at its start and end, every round, and median/min/max
of the rounds (at least 3); with two builds, each round starts with the other one.
Runs as root (the server as the postgres user) or as an ordinary user.
"""
import argparse
import datetime
import os
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchfigures import footer, header, rounds_from

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PG_BIN = "/usr/lib/postgresql/15/bin"
AS_ROOT = os.geteuid() == 0


def as_server_user(args):
    return ["runuser", "-u", "postgres", "--"] + args if AS_ROOT else args


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="idle-bench-")
        os.chmod(self.dir, 0o755)
        self.data = os.path.join(self.dir, "data")
        self.port = free_port()
        if AS_ROOT:
            pw = pwd.getpwnam("postgres")
            os.chown(self.dir, pw.pw_uid, pw.pw_gid)
        subprocess.run(as_server_user([PG_BIN + "/initdb", "-D", self.data, "-U", "postgres", "-A", "trust"]),
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.data, "postgresql.auto.conf"), "a") as conf:
            conf.write("shared_preload_libraries = 'pg_stat_statements'\n"
                       "max_parallel_workers_per_gather = 0\n"
                       "listen_addresses = '127.0.0.1'\nunix_socket_directories = ''\n"
                       "port = %d\nfsync = off\n" % self.port)
        subprocess.run(as_server_user([PG_BIN + "/pg_ctl", "-D", self.data, "-l",
                                       os.path.join(self.dir, "server.log"), "-w", "start"]),
                       check=True, stdout=subprocess.DEVNULL)
        self.psql("postgres", "CREATE DATABASE tavelmor")
        self.psql("tavelmor", "CREATE EXTENSION pg_stat_statements")

    def psql(self, db, sql):
        out = subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-d", db,
                              "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql],
                             check=True, capture_output=True, text=True)
        return out.stdout.strip()

    def conninfo(self):
        return "host=127.0.0.1 port=%d dbname=tavelmor user=postgres" % self.port

    def stop(self):
        subprocess.run(as_server_user([PG_BIN + "/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"]),
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def fill(server, rows):
    with open(os.path.join(TOP, "tests/support/erp-postgresql.sql")) as f:
        server.psql("tavelmor", f.read())
    # Sent long ago, one every minute back from a year ago; three planned for tomorrow.
    server.psql("tavelmor",
                "INSERT INTO GRLAEVML (DE, PARA, PARANOME, ASSUNTO, DOCUMENTO, NUMERO, DATAENVIO, DATAEFE, MENSAGEM)"
                " SELECT 'erp@empresa.com.br', 'cliente' || n || '@x.com', 'Cliente ' || n, 'Pedido ' || n || "
                "' faturado', 'NF', n::text, LOCALTIMESTAMP - INTERVAL '1 year' - n * INTERVAL '1 minute',"
                " LOCALTIMESTAMP - INTERVAL '1 year' - n * INTERVAL '1 minute' + INTERVAL '5 seconds',"
                " 'Seu pedido ' || n || ' foi faturado e segue anexo.' FROM generate_series(1, %d) n;"
                "INSERT INTO GRLAEVML (DE, PARA, ASSUNTO, DATAENVIO) SELECT 'erp@empresa.com.br', 'p@x.com',"
                " 'Amanhã', LOCALTIMESTAMP + INTERVAL '1 day' FROM generate_series(1, 3);" % rows)
    server.psql("tavelmor", "VACUUM ANALYZE GRLAEVML")


def settings_file(tavelmor, folder, server):
    ini = os.path.join(folder, "TAVELMOR.INI")
    for sub in ("logs", "fila"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    values = ["Manual=N", "Automatico=S", "Smtp=127.0.0.1", "Porta=25", "Tentativa=1", "LocalLog=logs",
              "LocalFila=fila", "Servidor=POSTGRESQL", "Conexao=" + server.conninfo()]
    subprocess.run([tavelmor, "--settings", ini, "--set"] + values, check=True, stdout=subprocess.DEVNULL)
    return ini


def idle_pass(server, tavelmor, ini):
    server.psql("tavelmor", "SELECT pg_stat_statements_reset()")
    started = time.monotonic()
    done = subprocess.run([tavelmor, "--settings", ini, "--once", "envio.log"], capture_output=True, text=True)
    wall = time.monotonic() - started
    if done.returncode != 0 or "Mensagens enviadas" not in done.stdout:
        sys.exit("the pass failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
    # pg_stat_statements keeps each statement's figures as it ends: nothing to wait for.
    row = server.psql("tavelmor",
                      "SELECT COALESCE(SUM(total_exec_time), 0), COALESCE(SUM(shared_blks_hit + shared_blks_read), 0)"
                      " FROM pg_stat_statements WHERE query NOT LIKE '%pg_stat_statements%'")
    server_ms, blocks = row.split("|")
    return float(server_ms), int(blocks), wall


def summary(values, unit, digits):
    return "median %.*f %s (min %.*f, max %.*f)" % (digits, statistics.median(values), unit, digits, min(values),
                                                   digits, max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", default="10000,100000,1000000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--before")
    parser.add_argument("--after", default=os.path.join(TOP, "build/bin"))
    args = parser.parse_args()
    builds = [("before", args.before), ("after", args.after)] if args.before else [("after", args.after)]
    rounds_from(args.rounds)
    header(args.rounds)
    work = tempfile.mkdtemp(prefix="idle-bench-work-")
    for rows in [int(r) for r in args.rows.split(",")]:
        server = Server()
        try:
            fill(server, rows)
            inis = {name: settings_file(os.path.join(d, "tavelmor"), os.path.join(work, name), server)
                    for name, d in builds}
            for index in ("no index", "index"):
                if index == "index":
                    server.psql("tavelmor", "CREATE INDEX GRLAEVML_PENDENTES ON GRLAEVML (DATAEFE, DATAENVIO)")
                    server.psql("tavelmor", "VACUUM ANALYZE GRLAEVML")
                figures = {name: [] for name, _ in builds}
                for round_ in range(1, args.rounds + 1):
                    for name, d in builds if round_ % 2 else builds[::-1]:
                        ms, blocks, wall = idle_pass(server, os.path.join(d, "tavelmor"), inis[name])
                        figures[name].append((ms, blocks, wall))
                        print("%s  %7d rows, %-8s %-6s round %d: server %.1f ms, %d buffers, wall %.2f s"
                              % (datetime.datetime.now().strftime("%H:%M:%S"), rows, index, name, round_, ms,
                                 blocks, wall), flush=True)
                for name, _ in builds:
                    ms = [f[0] for f in figures[name]]
                    walls = [f[2] for f in figures[name]]
                    print("= %7d rows, %-8s %-6s server %s; buffers %d; wall %s"
                          % (rows, index, name, summary(ms, "ms", 1), statistics.median(f[1] for f in figures[name]),
                             summary(walls, "s", 2)), flush=True)
        finally:
            server.stop()
    shutil.rmtree(work, ignore_errors=True)
    footer()


if __name__ == "__main__":
    main()
