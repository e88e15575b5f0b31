#!/usr/bin/python3
"""Reads one Internet message and prints a canonical dump of it, parsed by Python's own `email`
package: the oracle that the writer's output is checked against.

Usage: message_oracle.py [--dot-stuffed] [--charset NAME] [FILE]   (standard input without FILE)

  --dot-stuffed   the input is SMTP DATA as sent: a line that begins with "." lost one "." first
  --charset NAME  the charset of raw 8-bit text that carries no label of its own (file names,
                  unlabelled text, uuencode begin lines); default big5

Output, one record per line, fields separated by a tab; in every field a backslash, tab, CR and
LF are written as \\\\, \\t, \\r and \\n:

  problem   <line number>  blank | too-long        a header line that is blank or over 998 bytes
  defect    <text>                                  what the parser flagged
  subject   <decoded text>
  from | sender | to | cc | reply-to   <display name>  <address>   one record per mailbox
  type      <content type of the message>
  part      <n>  <content type>  <file name>  <byte count>  <sha256 of the decoded payload>
  text      <n>  <decoded text, line ends as \\n>

Every leaf part is listed in order (n counts from 0); a message that is not multipart is its own
part 0. In a message without MIME structure, or in a text/plain part without a file name,
uuencoded blocks of the body ("begin", lines, "end") are listed as parts of type
application/octet-stream after the text that precedes the first one.
"""

import binascii
import email
import email.header
import email.policy
import hashlib
import sys


def esc(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r")
            .replace("\n", "\\n"))


def out(*fields):
    sys.stdout.write("\t".join(esc(str(f)) for f in fields) + "\n")


def raw8(text, charset, latin1=False):
    """A str that came from undeclared 8-bit bytes (surrogate-escaped, or one Latin-1 character
    per byte) decoded in `charset`."""
    if text is None:
        return ""
    try:
        raw = text.encode("latin-1" if latin1 else "utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return text
    try:
        return raw.decode(charset)
    except (UnicodeDecodeError, LookupError):
        return text


def header_problems(data):
    end = data.find(b"\r\n\r\n")
    block = data if end < 0 else data[:end]
    for number, line in enumerate(block.split(b"\r\n"), 1):
        if len(line) > 998:
            out("problem", number, "too-long")
        elif line.strip(b" \t") == b"" and line != b"":
            out("problem", number, "blank")


def uu_blocks(text_bytes, charset):
    """(text before the first block, [(name, bytes)]) of a body holding uuencoded blocks."""
    lines = text_bytes.split(b"\r\n")
    before, blocks, i = [], [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(b"begin ") and len(line.split(b" ", 2)) == 3:
            name = line.split(b" ", 2)[2].decode(charset, "replace")
            data = bytearray()
            i += 1
            while i < len(lines) and lines[i] != b"end":
                if lines[i] not in (b"", b"`"):
                    data += binascii.a2b_uu(lines[i])
                i += 1
            blocks.append((name, bytes(data)))
        elif not blocks:
            before.append(line)
        i += 1
    return b"\r\n".join(before), blocks


def text_of(payload, charset):
    return payload.decode(charset, "replace").replace("\r\n", "\n")


def main(argv):
    dot_stuffed = False
    charset = "big5"
    path = None
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--dot-stuffed":
            dot_stuffed = True
        elif arg == "--charset":
            charset = args.pop(0)
        else:
            path = arg
    data = open(path, "rb").read() if path else sys.stdin.buffer.read()
    if dot_stuffed:
        data = b"\r\n".join(l[1:] if l.startswith(b".") else l for l in data.split(b"\r\n"))

    header_problems(data)
    msg = email.message_from_bytes(data, policy=email.policy.default)
    for defect in msg.defects:
        out("defect", type(defect).__name__)

    # A header value may begin on a continuation line; the blanks around it are not part of it.
    out("subject", raw8(str(msg["Subject"] or ""), charset).strip(" \t"))
    for field in ("From", "Sender", "To", "Cc", "Reply-To"):
        header = msg[field]
        if header is None:
            continue
        for address in header.addresses:
            out(field.lower(), raw8(address.display_name, charset), address.addr_spec)
    out("type", msg.get_content_type() if "Content-Type" in msg else "")

    # Parts are walked over the bytes read as Latin-1 (one character per byte), which keeps the
    # undeclared 8-bit bytes of parameters such as file names.
    n = 0
    for part in email.message_from_string(data.decode("latin-1")).walk():
        if part.is_multipart():
            continue
        for defect in part.defects:
            out("defect", type(defect).__name__)
        payload = part.get_payload(decode=True) or b""
        ctype = part.get_content_type()
        plain = "Content-Type" not in part or (ctype == "text/plain" and not part.get_filename())
        if plain and b"\r\nbegin " in b"\r\n" + payload:
            text_charset = part.get_content_charset() or charset
            before, blocks = uu_blocks(payload, text_charset)
            out("part", n, ctype, "", len(before), hashlib.sha256(before).hexdigest())
            out("text", n, text_of(before, text_charset))
            n += 1
            for name, block in blocks:
                out("part", n, "application/octet-stream", name, len(block),
                    hashlib.sha256(block).hexdigest())
                n += 1
            continue
        name = raw8(part.get_filename(), charset, latin1=True)
        if "=?" in name:
            name = str(email.header.make_header(email.header.decode_header(name)))
        out("part", n, ctype, name, len(payload), hashlib.sha256(payload).hexdigest())
        if part.get_content_maintype() == "text" and not part.get_filename():
            out("text", n, text_of(payload, part.get_content_charset() or charset))
        n += 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
