#!/usr/bin/python3
"""A real SMTP server for Hongyan's tests and for the run command's local outbox.

aiosmtpd on a loopback address. Every message it accepts is saved in the outbox folder as
<stamp>-<n>.eml (the message as received, dot-unstuffed) beside <stamp>-<n>.envelope, a text file
of lines "from <address>", "to <address>" (one per RCPT) and "auth <user>" when the client
logged in.

Prints "READY <port>" on standard output once it listens, then serves until SIGTERM or SIGINT, or,
with --exit-on-eof, until its standard input closes (so a test that dies takes it along).
"""

import argparse
import asyncio
import itertools
import os
import signal
import sys
import threading
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Outbox:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = {a.lower() for a in refused}
        self.counter = itertools.count(1)
        os.makedirs(folder, exist_ok=True)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        stamp = time.strftime("%Y%m%d-%H%M%S")
        base = os.path.join(self.folder, "%s-%d" % (stamp, next(self.counter)))
        # Write the envelope last and atomically: its presence says the message is complete.
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        lines = ["from %s" % envelope.mail_from]
        lines += ["to %s" % r for r in envelope.rcpt_tos]
        user = getattr(session, "auth_data", None)
        if isinstance(user, LoginPassword):
            lines.append("auth %s" % user.login.decode("utf-8", "replace"))
        tmp = base + ".envelope.tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, base + ".envelope")
        return "250 Message accepted for delivery"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8", "replace") == user
              and auth_data.password.decode("utf-8", "replace") == password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--outbox", required=True)
    parser.add_argument("--auth-user", help="offer AUTH LOGIN and accept this user")
    parser.add_argument("--auth-password-file", help="file whose first line is the password")
    parser.add_argument("--require-auth", action="store_true", help="refuse MAIL before login")
    parser.add_argument("--refuse-rcpt", action="append", default=[], help="answer 550 to this RCPT")
    parser.add_argument("--exit-on-eof", action="store_true", help="stop when standard input closes")
    args = parser.parse_args()

    kwargs = dict(data_size_limit=None, decode_data=False, hostname="hongyan-test",
                  auth_require_tls=False, ident="Hongyan test SMTP")
    if args.auth_user:
        password = ""
        if args.auth_password_file:
            with open(args.auth_password_file, encoding="utf-8") as f:
                password = f.readline().rstrip("\r\n")
        kwargs.update(authenticator=make_authenticator(args.auth_user, password),
                      auth_required=args.require_auth, auth_exclude_mechanism=["PLAIN"])

    handler = Outbox(args.outbox, args.refuse_rcpt)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, loop=loop, **kwargs), args.host, args.port))
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)

    stop = loop.stop
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop)
    if args.exit_on_eof:
        def watch_stdin():
            while os.read(sys.stdin.fileno(), 4096):
                pass
            loop.call_soon_threadsafe(stop)
        threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())
        loop.close()


if __name__ == "__main__":
    main()
