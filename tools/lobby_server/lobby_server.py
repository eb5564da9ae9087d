#!/usr/bin/env python3
"""A local lobby server for trying the program's online side on one machine.

One TCP port serves both the account requests under /auth/ (HTTP/1.1 POST
with JSON bodies) and the lobby's WebSocket upgrade. The sign-in page that
/auth/discord/start hands out stands in for the Discord sign-in: visiting it
approves the sign-in (or --auto-approve approves every sign-in at once, each as
a new account).
Everything is kept in memory and forgotten when the server stops.

Nothing here is encrypted: bind it to the loopback address (the default) or
to a network you trust.
"""
import argparse
import base64
import hashlib
import hmac
import json
import secrets
import socket
import sys
import threading
import time
import urllib.parse

from lobby_rooms import Lobby

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_REQUEST = 65536


class Accounts:
    """Players, their secrets, pending sign-ins and single-use nonces."""

    def __init__(self, auto_approve, login_ttl):
        self.lock = threading.Lock()
        self.auto_approve = auto_approve
        self.auto_count = 0
        self.login_ttl = login_ttl
        self.logins = {}   # code -> {"created": t, "user": name or None}
        self.players = {}  # player_id -> {"secret", "handle", "username"}
        self.by_user = {}  # discord user name -> player_id
        self.nonces = {}   # nonce -> player_id

    def start(self, base_url):
        code = secrets.token_hex(16)
        with self.lock:
            # Each approved sign-in is an account of its own: "player", then
            # "player2", "player3"...
            user = None
            if self.auto_approve:
                self.auto_count += 1
                user = "player" if self.auto_count == 1 else "player%d" % self.auto_count
            self.logins[code] = {"created": time.monotonic(), "user": user}
        return 200, {"url": base_url + "/auth/discord/page?code=" + code, "code": code}

    def approve(self, code, user):
        with self.lock:
            login = self.logins.get(code)
            if not login or self._expired(login):
                return False
            login["user"] = user or "player"
            return True

    def _expired(self, login):
        return time.monotonic() - login["created"] > self.login_ttl

    def _session(self, player_id):
        p = self.players[player_id]
        return {"session": secrets.token_urlsafe(32), "handle": p["handle"], "discord_username": p["username"]}

    def poll(self, body):
        code = body.get("code")
        with self.lock:
            login = self.logins.get(code) if isinstance(code, str) else None
            if not login:
                return 404, {"error": "unknown sign-in"}
            if not login["user"]:
                if self._expired(login):
                    del self.logins[code]
                    return 403, {"error": "expired"}
                return 202, {"status": "pending"}
            del self.logins[code]
            user = login["user"]
            player_id = self.by_user.get(user)
            answer = {}
            if player_id is None or not self.players[player_id]["secret"]:
                # First sign-in (or after a revoke): a new secret for the player.
                if player_id is None:
                    player_id = "p" + secrets.token_hex(8)
                    self.by_user[user] = player_id
                    self.players[player_id] = {"handle": user, "username": user}
                self.players[player_id]["secret"] = secrets.token_urlsafe(32)
                answer = {"netplay_secret": self.players[player_id]["secret"], "player_id": player_id}
            answer.update(self._session(player_id))
            return 200, answer

    def challenge(self, body):
        player_id = body.get("player_id")
        with self.lock:
            p = self.players.get(player_id) if isinstance(player_id, str) else None
            if not p or not p["secret"]:
                return 404, {"error": "unknown player"}
            nonce = secrets.token_hex(16)
            self.nonces[nonce] = player_id
            return 200, {"nonce": nonce}

    def _check(self, body):
        """The proof of a body: (status, error) on failure, else None."""
        player_id, nonce, proof = body.get("player_id"), body.get("nonce"), body.get("proof")
        if not all(isinstance(v, str) for v in (player_id, nonce, proof)):
            return 400, {"error": "bad request"}
        p = self.players.get(player_id)
        if not p or not p["secret"]:
            return 404, {"error": "unknown player"}
        if self.nonces.pop(nonce, None) != player_id:
            return 403, {"error": "unknown or used nonce"}
        key = hashlib.sha256(p["secret"].encode()).hexdigest().encode()
        want = hmac.new(key, nonce.encode(), hashlib.sha256).hexdigest()
        if not hmac.compare_digest(want, proof):
            return 401, {"error": "bad proof"}
        return None

    def session(self, body):
        with self.lock:
            refused = self._check(body)
            return refused or (200, self._session(body["player_id"]))

    def handle(self, body):
        with self.lock:
            refused = self._check(body)
            if refused:
                return refused
            name = body.get("handle")
            taken = any(p["handle"] == name for pid, p in self.players.items() if pid != body["player_id"])
            if not isinstance(name, str) or not 3 <= len(name) <= 24 or not name.isprintable() or taken:
                return 400, {"error": "handle refused"}
            self.players[body["player_id"]]["handle"] = name
            return 200, {"handle": name}

    def revoke(self, body):
        with self.lock:
            refused = self._check(body)
            if refused:
                return refused
            self.players[body["player_id"]]["secret"] = ""
            return 200, {"ok": True}


def http_answer(conn, status, body, content_type="application/json"):
    reasons = {200: "OK", 202: "Accepted", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
               404: "Not Found", 405: "Method Not Allowed", 413: "Payload Too Large"}
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        status, reasons.get(status, "Error"), content_type, len(data))
    conn.sendall(head.encode() + data)


def read_request(conn):
    """(method, path, headers, body) or None."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk or len(data) > MAX_REQUEST:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or "0")
    if length > MAX_REQUEST:
        return None
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        body += chunk
    return parts[0], parts[1], headers, body[:length]


def ws_read_frame(conn):
    """(fin, opcode, payload) of one client frame, or None."""
    def exact(n):
        out = b""
        while len(out) < n:
            chunk = conn.recv(n - len(out))
            if not chunk:
                raise ConnectionError("closed")
            out += chunk
        return out
    b0, b1 = exact(2)
    length = b1 & 0x7F
    if length == 126:
        length = int.from_bytes(exact(2), "big")
    elif length == 127:
        length = int.from_bytes(exact(8), "big")
    if not b1 & 0x80 or length > 1 << 20:
        return None  # clients must mask; nothing this size is expected
    key = exact(4)
    payload = bytes(c ^ key[i % 4] for i, c in enumerate(exact(length)))
    return bool(b0 & 0x80), b0 & 0x0F, payload


def ws_frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = bytes([0x80 | opcode, n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 127]) + n.to_bytes(8, "big")
    return head + payload


def serve_websocket(conn, headers, lobby):
    key = headers.get("sec-websocket-key", "")
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
    client = lobby.attach(conn)
    try:
        while True:
            frame = ws_read_frame(conn)
            if frame is None:
                return
            _, opcode, payload = frame
            if opcode == 8:
                client.send_raw(ws_frame(8, payload[:2]))
                return
            if opcode == 9:
                client.send_raw(ws_frame(10, payload))
            elif opcode == 1:
                lobby.handle(client, payload)
    finally:
        lobby.detach(client)


PAGE = b"<!doctype html><title>Signed in</title><p>You are signed in. You can close this page.</p>"


def serve(conn, accounts, base_url, lobby):
    try:
        conn.settimeout(30)
        req = read_request(conn)
        if req is None:
            return
        method, path, headers, body = req
        url = urllib.parse.urlsplit(path)
        if method == "GET" and headers.get("upgrade", "").lower() == "websocket":
            serve_websocket(conn, headers, lobby)
            return
        if method == "GET" and url.path == "/auth/discord/page":
            q = urllib.parse.parse_qs(url.query)
            ok = accounts.approve(q.get("code", [""])[0], q.get("user", [""])[0])
            http_answer(conn, 200 if ok else 404, PAGE if ok else b"Unknown or expired sign-in.", "text/html")
            return
        routes = {"/auth/discord/start": None, "/auth/discord/poll": accounts.poll,
                  "/auth/challenge": accounts.challenge, "/auth/session": accounts.session,
                  "/auth/handle": accounts.handle, "/auth/secret/revoke": accounts.revoke}
        if url.path not in routes:
            http_answer(conn, 404, {"error": "not found"})
            return
        if method != "POST":
            http_answer(conn, 405, {"error": "POST only"})
            return
        try:
            data = json.loads(body.decode("utf-8") or "{}")
        except (ValueError, UnicodeDecodeError):
            http_answer(conn, 400, {"error": "bad json"})
            return
        if not isinstance(data, dict):
            http_answer(conn, 400, {"error": "bad json"})
            return
        handler = routes[url.path]
        status, answer = accounts.start(base_url) if handler is None else handler(data)
        http_answer(conn, status, answer)
    except (OSError, ConnectionError, ValueError):
        pass
    finally:
        conn.close()


def main(argv=None):
    ap = argparse.ArgumentParser(description="A local lobby server: account sign-in under /auth/ and the "
                                             "lobby WebSocket on one port. Unencrypted; in memory only.")
    ap.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=8765, help="TCP port (default 8765; 0 picks a free one)")
    ap.add_argument("--auto-approve", action="store_true", help="approve every sign-in at once, each as a new account")
    ap.add_argument("--lifetime", type=float, default=0, metavar="S", help="stop by itself after S seconds")
    ap.add_argument("--login-ttl", type=float, default=300, metavar="S",
                    help="seconds a sign-in may wait for approval (default 300)")
    ap.add_argument("--sort-keys", action="store_true", help="write every lobby message with its keys sorted")
    ap.add_argument("--log-ops", action="store_true", help="print the name of every lobby request received")
    ap.add_argument("--turn", metavar="USER:PASSWORD@HOST:PORT",
                    help="TURN server whose credentials get_turn_credentials hands out (default: none, answered "
                         "with ok false)")
    ap.add_argument("--stun", metavar="HOST:PORT", help="STUN server named with the TURN credentials (default: the "
                                                       "TURN host, port 3478)")
    ap.add_argument("--turn-ttl", type=int, default=86400, metavar="S", help="lifetime of TURN credentials (default 86400)")
    ap.add_argument("--relay", metavar="HOST:PORT",
                    help="input relay endpoint named in launches of rooms that force the input relay")
    ap.add_argument("--automatch", metavar="JSON",
                    help="automatch rulesets, a JSON array of objects with id, label, caps_summary, game_name, "
                         "game_version, match_caps, need_account, queue_cap, accept_secs (default: a built-in set "
                         "for game \"G\" 1.2)")
    ap.add_argument("--no-probe-signal", action="store_true",
                    help="refuse the list latency probes' probe_signal (as a server without them does)")
    args = ap.parse_args(argv)
    listener = socket.create_server((args.host, args.port), family=socket.AF_INET6 if ":" in args.host
                                    else socket.AF_INET, reuse_port=False)
    host, port = listener.getsockname()[:2]
    shown = "[%s]" % host if ":" in host else host
    base_url = "http://%s:%d" % (shown, port)
    accounts = Accounts(args.auto_approve, args.login_ttl)
    lobby = Lobby(args, ws_frame)
    print("lobby_server: listening on %s (ws://%s:%d/)" % (base_url, shown, port), flush=True)
    print("lobby_server: automatch probe echo on udp %s" % lobby.am_probe["endpoint"], flush=True)
    deadline = time.monotonic() + args.lifetime if args.lifetime > 0 else None
    listener.settimeout(0.25)
    while deadline is None or time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        threading.Thread(target=serve, args=(conn, accounts, base_url, lobby), daemon=True).start()
    print("lobby_server: lifetime over", flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
