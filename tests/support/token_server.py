#!/usr/bin/env python3
"""A stand-in for an OAuth 2.0 token endpoint, for the token client tests.

With --cert and --key it speaks HTTPS. Prints "PORT <n>" once it listens on 127.0.0.1. Every request is appended to the --log file
as one JSON line: method, path, content type and the form fields as received.

POST /token takes a form:
  grant_type=client_credentials  client_id and client_secret must match --client-id and
                                 --client-secret;
  grant_type=refresh_token       the same client, and a refresh_token the server holds: it is
                                 used up and, with --rotate, a new one comes in the reply.
An access token "at-<n>" with expires_in --expires-in (left out when 0) answers a good request;
the scope asked for is echoed. A wrong client gets 401 invalid_client, an unknown or used
refresh token 400 invalid_grant, like the big issuers.

Other paths:
  /error     the body of <--canned>/error.json with the status in error.status (default 400)
  /echo      400 whose error_description repeats the client_secret and refresh_token it got
  /redirect  302 to /token on the same server
  /slow      nothing for 10 s
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    server_version = "TokenStandIn/1.0"

    def log_message(self, format, *args):
        pass

    def send_json(self, status, payload, extra_headers=()):
        body = json.dumps(payload).encode() if not isinstance(payload, bytes) else payload
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def read_form(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        form = {k: v for k, v in urllib.parse.parse_qsl(raw, keep_blank_values=True)}
        entry = {"method": self.command, "path": self.path,
                 "contentType": self.headers.get("Content-Type", ""), "form": form}
        with self.server.lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")
        return form

    def do_GET(self):
        self.read_form()
        self.send_json(405, {"error": "invalid_request", "error_description": "POST only"})

    def do_POST(self):
        form = self.read_form()
        path = self.path.split("?")[0].rstrip("/")
        try:
            if path == "/error":
                self.canned_error()
            elif path == "/echo":
                self.send_json(400, {"error": "invalid_request", "error_description":
                                     "got %s and %s" % (form.get("client_secret"), form.get("refresh_token"))})
            elif path == "/redirect":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/token" % self.server.server_address[1])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif path == "/slow":
                time.sleep(10)
            else:
                self.grant(form)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def canned_error(self):
        base = os.path.join(self.server.canned_dir, "error")
        with open(base + ".json", "rb") as f:
            body = f.read()
        status = 400
        if os.path.exists(base + ".status"):
            with open(base + ".status") as f:
                status = int(f.read().strip())
        self.send_json(status, body)

    def grant(self, form):
        args = self.server.args
        if form.get("client_id") != args.client_id or form.get("client_secret") != args.client_secret:
            self.send_json(401, {"error": "invalid_client",
                                 "error_description": "AADSTS7000215: Invalid client secret provided."})
            return
        kind = form.get("grant_type")
        reply = {}
        with self.server.lock:
            if kind == "refresh_token":
                held = form.get("refresh_token")
                if held not in self.server.refresh_tokens:
                    self.send_json(400, {"error": "invalid_grant",
                                         "error_description": "Token has been expired or revoked."})
                    return
                if args.rotate:
                    self.server.refresh_tokens.discard(held)
                    self.server.issued += 1
                    fresh = "rt-%d" % self.server.issued
                    self.server.refresh_tokens.add(fresh)
                    reply["refresh_token"] = fresh
            elif kind != "client_credentials":
                self.send_json(400, {"error": "unsupported_grant_type"})
                return
            self.server.issued += 1
            reply["access_token"] = "at-%d" % self.server.issued
        reply["token_type"] = "Bearer"
        if args.expires_in:
            reply["expires_in"] = args.expires_in
        if "scope" in form:
            reply["scope"] = form["scope"]
        self.send_json(200, reply)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--canned", default=".")
    parser.add_argument("--client-id", default="app-id")
    parser.add_argument("--client-secret", default="app-secret")
    parser.add_argument("--refresh-token", action="append", default=[])
    parser.add_argument("--rotate", action="store_true")
    parser.add_argument("--expires-in", type=int, default=3600)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.args = args
    server.log_path = args.log
    server.canned_dir = args.canned
    server.lock = threading.Lock()
    server.refresh_tokens = set(args.refresh_token)
    server.issued = 0
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
