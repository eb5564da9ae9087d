#!/usr/bin/env python3
"""Scripted lobby peers for the lobby client's tests, speaking the protocol
over a bare WebSocket. Every message received is printed as one JSON line
prefixed with the peer's index.

  raw_peer.py URL crowd ROOMS PLAYERS    ROOMS peers create rooms (odd names,
                                         versions 1.2 and 1.3), PLAYERS more
                                         say hello; all stay until killed
  raw_peer.py URL script STEPS_JSON      one peer runs the steps: {"send": obj},
                                         {"wait": op}, {"sleep": s} (listen s seconds),
                                         {"answer_pings": s} (the same, echoing
                                         type 100 as an addressed 101),
                                         {"chat_every": [every, s]},
                                         {"accept_found": b} (wait for an automatch
                                         offer and answer it with its ticket),
                                         {"join_named": name} (list until a room of
                                         that name shows, then join it)
"""
import base64
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()


def out(index, msg):
    with lock:
        print("%d %s" % (index, json.dumps(msg, sort_keys=True)), flush=True)


class Peer:
    def __init__(self, url, index):
        u = urllib.parse.urlsplit(url)
        self.index = index
        self.sock = socket.create_connection((u.hostname, u.port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (u.path or "/", u.netloc, key)).encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += self.sock.recv(4096)
        self.buf = data.partition(b"\r\n\r\n")[2]
        self.welcome = self.recv()

    def exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buf += chunk
        head, self.buf = self.buf[:n], self.buf[n:]
        return head

    def recv(self):
        b0, b1 = self.exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = int.from_bytes(self.exact(2), "big")
        msg = json.loads(self.exact(n).decode())
        out(self.index, msg)
        return msg

    def send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81, 0x80 | n]) if n < 126 else bytes([0x81, 0x80 | 126]) + n.to_bytes(2, "big")
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(data)))

    def wait(self, op):
        while True:
            m = self.recv()
            if m.get("op") == op:
                return m


NAMES = ['a{b', 'c}d', 'q"uote', 'caf\u00e9', 'x\\y']


def crowd(url, rooms, players):
    peers = []
    for i in range(rooms):
        p = Peer(url, i)
        p.send({"op": "hello", "display_name": "h%d" % i, "game_name": "G"})
        p.send({"op": "create", "name": "%s%d" % (NAMES[i % len(NAMES)], i), "game_name": "G",
                "game_version": "1.2" if i % 2 == 0 else "1.3", "max_slots": 2, "host_bind": "0.0.0.0:7777",
                "display_name": "h%d" % i})
        p.wait("created")
        peers.append(p)
    for i in range(players):
        p = Peer(url, rooms + i)
        p.send({"op": "hello", "display_name": "%s%d" % (NAMES[i % len(NAMES)], i), "game_name": "G"})
        peers.append(p)
    print("crowd-ready", flush=True)
    time.sleep(120)  # the test kills the crowd when it is done


def script(url, steps):
    p = Peer(url, 0)
    for step in steps:
        if "send" in step:
            p.send(step["send"])
        elif "wait" in step:
            p.wait(step["wait"])
        elif "accept_found" in step:
            found = p.wait("automatch_found")
            p.send({"op": "automatch_accept", "ticket_id": found["ticket_id"], "accept": step["accept_found"]})
        elif "join_named" in step:
            room = None
            while room is None:
                p.send({"op": "list"})
                listing = p.wait("lobby_list")
                room = next((r for r in listing.get("lobbies", []) if r.get("name") == step["join_named"]), None)
                if room is None:
                    time.sleep(0.1)
            p.send({"op": "join", "lobby_id": room["lobby_id"], "password": "", "guest_bind": "0.0.0.0:0"})
        elif "chat_every" in step:
            every, seconds = step["chat_every"]
            end = time.monotonic() + seconds
            n = 0
            while time.monotonic() < end:
                n += 1
                p.send({"op": "chat", "text": "chatter %d" % n})
                time.sleep(every)
        elif "sleep" in step or "answer_pings" in step:
            end = time.monotonic() + step.get("sleep", step.get("answer_pings"))
            p.sock.settimeout(0.2)
            while time.monotonic() < end:
                try:
                    m = p.recv()
                except socket.timeout:
                    continue
                if "answer_pings" in step and m.get("op") == "signal" and m.get("type") == 100:
                    p.send({"op": "signal", "to_player_id": m["from_player_id"], "type": 101, "flag": 0,
                            "text": m["text"]})
            p.sock.settimeout(20)
    print("done", flush=True)


if __name__ == "__main__":
    if sys.argv[2] == "crowd":
        crowd(sys.argv[1], int(sys.argv[3]), int(sys.argv[4]))
    else:
        script(sys.argv[1], json.loads(sys.argv[3]))
