#!/usr/bin/env python3
"""A loopback HTTP server for the download tests (standard library only).

    http_server.py --root DIR --rules FILE --log FILE

Listens on 127.0.0.1 on a free port and prints {"port": N} as its first line on standard output. It
stops when its standard input reaches its end (the test that started it went away) or on SIGTERM.

Files under --root are served by their request path, with Range ("bytes=N-" and "bytes=N-M") answered
206 and a start past the end answered 416; a missing file is 404. The rules file, read again for every
request (missing or unreadable: no rules), changes what a path answers:

    {"routes": {"/a.zmod": [{"cutAfter": 100000, "times": 1}, {}],
                "/gone": {"status": 404},
                "/moved": {"location": "/a.zmod"}}}

A route is a rule or a list of rules; a rule with "times" applies to that many requests and the next
rule takes over after it (the last rule of a list applies to every further request); the counts start
again whenever the rules file is written. Rule members:

    status      the status to answer, with an empty body unless "file" or "body" is given (a file's
                default: 200, or 206 for a Range; 404 when missing); a set status ignores Range
    file        the file to serve, relative to the root (default: the request path)
    body        a text body instead of a file
    location    a redirect target (status 302 unless "status" says otherwise)
    headers     extra response headers, {name: value}
    range       false: a Range header is ignored and the whole file answered 200
    delayHead   seconds to wait before the status line
    rate        at most this many body bytes per second
    cutAfter    close the connection after this many body bytes (the announced length stays whole)
    stallAfter  after this many body bytes send nothing more for "stallSeconds" (default 3600) seconds
                or until the client leaves
    extraBytes  this many bytes of "x" after the content, counted in the announced length
    noLength    true: no Content-Length, the body ends when the connection closes

Every request is appended to --log as one JSON line before it is answered:
    {"method": "GET", "path": "/a.zmod?x=1", "headers": {"Range": "bytes=100-", ...}}
"""

import argparse
import http.server
import json
import os
import re
import signal
import socketserver
import sys
import threading
import time

CHUNK = 65536


class State:
    def __init__(self, root, rules, log):
        self.root = os.path.realpath(root)
        self.rules = rules
        self.log = log
        self.lock = threading.Lock()
        self.counts = {}
        self.version = None

    def rule_for(self, path):
        try:
            with open(self.rules, "r", encoding="utf-8") as f:
                st = os.fstat(f.fileno())
                routes = json.load(f).get("routes", {})
            version = (st.st_ino, st.st_mtime_ns, st.st_size)
        except (OSError, ValueError, AttributeError):
            routes, version = {}, None
        with self.lock:
            if version != self.version:  # rules written again: their "times" count from 0
                self.version = version
                self.counts = {}
        route = routes.get(path.split("?", 1)[0])
        if route is None:
            return {}
        rules = route if isinstance(route, list) else [route]
        if not rules:
            return {}
        with self.lock:
            for index, rule in enumerate(rules):
                times = rule.get("times")
                used = self.counts.get((path, index), 0)
                if times is None or used < times or index == len(rules) - 1:
                    self.counts[(path, index)] = used + 1
                    return rule
        return {}

    def record(self, method, path, headers):
        line = json.dumps({"method": method, "path": path, "headers": dict(headers.items())})
        with self.lock:
            with open(self.log, "a", encoding="utf-8") as f:
                f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zv-loopback"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.answer(send_body=True)

    def do_POST(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def answer(self, send_body):
        state = self.server.state
        state.record(self.command, self.path, self.headers)
        rule = state.rule_for(self.path)
        if rule.get("delayHead"):
            time.sleep(float(rule["delayHead"]))

        status = rule.get("status")
        headers = [("Connection", "close")]
        content = None
        source = None
        start = 0

        if "location" in rule:
            status = status or 302
            headers.append(("Location", rule["location"]))
            content = b""
        elif "body" in rule:
            content = rule["body"].encode("utf-8")
        elif status is not None and "file" not in rule:
            content = b""
        else:
            rel = rule.get("file", self.path.split("?", 1)[0]).lstrip("/")
            full = os.path.realpath(os.path.join(state.root, rel))
            inside = full == state.root or full.startswith(state.root + os.sep)
            if inside and os.path.isfile(full):
                source = full
            elif status is None:
                status = 404
                content = b""
        if content is None and source is None:
            content = b""

        total = len(content) if source is None else os.path.getsize(source)
        wanted = self.headers.get("Range")
        if source is not None and wanted and rule.get("range", True) and status is None:
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted.strip())
            if m:
                first = int(m.group(1))
                last = int(m.group(2)) if m.group(2) else total - 1
                if first >= total:
                    status = 416
                    headers.append(("Content-Range", "bytes */%d" % total))
                    source, content, total = None, b"", 0
                else:
                    last = min(last, total - 1)
                    status = 206
                    headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, total)))
                    start, total = first, last - first + 1
        status = status or 200

        extra = int(rule.get("extraBytes", 0))
        length = total + extra
        for name, value in rule.get("headers", {}).items():
            headers.append((name, str(value)))
        if not rule.get("noLength"):
            headers.append(("Content-Length", str(length)))

        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()
        if not send_body:
            return
        self.send_body(rule, content, source, start, total, extra)

    def send_body(self, rule, content, source, start, total, extra):
        cut = rule.get("cutAfter")
        stall = rule.get("stallAfter")
        rate = rule.get("rate")
        if source is not None and cut is None and stall is None and not rate and not extra:
            # A plain file goes out through sendfile, so that the server is never the slow side of a
            # benchmark.
            try:
                with open(source, "rb") as f:
                    self.connection.sendfile(f, offset=start, count=total)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        sent = 0
        began = time.monotonic()

        def pieces():
            if source is None:
                for i in range(0, len(content), CHUNK):
                    yield content[i : i + CHUNK]
            else:
                with open(source, "rb") as f:
                    f.seek(start)
                    left = total
                    while left > 0:
                        block = f.read(min(CHUNK, left))
                        if not block:
                            return
                        left -= len(block)
                        yield block
            left = extra
            while left > 0:
                n = min(CHUNK, left)
                left -= n
                yield b"x" * n

        try:
            for block in pieces():
                for limit in (cut, stall):
                    if limit is not None and sent + len(block) > limit:
                        block = block[: max(0, limit - sent)]
                if block:
                    self.wfile.write(block)
                    sent += len(block)
                if rate:
                    ahead = sent / float(rate) - (time.monotonic() - began)
                    if ahead > 0:
                        self.wfile.flush()
                        time.sleep(ahead)
                if cut is not None and sent >= cut:
                    break
                if stall is not None and sent >= stall:
                    self.wfile.flush()
                    self.hold(float(rule.get("stallSeconds", 3600)))
                    break
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def hold(self, seconds):
        # Sends nothing, and notices a client that closed its end.
        end = time.monotonic() + seconds
        self.connection.settimeout(0.2)
        while time.monotonic() < end:
            try:
                if self.connection.recv(1) == b"":
                    return
            except OSError as e:
                if not isinstance(e, TimeoutError) and "timed out" not in str(e):
                    return


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.root, args.rules, args.log)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    sys.stdout.write(json.dumps({"port": server.server_address[1]}) + "\n")
    sys.stdout.flush()
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


if __name__ == "__main__":
    main()
