#!/usr/bin/python3
"""Reads header text back the way a mail reader does, for Hongyan's header tests.

Standard input: requests separated by a NUL byte.
- A request that begins with "MESSAGE\n" holds a whole message (header block, empty line, body):
  it is parsed with Python's e-mail parser and every header it finds is written as one output line
  "H <name> <hex of the decoded value> <charsets>".
- Any other request is one header value, decoded with email.header.decode_header and written as
  "V <hex of the decoded value> <charsets>".
- A request that begins with "SJIS\n" holds Shift_JIS bytes (as hex): the line is
  "J <hex of the same text in ISO-2022-JP>", or "J -" when Python cannot read or convert it.
- A request that begins with "KANA\n" holds half-width katakana in Shift_JIS (as hex): their
  full-width forms (NFKC) in ISO-2022-JP, "K <hex>".

Charsets are the labels decode_header reports, joined with ","; "-" when there are none. Values
are unfolded before they are decoded. The decoded value is the concatenation of the raw bytes of every piece (encoded words decoded, plain
text as it stands), so the original bytes of the value come back.
"""

import email
import email.policy
import re
import sys
import unicodedata
from email.header import decode_header


def decode(value):
    # Unfold first, as a reader does: a line break followed by a space or a tab is removed and
    # the space or tab stays (decode_header on folded text would drop it).
    value = re.sub(r"\r?\n(?=[ \t])", "", value)
    raw = b""
    charsets = []
    for piece, charset in decode_header(value):
        if isinstance(piece, str):
            piece = piece.encode("latin-1", "surrogateescape")
        raw += piece
        if charset:
            charsets.append(charset)
    return raw.hex(), ",".join(charsets) or "-"


def main():
    data = sys.stdin.buffer.read()
    out = []
    for request in data.split(b"\0"):
        if request.startswith(b"MESSAGE\n"):
            message = email.message_from_bytes(request[len(b"MESSAGE\n"):],
                                               policy=email.policy.compat32)
            for name, value in message.items():
                hexed, charsets = decode(value)
                out.append("H %s %s %s" % (name, hexed or "-", charsets))
            if message.defects:
                out.append("D %s" % ",".join(type(d).__name__ for d in message.defects))
        elif request.startswith(b"SJIS\n"):
            try:
                text = bytes.fromhex(request[len(b"SJIS\n"):].decode()).decode("shift_jis")
                out.append("J " + text.encode("iso2022_jp").hex())
            except UnicodeError:
                out.append("J -")
        elif request.startswith(b"KANA\n"):
            text = bytes.fromhex(request[len(b"KANA\n"):].decode()).decode("shift_jis")
            out.append("K " + unicodedata.normalize("NFKC", text).encode("iso2022_jp").hex())
        else:
            hexed, charsets = decode(request.decode("ascii"))
            out.append("V %s %s" % (hexed or "-", charsets))
    sys.stdout.write("\n".join(out) + "\n")


main()
