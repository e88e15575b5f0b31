#!/usr/bin/python3
"""Compares a message the test SMTP server received with what was sent, using Python's own email
parser as the judge. Prints one line per difference and exits 1 when there is any, 0 otherwise.

Texts given on the command line are UTF-8; the message's 8-bit text is decoded with --charset
(the code page the sender wrote it in, cp950 = Big5 by default).

  check_received.py EML [--charset cp950] [--subject TEXT] [--from-name TEXT] [--from-address A]
                    [--to A]... [--cc A]... [--absent HEADER]... [--header NAME=VALUE]...
                    [--body-file F] [--attachment NAME=PATH]... [--uu]
"""

import argparse
import email
import email.header
import email.utils
import re
import sys

from message_oracle import uu_blocks


def decoded_header(message, name, charset):
    """The header's text with encoded words decoded; raw 8-bit bytes are read in `charset`."""
    value = message.get(name)
    if value is None:
        return None
    pieces = []
    for data, piece_charset in email.header.decode_header(value):
        if isinstance(data, str):
            data = data.encode("ascii", "surrogateescape")
        pieces.append(data.decode(piece_charset or charset, "replace"))
    return "".join(pieces)


def attachment_name(part, charset):
    """The file name of an attachment part as its bytes stand in the header (the writer puts the
    code page's bytes there unencoded), read in `charset`."""
    for header, parameter in (("Content-Disposition", b"filename"), ("Content-Type", b"name")):
        value = part.get(header)
        if value is None:
            continue
        raw = b"".join(data if isinstance(data, bytes) else data.encode("ascii", "surrogateescape")
                       for data, _ in email.header.decode_header(value))
        found = re.search(rb'(?:^|[;\s])' + parameter + rb'="([^"]*)"', raw)
        if found:
            return found.group(1).decode(charset, "replace")
    return part.get_filename()


def body_lines(data, charset):
    text = data.decode(charset, "replace")
    lines = text.replace("\r\n", "\n").split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("eml")
    parser.add_argument("--charset", default="cp950")
    parser.add_argument("--subject")
    parser.add_argument("--from-name")
    parser.add_argument("--from-address")
    parser.add_argument("--to", action="append", default=[])
    parser.add_argument("--cc", action="append", default=[])
    parser.add_argument("--absent", action="append", default=[])
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--body-file")
    parser.add_argument("--attachment", action="append", default=[])
    parser.add_argument("--uu", action="store_true")
    args = parser.parse_args()

    with open(args.eml, "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw)
    problems = []

    def expect(what, got, wanted):
        if got != wanted:
            problems.append("%s: got %r, wanted %r" % (what, got, wanted))

    if args.subject is not None:
        expect("Subject", decoded_header(message, "Subject", args.charset), args.subject)
    if args.from_name is not None or args.from_address is not None:
        name, address = email.utils.parseaddr(decoded_header(message, "From", args.charset) or "")
        if args.from_name is not None:
            expect("From name", name, args.from_name)
        if args.from_address is not None:
            expect("From address", address, args.from_address)
    for header, wanted in (("To", args.to), ("Cc", args.cc)):
        if wanted:
            value = decoded_header(message, header, args.charset) or ""
            got = [a for _, a in email.utils.getaddresses([value])]
            expect(header + " addresses", got, wanted)
    for header in args.absent:
        if message.get(header) is not None:
            problems.append("%s: present (%r), wanted absent" % (header, message.get(header)))
    for item in args.header:
        name, _, wanted = item.partition("=")
        expect(name, decoded_header(message, name, args.charset), wanted)

    wanted_body = None
    if args.body_file is not None:
        with open(args.body_file, "rb") as f:
            wanted_body = body_lines(f.read(), "utf-8")
    wanted_files = []
    for item in args.attachment:
        name, _, path = item.partition("=")
        with open(path, "rb") as f:
            wanted_files.append((name, f.read()))

    if args.uu:
        if message.is_multipart():
            problems.append("UU message is multipart")
        else:
            payload = message.get_payload(decode=False).encode("ascii", "surrogateescape")
            before, blocks = uu_blocks(payload, args.charset)
            if wanted_body is not None:
                expect("body lines", body_lines(before, args.charset), wanted_body)
            expect("attachment names", [n for n, _ in blocks], [n for n, _ in wanted_files])
            for (name, data), (_, wanted) in zip(blocks, wanted_files):
                if data != wanted:
                    problems.append("attachment %s: %d bytes differ from the %d sent"
                                    % (name, len(data), len(wanted)))
    else:
        texts, files = [], []
        for part in message.walk():
            if part.is_multipart():
                continue
            filename = part.get_filename()
            if filename is not None:
                files.append((attachment_name(part, args.charset), part.get_payload(decode=True)))
            else:
                texts.append(part.get_payload(decode=True) or b"")
        if wanted_body is not None:
            if not texts:
                problems.append("no text part")
            else:
                expect("body lines", body_lines(texts[0], args.charset), wanted_body)
        expect("attachment names", [n for n, _ in files], [n for n, _ in wanted_files])
        for (name, data), (_, wanted) in zip(files, wanted_files):
            if data != wanted:
                problems.append("attachment %s: %d bytes differ from the %d sent"
                                % (name, len(data or b""), len(wanted)))
        if files and message.get_content_type() != "multipart/mixed":
            problems.append("content type %r, wanted multipart/mixed" % message.get_content_type())
        for defect in message.defects:
            problems.append("parser defect: %r" % defect)

    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
