#!/usr/bin/python3
"""A file server whose every response is paced to a fixed rate from its first byte.

usage: bench/paced_server.py ROOT PORT BYTES_PER_SECOND

Serves the files of ROOT on 127.0.0.1:PORT over HTTP/1.1 (keep-alive, HEAD, GET and one
"Range: bytes=a-b"). Each response sends 16 KiB pieces and waits until its bytes so far fit
the rate: unlike nginx's limit_rate, which grants every response one second of credit (so
that a range of a few MiB is never throttled at all), a small range is as slow as a large one.
Stops on SIGTERM.
"""
import http.server
import os
import re
import signal
import sys
import time

PIECE = 16 << 10


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body):
        path = os.path.join(self.server.root, os.path.basename(self.path.split("?")[0]))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        first, last, status = 0, size - 1, 200
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            first = int(m.group(1))
            last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            if first > last:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        self.send_response(status)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(last - first + 1))
        if status == 206:
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.end_headers()
        if not body:
            return
        began, sent, rate = time.monotonic(), 0, self.server.rate
        with open(path, "rb") as f:
            f.seek(first)
            left = last - first + 1
            while left > 0:
                data = f.read(min(PIECE, left))
                if not data:
                    break
                self.wfile.write(data)
                sent += len(data)
                left -= len(data)
                wait = began + sent / rate - time.monotonic()
                if wait > 0:
                    time.sleep(wait)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


class Server(http.server.ThreadingHTTPServer):
    # The default backlog of 5 drops the sixth of a burst of connections, and the client's
    # retransmission then costs it a second.
    request_queue_size = 128
    daemon_threads = True


def main():
    root, port, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    server = Server(("127.0.0.1", port), Handler)
    server.root, server.rate = root, rate
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()
