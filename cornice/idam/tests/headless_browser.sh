#!/bin/sh
# A browser for sign-in tests, used through xdg-open's $BROWSER convention: loads the URL in
# headless Chromium with a fresh profile, follows every redirect, and writes the final page's
# DOM to the file named by $CUBBO_TEST_BROWSER_DOM.
profile=$(mktemp -d /tmp/cubbo-browser-XXXXXX) || exit 1
/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --dump-dom "$1" >"$CUBBO_TEST_BROWSER_DOM" 2>/dev/null
status=$?
rm -rf "$profile"
exit $status
