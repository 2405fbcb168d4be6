#!/usr/bin/env bash
# Plays the row NAME of games.txt: a whole game, or a refusal, in a real GUI,
# headless under Xvfb, through a front door and the emulated device. A
# scenario drives the GUI through its adapter, the functions named after it
# (doc/DEVELOPING.md lists them). Waits are for events (a window, a record
# in the transcript) with long limits, so a busy machine only slows them.
# usage: xboard_games.sh BRIDGE CECP2 UCI EMULATOR GAME_CHECK DIR NAME
# BRIDGE, CECP2 and UCI open "com1" in their working directory; DIR keeps the
# row's PGN, transcript and screenshots. Ends with 77 where a program the row
# needs is missing. The WinBoard rows need SORVANITE_WINDOWS_GUI (winboard.exe
# from shared/windows-gui/build.sh) and SORVANITE_WINDOWS_BRIDGE, _CECP2, _UCI.
set -euo pipefail
bridge=$1 cecp2=$2 uci=$3 emulator=$4 check=$5 dir=$6 name=$7
declare -A program=([bridge]=$bridge [cecp2]=$cecp2 [uci]=$uci)
declare -A windows_program=([bridge]=${SORVANITE_WINDOWS_BRIDGE:-} [cecp2]=${SORVANITE_WINDOWS_CECP2:-}
    [uci]=${SORVANITE_WINDOWS_UCI:-})
fail() { echo "xboard_games: $name: $*" >&2; exit 1; }
skip() { echo "xboard_games: $*; the row is not played"; exit 77; }

read -r _ _ needs scenario arguments < <(grep "^$name " "$(dirname "$0")/games.txt") || fail "no such row"
export PATH=/usr/games:$PATH
for tool in xboard Xvfb xdotool fairymax stockfish import python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install xboard xvfb xdotool" \
        "fairymax stockfish imagemagick python3)"
done
for need in ${needs//,/ }; do
    case $need in
    -) ;;
    winboard) [ -f "${SORVANITE_WINDOWS_GUI:-/none}/winboard.exe" ] && [ -n "${windows_program[cecp2]}" ] \
        && command -v wineserver >/dev/null || skip "no WinBoard (shared/windows-gui/build.sh DIR," \
        "SORVANITE_WINDOWS_GUI=DIR), Windows programs (cmake --workflow --preset windows) or wine" ;;
    *) command -v "$need" >/dev/null || skip "$need is missing" ;;
    esac
done

# Every process started with the row's scratch home (a GUI's session bus,
# its desktop portals, an engine) is killed, and what they mounted below it
# (the document portal's FUSE mount) unmounted, so that a failed row cannot
# break the next.
reap_leftovers() {
    local pid mount
    for pid in $(grep -l -a -F "HOME=$dir/home" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
        [ "$pid" != $$ ] && [ "$pid" != "${xvfb:-}" ] && kill -9 "$pid" 2>/dev/null || true
    done
    awk -v top="$dir/" 'index($2, top) == 1 { print $2 }' /proc/mounts | sort -r | while read -r mount; do
        umount -l "$mount" 2>/dev/null || fusermount -u -z "$mount" 2>/dev/null || true
    done
}
reap_leftovers
rm -rf "$dir"
mkdir -p "$dir/home"
export HOME=$dir/home
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    reap_leftovers
    wait 2>/dev/null || true
}
trap cleanup EXIT

# poll TRIES COMMAND...: COMMAND each tenth of a second until it succeeds
# (its output passed on), at most TRIES times.
poll() {
    local tries=$1; shift
    for _ in $(seq "$tries"); do "$@" && return; sleep 0.1; done
    return 1
}

# Xvfb on a display it finds free, which it names once it takes clients.
# -noreset: without it the server resets whenever its last client leaves (as
# happens between a GUI's starts) and refuses connections for a moment.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
poll 300 grep -q . "$dir/display" || fail "Xvfb did not start"
read -r display <"$dir/display"
export DISPLAY=:$display

# start_device FOLDER OPTION...: the emulated device on FOLDER/com1.
start_device() {
    local at=$1; shift
    mkdir -p "$at"
    "$emulator" --link "$at/com1" "$@" >"$at/device.out" 2>&1 </dev/null &
    device_pid=$!
    pids+=("$device_pid")
    poll 600 grep -q serving "$at/device.out" || fail "the device did not start: $(cat "$at/device.out")"
}

# start_gui_device SCRIPT: the device answering from SCRIPT, and engine.sh,
# which runs $engine in the row's folder.
start_gui_device() {
    printf '%b' "$1" >"$dir/script.txt"
    start_device "$dir" --script "$dir/script.txt"
    printf '#!/bin/sh\ncd "%s" && exec "%s"\n' "$dir" "$engine" >"$dir/engine.sh"
    chmod +x "$dir/engine.sh"
}

# launch [VARIABLE=VALUE...] COMMAND...: the GUI, in the row's folder, its
# output in gui.out; sets $gui_pid.
launch() {
    (cd "$dir" && exec env "$@" >>"$dir/gui.out" 2>&1) &
    gui_pid=$!
    pids+=("$gui_pid")
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# records PATTERN: how many records of the transcript match PATTERN (an
# extended regular expression); 0 before there is a transcript.
records() {
    if [ -f "$dir/zormlog.txt" ]; then grep -a -c -E "$1" "$dir/zormlog.txt" || true; else echo 0; fi
}
more_than() { [ "$(records "$1")" -gt "$2" ]; }
# wait_records PATTERN N WHAT: until N records match.
wait_records() {
    poll 900 more_than "$1" $(($2 - 1)) \
        || fail "expected $2 $3, transcript:"$'\n'"$(cat "$dir/zormlog.txt" 2>/dev/null)"
}
device_moves_pattern='^<== ([0-9]+\. \.\.\. |move |bestmove )[a-h][1-8][a-h][1-8]'
device_moves() { records "$device_moves_pattern"; }
wait_device_moves() { wait_records "$device_moves_pattern" "$1" "device moves"; }
# wait_mate [N]: the device has mated (N times), passed on to the GUI.
wait_mate() { wait_records '^<== (info string )?(1-0 \{White|0-1 \{Black) mates\}' "${1:-1}" "mates passed on"; }

# ended_in_order [FOLDER]: the GUI sends "quit", XBoard SIGTERM right after
# it; the run must still end in order.
ended_in_order() {
    tail -c 30 "${1:-$dir}/zormlog.txt" | grep -a -q $'==> quit\r\nSession ends\r\n$' \
        || fail "the run did not end with quit and Session ends: $(tail -c 120 "${1:-$dir}/zormlog.txt" | od -c)"
}
# end_gui_run: once the GUI is gone, its engines' runs (a GUI may have
# started a second beside its game) must all have ended; then the device goes.
runs_ended() { ! pgrep -f "^($cecp2|$uci)( |\$)" >/dev/null && tail -c 14 "$dir/zormlog.txt" | grep -q 'Session ends'; }
end_gui_run() {
    poll 300 runs_ended || true
    kill "$device_pid"
    tail -c 14 "$dir/zormlog.txt" | grep -q 'Session ends' || fail "the run did not end in order"
}

# main_window CLASS [SEARCH_OPTION...]: a GUI's main window, by class and
# size (titles change; the KDE GUIs' windows are not reported as viewable):
# wider than 300 pixels, and no "Error" popup.
wide_window() {
    local id
    for id in $(xdotool search "${@:2}" --class "$1" 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Error ] && continue
        [ "$(xdotool getwindowgeometry "$id" 2>/dev/null | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -gt 300 ] \
            2>/dev/null && echo "$id" && return
    done
    return 1
}
main_window() { poll 150 wide_window "$@" || fail "no main window of $1"; }
# find_window PATTERN: the visible window whose title matches.
visible_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep .; }
find_window() { poll 600 visible_window "$1" || fail "no window '$1'"; }

# click_board COLOUR SQUARE LEFT TOP SIZE [fixed]: clicks SQUARE on $window's
# board of SIZE-pixel squares with its top left corner at (LEFT, TOP), seen
# from the person's side (COLOUR), or always from White's with "fixed".
click_board() {
    local file=$(( $(printf '%d' "'${2:0:1}") - 97 )) rank=$(( ${2:1:1} - 1 )) size=$5
    if [ "$1" = black ] && [ "${6:-}" != fixed ]; then file=$(( 7 - file )); else rank=$(( 7 - rank )); fi
    xdotool mousemove --window "$window" $(( $3 + file * size + size / 2 )) $(( $4 + rank * size + size / 2 )) click 1
    sleep 0.4
}

# shot WINDOW FILE: a screenshot, for a person to look at; a window gone
# (eboard may crash as a game ends) leaves none, and never a wait.
shot() { timeout 20 import -window "$1" "$dir/$2.png" 2>/dev/null || echo "xboard_games: no screenshot $2" >&2; }

# piece_index LETTERS MOVE: where MOVE's promotion piece is among LETTERS.
piece_index() { echo $(( $(expr index "$1" "${2:4:1}") - 1 )); }

# has FUNCTION: whether the GUI's adapter has FUNCTION.
has() { declare -F "${gui}_$1" >/dev/null; }

# make_move COLOUR MOVE: the person's move, in $gui, made sure of: it reaches
# the transcript (from the GUI, as a move or at the end of a UCI position, or
# on its way to the device). A move a busy machine lost is made again: a
# click on its target square alone (the piece may still be picked up), then
# the whole move once more.
enter_move() {
    if has move; then "${gui}_move" "$2"; return; fi
    "${gui}_click" "$1" "${2:0:2}"
    "${gui}_click" "$1" "${2:2:2}"
    [ ${#2} = 4 ] || "${gui}_promote" "$2"
}
make_move() {
    local pattern="^(==> (usermove |position .* )?| --> MOVE )$2"$'\r' before attempt
    before=$(records "$pattern")
    for attempt in whole target whole; do
        if [ $attempt = target ] && ! has move; then "${gui}_click" "$1" "${2:2:2}"
        else enter_move "$1" "$2"; fi
        poll 30 more_than "$pattern" "$before" && return
        echo "xboard_games: $name: $2 did not take, again" >&2
    done
    fail "the move $2 never reached the engine"
}

# turn COLOUR: until the GUI takes the person's move.
turn() { if has turn; then "${gui}_turn" "$1"; else sleep 1; fi; }

# play_moves COLOUR ANSWERED MOVE...: the person's moves, each once the
# device has made ANSWERED moves and then answered the last.
play_moves() {
    local colour=$1 expected=$2 move; shift 2
    for move in "$@"; do
        wait_device_moves "$expected"
        turn "$colour"
        make_move "$colour" "$move"
        expected=$((expected + 1))
    done
    wait_device_moves "$expected"
}

# The device's scripts for a person's whole games, every click a legal move:
# as Black it mates 1. f3 2. a3 3. b3 4. h3 5. g4 with 5... Qh4#; as White it
# mates 1... a6 2... a5 3... h6 4... h5 with 5. Qxf7#.
declare -A device_script=([b]='OK\ne7e5\na7a6\nb7b6\nh7h6\nd8h4 0-1 \\{Black mates}\n'
    [w]='e2e4\nf1c4\nd1f3\nd2d3\nf3f7 1-0 \\{White mates}\n')
declare -A person_moves=([b]="f2f3 a2a3 b2b3 h2h3 g2g4" [w]="a7a6 a6a5 h7h6 h6h5")
declare -A person=([w]=black [b]=white) answered=([w]=1 [b]=0)

# The scenarios, each with the row's arguments; games.txt says what they are.
# After the first of a GUI's clicked games, its "again" starts the next.
clicked_game() {
    gui=$1 door=$2 engine=${program[$2]}
    local colour script="" games=0 expected
    for colour in "${@:3}"; do script+=${device_script[$colour]}; done
    for colour in "${@:3}"; do
        expected=$(( $(device_moves) + ${answered[$colour]} ))
        if [ $games = 0 ]; then "${gui}_start" "${person[$colour]}" "$script"; else "${gui}_again"; fi
        # shellcheck disable=SC2086
        play_moves "${person[$colour]}" "$expected" ${person_moves[$colour]}
        games=$((games + 1))
        wait_mate $games
        if has over; then "${gui}_over" "$colour"; fi
        sleep 1
    done
    shot "$window" end
    "${gui}_stop"
    echo "$name: $games whole games, $(device_moves) device moves"
}

# A refusal's kind gives the device's script and what the person is told.
declare -A refusal_script=(
    [takeback]='OK\ne7e5\nOK\nc7c5\nd7d6\n'
    [unreachable]='OK\ne7e5\nb8c6\nOK\nc7c5\nd7d6\n'
    [promotion]='OK\nh7h6\nh6h5\nh5h4\nh4h3\nOK\nc7c5\nd7d6\n')
declare -A refusal_reason=(
    [takeback]="The chess device cannot take moves back"
    [unreachable]="The chess device's game cannot reach this position"
    [promotion]="The chess device promotes only to a queen")
refusal() {
    gui=$1 door=$2 engine=${program[$2]} reason=${refusal_reason[$3]}
    local moves action
    IFS=, read -r -a moves <<<"$4"
    "${gui}_start" white "${refusal_script[$3]}"
    play_moves white 0 "${moves[@]}"
    for action in ${5//,/ }; do
        turn white
        case $action in
        undo) "${gui}_undo" ;;
        # A promotion the door refuses leaves no record to wait for where the
        # GUI sends positions as FENs (Scid): one chosen in a dialog is made once.
        ?????) if has promote; then enter_move white "$action"; else make_move white "$action"; fi ;;
        *) make_move white "$action" ;;
        esac
    done
    wait_refused
    "${gui}_refused"
    play_moves white "${#moves[@]}" d2d4 c2c4
    if has played_on; then "${gui}_played_on"; fi
    shot "$window" next-game
    "${gui}_stop"
    echo "$name: refused with the reason, the game ended, and the next game played"
}

# wait_refused [N]: the refusal reached the GUI (N times): the reason in
# words and the game resigned, or over UCI the reason as an info string and
# an empty bestmove.
wait_refused() {
    local ended='^<== resign' told=tellusererror
    [ "$door" = uci ] && ended='^<== bestmove 0000' told='info string'
    wait_records "$ended"$'\r' "${1:-1}" "refusals"
    grep -a -q "^<== $told $reason" "$dir/zormlog.txt" || fail "the person was not told why"
}

# WHITE is the GUI's first engine; the GUI ends our runs as it exits.
match() {
    local args=() options side kind
    gui=$1
    if [ "$gui" = winboard ]; then winboard_prefix; else args+=(-noGUI); fi
    for side in first second; do
        kind=$2; [ $side = second ] && kind=$3
        [ "$kind" = fairymax ] && { args+=("-${side:0:1}cp" fairymax); continue; }
        start_device "$dir/$side" --skill 3 --movetime 50
        mapfile -t options < <(engine_options $side "$kind" "$dir/$side")
        args+=("${options[@]}")
    done
    (cd "$dir" && timeout 300 "${xboard_command[@]}" "${args[@]}" -mm -tc 0:20 -inc 0 -adjudicateDrawMoves 50 -autoflag \
        -sgf "$(gui_path "$dir/game.pgn")" -xexit >"$dir/gui.out" 2>&1) \
        || fail "$gui did not finish the game: $(tail -5 "$dir/gui.out")"
    for side in first:w second:b; do
        [ -d "$dir/${side%:*}" ] || continue
        ended_in_order "$dir/${side%:*}"
        grep -a -q "^ --> NEW [0-9-]* [0-9-]* ${side#*:}" "$dir/${side%:*}/zormlog.txt" \
            || fail "the ${side%:*} engine did not play ${side#*:}"
    done
    pkill -f "$emulator --link $dir/" || true
    [ "$2" = fairymax ] && side=second || side=first
    "$check" "$dir/$side/zormlog.txt" "$dir/game.pgn" || fail "the game does not check out"
    echo "$name: $(grep -a -o '^\[Result "[^"]*"\]' "$dir/game.pgn")"
}

# ---- XBoard, the bridge's own front end, and WinBoard, the Windows XBoard,
# under Wine with the Windows programs. XBoard interrupts its engines before
# nearly every move: it runs with SIGINT at its default, as from a desktop,
# so the bridge meets the real thing.
# The program, XBoard, until winboard_prefix makes it WinBoard under Wine.
xboard_command=(env --default-signal=INT xboard -saveSettingsOnExit false -startupMessage "")
xboard_window() { main_window xboard --onlyvisible; }
winboard_window() { find_window 'Sorvanite chess device$'; }
gui_path() { if [ "$gui" = winboard ]; then local path=$1; printf 'Z:%s' "${path//\//\\}"; else printf '%s' "$1"; fi; }

# winboard_prefix: a fresh Wine prefix whose COM ports are ours alone;
# mountmgr.sys off, which would point them back at the host's.
winboard_prefix() {
    local wine=/usr/lib/wine/wine64
    [ -x "$wine" ] || wine=$(command -v wine)
    export WINEPREFIX=$dir/wineprefix WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;mountmgr.sys=d"
    wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
    rm -f "$WINEPREFIX"/dosdevices/com*
    xboard_command=("$wine" "$SORVANITE_WINDOWS_GUI/winboard.exe" -saveSettingsOnExit false -boardSize small
        -engineOutputUp false -moveHistoryUp false -evalGraphUp false -cp)
}

# engine_options SIDE KIND FOLDER: the GUI's options for our KIND (bridge,
# cecp2 or uci) as its SIDE (first or second) engine, running in FOLDER.
# WinBoard's is the Windows program on COM5 or COM6 of its prefix, which is
# mapped to FOLDER's device.
engine_options() {
    local s=${1:0:1} command=${program[$2]} port=5
    if [ "$gui" = winboard ]; then
        [ "$1" = second ] && port=6
        ln -sfn "$(readlink "$3/com1")" "$WINEPREFIX/dosdevices/com$port"
        command="$(gui_path "${windows_program[$2]}") --port COM$port"
    fi
    printf '%s\n' "-${s}cp" "$command" "-${s}d" "$(gui_path "$3")"
    case $2 in
    bridge) printf '%s\n' "-${1}ProtocolVersion" 1 ;;
    uci) echo "-${s}UCI" ;;
    esac
}

# start_xboard KIND OPTION...: XBoard (or WinBoard) with its board on screen,
# our KIND its engine.
start_xboard() {
    local options
    mapfile -t options < <(engine_options first "$1" "$dir")
    launch "${xboard_command[@]}" -testLegality false -tc 5 -inc 0 -sgf "$(gui_path "$dir/game.pgn")" \
        "${options[@]}" "${@:2}"
    window=$("${gui}_window")
}

# Dismisses XBoard's error popups, which open at (0,0) and take the focus.
dismiss_popups() {
    local id
    for id in $(xdotool search --onlyvisible --name '^Error$' 2>/dev/null); do
        xdotool windowfocus --sync "$id" key Return 2>/dev/null || true
    done
}

# xboard_move MOVE: typed, as a person would, into XBoard's move box.
# (Not one chained xdotool: its "type" would go to the board, not to the
# move box the first key opens.)
xboard_move() {
    xdotool windowfocus --sync "$window"
    xdotool type --delay 40 "$1"
    xdotool key Return
}

# xboard_start COLOUR SCRIPT: XBoard or WinBoard against the scripted device
# through $door (UCI through polyglot); the person plays White.
xboard_start() {
    local options=() ready='^<== pong'
    [ "$gui" = winboard ] && winboard_prefix
    start_gui_device "$2"
    [ "$door" = uci ] && options+=(-engineOutputUp true) ready='^<== readyok'
    start_xboard "$door" "${options[@]}"
    # XBoard takes moves once it has set its engine up; a busy machine may
    # lose the keys typed before.
    wait_records "$ready" 1 "engine set-ups"
}
xboard_undo() { xdotool windowfocus --sync "$window" key ctrl+x; sleep 0.5; }
# After a refusal: through protocol 2 the reason in a popup (photographed)
# and the game resigned; through polyglot the reason as the engine's
# thinking and the game resigned by polyglot. Then New Game.
resigned_by_polyglot() { grep -q '{polyglot: resign (illegal engine move' "$dir/game.pgn" 2>/dev/null; }
xboard_refused() {
    if [ "$door" = uci ]; then
        poll 600 resigned_by_polyglot || fail "the refused game did not end"
        shot "$(find_window '^Engine Output$')" reason
        xdotool windowfocus --sync "$window" key ctrl+n
        wait_records '^==> ucinewgame' 2 "new games"
    else
        shot "$(find_window '^Error$')" message
        wait_records '^==> result 1-0 \{Black resigns\}' 1 "game ends"
        dismiss_popups
        xdotool windowfocus --sync "$window" key ctrl+n
        wait_records '^<== pong' 3 "engine set-ups"  # the end of the first game, then the new one
    fi
}
# Quits as a person would (File > Quit), which saves the game and must end
# the run in order.
xboard_stop() {
    if [ "$gui" = winboard ]; then xdotool windowfocus --sync "$window" key alt+f sleep 0.5 key q
    else xdotool windowfocus --sync "$window" key ctrl+q 2>/dev/null || true; fi
    poll 300 gone "$gui_pid" || kill -KILL "$gui_pid" 2>/dev/null || true
    ended_in_order
    kill "$device_pid"
    if [ "$gui" = winboard ]; then wineserver -k >/dev/null 2>&1 || true; fi
}
winboard_start() { xboard_start "$@"; }
# 41-pixel squares from (5, 63).
winboard_click() { click_board "$@" 5 63 41; }
winboard_turn() { sleep 0.5; }
winboard_undo() { xboard_undo; }
winboard_refused() { xboard_refused; }
winboard_stop() { xboard_stop; }

# One of the person's moves is refused by the device; as Black, the bridge
# lives through SIGINTs while it plays.
typed_game() {
    local mode=MachineWhite moves=(g8f6 e8e6 b8c6) answers=1 move bridge_pid
    [ "$1" = b ] && mode=MachineBlack moves=(e2e4 e1e3 d2d4) answers=0
    gui=xboard
    start_device "$dir" --skill 3 --movetime 50
    start_xboard bridge -mode "$mode"
    sleep 1
    dismiss_popups  # "-mode MachineBlack" at the start: "It is not Black's turn"
    wait_records '^ <-- ' "$answers" "device answers"   # as White, its first move
    for move in "${moves[@]}"; do
        xboard_move "$move"
        answers=$((answers + 1))
        [ "$answers" = 1 ] && answers=2   # the NEW's "OK" and the reply
        wait_records '^ <-- ' "$answers" "device answers"
    done
    grep -a -q '^ <-- Illegal move' "$dir/zormlog.txt" || fail "the device did not refuse ${moves[1]}"
    if [ "$1" = b ]; then
        bridge_pid=$(pgrep -P "$gui_pid" -f "$bridge" | head -1) || fail "no bridge under XBoard"
        kill -INT "$bridge_pid"; kill -INT "$bridge_pid"
        xboard_move c2c3
        wait_records '^ <-- ' $((answers + 1)) "device answers"
        gone "$bridge_pid" && fail "the bridge died of SIGINT"
        sleep 0.5
        shot "$window" in-progress
    fi
    xboard_stop
    "$check" "$dir/zormlog.txt" "$dir/game.pgn" --unfinished || fail "the game does not check out"
}

# The mate is the device's answer or the person's move itself.
play_to_mate() {
    local fen=${1//_/ } move=$2; shift 2
    gui=xboard
    start_device "$dir" --fen "$fen" --movetime 50
    echo "$fen" >"$dir/position.fen"
    start_xboard bridge -lpf "$dir/position.fen" "$@"
    sleep 1
    xboard_move "$move"
    wait_records '^ <-- ' 2 "device answers"
    sleep 1
    shot "$window" end
    grep -a -q '^<== 0-1 {Black mates}' "$dir/zormlog.txt" || fail "no result passed on"
    xboard_stop
    "$check" "$dir/zormlog.txt" "$dir/game.pgn" || fail "the game does not check out"
}

# ---- gnome-chess, with a scratch configuration naming the engine; over UCI
# it has no resignation and ends the game on the empty bestmove ("Oops!",
# the computer player is confused). The person's side is at the bottom.
gnome_chess_start() {
    local config=$dir/config protocol=cecp
    [ "$door" = uci ] && protocol=uci
    start_gui_device "$2"
    mkdir -p "$config/gnome-chess" "$config/glib-2.0/settings"
    printf '[Sorvanite]\nprotocol=%s\nbinary=%s\n' "$protocol" "$engine" >"$config/gnome-chess/engines.conf"
    printf "[org/gnome/Chess]\nopponent='Sorvanite'\nplay-as='%s'\n" "$1" >"$config/glib-2.0/settings/keyfile"
    # Its own data directory too: gnome-chess resumes the game it saved there.
    launch XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$dir/data" GSETTINGS_BACKEND=keyfile GDK_BACKEND=x11 \
        NO_AT_BRIDGE=1 dbus-run-session -- gnome-chess
    window=$(find_window 'to Move')
}
# 48-pixel squares from (158, 83) at its default size.
gnome_chess_click() { click_board "$@" 158 83 48; }
gnome_chess_turn() { wait_title "${1^} to Move"; }
gnome_chess_over() { if [ "$1" = b ]; then wait_title "Black Wins"; else wait_title "White Wins"; fi; }
gnome_chess_undo() { xdotool windowfocus --sync "$window" key ctrl+z; }
# Its popover: Queen, Knight, Rook, Bishop from the left.
gnome_chess_promote() {
    xdotool mousemove --window "$window" $((55 + $(piece_index qnrb "$1") * 100)) 65 click 1
    wait_records "^==> (position .* )?$1"$'\r' 1 "promotions"
}
gnome_chess_refused() {
    if [ "$door" = uci ]; then wait_title "Oops!"; else wait_title "White Wins"; fi
    shot "$window" ended
    # Over UCI that end is gnome-chess's "confused"; the next game must have none.
    if [ "$door" = uci ]; then : >"$dir/gui.out"; fi
    xdotool windowfocus --sync "$window" key ctrl+n             # New Game: its dialog's Start
    xdotool sleep 0.5 mousemove --window "$(find_window '^New Game$')" 352 28 click 1
}
# Past the 30 s after which gnome-chess calls a silent engine confused.
gnome_chess_played_on() { sleep 35; wait_title "White to Move"; }
# Quit as a person would; the engine then ends its run, and gnome-chess
# must never have called it confused.
gnome_chess_stop() {
    xdotool windowfocus --sync "$window" key ctrl+q 2>/dev/null || true
    end_gui_run
    # Ending gnome-chess lets dbus-run-session end its bus too.
    pkill -x gnome-chess 2>/dev/null || true
    wait "$gui_pid" 2>/dev/null || true
    if grep -a -q -i 'confused' "$dir/gui.out"; then fail "gnome-chess is confused"; fi
}
titled() { [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$1" ]; }
wait_title() { poll 600 titled "$1" || fail "gnome-chess never showed '$1', but '$(xdotool getwindowname "$window")'"; }

# ---- PyChess, with the engine added to its engines and its book moves off
# (it would play them for the engine itself and then set the position up,
# which the device cannot follow), as a person would have saved them; a game
# against it opened from the welcome screen.
pychess_start() {
    local config=$dir/home/.config/pychess
    start_gui_device "$2"
    mkdir -p "$config"
    printf '[{"command": "%s", "name": "sorvanite-cecp2", "protocol": "xboard", "recheck": true}]\n' \
        "$dir/engine.sh" >"$config/engines.json"
    # Its second engine, after its own PyChess.py (0 is a person).
    printf '%s\n' '[General]' 'newgametasker_playercombo = 2' 'book_depth_max = 0' 'show_tip_at_startup = False' \
        'dont_show_externals_at_startup = True' >"$config/config"
    launch PATH=/usr/bin:/bin GDK_BACKEND=x11 NO_AT_BRIDGE=1 dbus-run-session -- /usr/games/pychess
    window=$(find_window '^Welcome - PyChess$')
    sleep 2
    [ "$1" = white ] || xdotool mousemove --window "$window" 234 232 click 1 sleep 0.7 \
        mousemove --window "$window" 193 264 click 1 sleep 0.7
    # Start Game; it takes no clicks while PyChess still checks its engines.
    for _ in $(seq 45); do
        xdotool mousemove --window "$window" 208 340 click 1
        poll 40 visible_window 'sorvanite-cecp2.* - PyChess$' >/dev/null && return
    done
    fail "PyChess did not start the game"
}
# 39-pixel squares from (65, 160).
pychess_click() { click_board "$@" 65 160 39; }
pychess_undo() { xdotool windowfocus --sync "$window" key ctrl+z; }
# Its Promotion dialog: Queen, Rook, Bishop, Knight from the left.
pychess_promote() {
    xdotool mousemove --window "$(find_window '^Promotion$')" $((47 + $(piece_index qrbn "$1") * 89)) 64 click 1
}
# PyChess shows the reason ("The engine sorvanite-cecp2 reports an error")
# and ends the game ("sorvanite-cecp2 resigned"). It then stops the engine,
# which keeps the port: the next game is played as the README says, PyChess
# quit, the engine continued, PyChess started again.
pychess_refused() {
    sleep 2
    shot "$window" ended
    pychess_stop
    pychess_start white 'OK\nc7c5\nd7d6\n'
}
# PyChess itself is ended, not the dbus-run-session around it, which then
# ends its bus too. PyChess stops its engine (SIGSTOP) when a game ends, and
# ends it with SIGTERM without continuing it; the end of the desktop session
# continues it, as this does.
pychess_stop() {
    pkill -f 'python3[^ ]* /usr/games/pychess' 2>/dev/null || true
    poll 50 gone "$gui_pid" || pkill -KILL -f 'python3[^ ]* /usr/games/pychess' 2>/dev/null || true
    pkill -CONT -f "$cecp2" 2>/dev/null || true
    end_gui_run
}

# ---- DreamChess, started with the engine; it gives no clock. Its board is
# drawn in perspective: squares are clicked where they appear.
dreamchess_start() {
    start_gui_device "$2"
    launch SDL_AUDIODRIVER=dummy dreamchess -W 800 -H 600 -1 "$dir/engine.sh"
    window=$(find_window '^DreamChess$')
    sleep 3
    xdotool key --window "$window" Return                                 # New Game..
    sleep 1.5
    [ "$1" = black ] && { dreamchess_press 560 371; sleep 1; }              # Players: CPU vs. Human
    dreamchess_press 399 450                                               # Start Game
}
# It takes a press and a release, not a bare click.
dreamchess_press() {
    xdotool mousemove --window "$window" "$1" "$2" sleep 0.3 mousedown 1 sleep 0.1 mouseup 1 sleep 0.5
}
# The board's near edge spans 110 to 689 of the 800-pixel-wide window at
# y 587, its far edge 188 to 627 at y 127; the ranks' rows were measured.
dreamchess_click() {
    local file=$(( $(printf '%d' "'${2:0:1}") - 97 )) rank=${2:1:1} rows=(0 549 478 413 357 304 255 208 162)
    if [ "$1" = black ]; then file=$(( 7 - file )); rank=$(( 9 - rank )); fi
    local y=${rows[$rank]}
    local left=$(( 188 - (y - 127) * 78 / 460 )) right=$(( 627 + (y - 127) * 62 / 460 ))
    dreamchess_press $(( left + (2 * file + 1) * (right - left) / 16 )) "$y"
}
# The device's piece glides to its square before the board takes a click.
dreamchess_turn() { sleep 1.5; }
dreamchess_stop() { pkill -x dreamchess 2>/dev/null || true; end_gui_run; }

# ---- eboard, its engine dialog filled in as a person would, with its own
# default clock: 20 s a move, sent as "st 20". Once a game is over it ends
# its engine with SIGKILL: the transcript ends at the result.
eboard_start() {
    local dialog help
    start_gui_device "$2"
    launch eboard
    window=$(find_window '^eboard$')
    # Its first start shows a help window over the board: Close.
    help=$(find_window '^Help: Getting Started')
    sleep 0.5
    xdotool mousemove --window "$help" 583 535 click 1
    # Peer > Play against Engine > Generic Engine...
    xdotool mousemove --window "$window" 25 14 click 1 sleep 0.5 mousemove --window "$window" 96 135 sleep 0.5 \
        mousemove --window "$window" 400 135 mousemove --window "$window" 410 206 click 1
    dialog=$(find_window '^Play against Engine$')
    sleep 1
    # The keyboard focus may have gone with the last GUI's window.
    xdotool windowfocus --sync "$dialog"
    [ "$1" = black ] && xdotool mousemove --window "$dialog" 22 98 click 1 sleep 0.5  # Computer White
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
    grep -a -q '^ --> NEW 800 20 ' "$dir/zormlog.txt" || fail "eboard's 20 s a move did not reach the device"
}

# ---- The KDE GUIs, each with its own session bus.
start_kde_gui() {
    launch NO_AT_BRIDGE=1 dbus-run-session -- "$1"
    window=$(main_window "$1")
    sleep 3
}

# Knights, its engine list and the new game's players in a scratch
# knightsrc: a person playing White against Sorvanite.
knights_start() {
    start_gui_device "$2"
    mkdir -p "$dir/home/.config"
    printf '%s\n' '[Notification Messages]' 'askDiscard=false' '' '[Protocols]' \
        "engineConfigurations=Sorvanite:$dir/engine.sh:xboard" player2Program=Sorvanite player2Protocol=XBoard \
        color=White >"$dir/home/.config/knightsrc"
    start_kde_gui knights
    knights_new_game
}
# New, then OK: a game as the settings say.
knights_new_game() { xdotool mousemove --window "$window" 26 38 click 1 sleep 2 mousemove 564 324 click 1 sleep 2; }
# 35-pixel squares from (374, 66).
knights_click() { click_board "$@" 374 66 35; }
knights_undo() { xdotool mousemove --window "$window" 179 38 click 1; sleep 1; }
# Its Promotion dialog: Queen, Rook, Bishop, Knight from the left, then Promote.
knights_promote() {
    local promotion
    promotion=$(find_window '^Promotion')
    xdotool mousemove --window "$promotion" $((40 + $(piece_index qrbn "$1") * 71)) 64 click 1 sleep 0.5 \
        mousemove --window "$promotion" 204 114 click 1
}
# Knights reads neither the reason nor the resignation: it shows the device
# thinking (photographed) until the person starts a new game.
knights_refused() {
    sleep 1
    shot "$window" ended
    knights_new_game
    wait_records '^New session' 2 "engine runs"
}
knights_stop() { pkill -x knights 2>/dev/null || true; end_gui_run; }

# From the game-over popup, its New (the default button), then Black and OK
# in the new-game dialog; Knights ends the engine's run and starts another.
knights_again() {
    xdotool windowfocus --sync "$(find_window '^Game over')" key Return sleep 2 \
        mousemove 413 92 click 1 sleep 0.4 mousemove 564 324 click 1
    wait_records '^Session ends' 1 "ended runs"
}

# Tagua, the engine in its list (a scratch taguarc.xml): its Engines menu,
# the engine's "Play as black" or "Play as white", by keyboard (the menu's
# place on the bar varies). White is at the bottom whichever side.
tagua_start() {
    local keys=(Right)
    start_gui_device "$2"
    mkdir -p "$dir/home/.config"
    printf '<configuration><engines><engine><name>Sorvanite</name><path>%s</path><type>xboard</type><work-path>%s</work-path></engine></engines></configuration>\n' \
        "$engine" "$dir" >"$dir/home/.config/taguarc.xml"
    start_kde_gui tagua
    [ "$1" = white ] && keys+=(Down)
    xdotool windowfocus --sync "$window" key alt+n sleep 0.7 key "${keys[@]}" sleep 0.5 key Return
}
tagua_click() { click_board "$@" 275 77 21 fixed; }
tagua_stop() { pkill -x tagua 2>/dev/null || true; end_gui_run; }

# ---- Scid's serious game, with the settings a person would have saved: the
# device's engine chosen, no book, no tip, no suggested moves (with them a
# click on a piece plays the analysis engine's move). Scid's analysis
# window starts the first engine of its list: stockfish comes first.
scid_start() {
    local config=$dir/home/.scid4.7/config
    local entry='engine {\n  Name %s\n  Cmd %s\n  Args {}\n  Dir %s\n  Elo 0\n  Time 0\n  URL {}\n  UCI 1\n  UCIoptions {}\n}\n'
    start_gui_device "$2"
    mkdir -p "$config"
    # shellcheck disable=SC2059
    printf "$entry$entry" Stockfish "$(command -v stockfish)" "$dir" Sorvanite "$engine" "$dir" >"$config/engines.dat"
    printf 'set ::sergame::chosenEngine 1\nset ::sergame::useBook 0\nset startup(tip) 0\nset suggestMoves 0\n' \
        >"$config/options.dat"
    launch scid
    window=$(find_window '^Scid - ')
    sleep 2
    # The engine plays the side at the top: to play Black, the person turns
    # the board (".") first.
    [ "$1" = black ] && xdotool windowfocus --sync "$window" key period
    scid_serious_game
}
# Play > Serious game, and its Play button.
scid_serious_game() {
    xdotool mousemove --window "$window" 300 15 click 1
    xdotool mousemove --window "$(find_window '^#menu#play$')" 40 10 click 1
    xdotool windowfocus --sync "$(find_window '^Game configuration$')" key Return
}
# 45-pixel squares from (19, 84).
scid_click() { click_board "$@" 19 84 45; }
# Its piece chooser: Queen, Rook, Bishop, Knight from the left.
scid_promote() { xdotool mousemove --window "$(find_window '^Scid$')" $((28 + $(piece_index qrbn "$1") * 56)) 28 click 1; }
# Scid reads neither the reason nor "bestmove 0000": it asks again each
# second, the clocks running on (photographed). The person stops the game
# (Stop, under the board), starts a new serious game, and discards the last.
scid_refused() {
    wait_refused 2
    shot "$window" asking
    xdotool mousemove --window "$window" 157 485 click 1 sleep 1
    scid_serious_game
    find_window '^Scid: Save$' >/dev/null
    xdotool mousemove 638 609 click 1
}
scid_stop() { kill "$gui_pid"; end_gui_run; }

"$scenario" $arguments
