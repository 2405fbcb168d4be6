#!/usr/bin/env python3
"""Checks a game a GUI played through the bridge against the emulated device.

The device refuses an illegal move and says when a move ends the game, so
what is checked is that the GUI's saved PGN holds the moves of the
transcript's last run and a real result: the device's own, where it gave one.

usage: game_check.py TRANSCRIPT PGN [--unfinished]
  --unfinished: the PGN may have no result yet.
"""
import re
import sys

MOVE = re.compile(r"[a-h][1-8][a-h][1-8][qrbnQRBN]?")
RESULT = re.compile(r"(?:^| )(1-0|0-1|1/2-1/2) \{")


def transcript_moves(text):
    """The moves the device took and made, in order, and its result if any."""
    moves, result, sent = [], None, ""
    for line in text[text.rfind("New session\r\n"):].split("\n"):
        line = line.rstrip("\r")
        if line.startswith(" --> MOVE "):
            sent = line[10:]
        elif line.startswith(" --> NEW "):
            sent = ""
        elif line.startswith(" <-- "):
            answer = line[5:]
            if not answer.startswith("Illegal move"):
                first = answer.split(" ")[0]
                if sent:
                    moves.append(sent)
                # The device may answer a move by repeating it (with the result it brought).
                if MOVE.fullmatch(first) and first[:4] != sent[:4]:
                    moves.append(first)
                if found := RESULT.search(answer):
                    result = found.group(1)
            sent = ""
    return moves, result


def pgn_moves(pgn):
    """The SAN moves of the PGN's first game (XBoard may save it again as it exits) and its result."""
    if (second := pgn.find("[Event ", 1)) > 0:
        pgn = pgn[:second]
    result = re.search(r'^\[Result "([^"]*)"', pgn, re.M)
    text = re.sub(r"\{[^}]*\}", " ", re.sub(r"^\[.*$", "", pgn, flags=re.M))
    words = [re.sub(r"^[0-9]+\.+", "", word) for word in text.split()]
    return [w for w in words if w not in ("", "1-0", "0-1", "1/2-1/2", "*")], result.group(1) if result else ""


def destination(san, white):
    """The square a SAN move goes to, in coordinate form."""
    if san.startswith("O-O"):
        return ("c" if san.startswith("O-O-O") else "g") + ("1" if white else "8")
    return re.sub(r"=.*|[+#!?]+$", "", san)[-2:]


def check(transcript, pgn, unfinished):
    played, device_result = transcript_moves(open(transcript, encoding="latin-1", newline="").read())
    saved, result = pgn_moves(open(pgn, encoding="latin-1").read())
    if not played:
        return "no moves in the transcript"
    # The lists may differ by the last move: XBoard ends the game as soon as it
    # sees a mate, before passing the mating move on, and may adjudicate before
    # it takes the device's last answer.
    if abs(len(saved) - len(played)) > 1:
        return f"the PGN has {len(saved)} moves, the transcript {len(played)}"
    for i, (san, move) in enumerate(zip(saved, played)):
        if destination(san, i % 2 == 0) != move[2:4]:
            return f"PGN move {i + 1} {san} is not {move}"
    if result not in ("1-0", "0-1", "1/2-1/2") and not (unfinished and result == "*"):
        return f"no result: '{result}'"
    if device_result and len(saved) <= len(played) and device_result != result:
        return f"the PGN says {result} but the device {device_result}"
    print(f"game check: {len(played)} moves, {len(saved)} in the PGN, result {result}")
    return None


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--unfinished"]):
        sys.exit("usage: game_check.py TRANSCRIPT PGN [--unfinished]")
    if why := check(sys.argv[1], sys.argv[2], sys.argv[3:] == ["--unfinished"]):
        sys.exit(f"game check: {why}")
