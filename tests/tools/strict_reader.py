#!/usr/bin/python3
"""Reads one Internet message the way a strict mail reader does and prints what it shows, as
JSON: Python's email package with policy=default and no guessing; a text is decoded only with
the charset its part declares, a file name only from what its parameters declare.

Usage: strict_reader.py [--dot-stuffed] [--expect FILE] [MESSAGE]   (standard input without MESSAGE)

  --dot-stuffed   the input is SMTP DATA as sent: a line that begins with "." lost one "." first
  --expect FILE   instead of the JSON, print one line for each problem and for each expectation
                  of FILE that the reader does not meet (nothing when all is well). FILE holds
                  UTF-8 lines, fields separated by a tab, "\n" in a text standing for a line end:
                    subject <text>
                    mailbox <field> <display name> <address>
                    text    <the text of a text part without a file name>
                    file    <file name> <size> <sha256>     (an attachment part)
                    uu      <file name> <size> <sha256>     (a uuencoded block in a text)
                    charset <charset of the first text part, lower case>

Output: {"subject": ..., "mailboxes": [[field, display name, address], ...],
         "parts": [{"type", "charset", "transfer", "filename", "name", "text", "size",
                    "sha256"}, ...],
         "uu": [[file name, size, sha256], ...],
         "problems": [...]}

"text" is the decoded text of a text part without a file name (line ends as "\\n"), else null;
"uu" lists the uuencoded blocks found in such a text. "problems" names every breach of the rules
that strict servers check: a line over 998 bytes, a bare CR or LF, an 8-bit byte in the header
block or in a part whose transfer encoding is not 8bit, a header that cannot be decoded, and the
defects that the parser reports.
"""

import binascii
import email
import email.header
import email.policy
import email.utils
import hashlib
import json
import sys


def uu_blocks(text):
    blocks, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("begin ") and len(line.split(" ", 2)) == 3:
            name, data = line.split(" ", 2)[2], bytearray()
            i += 1
            while i < len(lines) and lines[i] != "end":
                if lines[i] not in ("", "`"):
                    data += binascii.a2b_uu(lines[i])
                i += 1
            blocks.append([name, len(data), hashlib.sha256(bytes(data)).hexdigest()])
        i += 1
    return blocks


def wire_problems(data, problems):
    lines = data.split(b"\r\n")
    for number, line in enumerate(lines, 1):
        if len(line) > 998:
            problems.append("line %d over 998 bytes" % number)
        if b"\r" in line or b"\n" in line:
            problems.append("bare CR or LF in line %d" % number)
    end = data.find(b"\r\n\r\n")
    if any(b >= 0x80 for b in data[:end]):
        problems.append("8-bit byte in the header block")


def unmet(result, expect_path):
    """The expectations of the file that `result` does not meet."""
    # The text of a part, without the uuencoded blocks that may follow it.
    texts = [p["text"].split("\nbegin ")[0].rstrip("\n") for p in result["parts"]
             if p["text"] is not None]
    files = [[p["filename"], p["size"], p["sha256"]] for p in result["parts"] if p["filename"]]
    misses = []
    for line in open(expect_path, encoding="utf-8").read().split("\n"):
        if not line:
            continue
        kind, *fields = line.split("\t")
        if kind == "subject":
            ok = result["subject"] == fields[0]
        elif kind == "mailbox":
            ok = fields in result["mailboxes"]
        elif kind == "text":
            ok = fields[0].replace("\\n", "\n").rstrip("\n") in texts
        elif kind == "file":
            ok = [fields[0], int(fields[1]), fields[2]] in files
            named = [p for p in result["parts"] if p["filename"] == fields[0]]
            ok = ok and all(p["name"] == fields[0] for p in named)
        elif kind == "uu":
            ok = [fields[0], int(fields[1]), fields[2]] in result["uu"]
        elif kind == "charset":
            charsets = [p["charset"] for p in result["parts"] if p["text"] is not None]
            ok = bool(charsets) and charsets[0] == fields[0]
        else:
            ok = False
        if not ok:
            misses.append("unmet: " + line)
    return misses


def read(data):
    """What a strict reader shows of the message `data` (see the module text)."""
    problems = []
    wire_problems(data, problems)
    msg = email.message_from_bytes(data, policy=email.policy.default)
    result = {"subject": None, "mailboxes": [], "parts": [], "uu": [], "problems": problems}
    try:
        result["subject"] = str(msg["Subject"]) if "Subject" in msg else None
        for field in ("From", "To", "Cc", "Sender", "Reply-To"):
            if msg[field] is None:
                continue
            for address in msg[field].addresses:
                result["mailboxes"].append([field, address.display_name, address.addr_spec])
    except Exception as e:  # an undecodable header is what a reader would stumble over
        problems.append("header: %s: %s" % (type(e).__name__, e))
    for defect in msg.defects:
        problems.append("defect: " + type(defect).__name__)
    for part in msg.walk():
        for defect in part.defects:
            problems.append("defect: " + type(defect).__name__)
        if part.is_multipart():
            continue
        transfer = part.get("Content-Transfer-Encoding", "7bit").strip().lower()
        raw = part.get_payload(decode=False)
        if transfer not in ("8bit", "binary") and isinstance(raw, str):
            if any(ord(c) >= 0x80 for c in raw):
                problems.append("8-bit data in a %s part" % transfer)
        payload = part.get_payload(decode=True) or b""
        entry = {
            "type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer": transfer,
            "filename": part.get_filename(),
            "name": part.get_param("name"),
            "text": None,
            "size": len(payload),
            "sha256": hashlib.sha256(payload).hexdigest(),
        }
        if isinstance(entry["name"], tuple):
            entry["name"] = email.utils.collapse_rfc2231_value(entry["name"])
        if entry["name"] is not None:
            entry["name"] = str(email.header.make_header(email.header.decode_header(entry["name"])))
        if part.get_content_maintype() == "text" and not part.get_filename():
            try:
                entry["text"] = part.get_content().replace("\r\n", "\n")
            except Exception as e:
                problems.append("text: %s: %s" % (type(e).__name__, e))
            if entry["text"] is not None:
                result["uu"] += uu_blocks(entry["text"])
        result["parts"].append(entry)
    return result


def check(data, expect_path, dot_stuffed=False):
    """The problems of the message `data` and the expectations of `expect_path` it does not meet,
    one line each (none when all is well)."""
    if dot_stuffed:
        data = b"\r\n".join(l[1:] if l.startswith(b".") else l for l in data.split(b"\r\n"))
    result = read(data)
    misses = result["problems"] + unmet(result, expect_path)
    if misses:
        for part in result["parts"]:
            if part["text"] is not None and len(part["text"]) > 300:
                part["text"] = part["text"][:300] + "..."
        misses.append(json.dumps(result, ensure_ascii=False))
    return misses


def main(argv):
    args = list(argv)
    dot_stuffed = "--dot-stuffed" in args
    expect = None
    if "--expect" in args:
        at = args.index("--expect")
        expect = args[at + 1]
        del args[at:at + 2]
    paths = [a for a in args if not a.startswith("--")]
    data = open(paths[0], "rb").read() if paths else sys.stdin.buffer.read()
    if dot_stuffed:
        data = b"\r\n".join(l[1:] if l.startswith(b".") else l for l in data.split(b"\r\n"))
    if expect is not None:
        for line in check(data, expect):
            print(line)
        return 0
    result = read(data)
    json.dump(result, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
