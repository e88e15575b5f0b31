#!/usr/bin/python3
"""A real SMTP server for Hongyan's tests and for the run command's local outbox.

aiosmtpd on a loopback address. Every message it accepts is saved in the outbox folder as
<stamp>-<n>.eml (the message as received, dot-unstuffed) beside <stamp>-<n>.envelope, a text file
of lines "from <address>", "to <address>" (one per RCPT) and "auth <user>" when the client
logged in.

With --tls-cert and --tls-key it speaks TLS: from the first byte (--implicit-tls) or after
STARTTLS (offered in EHLO; --require-starttls refuses other commands before it, and
--refuse-starttls answers STARTTLS with the given reply instead). With --auth-token the user may
also log in with XOAUTH2 or OAUTHBEARER and that bearer token; --auth-plain offers PLAIN as well as
LOGIN. The envelope then has a line "mechanism <name>".

Prints "READY <port>" on standard output once it listens, then serves until SIGTERM or SIGINT, or,
with --exit-on-eof, until its standard input closes (so a test that dies takes it along).
"""

import argparse
import asyncio
import base64
import itertools
import json
import os
import signal
import ssl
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
        mechanism = getattr(session, "hongyan_mechanism", None)
        if mechanism:
            lines.append("mechanism %s" % mechanism)
        tmp = base + ".envelope.tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, base + ".envelope")
        return "250 Message accepted for delivery"


class BearerOutbox(Outbox):
    """The outbox of a server that also takes a bearer token (XOAUTH2, OAUTHBEARER)."""

    def __init__(self, folder, refused, token_user, token):
        super().__init__(folder, refused)
        self.token_user = token_user
        self.token = token

    async def _bearer(self, server, args, mechanism, parse):
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        try:
            user, token = parse(base64.b64decode(args[1], validate=True).decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return AuthResult(success=False, handled=False)
        if user == self.token_user and token == self.token:
            return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
        # As the big providers do: the error as a JSON challenge, answered by an empty line.
        error = json.dumps({"status": "401", "schemes": "bearer", "scope": "mail"})
        await server.challenge_auth(error)
        return AuthResult(success=False, handled=False)

    async def auth_XOAUTH2(self, server, args):
        def parse(text):
            fields = dict(f.split("=", 1) for f in text.split("\x01") if f)
            return fields["user"], fields["auth"].split(" ", 1)[1]
        return await self._bearer(server, args, "XOAUTH2", parse)

    async def auth_OAUTHBEARER(self, server, args):
        def parse(text):
            header, _, rest = text.partition("\x01")
            user = [p[2:] for p in header.split(",") if p.startswith("a=")][0]
            fields = dict(f.split("=", 1) for f in rest.split("\x01") if f)
            return user, fields["auth"].split(" ", 1)[1]
        return await self._bearer(server, args, "OAUTHBEARER", parse)


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode("utf-8", "replace") == user
              and auth_data.password.decode("utf-8", "replace") == password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticate


class TestSMTP(SMTP):
    """aiosmtpd's server with a STARTTLS that can be made to refuse, and the mechanism of each
    login remembered for the envelope."""

    refuse_starttls = None

    async def smtp_STARTTLS(self, arg):
        if self.refuse_starttls and self.tls_context and not self._tls_protocol:
            return await self.push(self.refuse_starttls)
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        await super().smtp_AUTH(arg)
        if self.session.authenticated and not getattr(self.session, "hongyan_mechanism", None):
            self.session.hongyan_mechanism = arg.split()[0].upper()


def make_tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--outbox", required=True)
    parser.add_argument("--auth-user", help="offer AUTH LOGIN and accept this user")
    parser.add_argument("--auth-password-file", help="file whose first line is the password")
    parser.add_argument("--require-auth", action="store_true", help="refuse MAIL before login")
    parser.add_argument("--refuse-rcpt", action="append", default=[], help="answer 550 to this RCPT")
    parser.add_argument("--auth-plain", action="store_true", help="offer PLAIN besides LOGIN")
    parser.add_argument("--auth-token", help="accept this bearer token (XOAUTH2, OAUTHBEARER)")
    parser.add_argument("--tls-cert", help="the server's certificate chain (PEM)")
    parser.add_argument("--tls-key", help="the server's private key (PEM)")
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte")
    parser.add_argument("--require-starttls", action="store_true", help="refuse all before STARTTLS")
    parser.add_argument("--refuse-starttls", help="answer STARTTLS with this reply line")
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
                      auth_required=args.require_auth,
                      auth_exclude_mechanism=[] if args.auth_plain else ["PLAIN"])

    server_tls = None
    if args.tls_cert:
        context = make_tls_context(args.tls_cert, args.tls_key)
        if args.implicit_tls:
            server_tls = context
        else:
            kwargs.update(tls_context=context, require_starttls=args.require_starttls)
    TestSMTP.refuse_starttls = args.refuse_starttls

    if args.auth_token:
        handler = BearerOutbox(args.outbox, args.refuse_rcpt, args.auth_user, args.auth_token)
    else:
        handler = Outbox(args.outbox, args.refuse_rcpt)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: TestSMTP(handler, loop=loop, **kwargs), args.host, args.port,
                           ssl=server_tls))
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
