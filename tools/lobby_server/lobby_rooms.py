"""The lobby protocol of the local lobby server: players, rooms with seats
and spectators, readiness, match caps, chat, seat swaps, kicks, launches
and the signals routed between members. Every message is one JSON object
written with json.dumps; requests it cannot serve are answered with an
"error" message carrying a short code."""
import json
import secrets
import threading

from lobby_automatch import Automatch

MAX_REQUEST = 12287   # the largest message a client sends
MAX_MESSAGE = 4092    # the largest message a client reads
SPECTATOR_BASE = 64
MAX_SPECTATORS = 4


class Client:
    def __init__(self, conn, frame):
        self.conn = conn
        self.frame = frame
        self.lock = threading.Lock()
        self.player_id = "p" + secrets.token_hex(6)
        self.display_name = ""
        self.game_name = ""
        self.account = ""
        self.room = None
        self.blocks = set()
        self.addr = conn.getpeername()[0] if conn else "127.0.0.1"

    def send_raw(self, data):
        with self.lock:
            try:
                self.conn.sendall(data)
            except OSError:
                pass


class Member:
    def __init__(self, client, seat, spectator, bind):
        self.client = client
        self.seat = seat
        self.spectator = spectator
        self.bind = bind
        self.ready = False
        self.mod_offer = None
        self.path = ""


class Room:
    def __init__(self, lobby_id, host, req):
        self.lobby_id = lobby_id
        self.host = host
        self.name = str(req.get("name") or "Lobby")[:63]
        self.game_name = str(req.get("game_name") or "")[:63]
        self.game_version = str(req.get("game_version") or "")[:31]
        self.password = str(req.get("password") or "")
        slots = req.get("max_slots")
        self.max_slots = min(max(slots if isinstance(slots, int) else 2, 2), 8)
        self.allow_spectators = req.get("allow_spectators") is True
        self.caps = req.get("match_caps") if isinstance(req.get("match_caps"), dict) else None
        self.session_id = secrets.randbelow(1 << 30) + 1
        self.members = []
        self.host_endpoint = ""

    def players(self):
        return sorted((m for m in self.members if not m.spectator), key=lambda m: m.seat)

    def spectators(self):
        return sorted((m for m in self.members if m.spectator), key=lambda m: m.seat)

    def member(self, client):
        return next((m for m in self.members if m.client is client), None)

    def at_seat(self, seat):
        return next((m for m in self.members if m.seat == seat), None)

    def free_seat(self):
        taken = {m.seat for m in self.players()}
        return next((s for s in range(self.max_slots) if s not in taken), None)

    def free_spectator_seat(self):
        taken = {m.seat for m in self.spectators()}
        return next((s for s in range(SPECTATOR_BASE, SPECTATOR_BASE + MAX_SPECTATORS) if s not in taken), None)

    def seat_valid(self, seat):
        return isinstance(seat, int) and (0 <= seat < self.max_slots or
                                          (self.allow_spectators and SPECTATOR_BASE <= seat < SPECTATOR_BASE + 4))


def row(m, room):
    out = {"slot": m.seat, "player_id": m.client.player_id, "display_name": m.client.display_name, "ready": m.ready}
    if m.path:
        out["path"] = m.path
    if m.mod_offer is not None:
        out["mod_offer"] = m.mod_offer
    return out


class Lobby(Automatch):
    def __init__(self, args, frame):
        self.args = args
        self.automatch_init(args)
        self.frame = frame
        self.lock = threading.RLock()
        self.clients = []
        self.rooms = {}
        self.next_room = 1
        self.next_mid = 1
        self.reports = []

    # Transport.
    def send(self, client, obj):
        text = json.dumps(obj, separators=(",", ":"), sort_keys=self.args.sort_keys, ensure_ascii=False)
        client.send_raw(self.frame(1, text.encode("utf-8")))

    def error(self, client, code, **extra):
        self.send(client, dict({"op": "error", "code": code}, **extra))

    def attach(self, conn):
        client = Client(conn, self.frame)
        with self.lock:
            self.clients.append(client)
        self.send(client, {"op": "welcome", "player_id": client.player_id})
        return client

    def detach(self, client):
        with self.lock:
            self.automatch_detach(client)
            if client.room:
                self.leave(client, notify=False)
            if client in self.clients:
                self.clients.remove(client)

    def handle(self, client, payload):
        if len(payload) > MAX_REQUEST:
            return self.error(client, "too_large")
        try:
            req = json.loads(payload.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return self.error(client, "bad_json")
        if not isinstance(req, dict) or not isinstance(req.get("op"), str):
            return self.error(client, "bad_request")
        op = req["op"]
        if getattr(self.args, "log_ops", False):
            # The op's name only: requests may carry secrets.
            print("lobby_server: op %s" % op[:31].encode("ascii", "replace").decode(), flush=True)
        fn = getattr(self, "op_" + op, None)
        if fn is None:
            return self.error(client, "unknown_op", detail=op[:31])
        with self.lock:
            fn(client, req)

    # Room messages.
    def room_fields(self, room):
        host = room.member(room.host)
        fields = {"lobby_id": room.lobby_id, "session_id": room.session_id, "host_player_id": room.host.player_id,
                  "host_endpoint": room.host_endpoint or (host.bind if host else ""),
                  "guest_endpoint": "", "player_count": len(room.players()), "max_slots": room.max_slots,
                  "allow_spectators": room.allow_spectators, "max_spectators": MAX_SPECTATORS if room.allow_spectators
                  else 0, "spectator_count": len(room.spectators()), "spectator_slot_base": SPECTATOR_BASE,
                  "slots": [row(m, room) for m in room.players()],
                  "spectators": [row(m, room) for m in room.spectators()]}
        if room.caps is not None:
            fields["match_caps"] = room.caps
        return fields

    def all_ready(self, room):
        players = room.players()
        return len(players) > 1 and all(m.ready for m in players)

    def update(self, room, skip=None):
        fields = self.room_fields(room)
        fields["all_ready"] = self.all_ready(room)
        for m in room.members:
            if m.client is not skip:
                self.send(m.client, dict({"op": "lobby_update"}, **fields))

    def system_chat(self, room, text):
        for m in room.members:
            self.send(m.client, {"op": "chat", "text": text, "system": True, "from": "", "from_player_id": ""})

    # Session.
    def op_hello(self, client, req):
        client.display_name = str(req.get("display_name") or "")[:63]
        client.game_name = str(req.get("game_name") or "")[:63]

    def op_ping(self, client, req):
        self.send(client, {"op": "pong"})

    def op_list(self, client, req):
        game = req.get("game_name") if isinstance(req.get("game_name"), str) else ""
        players = []
        for c in self.clients:
            if not c.display_name or (game and c.game_name and c.game_name != game):
                continue
            p = {"display_name": c.display_name, "game_name": c.game_name}
            if c.room:
                p.update(lobby_id=c.room.lobby_id, lobby_name=c.room.name, hosting=c.room.host is c)
            players.append(p)
        lobbies = []
        for room in self.rooms.values():
            if game and room.game_name != game:
                continue
            r = {"lobby_id": room.lobby_id, "name": room.name, "game_name": room.game_name,
                 "game_version": room.game_version, "player_count": len(room.players()),
                 "max_slots": room.max_slots}
            if room.password:
                r["has_password"] = True
            if room.allow_spectators:
                r.update(allow_spectators=True, max_spectators=MAX_SPECTATORS,
                         spectator_count=len(room.spectators()))
            lobbies.append(r)
        # A client reads at most 4,092 bytes: players give way first, then rooms.
        msg = {"op": "lobby_list", "players": players, "lobbies": lobbies}
        while len(json.dumps(msg, separators=(",", ":"), ensure_ascii=False).encode()) > MAX_MESSAGE:
            (players if players else lobbies).pop()
        self.send(client, msg)

    def op_get_turn_credentials(self, client, req):
        turn = self.args.turn
        if not turn or "@" not in turn:
            return self.send(client, {"op": "turn_credentials", "ok": False, "error": "no_turn_server"})
        cred, _, where = turn.rpartition("@")
        user, _, password = cred.partition(":")
        host, _, port = where.rpartition(":")
        stun_host, stun_port = host, 3478
        if self.args.stun:
            stun_host, _, sp = self.args.stun.rpartition(":")
            stun_port = int(sp or 3478)
        self.send(client, {"op": "turn_credentials", "ok": True, "stun_host": stun_host, "stun_port": stun_port,
                           "turn_host": host, "turn_port": int(port or 3478), "username": user,
                           "password": password, "ttl_secs": self.args.turn_ttl})

    def op_set_blocks(self, client, req):
        accounts = req.get("accounts")
        if not isinstance(accounts, list) or not all(isinstance(a, str) for a in accounts):
            return self.error(client, "bad_request")
        client.blocks = set(accounts)

    def op_server_chat(self, client, req):
        text = req.get("text")
        if not isinstance(text, str) or not text:
            return self.error(client, "bad_request")
        mid = self.mid()
        for c in self.clients:
            if c.game_name == client.game_name and client.account not in c.blocks:
                self.send(c, {"op": "server_chat", "text": text[:255], "from": client.display_name,
                              "from_player_id": client.player_id, "from_account": client.account, "mid": mid})

    def op_chat_report(self, client, req):
        self.reports.append(req)

    def op_desync_report(self, client, req):
        self.reports.append(req)
        # One line per report, so an operator (and a test) sees forks arrive.
        # Both come from the client: one printable line, bounded.
        name = (client.display_name or "?")[:32].encode("ascii", "replace").decode("ascii")
        name = "".join(c if c.isprintable() else "?" for c in name)
        tick = req.get("tick")
        tick = tick if isinstance(tick, int) and not isinstance(tick, bool) else "?"
        print("lobby_server: desync_report from %s tick=%s" % (name, tick), flush=True)

    def mid(self):
        self.next_mid += 1
        return "m%d" % self.next_mid

    # Rooms.
    def op_create(self, client, req):
        if client.room:
            return self.error(client, "already_in_lobby")
        lobby_id = "L%d" % self.next_room
        self.next_room += 1
        room = Room(lobby_id, client, req)
        bind = str(req.get("host_bind") or "0.0.0.0:7777")
        if bind.startswith("0.0.0.0:"):
            bind = client.addr + bind[7:]
        room.members.append(Member(client, 0, False, bind))
        if isinstance(req.get("display_name"), str):
            client.display_name = req["display_name"][:63]
        client.room = room
        self.rooms[lobby_id] = room
        fields = self.room_fields(room)
        fields["local_slot"] = 0
        self.send(client, dict({"op": "created"}, **fields))

    def op_join(self, client, req):
        if client.room:
            return self.error(client, "already_in_lobby")
        room = self.rooms.get(req.get("lobby_id"))
        if room is None:
            return self.error(client, "no_such_lobby")
        if room.password and req.get("password") != room.password:
            return self.error(client, "bad_password")
        if room.game_version and req.get("game_version") not in (room.game_version, None):
            return self.error(client, "version_mismatch")
        seat, spectator = room.free_seat(), False
        if seat is None:
            if not room.allow_spectators or room.free_spectator_seat() is None:
                return self.error(client, "lobby_full")
            seat, spectator = room.free_spectator_seat(), True
        bind = str(req.get("guest_bind") or "0.0.0.0:7778")
        if bind.startswith("0.0.0.0:"):
            bind = client.addr + bind[7:]
        m = Member(client, seat, spectator, bind)
        if isinstance(req.get("mod_offer"), dict):
            m.mod_offer = req["mod_offer"]
        if isinstance(req.get("display_name"), str):
            client.display_name = req["display_name"][:63]
        room.members.append(m)
        client.room = room
        fields = self.room_fields(room)
        fields["local_slot"] = seat
        self.send(client, dict({"op": "joined"}, **fields))
        self.update(room, skip=client)
        self.system_chat(room, "%s joined" % (client.display_name or "a player"))

    def leave(self, client, notify=True):
        room = client.room
        client.room = None
        if room is None:
            return
        m = room.member(client)
        if m:
            room.members.remove(m)
        if notify:
            self.send(client, {"op": "left"})
        if room.host is client:
            for other in room.members:
                other.client.room = None
                self.send(other.client, {"op": "lobby_closed"})
            self.rooms.pop(room.lobby_id, None)
        else:
            self.update(room)
            self.system_chat(room, "%s left" % (client.display_name or "a player"))

    def op_leave(self, client, req):
        if not client.room:
            return self.error(client, "not_in_lobby")
        self.leave(client)

    def host_room(self, client):
        room = client.room
        if room is None:
            self.error(client, "not_in_lobby")
            return None
        if room.host is not client:
            self.error(client, "not_host")
            return None
        return room

    def op_kick(self, client, req):
        room = self.host_room(client)
        if room is None:
            return
        target = room.at_seat(req.get("slot"))
        if target is None or target.client is client:
            return self.error(client, "no_such_slot")
        room.members.remove(target)
        target.client.room = None
        self.send(target.client, {"op": "kicked"})
        self.update(room)

    def move_member(self, room, m, to):
        other = room.at_seat(to)
        if other is not None:
            other.seat, other.spectator = m.seat, m.spectator
        m.seat, m.spectator = to, to >= SPECTATOR_BASE

    def op_move(self, client, req):
        room = self.host_room(client)
        if room is None:
            return
        m = room.at_seat(req.get("from_slot"))
        if m is None or not room.seat_valid(req.get("to_slot")):
            return self.error(client, "no_such_slot")
        self.move_member(room, m, req["to_slot"])
        self.update(room)

    def op_seat_move(self, client, req):
        room = client.room
        if room is None:
            return self.error(client, "not_in_lobby")
        to = req.get("to_slot")
        if not room.seat_valid(to):
            return self.error(client, "no_such_slot")
        if room.at_seat(to) is not None:
            return self.error(client, "slot_taken")
        self.move_member(room, room.member(client), to)
        self.update(room)

    def op_seat_swap_request(self, client, req):
        room = client.room
        if room is None:
            return self.error(client, "not_in_lobby")
        target = room.at_seat(req.get("target_slot"))
        if target is None or target.client is client:
            return self.error(client, "no_such_slot")
        me = room.member(client)
        self.send(target.client, {"op": "seat_swap_ask", "asker_player_id": client.player_id,
                                  "asker_name": client.display_name, "from_slot": me.seat})

    def op_seat_swap_answer(self, client, req):
        room = client.room
        if room is None:
            return self.error(client, "not_in_lobby")
        asker = next((m for m in room.members if m.client.player_id == req.get("asker_player_id")), None)
        if asker is None:
            return self.error(client, "no_such_player")
        accept = req.get("accept") is True
        if accept:
            self.move_member(room, asker, room.member(client).seat)
        self.send(asker.client, {"op": "seat_swap_result", "accept": accept})
        if accept:
            self.update(room)

    def op_set_ready(self, client, req):
        room = client.room
        if room is None:
            return self.error(client, "not_in_lobby")
        m = room.member(client)
        m.ready = req.get("ready") is True
        if isinstance(req.get("mod_offer"), dict):
            m.mod_offer = req["mod_offer"]
        self.update(room)

    def op_set_match_caps(self, client, req):
        room = self.host_room(client)
        if room is None:
            return
        if isinstance(req.get("match_caps"), dict):
            room.caps = req["match_caps"]
        self.update(room)

    def op_set_host_endpoint(self, client, req):
        room = self.host_room(client)
        if room is None:
            return
        endpoint = req.get("host_endpoint")
        if not isinstance(endpoint, str) or ":" not in endpoint:
            return self.error(client, "bad_request")
        room.host_endpoint = endpoint[:63]
        self.update(room)

    def op_path_report(self, client, req):
        room = client.room
        if room is None:
            return self.error(client, "not_in_lobby")
        path = req.get("path")
        room.member(client).path = path[:7] if isinstance(path, str) else ""
        self.update(room)

    def op_chat(self, client, req):
        room = client.room
        if room is None:
            return self.error(client, "not_in_lobby")
        text = req.get("text")
        if not isinstance(text, str) or not text:
            return self.error(client, "bad_request")
        mid = self.mid()
        for m in room.members:
            if client.account and client.account in m.client.blocks:
                continue
            self.send(m.client, {"op": "chat", "text": text[:255], "from": client.display_name,
                                 "from_player_id": client.player_id, "from_account": client.account, "mid": mid})

    def op_signal(self, client, req):
        room = client.room
        if room is None:
            return self.error(client, "not_in_lobby")
        kind = req.get("type")
        if not isinstance(kind, int):
            return self.error(client, "bad_request")
        to = req.get("to_player_id") or ""
        out = {"op": "signal", "type": kind, "flag": req.get("flag") if isinstance(req.get("flag"), int) else 0,
               "text": str(req.get("text") or ""), "from_player_id": client.player_id}
        if to:
            target = next((m for m in room.members if m.client.player_id == to), None)
            if target is None:
                return self.error(client, "no_such_player")
            targets = [target]
        elif kind == 100:
            targets = [m for m in room.members if m.client is room.host]
        else:
            targets = [m for m in room.members if m.client is not client]
        for m in targets:
            self.send(m.client, out)

    def op_probe_signal(self, client, req):
        """A list latency probe's signal: to the host of the named room, or
        from that host back to the prober it names."""
        room = self.rooms.get(req.get("lobby_id"))
        kind = req.get("type")
        if self.args.no_probe_signal:
            return self.error(client, "unknown_op", detail="probe_signal")
        if room is None or not isinstance(kind, int):
            return self.error(client, "no_such_lobby")
        out = {"op": "probe_signal", "lobby_id": room.lobby_id, "type": kind,
               "flag": req.get("flag") if isinstance(req.get("flag"), int) else 0,
               "text": str(req.get("text") or ""), "from_player_id": client.player_id}
        to = req.get("to_player_id") or ""
        if not to:
            target = room.host
        elif client is room.host:
            target = next((c for c in self.clients if c.player_id == to), None)
        else:
            target = None
        if target is None:
            return self.error(client, "no_such_player")
        self.send(target, out)

    # Launch.
    def op_start(self, client, req):
        room = self.host_room(client)
        if room is None:
            return
        if isinstance(req.get("match_caps"), dict):
            room.caps = req["match_caps"]
        players = room.players()
        if len(players) < 2:
            return self.error(client, "not_enough_players")
        if not all(m.ready for m in players):
            return self.error(client, "not_all_ready")
        caps = room.caps or {}
        host = room.member(room.host)
        base = {"op": "launch", "session_id": room.session_id, "player_count": len(players),
                "max_slots": room.max_slots, "slots": [row(m, room) for m in players],
                "spectators": [row(m, room) for m in room.spectators()]}
        if room.caps is not None:
            base["match_caps"] = room.caps
        if caps.get("relay") == "host" and caps.get("relay_via") == "ice":
            base.update(transport="host", relay_via="ice", host_endpoint=room.host_endpoint or host.bind)
            forms = {m: {} for m in room.members}
        elif caps.get("relay") == "host":
            if not room.host_endpoint:
                return self.error(client, "no_host_endpoint")
            base.update(transport="host", host_endpoint=room.host_endpoint)
            forms = {m: {} for m in room.members}
        elif caps.get("force_input_relay") is True and self.args.relay:
            base.update(transport="relay", relay_endpoint=self.args.relay, host_endpoint=host.bind)
            forms = {m: {} for m in room.members}
        else:
            base.update(transport="direct", host_endpoint=host.bind)
            guests = [m for m in players if m is not host]
            forms = {m: {"guest_endpoint": m.bind if m is not host else (guests[0].bind if guests else "")}
                     for m in room.members}
        for m in room.members:
            self.send(m.client, dict(base, **forms[m]))
