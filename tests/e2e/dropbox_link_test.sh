#!/usr/bin/env bash
# Linking a Dropbox account in the running program, as a user does it:
# `tolvek --link-dropbox` (a second start, handed to the running program)
# opens the sign-in in the browser (xdg-open, here a stand-in that plays a
# browser allowing access at the fake Dropbox, tests/support/fake_dropbox.py),
# the fake redirects to tolvek://dropbox-auth?code=…, which the desktop hands
# to `tolvek <url>` (the .desktop file's URL handler); the running program
# exchanges the code, shows the account's name, and keeps the tokens in the
# Secret Service only (secret-tool), not in the settings or its output.
# Runs with a Secret Service of its own (tests/support/with-secret-service.sh).
set -uo pipefail
binary=$1
helpers=$2
fake_dropbox=$3
source "$(dirname "$0")/e2e-lib.sh"
[ "${TOLVEK_SECRET_SERVICE:-}" = 1 ] || fail "needs tests/support/with-secret-service.sh"
unset TOLVEK_VERBOSE QT_LOGGING_RULES
export XDG_STATE_HOME=$work/home/.local/state

python3 "$fake_dropbox" --token unused --display-name "Stage Manager" > "$work/dropbox.txt" 2>&1 &
peer_pids+=($!)
wait_for 10 grep -q '^PORT ' "$work/dropbox.txt" || fail "the fake Dropbox did not start"
base=http://127.0.0.1:$(awk '/^PORT / { print $2 }' "$work/dropbox.txt")
jq -n --arg base "$base" '{oscControlEnabled: false, webInterfaceEnabled: false,
  dropboxAPIBaseURL: $base, dropboxContentBaseURL: $base, dropboxWebBaseURL: $base,
  DROPBOX_APP_KEY: "e2e-link-key"}' > "$settings_file"

# The browser: what xdg-open is given, it opens (curl, allowing access), and
# the desktop hands the tolvek: redirect to the program's URL handler.
mkdir -p "$work/bin"
cat > "$work/bin/xdg-open" <<SH
#!/usr/bin/env bash
echo "\$1" >> "$work/browser.txt"
redirect=\$(curl -s -o /dev/null -w '%{redirect_url}' "\$1")
echo "\$redirect" >> "$work/browser.txt"
exec "$binary" "\$redirect" >> "$work/handler.txt" 2>&1
SH
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

start_program
wait_for 60 grep -q "^Quit: " "$work/program.txt" || fail "the program did not start"
second=$(timeout 20 "$binary" --link-dropbox) || fail "tolvek --link-dropbox failed"
grep -q "already running" <<<"$second" || fail "the second start said: $second"
wait_for 20 grep -q "^Dropbox: finish the sign-in in the browser: $base/oauth2/authorize?" "$work/program.txt" ||
  fail "no sign-in address"
wait_for 20 grep -Eq "^tolvek://dropbox-auth/?\?code=" "$work/browser.txt" || fail "the fake did not redirect"
wait_for 20 grep -q "already running" "$work/handler.txt" || fail "the URL handler did not hand the redirect over"
wait_for 30 grep -q "^Dropbox: linked to the account of Stage Manager$" "$work/program.txt" ||
  fail "the account name was not shown"
curl -sf "$base/__control/log" | jq -e 'index("oauth2/token") != null' > /dev/null || fail "no token exchange"

tokens=$(secret-tool lookup server Tolvek user dropboxTokens) || fail "no tokens in the Secret Service"
access=$(jq -r '.["dbid:linked"].access_token' <<<"$tokens")
refresh=$(jq -r '.["dbid:linked"].refresh_token' <<<"$tokens")
[ -n "$access" ] && [ "$access" != null ] && [ -n "$refresh" ] && [ "$refresh" != null ] ||
  fail "the Secret Service holds no tokens for the account: $tokens"
# Settings reach the file through the coalescing writer, a moment after the
# link is shown.
stored_uid() { [ "$(jq -r .dropboxLinkedTokenUID "$settings_file" 2> /dev/null)" = dbid:linked ]; }
wait_for 10 stored_uid || fail "the user id was not stored"
code=$(sed -En 's|^tolvek://dropbox-auth/?\?code=([^&]*).*|\1|p' "$work/browser.txt")
[ -n "$code" ] || fail "no code in the redirect"
for secret in "$access" "$refresh" "$code"; do
  ! grep -rqF -- "$secret" "$settings_file" "$work/program.txt" "$XDG_STATE_HOME" ||
    fail "a token or code left the Secret Service"
done
stop_program
echo "PASS"
