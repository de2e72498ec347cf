#!/usr/bin/env python3
"""A plain Python program doing the per-file and per-batch work of a
synchronisation, as a yardstick for bench_sync_downloads on the same machine
at the same moment (this machine's speed drifts a lot).

It generates the same tree (two accounts, three months, 1,000 DTE files with
their PDFs per account and month, from the delivered fixtures, enciphered with
AES-256-GCM as nonce, ciphertext, tag), then synchronises it into a fresh
store folder: per file it reads, deciphers, decodes, checks the generation
code, date and type, classifies, and enciphers the document into a base64
envelope kept in two tables of its month file; per batch of 50 it rewrites
the month file (fsync and rename) and stores the batch's PDFs (read, checked
by deciphering, written under a temporary name and renamed, then fsynced
together). Prints files per second of the synchronisation alone.

Needs python3-cryptography.  Usage: bench/plain_python_sync.py [--no-pdfs]
With MEROVAN_BENCH_SYNC_OUT set, the tree and the store go to a new folder
there and stay, as bench_sync_downloads's do with the same variable.
"""
import base64
import contextlib
import json
import os
import random
import re
import sys
import tempfile
import time
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "data", "dte", "delivered")
NIT, NRC = "06142301001018", "2345678"
MIX = ["03_credito_fiscal", "01_factura", "03_credito_fiscal", "01_factura", "05_nota_credito", "01_factura",
       "03_credito_fiscal", "07_retencion", "01_factura", "06_nota_debito", "11_exportacion", "03_credito_fiscal",
       "01_factura", "14_sujeto_excluido", "03_credito_fiscal", "01_factura", "15_donacion", "03_credito_fiscal",
       "11_exportacion", "01_factura"]
CATEGORIES = {"01": "CONSUMER_SALES", "03": "PURCHASES", "05": "PURCHASES", "06": "PURCHASES",
              "07": "SALES_CONTRIBUTOR", "11": "CONSUMER_SALES", "14": "OTHER_PURCHASES", "15": "OTHER_PURCHASES"}
UUID_FORM = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
DATE_FORM = re.compile(r"^\d{4}-\d{2}-\d{2}$")
BATCH = 50


def encipher(aes, data):
    nonce = os.urandom(12)
    return nonce + aes.encrypt(nonce, data, None)


def decipher(aes, blob):
    return aes.decrypt(blob[:12], blob[12:], None)


def pdf_of(code):
    return ("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
            "BT /F1 10 Tf 72 720 Td (Documento Tributario Electronico) Tj 0 -14 Td "
            f"(Codigo de generacion: {code}) Tj ET\n%%EOF\n").encode()


def generate(location, aes, files_per_month):
    rng = random.Random(7)
    fixtures = {stem: json.load(open(os.path.join(FIXTURES, stem + ".json"), encoding="utf-8")) for stem in set(MIX)}
    folders = []
    for account in ("compras", "ventas"):
        for month in ("01", "02", "03"):
            folder = os.path.join(location, account, "2025", month)
            os.makedirs(folder)
            folders.append(folder)
            for i in range(files_per_month):
                dte = json.loads(json.dumps(fixtures[MIX[(i + rng.randrange(3)) % len(MIX)]]))
                code = str(uuid.UUID(int=rng.getrandbits(128))).upper()
                dte["identificacion"]["codigoGeneracion"] = code
                dte["identificacion"]["fecEmi"] = f"2025-{month}-{1 + i % 28:02d}"
                dte["_merovan"] = {"email_metadata": {"email_date": f"2025-{month}-{1 + i % 28:02d} 08:00:00"}}
                with open(os.path.join(folder, code + ".json"), "wb") as out:
                    out.write(encipher(aes, json.dumps(dte, ensure_ascii=False).encode()))
                with open(os.path.join(folder, code + ".pdf"), "wb") as out:
                    out.write(encipher(aes, pdf_of(code)))
    return folders


def replace(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.rename(tmp, path)


def classify(dte):
    tipo = dte["identificacion"]["tipoDte"]
    if dte.get("emisor", {}).get("nit") == NIT:
        return "CONSUMER_SALES" if tipo in ("01", "11") else "SALES_CONTRIBUTOR"
    receptor = dte.get("receptor") or dte.get("sujetoExcluido") or dte.get("donante") or {}
    if receptor.get("nit") == NIT or receptor.get("nrc") == NRC or tipo in CATEGORIES:
        return CATEGORIES.get(tipo)
    return None


def synchronise(folders, store, aes, with_pdfs):
    rows = 0
    months = {}
    for folder in folders:
        names = sorted(os.listdir(folder))
        jsons = [n for n in names if n.endswith(".json")]
        period = folder[-7:].replace(os.sep, "-")
        month_path = os.path.join(store, period + ".json")
        month = months.setdefault(period, {"documents": {}, "by_category": {}})
        for start in range(0, len(jsons), BATCH):
            pdfs = []
            for name in jsons[start:start + BATCH]:
                rows += 1
                with open(os.path.join(folder, name), "rb") as f:
                    dte = json.loads(decipher(aes, f.read()).decode("utf-8"))
                ident = dte["identificacion"]
                code, fec = ident.get("codigoGeneracion", ""), ident.get("fecEmi", "")
                if not UUID_FORM.match(code) or not DATE_FORM.match(fec) or ident.get("tipoDte") not in CATEGORIES:
                    continue
                time.strptime(fec, "%Y-%m-%d")
                category = classify(dte)
                if category is None:
                    continue
                dte["_merovan"]["current_period"] = period
                envelope = base64.b64encode(encipher(aes, json.dumps(dte, ensure_ascii=False).encode())).decode()
                month["documents"][code] = envelope
                month["by_category"].setdefault(category, {})[code] = envelope
                pdfs.append((os.path.join(folder, code + ".pdf"), code, category))
            replace(month_path, json.dumps(month).encode())
            if not with_pdfs:
                continue
            written = []
            for source, code, category in pdfs:
                with open(source, "rb") as f:
                    blob = f.read()
                decipher(aes, blob)
                target_dir = os.path.join(store, "dtes", period, category)
                os.makedirs(target_dir, exist_ok=True)
                target = os.path.join(target_dir, code + ".pdf")
                with open(target + ".tmp", "wb") as out:
                    out.write(blob)
                os.rename(target + ".tmp", target)
                written.append(target)
            for target in written:
                fd = os.open(target, os.O_RDONLY)
                os.fsync(fd)
                os.close(fd)
    return rows


def main():
    with_pdfs = "--no-pdfs" not in sys.argv
    aes = AESGCM(AESGCM.generate_key(bit_length=256))
    out = os.environ.get("MEROVAN_BENCH_SYNC_OUT")
    with contextlib.nullcontext(tempfile.mkdtemp(prefix="python-", dir=out)) if out else \
            tempfile.TemporaryDirectory() as work:
        folders = generate(os.path.join(work, "downloads"), aes, 1000)
        store = os.path.join(work, "store")
        os.makedirs(store)
        # A settled disk at the start, as bench_sync_downloads has it.
        os.sync()
        start = time.perf_counter()
        rows = synchronise(folders, store, aes, with_pdfs)
        elapsed = time.perf_counter() - start
    print(f"{rows} files in {elapsed:.2f} s: {rows / elapsed:.0f} files/s ({'with' if with_pdfs else 'without'} PDFs)")


if __name__ == "__main__":
    main()
