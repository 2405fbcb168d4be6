#!/usr/bin/env bash
# Whole games in real GUIs, headless under Xvfb, through the three front doors
# and the emulated device: the rows of games.txt, each a scenario played with
# a GUI's adapter. An adapter GUI_* says how that GUI starts against the
# device (GUI_start NAME COLOUR SCRIPT, setting $window), where a square is
# clicked (GUI_click WINDOW COLOUR SQUARE) and how it quits (GUI_stop NAME);
# where the GUI has them, how a move is made otherwise (GUI_move), a take-back
# (GUI_undo), a promotion piece chosen (GUI_promote), the device's turn
# awaited (GUI_turn), a game's end seen (GUI_over) and what follows a refusal
# (GUI_refused NAME: what the GUI shows, then the next game).
# usage: xboard_games.sh BRIDGE CECP2 UCI EMULATOR GAME_CHECK ARTIFACT_DIR
# BRIDGE, CECP2 and UCI open "com1" in their working directory. Leaves PGNs,
# transcripts and screenshots in ARTIFACT_DIR. SORVANITE_GUI_ROW, a row's
# name, plays only that row, and ends with 77 where it cannot be played (a
# program it needs is missing); SORVANITE_GUI_GAMES, a regular expression,
# only the rows of the groups it matches. Every row is played, even after one
# fails; a line per row says how it went. Waits are for events (a window, a
# record in the transcript) with long limits, so a busy machine only makes
# them slower. The WinBoard rows need SORVANITE_WINDOWS_GUI (winboard.exe and
# polyglot.exe, from shared/windows-gui/build.sh) and SORVANITE_WINDOWS_BRIDGE,
# _CECP2 and _UCI.
set -euo pipefail
bridge=$1 cecp2=$2 uci=$3 emulator=$4 check=$5 out=$6
declare -A program=([bridge]=$bridge [cecp2]=$cecp2 [uci]=$uci)

for tool in xboard Xvfb xdpyinfo xdotool fairymax stockfish import; do
    if ! PATH=/usr/games:$PATH command -v "$tool" >/dev/null; then
        echo "xboard_games: $tool is missing (apt-get install xboard xvfb x11-utils xdotool fairymax stockfish imagemagick)" >&2
        exit 1
    fi
done

# reap_leftovers: every process started with our scratch home (a GUI's
# session bus, its desktop portals, an engine) is killed, and whatever they
# mounted below the artifacts (the document portal's FUSE mount) unmounted,
# so that a failed game cannot break the next run.
reap_leftovers() {
    local pid mount
    for pid in $(grep -l -a -F "HOME=$out/home" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
        [ "$pid" != $$ ] && [ "$pid" != "${xvfb:-}" ] && kill -9 "$pid" 2>/dev/null || true
    done
    awk -v top="$out/" 'index($2, top) == 1 { print $2 }' /proc/mounts | sort -r | while read -r mount; do
        umount -l "$mount" 2>/dev/null || fusermount -u -z "$mount" 2>/dev/null || true
    done
}
reap_leftovers
rm -rf "$out"
mkdir -p "$out/home"
export PATH=/usr/games:$PATH HOME=$out/home
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    reap_leftovers
    wait 2>/dev/null || true
}
trap cleanup EXIT

display=
for n in $(seq 70 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
# -noreset: without it the server resets whenever its last client leaves (as
# happens between games) and refuses connections for a moment.
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
pids+=($xvfb)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "xboard_games: Xvfb on $display does not answer" >&2; exit 1; }

fail() { echo "xboard_games: $*" >&2; exit 1; }

# start_device DIR ARGS...: the emulated device on DIR/com1.
start_device() {
    local dir=$1; shift
    mkdir -p "$dir"
    "$emulator" --link "$dir/com1" "$@" >"$dir/device.out" 2>&1 </dev/null &
    pids+=($!)
    device_pid=$!
    for _ in $(seq 600); do grep -q serving "$dir/device.out" && return; sleep 0.05; done
    fail "the device did not start: $(cat "$dir/device.out")"
}

# start_gui_device DIR SCRIPT: the device on DIR/com1 answering from SCRIPT,
# DIR/engine.sh, which runs $engine there, and DIR/home for the GUI.
start_gui_device() {
    mkdir -p "$1/home"
    printf '%b' "$2" >"$1/script.txt"
    start_device "$1" --script "$1/script.txt"
    printf '#!/bin/sh\ncd "%s" && exec "%s"\n' "$1" "$engine" >"$1/engine.sh"
    chmod +x "$1/engine.sh"
}

# launch DIR [VARIABLE=VALUE...] COMMAND...: a GUI in DIR, its output in
# DIR/gui.out; sets $gui_pid.
launch() {
    local dir=$1; shift
    (cd "$dir" && exec env "$@" >>"$dir/gui.out" 2>&1) &
    gui_pid=$!
    pids+=($gui_pid)
}

# records DIR PATTERN: how many records of DIR's transcript match PATTERN
# (an extended regular expression); 0 before there is a transcript.
records() {
    if [ -f "$1/zormlog.txt" ]; then grep -a -c -E "$2" "$1/zormlog.txt" || true; else echo 0; fi
}

# wait_records DIR PATTERN N WHAT: waits until N records match.
wait_records() {
    for _ in $(seq 900); do [ "$(records "$1" "$2")" -ge "$3" ] && return; sleep 0.1; done
    fail "$1: expected $3 $4, transcript:"$'\n'"$(cat "$1/zormlog.txt" 2>/dev/null)"
}

device_moves_pattern='^<== ([0-9]+\. \.\.\. |move |bestmove )[a-h][1-8][a-h][1-8]'
device_moves() { records "$1" "$device_moves_pattern"; }
wait_device_moves() { wait_records "$1" "$device_moves_pattern" "$2" "device moves"; }
# wait_mate DIR [N]: the device has mated (N times), passed on to the GUI.
wait_mate() { wait_records "$1" '^<== (info string )?(1-0 \{White|0-1 \{Black) mates\}' "${2:-1}" "mates passed on"; }

# ended_in_order DIR: XBoard sends "quit" and SIGTERM right after it; the
# run must still end in order.
ended_in_order() {
    tail -c 30 "$1/zormlog.txt" | grep -a -q $'==> quit\r\nSession ends\r\n$' \
        || fail "$1: the run did not end with quit and Session ends: $(tail -c 120 "$1/zormlog.txt" | od -c)"
}

# end_gui_run DIR: once the GUI is gone, its engines' runs (a GUI may have
# started a second beside its game) must all have ended, in order; then the
# device goes too.
end_gui_run() {
    for _ in $(seq 300); do
        ! pgrep -f "^($cecp2|$uci)( |\$)" >/dev/null && tail -c 14 "$1/zormlog.txt" | grep -q 'Session ends' && break
        sleep 0.1
    done
    kill "$device_pid"
    tail -c 14 "$1/zormlog.txt" | grep -q 'Session ends' || fail "$1: the run did not end in order"
}

# main_window CLASS [SEARCH_OPTION...]: a GUI's main window, by class and
# size (titles change; the KDE GUIs' windows are not reported as viewable):
# wider than 300 pixels, and no "Error" popup.
main_window() {
    local id
    for _ in $(seq 150); do
        for id in $(xdotool search "${@:2}" --class "$1" 2>/dev/null); do
            [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Error ] && continue
            if [ "$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -gt 300 ] 2>/dev/null; then
                echo "$id"
                return
            fi
        done
        sleep 0.1
    done
    fail "$1: no main window"
}

# find_window NAME PATTERN: the visible window whose title matches.
find_window() {
    local window
    for _ in $(seq 600); do
        window=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "$1: no window '$2'"
    echo "$window"
}

# click_board WINDOW COLOUR SQUARE LEFT TOP SIZE [fixed]: clicks SQUARE on a
# board of SIZE-pixel squares with its top left corner at (LEFT, TOP) in
# WINDOW, seen from the person's side (COLOUR), or always from White's with
# "fixed".
click_board() {
    local file=$(( $(printf '%d' "'${3:0:1}") - 97 )) rank=$(( ${3:1:1} - 1 )) size=$6
    if [ "$2" = black ] && [ "${7:-}" != fixed ]; then file=$(( 7 - file )); else rank=$(( 7 - rank )); fi
    xdotool mousemove --window "$1" $(( $4 + file * size + size / 2 )) $(( $5 + rank * size + size / 2 )) click 1
    sleep 0.4
}

# shot WINDOW FILE: a screenshot, for a person to look at; a window gone
# (eboard may crash as a game ends) leaves none, and never a wait.
shot() { timeout 20 import -window "$1" "$2" 2>/dev/null || echo "xboard_games: no screenshot $2" >&2; }

# piece_index LETTERS MOVE: where MOVE's promotion piece is among LETTERS.
piece_index() { echo $(( $(expr index "$1" "${2:4:1}") - 1 )); }

# make_move DIR COLOUR MOVE: the person's move, in $gui, made sure of: it
# reaches the transcript (from the GUI, as a move or at the end of a UCI
# position, or on its way to the device). A click a busy machine lost is
# made again: the target square alone (the piece may still be picked up),
# then both squares once more.
make_move() {
    local dir=$1 colour=$2 move=$3 pattern before attempt
    if declare -F "${gui}_move" >/dev/null; then "${gui}_move" "$dir" "$move"; return; fi
    pattern="^(==> (usermove |position .* )?| --> MOVE )$move"$'\r'
    before=$(records "$dir" "$pattern")
    "${gui}_click" "$window" "$colour" "${move:0:2}"
    "${gui}_click" "$window" "$colour" "${move:2:2}"
    for attempt in target both last; do
        for _ in $(seq 30); do [ "$(records "$dir" "$pattern")" -gt "$before" ] && return; sleep 0.1; done
        case $attempt in
        target) echo "$dir: $move did not take, clicking its target again" >&2
                "${gui}_click" "$window" "$colour" "${move:2:2}" ;;
        both) echo "$dir: $move did not take, clicking it again" >&2
              "${gui}_click" "$window" "$colour" "${move:0:2}"
              "${gui}_click" "$window" "$colour" "${move:2:2}" ;;
        esac
    done
    fail "$dir: the move $move never reached the engine"
}

# turn COLOUR: waits until the GUI takes the person's move.
turn() { if declare -F "${gui}_turn" >/dev/null; then "${gui}_turn" "$1"; else sleep 1; fi; }

# play_moves DIR COLOUR ANSWERED MOVE...: the person's moves, each once the
# device has made ANSWERED moves and then answered the last.
play_moves() {
    local dir=$1 colour=$2 expected=$3 move; shift 3
    for move in "$@"; do
        wait_device_moves "$dir" "$expected"
        turn "$colour"
        make_move "$dir" "$colour" "$move"
        expected=$((expected + 1))
    done
    wait_device_moves "$dir" "$expected"
}

# The device's scripts for a person's whole games, every click a legal move:
# as Black it mates 1. f3 2. a3 3. b3 4. h3 5. g4 with 5... Qh4#; as White it
# mates 1... a6 2... a5 3... h6 4... h5 with 5. Qxf7#.
script_b='OK\ne7e5\na7a6\nb7b6\nh7h6\nd8h4 0-1 \\{Black mates}\n'
moves_b=(f2f3 a2a3 b2b3 h2h3 g2g4)
script_w='e2e4\nf1c4\nd1f3\nd2d3\nf3f7 1-0 \\{White mates}\n'
moves_w=(a7a6 a6a5 h7h6 h6h5)
declare -A person=([w]=black [b]=white)

# clicked_game NAME GUI DOOR COLOUR: a person clicks a whole game on GUI's
# board against the device (COLOUR) through DOOR, to the device's mate.
clicked_game() {
    local name=$1 dir=$out/$1 colour=$4
    gui=$2 door=$3 engine=${program[$3]}
    local script=script_$colour; local -n moves=moves_$colour
    "${gui}_start" "$name" "${person[$colour]}" "${!script}"
    local before=0
    [ "$colour" = w ] && before=1
    play_moves "$dir" "${person[$colour]}" "$before" "${moves[@]}"
    wait_mate "$dir"
    if declare -F "${gui}_over" >/dev/null; then "${gui}_over" "$colour"; fi
    sleep 1
    shot "$window" "$out/$name.png"
    "${gui}_stop" "$name"
    echo "$name: a whole game, $(device_moves "$dir") device moves"
}

# refusal NAME GUI DOOR KIND MOVES ACTIONS: against the device (Black)
# through DOOR, the person's MOVES (comma-separated), each answered, then
# ACTIONS the device cannot follow (undo, a move, a promotion): the person
# is told why (as the GUI can show it), the game ends, and the next plays.
declare -A refusal_script=(
    [takeback]='OK\ne7e5\nOK\nc7c5\nd7d6\n'
    [unreachable]='OK\ne7e5\nb8c6\nOK\nc7c5\nd7d6\n'
    [promotion]='OK\nh7h6\nh6h5\nh5h4\nh4h3\nOK\nc7c5\nd7d6\n')
declare -A refusal_reason=(
    [takeback]="The chess device cannot take moves back"
    [unreachable]="The chess device's game cannot reach this position"
    [promotion]="The chess device promotes only to a queen")
refusal() {
    local name=$1 dir=$out/$1 kind=$4 action moves answered
    gui=$2 door=$3 engine=${program[$3]}
    IFS=, read -r -a moves <<<"$5"
    "${gui}_start" "$name" white "${refusal_script[$kind]}"
    play_moves "$dir" white 0 "${moves[@]}"
    answered=${#moves[@]}
    for action in ${6//,/ }; do
        turn white
        case $action in
        undo) "${gui}_undo" ;;
        ????) make_move "$dir" white "$action" ;;
        *) if declare -F "${gui}_promote" >/dev/null; then
               "${gui}_click" "$window" white "${action:0:2}"
               "${gui}_click" "$window" white "${action:2:2}"
               "${gui}_promote" "$action"
           else
               make_move "$dir" white "$action"
           fi ;;
        esac
    done
    wait_refused "$dir" "${refusal_reason[$kind]}"
    "${gui}_refused" "$name"
    play_moves "$dir" white "$answered" d2d4 c2c4
    if declare -F "${gui}_played_on" >/dev/null; then "${gui}_played_on"; fi
    shot "$window" "$out/$name-next-game.png"
    "${gui}_stop" "$name"
    echo "$name: refused with the reason, the game ended, and the next game played"
}

# wait_refused DIR REASON [N]: the refusal reached the GUI (N times): the
# reason in words and the game resigned, or over UCI the reason as an info
# string and an empty bestmove.
wait_refused() {
    if [ "$door" = uci ]; then
        wait_records "$1" '^<== bestmove 0000'$'\r' "${3:-1}" "refusals"
        grep -a -q "^<== info string $2" "$1/zormlog.txt" || fail "$1: the person was not told why"
    else
        wait_records "$1" '^<== resign'$'\r' "${3:-1}" "resignations"
        grep -a -q "^<== tellusererror $2" "$1/zormlog.txt" || fail "$1: the person was not told why"
    fi
}

# ---- XBoard: the bridge's own front end. XBoard interrupts its engines
# before nearly every move: it runs with SIGINT at its default, as from a
# desktop, so the bridge meets the real thing.
xboard_run=(env --default-signal=INT xboard -saveSettingsOnExit false -startupMessage "")
board_window() { main_window xboard --onlyvisible; }

# Dismisses XBoard's error popups, which open at (0,0) and take the focus.
dismiss_popups() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Error$' 2>/dev/null); do
        xdotool windowfocus --sync "$id" key Return 2>/dev/null || true
    done
}

# type_move MOVE: as a person would, into XBoard's move type-in box.
type_move() {
    xdotool windowfocus --sync "$(board_window)"
    xdotool type --delay 40 "$1"
    xdotool key Return
}

# xboard_move DIR MOVE: typed, and typed again once if it did not reach the
# engine (as a move, or at the end of a UCI position).
xboard_move() {
    local pattern="^==> (usermove |position .* )?$2"$'\r' before
    before=$(records "$1" "$pattern")
    type_move "$2"
    for _ in $(seq 30); do [ "$(records "$1" "$pattern")" -gt "$before" ] && return; sleep 0.1; done
    echo "$1: $2 did not reach the engine, typing it again" >&2
    type_move "$2"
}

# xboard_start NAME COLOUR SCRIPT: XBoard against the scripted device through
# $door (UCI through polyglot); the person plays White.
xboard_start() {
    local dir=$out/$1 engine_args=(-fcp "$engine") ready='^<== pong'
    [ "$door" = uci ] && engine_args+=(-fUCI -engineOutputUp true) ready='^<== readyok'
    start_gui_device "$dir" "$3"
    start_xboard "$dir" "${engine_args[@]}"
    # XBoard takes moves once it has set its engine up; a busy machine may
    # lose the keys typed before.
    wait_records "$dir" "$ready" 1 "engine set-ups"
}

# start_xboard DIR ARGS...: XBoard with its board on screen; sets $xb.
start_xboard() {
    local dir=$1; shift
    (cd "$dir" && exec "${xboard_run[@]}" -fd "$dir" -testLegality false -tc 5 -inc 0 -sgf "$dir/game.pgn" "$@" \
        >"$dir/xboard.out" 2>&1) &
    xb=$!
    pids+=($xb)
    window=$(board_window)
}

xboard_undo() { xdotool windowfocus --sync "$window" key ctrl+x; sleep 0.5; }

# After a refusal: through protocol 2 the reason in a popup (photographed)
# and the game resigned; through polyglot the reason as the engine's
# thinking and the game resigned by polyglot. Then New Game.
xboard_refused() {
    local dir=$out/$1 popup
    if [ "$door" = uci ]; then
        for _ in $(seq 600); do grep -q '{polyglot: resign (illegal engine move' "$dir/game.pgn" 2>/dev/null && break; sleep 0.1; done
        grep -q '{polyglot: resign (illegal engine move' "$dir/game.pgn" || fail "$1: the refused game did not end"
        popup=$(find_window "$1" '^Engine Output$')
        shot "$popup" "$out/$1-reason.png"
        xdotool windowfocus --sync "$(board_window)" key ctrl+n
        wait_records "$dir" '^==> ucinewgame' 2 "new games"
    else
        popup=$(find_window "$1" '^Error$')
        shot "$popup" "$out/$1-message.png"
        wait_records "$dir" '^==> result 1-0 \{Black resigns\}' 1 "game ends"
        dismiss_popups
        xdotool windowfocus --sync "$window" key ctrl+n
        wait_records "$dir" '^<== pong' 3 "engine set-ups"  # the end of the first game, then the new one
    fi
}

# Quits XBoard as a person would (File > Quit), which saves the game.
stop_xboard() {
    xdotool windowfocus --sync "$(board_window)" key ctrl+q 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xb" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$xb" 2>/dev/null || true
}
xboard_stop() { stop_xboard; kill "$device_pid"; ended_in_order "$out/$1"; }

# machine_game NAME COLOUR DOOR: the device (COLOUR) through DOOR against
# fairymax in XBoard, to a result.
machine_game() {
    local dir=$out/$1 colour=$2 ours=f theirs=s
    [ "$colour" = b ] && ours=s theirs=f
    local engine_args=(-${ours}cp "${program[$3]}" -${ours}d "$dir" -${theirs}cp fairymax)
    case $3 in
    bridge) engine_args+=(-firstProtocolVersion 1) ;;
    uci) engine_args+=(-${ours}UCI) ;;
    esac
    start_device "$dir" --skill 3 --movetime 50
    (timeout 300 "${xboard_run[@]}" "${engine_args[@]}" -mm -tc 0:20 -inc 0 -adjudicateDrawMoves 50 -autoflag \
        -sgf "$dir/game.pgn" -xexit -noGUI >"$dir/xboard.out" 2>&1) \
        || fail "XBoard did not finish the game: $(tail -5 "$dir/xboard.out")"
    kill "$device_pid"
    ended_in_order "$dir"
    "$check" "$dir/zormlog.txt" "$dir/game.pgn" || fail "$dir: the game does not check out"
    grep -a -q "^ --> NEW [0-9-]* [0-9-]* $colour" "$dir/zormlog.txt" || fail "$dir: the device did not play $colour"
    cat "$dir/game.pgn"
}

# typed_game NAME COLOUR: a person types moves against the bridge (device
# COLOUR), one of them a move the device refuses; as Black, the bridge lives
# through SIGINTs while it plays.
typed_game() {
    local dir=$out/$1 mode=MachineWhite moves=(g8f6 e8e6 b8c6) answers=1
    [ "$2" = b ] && mode=MachineBlack moves=(e2e4 e1e3 d2d4) answers=0
    start_device "$dir" --skill 3 --movetime 50
    start_xboard "$dir" -fcp "$bridge" -firstProtocolVersion 1 -mode "$mode"
    sleep 1
    dismiss_popups  # "-mode MachineBlack" at the start: "It is not Black's turn"
    wait_records "$dir" '^ <-- ' "$answers" "device answers"   # as White, its first move
    local move
    for move in "${moves[@]}"; do
        type_move "$move"
        answers=$((answers + 1))
        [ "$answers" = 1 ] && answers=2   # the NEW's "OK" and the reply
        wait_records "$dir" '^ <-- ' "$answers" "device answers"
    done
    grep -a -q '^ <-- Illegal move' "$dir/zormlog.txt" || fail "$1: the device did not refuse ${moves[1]}"
    if [ "$2" = b ]; then
        local bridge_pid
        bridge_pid=$(pgrep -P "$xb" -f "$bridge" | head -1)
        [ -n "$bridge_pid" ] || fail "no bridge under XBoard"
        kill -INT "$bridge_pid"; kill -INT "$bridge_pid"
        type_move c2c3; wait_records "$dir" '^ <-- ' $((answers + 1)) "device answers"
        kill -0 "$bridge_pid" || fail "the bridge died of SIGINT"
        sleep 0.5
        shot "$window" "$out/$1-in-progress.png"
    fi
    xboard_stop "$1"
    "$check" "$dir/zormlog.txt" "$dir/game.pgn" --unfinished || fail "$dir: the game does not check out"
}

# play_to_mate NAME FEN MOVE [XBOARD_ARGS...]: from the position FEN, the
# person's MOVE leads to mate (by the device's answer or by the move itself).
play_to_mate() {
    local name=$1 dir=$out/$1 fen=${2//_/ } move=$3; shift 3
    start_device "$dir" --fen "$fen" --movetime 50
    echo "$fen" >"$dir/position.fen"
    start_xboard "$dir" -fcp "$bridge" -firstProtocolVersion 1 -lpf "$dir/position.fen" "$@"
    sleep 1
    type_move "$move"; wait_records "$dir" '^ <-- ' 2 "device answers"
    sleep 1
    shot "$window" "$dir.png"
    grep -a -q '^<== 0-1 {Black mates}' "$dir/zormlog.txt" || fail "$dir: no result passed on"
    xboard_stop "$name"
    "$check" "$dir/zormlog.txt" "$dir/game.pgn" --fen "$fen" || fail "$dir: the game does not check out"
}

# ---- gnome-chess, with a scratch configuration naming the engine; over UCI
# it has no resignation and ends the game on the empty bestmove ("Oops!",
# the computer player is confused). The person's side is at the bottom.
gnome_chess_start() {
    local dir=$out/$1 config=$out/$1/config protocol=cecp
    [ "$door" = uci ] && protocol=uci
    start_gui_device "$dir" "$3"
    mkdir -p "$config/gnome-chess" "$config/glib-2.0/settings"
    printf '[Sorvanite]\nprotocol=%s\nbinary=%s\n' "$protocol" "$engine" >"$config/gnome-chess/engines.conf"
    printf "[org/gnome/Chess]\nopponent='Sorvanite'\nplay-as='%s'\n" "$2" >"$config/glib-2.0/settings/keyfile"
    # Its own data directory too: gnome-chess resumes the game it saved there.
    launch "$dir" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$dir/data" GSETTINGS_BACKEND=keyfile GDK_BACKEND=x11 \
        NO_AT_BRIDGE=1 dbus-run-session -- gnome-chess
    window=$(find_window "$1" 'to Move')
}
# 48-pixel squares from (158, 83) at its default size.
gnome_chess_click() { click_board "$@" 158 83 48; }
gnome_chess_turn() { wait_title "${1^} to Move"; }
gnome_chess_over() { local winner=White; [ "$1" = b ] && winner=Black; wait_title "$winner Wins"; }
gnome_chess_undo() { xdotool windowfocus --sync "$window" key ctrl+z; }
# Its popover: Queen, Knight, Rook, Bishop from the left.
gnome_chess_promote() {
    xdotool mousemove --window "$window" $((55 + $(piece_index qnrb "$1") * 100)) 65 click 1
    wait_records "$dir" "^==> (position .* )?$1"$'\r' 1 "promotions"
}
gnome_chess_refused() {
    local ended="White Wins"
    [ "$door" = uci ] && ended="Oops!"
    wait_title "$ended"
    shot "$window" "$out/$1-ended.png"
    # Over UCI that end is gnome-chess's "confused"; the next game must have none.
    if [ "$door" = uci ]; then : >"$out/$1/gui.out"; fi
    xdotool windowfocus --sync "$window" key ctrl+n             # New Game: its dialog's Start
    local newgame
    newgame=$(find_window "$1" '^New Game$')
    sleep 0.5
    xdotool mousemove --window "$newgame" 352 28 click 1
}
# Past the 30 s after which gnome-chess calls a silent engine confused.
gnome_chess_played_on() { sleep 35; wait_title "White to Move"; }
# Quit as a person would; the engine then ends its run, and gnome-chess
# must never have called it confused.
gnome_chess_stop() {
    xdotool windowfocus --sync "$window" key ctrl+q 2>/dev/null || true
    end_gui_run "$out/$1"
    # Ending gnome-chess lets dbus-run-session end its bus too.
    pkill -x gnome-chess 2>/dev/null || true
    wait "$gui_pid" 2>/dev/null || true
    if grep -a -q -i 'confused' "$out/$1/gui.out"; then fail "$1: gnome-chess is confused"; fi
}
wait_title() {
    for _ in $(seq 600); do [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$1" ] && return; sleep 0.1; done
    fail "gnome-chess never showed '$1', but '$(xdotool getwindowname "$window")'"
}

# ---- PyChess, with the engine added to its engines and its book moves off
# (it would play them for the engine itself and then set the position up,
# which the device cannot follow). Set up as a person would: a first start
# checks the engine, then a game against it is opened.
pychess_start() {
    local dir=$out/$1 home=$out/$1/home
    start_gui_device "$dir" "$3"
    mkdir -p "$home/.config/pychess"
    printf '[{"command": "%s", "name": "sorvanite-cecp2", "protocol": "xboard", "recheck": true}]\n' \
        "$dir/engine.sh" >"$home/.config/pychess/engines.json"
    start_pychess "$dir" "$home"
    # Checked, the engine's entry gains what PyChess learnt (its md5).
    for _ in $(seq 1800); do grep -q '"md5"' "$home/.config/pychess/engines.json" && break; sleep 0.1; done
    grep -q '"md5"' "$home/.config/pychess/engines.json" || fail "$1: PyChess never listed the engine"
    sleep 1
    stop_pychess
    python3 - "$home/.config/pychess" <<'PY' || fail "$1: PyChess did not keep the engine"
import configparser, json, sys
folder = sys.argv[1]
names = [engine["name"] for engine in json.load(open(folder + "/engines.json"))]
config = configparser.ConfigParser()
config.read(folder + "/config")
general = config["General"]
general["newgametasker_playercombo"] = str(names.index("sorvanite-cecp2") + 1)  # 0 is a person
general["book_depth_max"] = "0"
general["show_tip_at_startup"] = "False"
general["dont_show_externals_at_startup"] = "True"
with open(folder + "/config", "w") as out:
    config.write(out)
PY
    start_pychess "$dir" "$home"
    window=$(find_window "$1" '^Welcome - PyChess$')
    sleep 2
    if [ "$2" = black ]; then
        xdotool mousemove --window "$window" 234 232 click 1; sleep 0.7
        xdotool mousemove --window "$window" 193 264 click 1; sleep 0.7
    fi
    # Start Game; it takes no clicks while PyChess still checks its engines.
    for _ in $(seq 45); do
        xdotool mousemove --window "$window" 208 340 click 1
        for _ in $(seq 40); do
            xdotool search --onlyvisible --name 'sorvanite-cecp2.* - PyChess$' >/dev/null 2>&1 && return
            sleep 0.1
        done
    done
    fail "$1: PyChess did not start the game"
}
start_pychess() { launch "$1" HOME="$2" PATH=/usr/bin:/bin GDK_BACKEND=x11 NO_AT_BRIDGE=1 dbus-run-session -- /usr/games/pychess; }
# Ends PyChess itself, not the dbus-run-session around it, which then ends
# its bus as well.
stop_pychess() {
    local pychess='python3[^ ]* /usr/games/pychess'
    pkill -f "$pychess" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -f "$pychess" >/dev/null || break; sleep 0.1; done
    pkill -KILL -f "$pychess" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -f 'dbus-run-session -- /usr/games/pychess' >/dev/null || return 0; sleep 0.1; done
}
# 39-pixel squares from (65, 160).
pychess_click() { click_board "$@" 65 160 39; }
pychess_undo() { xdotool windowfocus --sync "$window" key ctrl+z; }
# Its Promotion dialog: Queen, Rook, Bishop, Knight from the left.
pychess_promote() {
    xdotool mousemove --window "$(find_window pychess '^Promotion$')" $((47 + $(piece_index qrbn "$1") * 89)) 64 click 1
}
# PyChess shows the reason ("The engine sorvanite-cecp2 reports an error")
# and ends the game ("sorvanite-cecp2 resigned"). It then stops the engine,
# which keeps the port: the next game is played as the README says, PyChess
# quit, the engine continued, PyChess started again.
pychess_refused() {
    sleep 2
    shot "$window" "$out/$1-ended.png"
    pychess_stop "$1"
    pychess_start "$1" white 'OK\nc7c5\nd7d6\n'
}
# PyChess stops its engine (SIGSTOP) when a game ends, and ends it with
# SIGTERM without continuing it; the end of the desktop session continues
# it, as this does.
pychess_stop() {
    stop_pychess
    pkill -CONT -f "$cecp2" 2>/dev/null || true
    end_gui_run "$out/$1"
}

# ---- DreamChess, started with the engine; it gives no clock. Its board is
# drawn in perspective: squares are clicked where they appear.
dreamchess_start() {
    local dir=$out/$1
    start_gui_device "$dir" "$3"
    launch "$dir" HOME="$dir/home" SDL_AUDIODRIVER=dummy dreamchess -W 800 -H 600 -1 "$dir/engine.sh"
    window=$(find_window "$1" '^DreamChess$')
    sleep 3
    xdotool key --window "$window" Return                                 # New Game..
    sleep 1.5
    [ "$2" = black ] && { dreamchess_press 560 371; sleep 1; }              # Players: CPU vs. Human
    dreamchess_press 399 450                                               # Start Game
}
# It takes a press and a release, not a bare click.
dreamchess_press() {
    xdotool mousemove --window "$window" "$1" "$2"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.1
    xdotool mouseup 1
    sleep 0.5
}
# The board's near edge spans 110 to 689 of the 800-pixel-wide window at
# y 587, its far edge 188 to 627 at y 127; the ranks' rows were measured.
dreamchess_click() {
    local file=$(( $(printf '%d' "'${3:0:1}") - 97 )) rank=${3:1:1}
    if [ "$2" = black ]; then file=$(( 7 - file )); rank=$(( 9 - rank )); fi
    local rows=(0 549 478 413 357 304 255 208 162)
    local y=${rows[$rank]}
    local left=$(( 188 - (y - 127) * 78 / 460 )) right=$(( 627 + (y - 127) * 62 / 460 ))
    dreamchess_press $(( left + (2 * file + 1) * (right - left) / 16 )) "$y"
}
# The device's piece glides to its square before the board takes a click.
dreamchess_turn() { sleep 1.5; }
dreamchess_stop() { pkill -x dreamchess 2>/dev/null || true; end_gui_run "$out/$1"; }

# ---- eboard, its engine dialog filled in as a person would, with its own
# default clock: 20 s a move, sent as "st 20". Once a game is over it ends
# its engine with SIGKILL: the transcript ends at the result.
eboard_start() {
    local dir=$out/$1 dialog help
    start_gui_device "$dir" "$3"
    launch "$dir" HOME="$dir/home" eboard
    window=$(find_window "$1" '^eboard$')
    # Its first start shows a help window over the board: Close.
    help=$(find_window "$1" '^Help: Getting Started')
    sleep 0.5
    xdotool mousemove --window "$help" 583 535 click 1
    # Peer > Play against Engine > Generic Engine...
    xdotool mousemove --window "$window" 25 14 click 1 sleep 0.5 mousemove --window "$window" 96 135 sleep 0.5 \
        mousemove --window "$window" 400 135 mousemove --window "$window" 410 206 click 1
    dialog=$(find_window "$1" '^Play against Engine$')
    sleep 1
    # The keyboard focus may have gone with the last GUI's window.
    xdotool windowfocus --sync "$dialog"
    [ "$2" = black ] && xdotool mousemove --window "$dialog" 22 98 click 1 sleep 0.5  # Computer White
    # The Engine Command tab: the command and the directory it runs in.
    xdotool mousemove --window "$dialog" 170 20 click 1 sleep 1
    xdotool mousemove --window "$dialog" 180 73 click --repeat 3 1 sleep 0.3 key ctrl+a type --delay 10 "$engine"
    xdotool mousemove --window "$dialog" 180 125 click --repeat 3 1 sleep 0.3 key ctrl+a type --delay 10 "$dir"
    sleep 0.5
    xdotool mousemove --window "$dialog" 222 316 click 1
}
# 57-pixel squares from (2, 35).
eboard_click() { click_board "$@" 2 35 57; }
eboard_stop() {
    pkill -x eboard 2>/dev/null || true
    kill "$device_pid"
    grep -a -q '^ --> NEW 800 20 ' "$out/$1/zormlog.txt" || fail "$1: eboard's 20 s a move did not reach the device"
}

# ---- The KDE GUIs, each with its own session bus and home.
start_kde_gui() {
    launch "$1" HOME="$1/home" NO_AT_BRIDGE=1 dbus-run-session -- "$2"
    window=$(main_window "$2")
    sleep 3
}

# Knights, its engine list and the new game's players in a scratch
# knightsrc: a person playing White against Sorvanite.
knights_start() {
    local dir=$out/$1
    start_gui_device "$dir" "$3"
    mkdir -p "$dir/home/.config"
    printf '%s\n' '[Notification Messages]' 'askDiscard=false' '' '[Protocols]' \
        "engineConfigurations=Sorvanite:$dir/engine.sh:xboard" player2Program=Sorvanite player2Protocol=XBoard \
        color=White >"$dir/home/.config/knightsrc"
    start_kde_gui "$dir" knights
    knights_new_game
}
# New, then OK: a game as the settings say.
knights_new_game() {
    xdotool mousemove --window "$window" 26 38 click 1; sleep 2
    xdotool mousemove 564 324 click 1; sleep 2
}
# 35-pixel squares from (374, 66).
knights_click() { click_board "$@" 374 66 35; }
knights_undo() { xdotool mousemove --window "$window" 179 38 click 1; sleep 1; }
# Its Promotion dialog: Queen, Rook, Bishop, Knight from the left, then Promote.
knights_promote() {
    local promotion
    promotion=$(find_window knights '^Promotion')
    xdotool mousemove --window "$promotion" $((40 + $(piece_index qrbn "$1") * 71)) 64 click 1 sleep 0.5 \
        mousemove --window "$promotion" 204 114 click 1
}
# Knights reads neither the reason nor the resignation: it shows the device
# thinking (photographed) until the person starts a new game.
knights_refused() {
    sleep 1
    shot "$window" "$out/$1-ended.png"
    knights_new_game
    wait_records "$out/$1" '^New session' 2 "engine runs"
}
knights_stop() { pkill -x knights 2>/dev/null || true; end_gui_run "$out/$1"; }

# knights_games NAME: two games in one Knights, the device as Black, then,
# from Knights' game-over popup, as White; Knights quits one engine and
# starts the next between them.
knights_games() {
    local dir=$out/$1 before popup
    gui=knights door=cecp2 engine=$cecp2
    knights_start "$1" white "$script_b$script_w"
    play_moves "$dir" white 0 "${moves_b[@]}"
    wait_mate "$dir"
    sleep 1
    # The game-over popup's New (its default button), then Black and OK in
    # the new-game dialog.
    before=$(device_moves "$dir")
    popup=$(find_window knights '^Game over')
    xdotool windowfocus --sync "$popup" key Return; sleep 2
    xdotool mousemove 413 92 click 1 sleep 0.4 mousemove 564 324 click 1
    play_moves "$dir" black $((before + 1)) "${moves_w[@]}"
    wait_mate "$dir" 2
    shot "$window" "$out/$1.png"
    knights_stop "$1"
    [ "$(records "$dir" '^Session ends')" = 2 ] || fail "$1: two runs did not both end in order"
    echo "$1: two whole games, $(device_moves "$dir") device moves"
}

# Tagua, the engine in its list (a scratch taguarc.xml): its Engines menu,
# the engine's "Play as black" or "Play as white", by keyboard (the menu's
# place on the bar varies). White is at the bottom whichever side.
tagua_start() {
    local dir=$out/$1 keys=(Right)
    start_gui_device "$dir" "$3"
    mkdir -p "$dir/home/.config"
    printf '<configuration><engines><engine><name>Sorvanite</name><path>%s</path><type>xboard</type><work-path>%s</work-path></engine></engines></configuration>\n' \
        "$engine" "$dir" >"$dir/home/.config/taguarc.xml"
    start_kde_gui "$dir" tagua
    [ "$2" = white ] && keys+=(Down)
    xdotool windowfocus --sync "$window" key alt+n sleep 0.7 key "${keys[@]}" sleep 0.5 key Return
}
tagua_click() { click_board "$@" 275 77 21 fixed; }
tagua_stop() { pkill -x tagua 2>/dev/null || true; end_gui_run "$out/$1"; }

# ---- Scid's serious game, with the settings a person would have saved: the
# device's engine chosen, no book, no tip, no suggested moves (with them a
# click on a piece plays the analysis engine's move). Scid's analysis
# window starts the first engine of its list: stockfish comes first.
scid_start() {
    local dir=$out/$1 config=$out/$1/home/.scid4.7/config
    start_gui_device "$dir" "$3"
    mkdir -p "$config"
    local entry='engine {\n  Name %s\n  Cmd %s\n  Args {}\n  Dir %s\n  Elo 0\n  Time 0\n  URL {}\n  UCI 1\n  UCIoptions {}\n}\n'
    # shellcheck disable=SC2059
    printf "$entry$entry" Stockfish "$(command -v stockfish)" "$dir" Sorvanite "$engine" "$dir" >"$config/engines.dat"
    printf 'set ::sergame::chosenEngine 1\nset ::sergame::useBook 0\nset startup(tip) 0\nset suggestMoves 0\n' \
        >"$config/options.dat"
    launch "$dir" HOME="$dir/home" scid
    window=$(find_window "$1" '^Scid - ')
    sleep 2
    # The engine plays the side at the top: to play Black, the person turns
    # the board (".") first.
    [ "$2" = black ] && xdotool windowfocus --sync "$window" key period
    scid_serious_game "$1"
}
# Play > Serious game, and its Play button.
scid_serious_game() {
    xdotool mousemove --window "$window" 300 15 click 1
    xdotool mousemove --window "$(find_window "$1" '^#menu#play$')" 40 10 click 1
    xdotool windowfocus --sync "$(find_window "$1" '^Game configuration$')" key Return
}
# 45-pixel squares from (19, 84).
scid_click() { click_board "$@" 19 84 45; }
# Its piece chooser: Queen, Rook, Bishop, Knight from the left.
scid_promote() { xdotool mousemove --window "$(find_window scid '^Scid$')" $((28 + $(piece_index qrbn "$1") * 56)) 28 click 1; }
# Scid reads neither the reason nor "bestmove 0000": it asks again each
# second, the clocks running on (photographed). The person stops the game
# (Stop, under the board), starts a new serious game, and discards the last.
scid_refused() {
    wait_refused "$out/$1" "${refusal_reason[promotion]}" 2
    shot "$window" "$out/$1-asking.png"
    xdotool mousemove --window "$window" 157 485 click 1
    sleep 1
    scid_serious_game "$1"
    find_window "$1" '^Scid: Save$' >/dev/null
    xdotool mousemove 638 609 click 1
}
scid_stop() { kill "$gui_pid"; end_gui_run "$out/$1"; }

# ---- WinBoard, the Windows XBoard, under Wine with the Windows programs,
# each on a COM port of the Wine prefix mapped to an emulated device.
winpath() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }
winboard_options=(-saveSettingsOnExit false -boardSize small -engineOutputUp false -moveHistoryUp false
    -evalGraphUp false)

# winboard_prefix: a fresh Wine prefix whose COM ports are ours alone;
# mountmgr.sys off, which would point them back at the host's.
winboard_prefix() {
    wine=/usr/lib/wine/wine64
    [ -x "$wine" ] || wine=$(command -v wine)
    export WINEPREFIX=$out/wineprefix WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;mountmgr.sys=d"
    wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
    rm -f "$WINEPREFIX"/dosdevices/com*
}

# winboard_engine SIDE KIND PORT DIR: WinBoard's options for the Windows
# program KIND as its SIDE (first or second) engine, on PORT, in DIR.
winboard_engine() {
    local short=${1:0:1}
    declare -A exe=([bridge]=$SORVANITE_WINDOWS_BRIDGE [cecp2]=$SORVANITE_WINDOWS_CECP2 [uci]=$SORVANITE_WINDOWS_UCI)
    printf '%s\n' "-${short}cp" "$(winpath "${exe[$2]}") --port $3" "-${short}d" "$(winpath "$4")"
    case $2 in
    bridge) printf '%s\n' "-${1}ProtocolVersion" 1 ;;
    uci) echo "-${short}UCI" ;;
    esac
}

# map_port N DIR: COMn of the Wine prefix is the terminal of DIR's device.
map_port() { ln -sfn "$(readlink "$2/com1")" "$WINEPREFIX/dosdevices/com$1"; }

# winboard_match NAME WHITE BLACK: the device against itself in a WinBoard
# match, WHITE as the first engine on COM5 and BLACK as the second on COM6,
# to a result; WinBoard then ends both runs in order as it exits.
winboard_match() {
    local dir=$out/$1 args side
    winboard_prefix
    start_device "$dir/white" --skill 2 --movetime 50
    start_device "$dir/black" --skill 2 --movetime 50
    map_port 5 "$dir/white"
    map_port 6 "$dir/black"
    mapfile -t args < <(winboard_engine first "$2" COM5 "$dir/white"; winboard_engine second "$3" COM6 "$dir/black")
    (cd "$dir" && timeout 300 "$wine" "$SORVANITE_WINDOWS_GUI/winboard.exe" "${winboard_options[@]}" -cp "${args[@]}" \
        -mm -tc 0:20 -inc 0 -adjudicateDrawMoves 50 -autoflag -sgf "$(winpath "$dir/game.pgn")" -xexit \
        >"$dir/winboard.out" 2>&1) || fail "$1: WinBoard did not finish the match: $(tail -5 "$dir/winboard.out")"
    for side in white black; do ended_in_order "$dir/$side"; done
    pkill -f "$emulator --link $dir/" || true
    "$check" "$dir/white/zormlog.txt" "$dir/game.pgn" || fail "$1: the game does not check out"
    grep -a -q '^ --> NEW [0-9-]* [0-9-]* w' "$dir/white/zormlog.txt" || fail "$1: the first engine did not play White"
    grep -a -q '^ --> NEW [0-9-]* [0-9-]* b' "$dir/black/zormlog.txt" || fail "$1: the second engine did not play Black"
    echo "$1: $(grep -a -o '^\[Result "[^"]*"\]' "$dir/game.pgn")"
    wineserver -k >/dev/null 2>&1 || true
}

# winboard_start NAME COLOUR SCRIPT: a person (White) against
# sorvanite-cecp2.exe on COM5, moves clicked on WinBoard's board.
winboard_start() {
    local dir=$out/$1 args
    winboard_prefix
    start_gui_device "$dir" "$3"
    map_port 5 "$dir"
    mapfile -t args < <(winboard_engine first cecp2 COM5 "$dir")
    launch "$dir" "$wine" "$SORVANITE_WINDOWS_GUI/winboard.exe" "${winboard_options[@]}" -cp "${args[@]}" -tc 5 -inc 0
    window=$(find_window "$1" 'Sorvanite chess device$')
    wait_records "$dir" '^<== pong' 1 "engine set-ups"
}
# 41-pixel squares from (5, 63).
winboard_click() { click_board "$@" 5 63 41; }
winboard_turn() { sleep 0.5; }
winboard_undo() { xboard_undo; }
winboard_refused() { xboard_refused "$1"; }
# File > Quit, which must end the run in order.
winboard_stop() {
    xdotool windowfocus --sync "$window" key alt+f sleep 0.5 key q
    for _ in $(seq 300); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
    ended_in_order "$out/$1"
    kill "$device_pid"
    wineserver -k >/dev/null 2>&1 || true
}

# available NEEDS: whether the row's programs are there (comma-separated;
# "winboard": WinBoard, Wine and the Windows programs); if not, says so.
available() {
    local need
    for need in ${1//,/ }; do
        case $need in
        -) ;;
        winboard)
            if [ ! -f "${SORVANITE_WINDOWS_GUI:-/none}/winboard.exe" ] || [ -z "${SORVANITE_WINDOWS_CECP2:-}" ] \
                || ! command -v wineserver >/dev/null; then
                echo "xboard_games: no WinBoard (shared/windows-gui/build.sh DIR, SORVANITE_WINDOWS_GUI=DIR)," \
                    "Windows programs (cmake --workflow --preset windows) or wine; the row is not played"
                return 1
            fi ;;
        *) command -v "$need" >/dev/null || { echo "xboard_games: $need is missing; the row is not played"; return 1; } ;;
        esac
    done
}

# Each row in a subshell of its own, so a failure ends only that row;
# whatever it left running is ended before the next.
results=()
failures=0
while read -r name group needs scenario arguments <&3; do
    [[ -z $name || $name == \#* ]] && continue
    [ -z "${SORVANITE_GUI_ROW:-}" ] || [ "$name" = "$SORVANITE_GUI_ROW" ] || continue
    [[ $group =~ ${SORVANITE_GUI_GAMES:-.} ]] || continue
    available "$needs" || continue
    [ -n "${SORVANITE_GUI_ROW:-}" ] || echo "== $name: $scenario $arguments"
    start=$SECONDS
    set +e
    # shellcheck disable=SC2086
    ( set -e; "$scenario" "$name" $arguments ) </dev/null
    status=$?
    set -e
    verdict=pass
    if [ "$status" -ne 0 ]; then
        verdict=FAIL
        failures=$((failures + 1))
        reap_leftovers
    fi
    results+=("$(printf '%-32s %-5s %4ss' "$name" "$verdict" $((SECONDS - start)))")
done 3<"$(dirname "$0")/games.txt"

echo
echo "=== GUI games"
printf '%s\n' "${results[@]}"
echo "$(( ${#results[@]} - failures )) passed, $failures failed"
echo "xboard_games: artifacts in $out"
if [ -n "${SORVANITE_GUI_ROW:-}" ] && [ "${#results[@]}" -eq 0 ]; then
    echo "xboard_games: $SORVANITE_GUI_ROW was not played"
    exit 77
fi
[ "$failures" -eq 0 ]
