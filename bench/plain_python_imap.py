#!/usr/bin/env python3
"""A plain Python program doing the work of one mail download with the
standard library's imaplib, as a yardstick for bench_mail_download on the same
machine at the same moment (this machine's speed drifts a lot).

It signs in over TLS (LOGIN), selects the mailbox, searches the download
window (SINCE and BEFORE, as the program does), and then, message after
message, fetches it whole with BODY.PEEK[] (so mail stays unread), reads it as
MIME, takes its JSON and PDF attachments, reads the JSON to find its
generation code, and writes each attachment enciphered with AES-256-GCM
(nonce, ciphertext, tag) into a fresh folder under that code. Prints messages
per second of the download alone (sign-in to the last file written).

The server is the one `bench_mail_download --serve` keeps running; it prints
the port and the certificate to trust.

Needs python3-cryptography.
Usage: bench/plain_python_imap.py PORT CA_BUNDLE [MAILBOX] [USER] [PASSWORD]
With MEROVAN_BENCH_MAIL_OUT set, the files stay in a new folder under it.
"""
import email
import email.policy
import imaplib
import json
import os
import shutil
import ssl
import sys
import tempfile
import time

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

USER, PASSWORD = "compras@laespiga.example", "secreto-123"
# The benchmark's clock stands in mid-June 2026: the window is the year before.
SINCE, BEFORE = "15-Jun-2025", "16-Jun-2026"


def encipher(aes, data):
    nonce = os.urandom(12)
    return nonce + aes.encrypt(nonce, data, None)


def download(port, ca_bundle, mailbox, user, password, folder, aes):
    context = ssl.create_default_context(cafile=ca_bundle)
    imap = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context)
    imap.login(user, password)
    status, _ = imap.select(mailbox)
    if status != "OK":
        raise SystemExit(f"cannot select {mailbox}")
    status, data = imap.search(None, "SINCE", SINCE, "BEFORE", BEFORE)
    ids = sorted((int(n) for n in data[0].split()), reverse=True)
    stored = 0
    for number in ids:
        status, data = imap.fetch(str(number), "(BODY.PEEK[])")
        if status != "OK":
            continue
        raw = next(part[1] for part in data if isinstance(part, tuple))
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        attachments = []
        for part in message.walk():
            name = part.get_filename()
            if not name or "attachment" not in (part.get("Content-Disposition") or ""):
                continue
            name = name.upper()
            if name.endswith(".JSON") or name.endswith(".PDF"):
                attachments.append((name, part.get_payload(decode=True) or b""))
        dte = next((data for name, data in attachments if name.endswith(".JSON")), None)
        if dte is None:
            continue
        code = json.loads(dte.decode("utf-8"))["identificacion"]["codigoGeneracion"]
        for name, data in attachments:
            path = os.path.join(folder, code + (".json" if name.endswith(".JSON") else ".pdf"))
            if os.path.exists(path):
                continue
            with open(path, "wb") as out:
                out.write(encipher(aes, data))
        stored += 1
    imap.logout()
    return stored


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    port, ca_bundle = int(sys.argv[1]), sys.argv[2]
    mailbox = sys.argv[3] if len(sys.argv) > 3 else "INBOX"
    user = sys.argv[4] if len(sys.argv) > 4 else USER
    password = sys.argv[5] if len(sys.argv) > 5 else PASSWORD
    aes = AESGCM(AESGCM.generate_key(bit_length=256))
    # With MEROVAN_BENCH_MAIL_OUT the files stay in a new folder there, as
    # bench_mail_download --imap-once leaves its own.
    keep = os.environ.get("MEROVAN_BENCH_MAIL_OUT")
    folder = tempfile.mkdtemp(prefix="imap-peer-", dir=keep)
    try:
        start = time.perf_counter()
        stored = download(port, ca_bundle, mailbox, user, password, folder, aes)
        elapsed = time.perf_counter() - start
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"{stored} messages in {elapsed:.2f} s: {stored / elapsed:.0f} messages/s")


if __name__ == "__main__":
    main()
