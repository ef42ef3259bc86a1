#!/usr/bin/env python3
"""A stand-in for the PTAX OData rate service, for the rate tests.

Prints "PORT <n>" once it listens on 127.0.0.1. Every request is appended to the --log
file as one JSON line (method, raw path, headers, body).

The first path segment picks the reply:
  canned/<name>/...  body of <canned dir>/<name>.body, status of <name>.status (default 200)
  slow/...           nothing for 10 s (past any test time limit)
  slowbody/...       the headers, half the body, then nothing for 10 s
  trickle/...        the headers after 0.7 s, half the body, the rest 0.7 s later
  cut/...            announces 2000 bytes, sends the start of a rate list and closes
  cutclose/...       the start of a rate list without a length, then closes
  garbage/...        5 MB of random bytes with status 200
  redirect/H/P/...   302 to http://H:P/olinda with the same query
  anything else      the closing rates of every weekday of the asked range, like the service
"""
import argparse
import datetime
import json
import os
import random
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def buying_rate(day):
    # Four decimals exactly; the tests compute the same.
    return 5 + (day.toordinal() % 1000) / 10000


def query_parameters(raw_query):
    params = {}
    for pair in raw_query.split("&"):
        key, _, value = pair.partition("=")
        params[urllib.parse.unquote(key)] = urllib.parse.unquote(value)
    return params


def odata_text(value):
    if len(value) >= 2 and value[0] == "'" and value[-1] == "'":
        return value[1:-1].replace("''", "'")
    return value


class Handler(BaseHTTPRequestHandler):
    server_version = "PtaxStandIn/1.0"

    def log_message(self, format, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def send_body(self, status, body, content_type="application/json; charset=utf-8", length=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.record(self.rfile.read(length) if length else b"")
        path, _, raw_query = self.path.partition("?")
        segments = path.strip("/").split("/")
        kind = segments[0] if segments else ""
        try:
            if kind == "canned":
                self.canned(segments[1])
            elif kind == "slow":
                time.sleep(10)
            elif kind == "slowbody":
                body = b'{"value":[]}' * 100
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(10)
            elif kind == "trickle":
                body = b'{"value":[]}' * 100
                time.sleep(0.7)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(0.7)
                self.wfile.write(body[len(body) // 2 :])
            elif kind == "cut":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "2000")
                self.end_headers()
                self.wfile.write(b'{"value":[{"cotacaoCompra":5.1,"cotacaoVenda":5.2,"dataHoraCotacao":"2010-07-01 13:00:00.0"},{"cotacaoCompra":5.')
                self.wfile.flush()
                self.close_now()
            elif kind == "cutclose":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(b'{"value":[{"cotacaoCompra":5.1,"cotacaoVenda":5.2,"dataHoraCotacao":"2010-07-01 13:00:00.0"},{"cotacaoCompra":5.')
                self.wfile.flush()
                self.close_now()
            elif kind == "redirect":
                self.send_response(302)
                self.send_header("Location", "http://%s:%s/olinda?%s" % (segments[1], segments[2], raw_query))
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
            elif kind == "garbage":
                body = random.Random(7).randbytes(5 * 1024 * 1024)
                self.send_body(200, body, "application/octet-stream")
            else:
                self.rates(query_parameters(raw_query))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def close_now(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def canned(self, name):
        base = os.path.join(self.server.canned_dir, name)
        with open(base + ".body", "rb") as f:
            body = f.read()
        status = 200
        if os.path.exists(base + ".status"):
            with open(base + ".status") as f:
                status = int(f.read().strip())
        content_type = "text/html; charset=utf-8" if body.lstrip().startswith(b"<") else "application/json"
        self.send_body(status, body, content_type)

    def rates(self, params):
        first = datetime.datetime.strptime(odata_text(params["@dataInicial"]), "%m-%d-%Y").date()
        last = datetime.datetime.strptime(odata_text(params["@dataFinalCotacao"]), "%m-%d-%Y").date()
        top = int(params.get("$top", "1000"))
        skip = int(params.get("$skip", "0"))
        days = []
        day = first
        while day <= last:
            if day.weekday() < 5:
                days.append(day)
            day += datetime.timedelta(days=1)
        records = []
        for day in days[skip: skip + top]:
            rate = buying_rate(day)
            records.append({
                "cotacaoCompra": rate,
                "cotacaoVenda": round(rate + 0.0006, 4),
                "dataHoraCotacao": day.isoformat() + " 13:03:29.417",
            })
        body = json.dumps({"@odata.context": "https://stand-in/$metadata#_CotacaoMoedaPeriodo",
                           "value": records}, separators=(",", ":")).encode()
        self.send_body(200, body)

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--canned", default=".")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.canned_dir = args.canned
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
