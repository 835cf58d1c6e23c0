#!/usr/bin/env bash
# The session's desktop outlives a thread of the desktop process that ends while the desktop
# holder is its only other user (see desktop-holder/desktop_holder.cpp): in a session of its
# own, on a prefix of its own, so that no test program is attached to the desktop meanwhile.
# Wine closes a desktop a second after the user count it misreads comes out even, and the
# holder ends with it: the session's check at the end fails this test unless the desktop
# lived on for five seconds.
# usage: desktop_outlives_test.sh <x64 build tree>
set -u
tree=$1
. "$(dirname "${BASH_SOURCE[0]}")/session.sh"
wine_session_for_script "$tree/wineprefix-desktop-outlives" || exit 1
"${wine_launch[@]}" "$tree/testing/wine/desktop_thread_end.exe" || exit 1
for ((tries = 0; tries < 50; tries++)); do
  wine_session_desktops_held 2>/dev/null || break
  sleep 0.1
done
