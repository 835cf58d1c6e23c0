#!/usr/bin/env bash
# The session's desktop outlives a thread of the desktop process that ends while the desktop
# holder is its only other user (see desktop-holder/desktop_holder.cpp): in a session of its
# own, on a prefix of its own, so that no test program is attached to the desktop meanwhile.
# Wine closes a desktop a second after the user count it misreads comes out even, so three
# seconds later the holder has ended, and the session's check fails this test, unless the
# desktop lived on.
# usage: desktop_outlives_test.sh <x64 build tree>
set -u
tree=$1
. "$(dirname "${BASH_SOURCE[0]}")/session.sh"
wine_session_for_script "$tree/wineprefix-desktop-outlives" || exit 1
"${wine_launch[@]}" "$tree/testing/wine/desktop_thread_end.exe" || exit 1
sleep 3
