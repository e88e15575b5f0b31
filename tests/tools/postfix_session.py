#!/usr/bin/python3
"""Runs a private Postfix with its strict 8-bit, MIME and bare-newline checks on, sends messages
through it and judges what it delivers with strict_reader.

Usage: postfix_session.py JOBS_FILE

The instance lives in a fresh folder under /tmp (mode 755, so that Postfix's own user reaches its
queue and data wherever the checkout is, a private home folder included): its own configuration,
queue and data directories, smtpd on a free loopback port, delivery of every recipient in example.com and
example.org to one Maildir there. It is never the machine's mail system, and it is stopped and
its folder removed on every way out (the end, a failure, SIGTERM, SIGINT, the parent closing our
standard input is not needed: the session is one run).

JOBS_FILE holds one JSON object per line:
  {"name": N, "argv": [...], "expect": FILE}   run argv ("{port}" is replaced by the smtpd port);
                                               it must exit 0, and the one message delivered
                                               must meet the expectations of FILE (strict_reader)
  {"name": N, "raw": TEXT, "refused": CODE}     send TEXT (UTF-8 here, Latin-1 bytes on the wire:
                                               \\u00XX stands for byte XX) with Python's smtplib;
                                               Postfix must refuse it with reply CODE
Prints one line per failure, prefixed with the job's name; nothing when every job passed. Exits
2 when Postfix cannot be run at all (the reason on standard error).
"""

import json
import os
import pwd
import grp
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time

import strict_reader

MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {dir}/queue
data_directory = {dir}/data
mail_owner = postfix
setgid_group = postdrop
myhostname = postfix.hongyan.test
mydomain = hongyan.test
myorigin = $myhostname
mydestination =
relay_domains =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
biff = no
virtual_mailbox_domains = example.com example.org
virtual_mailbox_base = {dir}/mail
virtual_mailbox_maps = static:Maildir/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
maillog_file_prefixes = {dir}
maillog_file = {dir}/maillog
strict_8bitmime = yes
strict_7bit_headers = yes
strict_8bitmime_body = yes
strict_mime_encoding_domain = yes
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def postfix(directory, command):
    # Postfix reports its own failures only to a terminal or its log: the log is shown on failure.
    return subprocess.run(["postfix", "-c", directory + "/etc", command],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)


def maillog(directory):
    try:
        return open(directory + "/maillog", encoding="utf-8", errors="replace").read()[-3000:]
    except OSError:
        return "(no log)"


class Instance:
    def __init__(self):
        if shutil.which("postfix") is None:
            raise RuntimeError("postfix is not installed (scripts/setup.sh installs it)")
        # Not under the checkout: Postfix's master and delivery agents drop to the postfix user,
        # who must be able to walk down to the queue, and a checkout may lie in a private folder.
        self.dir = tempfile.mkdtemp(prefix="hongyan-postfix-", dir="/tmp")
        self.port = None
        self.started = False
        try:
            self.prepare()
        except BaseException:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def prepare(self):
        self.port = free_port()
        owner = pwd.getpwnam("postfix")
        for sub in ("etc", "queue", "data", "mail"):
            os.mkdir(self.dir + "/" + sub)
        os.chmod(self.dir, 0o755)
        for sub in ("data", "mail"):
            os.chown(self.dir + "/" + sub, owner.pw_uid, owner.pw_gid)
        with open(self.dir + "/etc/main.cf", "w") as f:
            f.write(MAIN_CF.format(dir=self.dir, uid=owner.pw_uid, gid=owner.pw_gid))
            if "smtpd_forbid_bare_newline" in self.default_parameters():
                f.write("smtpd_forbid_bare_newline = yes\n")
        with open(self.dir + "/etc/master.cf", "w") as f:
            f.write(MASTER_CF.format(port=self.port))
        self.maildir = self.dir + "/mail/Maildir/new"

    def default_parameters(self):
        out = subprocess.run(["postconf", "-d"], stdout=subprocess.PIPE, text=True).stdout
        return {line.split(" = ")[0] for line in out.splitlines()}

    def start(self):
        run = postfix(self.dir, "start")
        self.started = True
        if run.returncode != 0:
            raise RuntimeError("postfix start failed: %s\n%s" % (run.stdout, maillog(self.dir)))
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    if s.recv(100).startswith(b"220"):
                        return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("postfix did not answer on port %d\n%s" % (self.port, maillog(self.dir)))

    def stop(self):
        try:
            if self.started:
                self.started = False
                postfix(self.dir, "stop")
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def delivered(self):
        try:
            return sorted(os.listdir(self.maildir))
        except OSError:
            return []

    def wait_for_new(self, before, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            new = [n for n in self.delivered() if n not in before]
            if new:
                return [self.maildir + "/" + n for n in new]
            time.sleep(0.1)
        return []


def run_job(instance, job):
    name = job["name"]
    if "raw" in job:
        data = job["raw"].encode("latin-1")
        try:
            with smtplib.SMTP("127.0.0.1", instance.port, timeout=20) as smtp:
                smtp.sendmail("a@example.com", ["b@example.com"], data)
            return ["%s: accepted, but %s was due" % (name, job["refused"])]
        except smtplib.SMTPDataError as e:
            if e.smtp_code != job["refused"]:
                return ["%s: refused with %s, not %s" % (name, e, job["refused"])]
            return []
    before = instance.delivered()
    argv = [a.replace("{port}", str(instance.port)) for a in job["argv"]]
    run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if run.returncode != 0:
        return ["%s: exit %d: %s" % (name, run.returncode,
                                     run.stderr.decode("utf-8", "replace").strip())]
    files = instance.wait_for_new(before)
    if len(files) != 1:
        return ["%s: %d messages delivered, not 1\n%s" % (name, len(files), maillog(instance.dir))]
    data = open(files[0], "rb").read().replace(b"\n", b"\r\n")  # Maildir files end lines in LF
    return ["%s: %s" % (name, line) for line in strict_reader.check(data, job["expect"])]


def main(argv):
    jobs_file, = argv
    jobs = [json.loads(line) for line in open(jobs_file, encoding="utf-8") if line.strip()]

    # A signal becomes SystemExit, so that the cleanup below (and the one of a half-made
    # instance) runs on that way out too.
    def on_signal(number, frame):
        sys.exit(128 + number)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        instance = Instance()
    except (RuntimeError, KeyError, OSError) as e:
        sys.stderr.write("cannot set up postfix: %s\n" % e)
        return 2
    try:
        try:
            instance.start()
        except RuntimeError as e:
            sys.stderr.write("cannot start postfix: %s\n" % e)
            return 2
        for job in jobs:
            for line in run_job(instance, job):
                print(line)
    finally:
        instance.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
