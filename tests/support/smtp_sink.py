#!/usr/bin/python3
"""SMTP server for tests: keeps every accepted message as NNNNNN.eml + NNNNNN.json.

Listens on 127.0.0.1 only. Stops on SIGTERM, when its parent process goes away, or
after --lifetime seconds, whichever comes first.
"""

import argparse
import asyncio
import ctypes
import json
import logging
import os
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

HOST = "127.0.0.1"


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Handler:
    def __init__(self, outdir, refuse, tempfail):
        self.outdir = outdir
        self.refuse = {a.lower() for a in refuse}
        self.tempfail = tempfail
        self.seen_data = 0
        # A restarted sink on the same directory must not overwrite what it kept.
        self.saved = len([n for n in os.listdir(outdir) if n.endswith(".json")])

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refuse:
            return "550 5.1.1 <%s>: recipient refused" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.seen_data += 1
        if self.seen_data <= self.tempfail:
            return "451 4.3.0 temporary failure, try again later"
        self.saved += 1
        stem = os.path.join(self.outdir, "%06d" % self.saved)
        write_atomically(stem + ".eml", envelope.original_content)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_login": session.auth_data.login.decode("utf-8", "replace")
            if isinstance(session.auth_data, LoginPassword) else None,
            "tls": session.ssl is not None,
        }
        # The .json appears last: readers take it as "this message is complete".
        write_atomically(stem + ".json", json.dumps(meta).encode("utf-8"))
        return "250 2.0.0 OK queued as %06d" % self.saved


class Silent(asyncio.Protocol):
    """Takes the connection and never says a word."""

    def connection_made(self, transport):
        self.transport = transport


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--port-file", help="where to write the port once listening")
    p.add_argument("--outdir", required=True)
    p.add_argument("--auth", metavar="USER:PASS")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--refuse-rcpt", action="append", default=[], metavar="ADDRESS")
    p.add_argument("--tempfail", type=int, default=0, metavar="N")
    p.add_argument("--hang", action="store_true")
    p.add_argument("--lifetime", type=float, default=3600.0)
    return p.parse_args(argv)


def die_with_parent():
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


async def watch_parent(parent, stop):
    while not stop.done():
        if os.getppid() != parent:
            stop.set_result(None)
            return
        await asyncio.sleep(0.5)


async def main(args):
    parent = os.getppid()
    die_with_parent()
    os.makedirs(args.outdir, exist_ok=True)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))

    if args.hang:
        factory = Silent
    else:
        handler = Handler(args.outdir, args.refuse_rcpt, args.tempfail)
        options = dict(hostname="sink.test", ident="tavelmor smtp sink",
                       data_size_limit=None, decode_data=False)
        if args.auth:
            user, _, password = args.auth.partition(":")

            def authenticator(server, session, envelope, mechanism, auth_data):
                ok = (isinstance(auth_data, LoginPassword)
                      and auth_data.login == user.encode()
                      and auth_data.password == password.encode())
                return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

            options.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
        if args.tls:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args.tls[0], args.tls[1])
            options.update(tls_context=context)

        def factory():
            return SMTP(handler, **options)

    server = await loop.create_server(factory, host=HOST, port=args.port)
    port = server.sockets[0].getsockname()[1]
    if args.port_file:
        write_atomically(args.port_file, str(port).encode())
    print("listening on %s:%d" % (HOST, port), flush=True)

    watcher = asyncio.ensure_future(watch_parent(parent, stop))
    try:
        await asyncio.wait_for(asyncio.shield(stop), timeout=args.lifetime)
    except asyncio.TimeoutError:
        pass
    watcher.cancel()
    server.close()


if __name__ == "__main__":
    logging.basicConfig(level=logging.ERROR)
    # AUTH without TLS is the point of --auth alone.
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    # aiosmtpd warns about its own deprecated attributes on every AUTH.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    asyncio.run(main(parse_args(sys.argv[1:])))
