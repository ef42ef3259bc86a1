#!/usr/bin/python3
"""SMTP server for tests: keeps every accepted message as NNNNNN.eml + NNNNNN.json.

Listens on 127.0.0.1 only. Stops on SIGTERM, when its parent process goes away, or
after --lifetime seconds, whichever comes first.

It can also misbehave on purpose (--fault STAGE:ACTION, --tempfail-rcpt, --close-after,
--refuse-after), behave like the big providers (--implicit-tls, --xoauth2, --auth-reply,
--min-interval, --throttle-after), and counts the connections it took in the file
"connections" and the messages it turned away for going too fast in the file "throttled",
both beside the messages' directory.
"""

import argparse
import asyncio
import base64
import ctypes
import json
import logging
import os
import signal
import ssl
import sys
import time
import warnings
from functools import partial

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

HOST = "127.0.0.1"


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Connections:
    """Numbers the TCP connections and keeps their count in a file, for the tests."""

    def __init__(self, path):
        self.path = path
        self.count = 0
        write_atomically(path, b"0")

    def opened(self):
        self.count += 1
        write_atomically(self.path, str(self.count).encode())
        return self.count


class Throttle:
    """A relay's sending limits: a least interval between accepted messages, a most messages in all.

    Counts the MAIL commands it turned away in a file, so that a test can tell "none"."""

    def __init__(self, path, args):
        self.path = path
        self.min_interval = args.min_interval
        self.close = args.throttle_close
        self.after = args.throttle_after
        self.accepted = 0
        self.last_accepted = None
        self.refused = 0
        write_atomically(path, b"0")

    def check(self, server):
        """The reply that turns a MAIL away, or None when it may go on."""
        reply = None
        if self.after and self.accepted >= self.after:
            server.close_after_reply = True
            reply = "421 4.7.0 Too many messages, try again later, closing connection"
        elif self.min_interval and self.last_accepted is not None \
                and time.monotonic() - self.last_accepted < self.min_interval:
            if self.close:
                server.close_after_reply = True
                reply = "421 4.7.0 Sending too fast, try again later, closing connection"
            else:
                reply = "450 4.7.0 Sending too fast, try again later"
        if reply:
            self.refused += 1
            write_atomically(self.path, str(self.refused).encode())
        return reply

    def accept(self):
        self.accepted += 1
        self.last_accepted = time.monotonic()


async def never():
    await asyncio.get_running_loop().create_future()


async def misbehave(server, action, what):
    """A reply code, or "silent" (no answer ever), or "drop" (connection cut)."""
    if action == "silent":
        await never()
    if action == "drop":
        server.transport.abort()
        await never()
    return "%s %s.0.0 injected fault at %s" % (action, action[0], what)


class Handler:
    def __init__(self, outdir, args, throttle):
        self.outdir = outdir
        self.throttle = throttle
        self.refuse = {a.lower() for a in args.refuse_rcpt}
        self.tempfail_rcpt = {a.lower() for a in args.tempfail_rcpt}
        self.silent_rcpt = {a.lower() for a in args.silent_rcpt}
        self.drop_rcpt = {a.lower() for a in args.drop_rcpt}
        self.data_delay = args.data_delay
        self.tempfail = args.tempfail
        self.faults = dict(f.split(":", 1) for f in args.fault)
        self.close_after = args.close_after
        self.refuse_after = args.refuse_after
        self.login_reply = args.auth_reply
        self.xoauth2 = args.xoauth2.split(":", 1) if args.xoauth2 else None
        self.xoauth2_challenge = args.xoauth2_challenge
        self.seen_data = 0
        # A restarted sink on the same directory must not overwrite what it kept.
        self.saved = len([n for n in os.listdir(outdir) if n.endswith(".json")])

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.refuse_after and server.accepted >= self.refuse_after:
            server.close_after_reply = True
            return "421 4.7.0 too many messages on this connection, closing"
        throttled = self.throttle.check(server)
        if throttled:
            return throttled
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "rcpt" in self.faults:
            return await misbehave(server, self.faults["rcpt"], "RCPT")
        if address.lower() in self.refuse:
            return "550 5.1.1 <%s>: recipient refused" % address
        if address.lower() in self.silent_rcpt:
            await never()
        if address.lower() in self.drop_rcpt:
            await misbehave(server, "drop", "RCPT")
        if address.lower() in self.tempfail_rcpt:
            return "451 4.2.0 <%s>: mailbox busy, try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.seen_data += 1
        if "data" in self.faults:
            return await misbehave(server, self.faults["data"], "end of DATA")
        if self.seen_data <= self.tempfail:
            return "451 4.3.0 temporary failure, try again later"
        if self.data_delay:
            await asyncio.sleep(self.data_delay)
        self.saved += 1
        stem = os.path.join(self.outdir, "%06d" % self.saved)
        write_atomically(stem + ".eml", envelope.original_content)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_login": session.auth_data.login.decode("utf-8", "replace")
            if isinstance(session.auth_data, LoginPassword) else None,
            "tls": session.ssl is not None or server.implicit_tls,
            "connection": server.number,
        }
        # The .json appears last: readers take it as "this message is complete".
        write_atomically(stem + ".json", json.dumps(meta).encode("utf-8"))
        server.accepted += 1
        self.throttle.accept()
        if self.close_after and server.accepted >= self.close_after:
            server.close_after_reply = True
        return "250 2.0.0 OK queued as %06d" % self.saved


    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if "ehlo" in self.faults:
            return [await misbehave(server, self.faults["ehlo"], "EHLO")]
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        if "ehlo" in self.faults:
            return await misbehave(server, self.faults["ehlo"], "HELO")
        session.host_name = hostname
        return "250 %s" % server.hostname

    async def auth_XOAUTH2(self, server, args):
        """SASL XOAUTH2: "user=U^Aauth=Bearer T^A^A", base64, initial response or after a 334."""
        if len(args) > 1:
            blob = args[1]
        else:
            await server.push("334 ")
            blob = (await server._reader.readline()).strip().decode("ascii", "replace")
        try:
            fields = dict(f.split("=", 1) for f in base64.b64decode(blob, validate=True).decode().split("\x01") if f)
        except (ValueError, UnicodeDecodeError):
            return AuthResult(success=False, handled=False, message="501 5.5.2 Bad XOAUTH2 response")
        user = fields.get("user", "")
        token = fields.get("auth", "").removeprefix("Bearer ")
        if self.login_reply:
            return AuthResult(success=False, handled=False, message=self.login_reply)
        if self.xoauth2 and user == self.xoauth2[0] and token in self.xoauth2[1].split(" "):
            return AuthResult(success=True, handled=False, auth_data=LoginPassword(user.encode(), b""))
        if self.xoauth2_challenge:
            # The way Google says it: an error document, then the refusal after the client's empty line.
            error = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.google.com/"})
            await server.push("334 " + base64.b64encode(error.encode()).decode())
            await server._reader.readline()
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")


class CountedSMTP(SMTP):
    def __init__(self, connections, delay, implicit_tls, starttls_reply, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.implicit_tls = implicit_tls
        self.starttls_reply = starttls_reply
        self.connections = connections
        self.delay = delay
        self.number = 0
        self.accepted = 0
        self.close_after_reply = False

    def connection_made(self, transport):
        # STARTTLS calls this again for the same connection.
        if self.transport is None:
            self.number = self.connections.opened()
        super().connection_made(transport)

    async def smtp_STARTTLS(self, arg):
        if self.starttls_reply:
            await self.push(self.starttls_reply)
            return
        await super().smtp_STARTTLS(arg)

    async def push(self, status):
        if self.delay:
            await asyncio.sleep(self.delay)
        await super().push(status)
        if self.close_after_reply and self.transport is not None:
            self.transport.close()


class Greeting(asyncio.Protocol):
    """A connection-time fault: silent, dropped, or a reply code and the end."""

    def __init__(self, connections, action):
        self.connections = connections
        self.action = action

    def connection_made(self, transport):
        self.connections.opened()
        if self.action == "drop":
            transport.abort()
        elif self.action != "silent":
            transport.write(("%s %s.0.0 injected fault at connect\r\n" % (self.action, self.action[0])).encode())
            transport.close()


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--port-file", help="where to write the port once listening")
    p.add_argument("--outdir", required=True)
    p.add_argument("--auth", metavar="USER:PASS")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="offer STARTTLS")
    p.add_argument("--implicit-tls", action="store_true",
                   help="with --tls: TLS from the first byte (SMTPS) instead of STARTTLS")
    p.add_argument("--xoauth2", metavar="USER:TOKEN", help="offer AUTH XOAUTH2 and accept this bearer (several: separated by blanks)")
    p.add_argument("--xoauth2-challenge", action="store_true",
                   help="a refused XOAUTH2 login gets a 334 error document before its 535")
    p.add_argument("--auth-reply", metavar="REPLY", help="every login is answered with REPLY")
    p.add_argument("--min-interval", type=float, default=0.0, metavar="SECONDS",
                   help="a MAIL sooner than this after the last accepted message is turned away (450)")
    p.add_argument("--throttle-close", action="store_true",
                   help="turn a too early MAIL away with 421 and close instead of 450")
    p.add_argument("--throttle-after", type=int, default=0, metavar="N",
                   help="once N messages were accepted in all, MAIL gets 421 and the connection is closed")
    p.add_argument("--refuse-rcpt", action="append", default=[], metavar="ADDRESS")
    p.add_argument("--tempfail", type=int, default=0, metavar="N")
    p.add_argument("--tempfail-rcpt", action="append", default=[], metavar="ADDRESS",
                   help="RCPT TO for ADDRESS gets 451")
    p.add_argument("--fault", action="append", default=[], metavar="STAGE:ACTION",
                   help="STAGE connect, ehlo, rcpt or data (its final reply); ACTION a reply code, silent or drop")
    p.add_argument("--close-after", type=int, default=0, metavar="N",
                   help="close a connection after the reply to its Nth accepted message")
    p.add_argument("--refuse-after", type=int, default=0, metavar="N",
                   help="answer MAIL with 421 and close once a connection carried N messages")
    p.add_argument("--silent-rcpt", action="append", default=[], metavar="ADDRESS",
                   help="RCPT TO for this address is never answered")
    p.add_argument("--drop-rcpt", action="append", default=[], metavar="ADDRESS",
                   help="RCPT TO for this address cuts the connection")
    p.add_argument("--data-delay", type=float, default=0.0, metavar="SECONDS",
                   help="the reply to the end of DATA waits this long (a relay scanning content)")
    p.add_argument("--starttls-reply", metavar="REPLY",
                   help="with --tls: STARTTLS is offered and answered with REPLY, e.g. 454")
    p.add_argument("--delay", type=float, default=0.0, metavar="SECONDS",
                   help="wait this long before each reply (a relay across a network)")
    p.add_argument("--hang", action="store_true", help="same as --fault connect:silent")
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

    connections = Connections(os.path.join(os.path.dirname(os.path.abspath(args.outdir)), "connections"))
    if args.hang:
        args.fault.append("connect:silent")
    for f in args.fault:
        stage, _, action = f.partition(":")
        if stage not in ("connect", "ehlo", "rcpt", "data") or not (
                action in ("silent", "drop") or (len(action) == 3 and action.isdigit())):
            sys.exit("bad --fault value: " + f)
    connect_fault = dict(f.split(":", 1) for f in args.fault).get("connect")
    tls_context = None
    if args.tls:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.tls[0], args.tls[1])
    implicit_tls = bool(tls_context and args.implicit_tls)
    if connect_fault:
        factory = partial(Greeting, connections, connect_fault)
    else:
        throttle = Throttle(os.path.join(os.path.dirname(os.path.abspath(args.outdir)), "throttled"), args)
        handler = Handler(args.outdir, args, throttle)
        options = dict(hostname="sink.test", ident="tavelmor smtp sink",
                       data_size_limit=None, decode_data=False)
        if args.auth or args.xoauth2 or args.auth_reply:
            user, _, password = (args.auth or "").partition(":")

            def authenticator(server, session, envelope, mechanism, auth_data):
                if args.auth_reply:
                    return AuthResult(success=False, handled=False, message=args.auth_reply)
                ok = (args.auth is not None and isinstance(auth_data, LoginPassword)
                      and auth_data.login == user.encode()
                      and auth_data.password == password.encode())
                return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

            options.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
        if not args.xoauth2:
            options.update(auth_exclude_mechanism=["XOAUTH2"])
        if tls_context and not implicit_tls:
            options.update(tls_context=tls_context)

        def factory():
            return CountedSMTP(connections, args.delay, implicit_tls, args.starttls_reply, handler, **options)

    server = await loop.create_server(factory, host=HOST, port=args.port,
                                      ssl=tls_context if implicit_tls else None)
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
