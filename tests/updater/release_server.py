#!/usr/bin/python3
"""A release server for the updater's tests: HTTPS on loopback with a
certificate from the test's own authority. Serves files of ROOT; the first
path part may pick a behaviour:
  /status/N/...      answers status N
  /short/...         announces more bytes than it sends
  /nolength/...      sends no Content-Length
  /slow/...          sends 16 KiB every 20 ms
  /to-http/...       redirects to the same path over plain http
  /hop/N/...         redirects N times before serving
  /gate/NAME/...     sends the first half, then the rest once ROOT/NAME.open
                     exists (a test holds a transfer where it can look at it)
Prints the port on the first line of its output."""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, fmt, *args):
        pass

    def send_file(self, rel, length_extra=0, announce=True, slow=False, gate=None):
        path = os.path.join(self.root, rel)
        if ".." in rel.split("/") or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        if announce:
            self.send_header("Content-Length", str(len(data) + length_extra))
        self.end_headers()
        step = 16384 if slow else len(data) or 1
        if gate:
            step = max(len(data) // 2, 1)
        for n, i in enumerate(range(0, len(data), step)):
            if gate and n == 1:
                until = time.monotonic() + 120
                while not os.path.exists(gate) and time.monotonic() < until:
                    time.sleep(0.02)
            try:
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                return
            if slow:
                time.sleep(0.02)

    def do_GET(self):
        parts = self.path.lstrip("/").split("/")
        kind = parts[0]
        if kind == "status":
            self.send_response(int(parts[1]))
            body = b"refused\n"
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif kind == "short":
            self.send_file("/".join(parts[1:]), length_extra=1000)
        elif kind == "nolength":
            self.send_file("/".join(parts[1:]), announce=False)
        elif kind == "slow":
            self.send_file("/".join(parts[1:]), slow=True)
        elif kind == "gate":
            self.send_file("/".join(parts[2:]), gate=os.path.join(self.root, parts[1] + ".open"))
        elif kind == "to-http":
            self.redirect("http://127.0.0.1:%d/%s" % (self.server.server_port, "/".join(parts[1:])))
        elif kind == "hop":
            n = int(parts[1])
            rest = "/".join(parts[2:])
            self.redirect("/hop/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest)
        else:
            self.send_file("/".join(parts))

    def redirect(self, where):
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    root, cert, key = sys.argv[1:4]
    Handler.root = root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
