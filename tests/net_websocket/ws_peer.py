#!/usr/bin/env python3
"""The WebSocket tests' counterpart: Debian's python3-websockets serving
/echo, /big, /fragments and /bad/<name> (the bytes of file <name> in --dir
written raw after the handshake) on one port and the same with a ping every
second on another, plus a raw TCP port answering the upgrade with the bytes
of /raw/<name> ({accept} in them replaced by the right accept value).
Prints the three ports, then serves until --lifetime seconds have passed."""
import argparse
import asyncio
import base64
import hashlib
import os
import sys

import websockets

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
DIR = "."


def load(name):
    with open(os.path.join(DIR, os.path.basename(name)), "rb") as f:
        return f.read()


async def handler(ws, path=None):
    path = path or ws.path
    try:
        if path == "/big":
            await ws.send("x" * 65535)
        elif path == "/fragments":
            await ws.send(["ab", "cd", "ef"])
            await ws.send(["y" * 30000, "y" * 30000, "y" * 5535])
        elif path.startswith("/bad/"):
            ws.transport.write(load(path[5:]))
            await asyncio.wait_for(ws.wait_closed(), 10)
            return
        elif path == "/ping":
            await asyncio.sleep(3.5)
            await ws.send("still open after pings")
        async for message in ws:
            await ws.send(message)
    except (websockets.ConnectionClosed, asyncio.TimeoutError):
        pass


async def raw(reader, writer):
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
        lines = head.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1]
        key = ""
        for line in lines[1:]:
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        answer = load(path[5:]).replace(b"{accept}", accept.encode())
        # In small pieces, so the reader sees the answer arrive in parts.
        for i in range(0, len(answer), 7):
            writer.write(answer[i:i + 7])
            await writer.drain()
        await asyncio.sleep(0.3)
    except Exception:
        pass
    writer.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=120)
    ap.add_argument("--dir", default=".")
    args = ap.parse_args()
    global DIR
    DIR = args.dir
    plain = await websockets.serve(handler, "127.0.0.1", 0, ping_interval=None)
    pinging = await websockets.serve(handler, "127.0.0.1", 0, ping_interval=1, ping_timeout=1)
    raw_server = await asyncio.start_server(raw, "127.0.0.1", 0)
    ports = [s.sockets[0].getsockname()[1] for s in (plain, pinging, raw_server)]
    print(*ports, flush=True)
    await asyncio.sleep(args.lifetime)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
