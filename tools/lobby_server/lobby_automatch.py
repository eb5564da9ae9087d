"""Automatch for the local lobby server: rulesets per game (each with the
probe endpoint of a UDP echo), a queue per ruleset, status, offers with an
answer time, accept, requeue, cancel and the automatch error codes. Two
players queued on one ruleset are offered to each other; when both accept
the later of the two to queue becomes the host of an ordinary room and the
one who waited longer joins it."""
import json
import secrets
import socket
import threading
import time

DEFAULT_RULESETS = [
    {"id": "ranked", "label": "Ranked", "caps_summary": "delay 2, rollback", "game_name": "G",
     "game_version": "1.2", "match_caps": {"input_delay": 2}},
    {"id": "casual", "label": "Casual", "caps_summary": "delay 4", "game_name": "G", "game_version": "1.2"},
    {"id": "signed", "label": "Signed in", "caps_summary": "accounts only", "game_name": "G",
     "game_version": "1.2", "need_account": True},
    {"id": "tiny", "label": "Tiny", "caps_summary": "one ticket", "game_name": "G", "game_version": "1.2",
     "queue_cap": 0},
]
PROBE_MAGIC = 0x4B4E5450
COOLDOWN_SECS = 30


def start_echo(host):
    """A UDP echo on a free port (the automatch probe's endpoint)."""
    sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, 0))

    def run():
        while True:
            try:
                data, peer = sock.recvfrom(2048)
                sock.sendto(data, peer)
            except OSError:
                return
    threading.Thread(target=run, daemon=True).start()
    return sock.getsockname()[1]


class Ticket:
    def __init__(self, client, ruleset, req):
        self.id = "t" + secrets.token_hex(8)
        self.client = client
        self.ruleset = ruleset
        self.since = time.monotonic()
        self.rtt_ms = req.get("rtt_ms") if isinstance(req.get("rtt_ms"), int) else None
        self.peer = None
        self.answer = None


class Automatch:
    """Mixed into the lobby: its op_automatch_* handlers run under the lobby's lock."""

    def automatch_init(self, args):
        self.am_rulesets = json.loads(args.automatch) if getattr(args, "automatch", None) else DEFAULT_RULESETS
        port = start_echo(args.host)
        shown = "[%s]" % args.host if ":" in args.host else args.host
        self.am_probe = {"endpoint": "%s:%d" % (shown, port), "magic": PROBE_MAGIC, "type": 200}
        self.am_tickets = {}     # client -> Ticket
        self.am_declined = {}    # client -> monotonic time of the last decline
        self.am_rtts = []        # rtt_ms values reported by clients, in order

    def am_titles(self, ruleset):
        pool = sum(1 for t in self.am_tickets.values() if t.ruleset is ruleset)
        return [{"game_name": ruleset.get("game_name", ""), "pool": pool}]

    def op_automatch_rulesets(self, client, req):
        game = req.get("game_name") if isinstance(req.get("game_name"), str) else ""
        rows = [{k: v for k, v in r.items() if k not in ("need_account", "queue_cap")}
                for r in self.am_rulesets if r.get("game_name") == game]
        self.send(client, {"op": "automatch_rulesets_ok", "rulesets": rows, "probe": self.am_probe})

    def op_automatch_rtt(self, client, req):
        if isinstance(req.get("rtt_ms"), int):
            self.am_rtts.append(req["rtt_ms"])
        self.send(client, {"op": "automatch_rtt_ok"})

    def am_refusal(self, client, req):
        titles = req.get("titles")
        title = titles[0] if isinstance(titles, list) and titles and isinstance(titles[0], dict) else {}
        game = title.get("game_name") if isinstance(title.get("game_name"), str) else ""
        known = [r for r in self.am_rulesets if r.get("game_name") == game]
        if not known:
            return "automatch_off", None
        if client in self.am_tickets:
            return "already_queued", None
        if client.room:
            return "already_in_lobby", None
        ruleset = next((r for r in known if r["id"] == title.get("ruleset_id")), None)
        if ruleset is None:
            return "unknown_ruleset", None
        if ruleset.get("need_account") and not client.account:
            return "need_account", None
        fp = title.get("disc_fp")
        if not isinstance(fp, str) or len(fp) != 64:
            return "need_disc_fp", None
        if title.get("game_version") != ruleset.get("game_version"):
            return "version_not_pooled", None
        if req.get("mods_enabled") is True:
            return "mods_not_pooled", None
        if title.get("max_slots") != 2:
            return "slots_not_pooled", None
        cap = ruleset.get("queue_cap")
        if cap is not None and sum(1 for t in self.am_tickets.values() if t.ruleset is ruleset) >= cap:
            return "queue_full", None
        declined = self.am_declined.get(client)
        if declined is not None and time.monotonic() - declined < COOLDOWN_SECS:
            return "cooldown", None
        return None, ruleset

    def op_automatch_queue(self, client, req):
        code, ruleset = self.am_refusal(client, req)
        if code:
            extra = {"retry_secs": COOLDOWN_SECS} if code == "cooldown" else {}
            return self.error(client, code, **extra)
        ticket = Ticket(client, ruleset, req)
        client.am_exempt = req.get("mod_exempt") if isinstance(req.get("mod_exempt"), list) else None
        self.am_tickets[client] = ticket
        self.send(client, {"op": "automatch_queued", "ticket_id": ticket.id, "titles": self.am_titles(ruleset),
                           "probe": self.am_probe})
        waiting = [t for t in self.am_tickets.values() if t.ruleset is ruleset and t.peer is None and t is not ticket]
        if waiting:
            self.am_offer(waiting[0], ticket)
        else:
            self.am_status(ticket)

    def am_status(self, ticket):
        self.send(ticket.client, {"op": "automatch_status", "queued_secs": int(time.monotonic() - ticket.since),
                                  "titles": self.am_titles(ticket.ruleset)})

    def am_offer(self, a, b):
        a.peer, b.peer = b, a
        secs = a.ruleset.get("accept_secs", 15)
        for me, other in ((a, b), (b, a)):
            me.answer = None
            self.send(me.client, {"op": "automatch_found", "ticket_id": me.id, "opponent": other.client.display_name,
                                  "opponent_country": "ZZ", "ruleset_id": me.ruleset["id"],
                                  "label": me.ruleset.get("label", ""), "est_rtt_ms": 40, "accept_secs": secs})

    def op_automatch_accept(self, client, req):
        ticket = self.am_tickets.get(client)
        if ticket is None or ticket.peer is None or req.get("ticket_id") != ticket.id:
            return self.error(client, "unknown_ticket")
        accept = req.get("accept") is True
        ticket.answer = accept
        self.send(client, {"op": "automatch_accept_ok", "accept": accept})
        other = ticket.peer
        if not accept:
            self.am_declined[client] = time.monotonic()
            self.am_tickets.pop(client, None)
            other.peer = None
            self.send(other.client, {"op": "automatch_requeue", "titles": self.am_titles(other.ruleset)})
            return
        if other.answer is True:
            self.am_tickets.pop(client, None)
            self.am_tickets.pop(other.client, None)
            first, second = sorted((ticket, other), key=lambda t: t.since)
            self.am_make_room(second, first)

    def am_make_room(self, host, guest):
        self.op_create(host.client, {"name": "Automatch", "game_name": host.ruleset.get("game_name", ""),
                                     "game_version": host.ruleset.get("game_version", ""), "max_slots": 2,
                                     "match_caps": host.ruleset.get("match_caps")})
        self.op_join(guest.client, {"lobby_id": host.client.room.lobby_id,
                                    "game_version": host.ruleset.get("game_version", "")})

    def op_automatch_cancel(self, client, req):
        ticket = self.am_tickets.pop(client, None)
        if ticket is not None and ticket.peer is not None:
            ticket.peer.peer = None
            self.send(ticket.peer.client, {"op": "automatch_requeue", "titles": self.am_titles(ticket.ruleset)})
        self.send(client, {"op": "automatch_cancelled"})

    def automatch_detach(self, client):
        if client in self.am_tickets:
            self.op_automatch_cancel(client, {})
