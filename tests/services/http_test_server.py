#!/usr/bin/python3
"""A small local HTTP(S) server for the services tests.

Listens on 127.0.0.1 (port 0: the kernel picks one) and writes the port to --port-file.
Every request is appended as one JSON line to --log: method, path, query (and its fields, parsed
strictly: a field without "=" is an error), headers, body length, the body saved to a file, and,
for gzip bodies, the length and file of the unpacked bytes; JSON bodies are also parsed here (an
independent reader) with their member names in order.

How it answers is read from --config (JSON) at every request, so a test can change it while the
server runs:
  {"rules": [{"path": "/api/crash/report", "body_contains": "2025", "query_contains": "x",
              "status": 500, "delay": 1.5, "redirect": "/elsewhere", "close": true,
              "body": "text", "body_repeat": {"text": "[", "count": 100000},
              "content_type": "application/json"}, ...],
   "default": {"status": 404, "body": "not found"}}
The first rule whose path equals the request path (and whose optional conditions hold) is used.
"""
import argparse
import gzip
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
log_lock = threading.Lock()
counter = [0]


def load_config():
    try:
        with open(args.config, "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def choose_rule(config, path, query, body):
    for rule in config.get("rules", []):
        if rule.get("path") != path:
            continue
        if "body_contains" in rule and rule["body_contains"].encode("utf-8") not in body:
            continue
        if "query_contains" in rule and rule["query_contains"] not in query:
            continue
        return rule
    return config.get("default", {"status": 404, "body": "not found"})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *a):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = bytearray()
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            return bytes(data)
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        with log_lock:
            counter[0] += 1
            n = counter[0]
        parts = urllib.parse.urlsplit(self.path)
        entry = {
            "n": n,
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "headers": {k: v for k, v in self.headers.items()},
            "body_len": len(body),
        }
        # Strictly: every query field must be "name=value" (a blank value still has its "=").
        try:
            entry["query_items"] = urllib.parse.parse_qsl(parts.query, keep_blank_values=True,
                                                          strict_parsing=True)
        except ValueError as e:
            entry["query_items"] = []
            entry["query_error"] = str(e)
        body_file = os.path.join(args.bodies, "req-%d.bin" % n)
        with open(body_file, "wb") as f:
            f.write(body)
        entry["body_file"] = body_file
        if body[:2] == b"\x1f\x8b":
            try:
                unpacked = gzip.decompress(body)
                entry["gunzip_len"] = len(unpacked)
                if len(unpacked) <= 8 * 1024 * 1024:
                    unpacked_file = os.path.join(args.bodies, "req-%d.unpacked" % n)
                    with open(unpacked_file, "wb") as f:
                        f.write(unpacked)
                    entry["gunzip_file"] = unpacked_file
                else:
                    entry["gunzip_all_zero"] = unpacked.count(0) == len(unpacked)
            except (OSError, EOFError, ValueError) as e:
                entry["gunzip_error"] = str(e)
        if "json" in self.headers.get("Content-Type", ""):
            try:
                pairs = json.loads(body.decode("utf-8"), object_pairs_hook=lambda p: p)
                entry["json_keys"] = [k for k, _ in pairs]
                entry["json"] = {k: v for k, v in pairs}
            except (ValueError, UnicodeDecodeError) as e:
                entry["json_error"] = str(e)
        with log_lock:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
        return parts

    def answer(self):
        body = self.read_body() if self.command in ("POST", "PUT") else b""
        parts = self.record(body)
        rule = choose_rule(load_config(), parts.path, parts.query, body)

        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("close"):
            self.close_connection = True
            return

        status = int(rule.get("status", 302 if "redirect" in rule else 200))
        if "body_repeat" in rule:
            payload = rule["body_repeat"]["text"].encode("utf-8") * int(rule["body_repeat"]["count"])
        else:
            payload = rule.get("body", "").encode("utf-8")

        self.send_response(status)
        if "redirect" in rule:
            self.send_header("Location", rule["redirect"])
        self.send_header("Content-Type", rule.get("content_type", "text/plain"))
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = answer
    do_POST = answer
    do_PUT = answer


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--config", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--bodies", required=True)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    args = p.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)

    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
