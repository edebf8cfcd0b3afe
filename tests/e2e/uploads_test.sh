#!/usr/bin/env bash
# The real program sends the upload queue it finds in its stored history to
# the fake Dropbox (tests/support/fake_dropbox.py), but only while the network
# path monitor sees a usable path:
#   - the home holds a linked account (the token in the Secret Service, as the
#     program keeps it: secret-tool), the API base URLs of the fake, and a
#     history of three queued records whose staged copies lie in the caches;
#   - with loopback alone nothing is sent; the upload pill shows the queue;
#   - a veth pair with a TEST-NET address comes up: the program sends; the
#     fake cuts every upload, so the records fail "Connection failed" and
#     wait for their retries;
#   - the pair goes down: nothing is sent, retries included, although the
#     fake (on loopback) would now take the files;
#   - the pair comes up again: every record is sent; the fake holds each
#     file with the content hash of the seeded one (computed here), the
#     history says completed and the staged copies are gone.
# Under Xvfb the window with the pill (waiting for the network) and the
# Uploads page (before and after, tolvek-uploads-page-probe) are screenshotted
# into <build>/artifacts/e2e/.
#
# Runs in a namespace of its own (tests/support/in-private-netns.sh) as root,
# with a Secret Service of its own (tests/support/with-secret-service.sh).
set -uo pipefail
binary=$1
helpers=$2
fake_dropbox=$3
source "$(dirname "$0")/e2e-lib.sh"
step() { echo "[$SECONDS s] $*"; }

[ "$(id -u)" = 0 ] || { echo "SKIP: needs root inside the test namespace"; exit 0; }
[ "${TOLVEK_SECRET_SERVICE:-}" = 1 ] || fail "needs tests/support/with-secret-service.sh"
link=tvk-e2e-up
cleanup_steps+=('veth_del "$link"')
ip -o link show | grep -v ': lo:' && fail "the namespace has interfaces besides loopback"

# The fake Dropbox, its token and refresh token.
token=e2e-access-token
python3 "$fake_dropbox" --token "$token" --refresh-token e2e-refresh-token > "$work/dropbox.txt" 2>&1 &
peer_pids+=($!)
wait_for 10 grep -q '^PORT ' "$work/dropbox.txt" || fail "the fake Dropbox did not start"
base=http://127.0.0.1:$(awk '/^PORT / { print $2 }' "$work/dropbox.txt")
dropbox_files() { curl -sf "$base/__control/files"; }
dropbox_log() { curl -sf "$base/__control/log"; }
upload_requests() { dropbox_log | jq '[.[] | select(startswith("files/"))] | length'; }
fault() { curl -sf -X POST -d "$1" "$base/__control/$2" > /dev/null || fail "the fake refused $2"; }

# Dropbox's content hash: SHA-256 over the SHA-256 digests of the 4 MiB blocks.
content_hash() {
  local blocks
  blocks=$(mktemp -d) && split -b 4194304 -a 4 "$1" "$blocks/b." &&
    for block in "$blocks"/b.*; do sha256sum "$block" | cut -c1-64; done | xxd -r -p | sha256sum | cut -c1-64
  rm -rf "$blocks"
}

# The staged copies and thumbnails, as a preparation leaves them.
staging=$XDG_CACHE_HOME/Tolvek/TolvekDropboxUploads
mkdir -p "$staging/Thumbnails"
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=30 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  "$staging/Hamlet Act 1.mov" || fail "ffmpeg could not make the movie"
head -c $((12 * 1024 * 1024 + 12345)) /dev/urandom > "$staging/Hamlet Act 2.mov"
ffmpeg -v error -f lavfi -i smptebars=size=1600x1200 -frames:v 1 "$staging/Cue 12.jpg" ||
  fail "ffmpeg could not make the photo"
names=("Hamlet Act 1.mov" "Hamlet Act 2.mov" "Cue 12.jpg")
kinds=(video video photo)
ids=() remotes=() hashes=()
now=$(date +%s)
records='[]'
for i in 0 1 2; do
  ids[i]=$(tr a-z A-Z < /proc/sys/kernel/random/uuid)
  hashes[i]=$(content_hash "$staging/${names[i]}")
  folder=Videos
  [ "${kinds[i]}" = photo ] && folder=CueSnaps
  remotes[i]="/Tolvek/$folder/Hamlet/$(date -u +%Y-%m-%d)/${names[i]}"
  thumbnail=null
  if [ "$i" != 1 ]; then
    ffmpeg -v error -i "$staging/${names[i]}" -frames:v 1 -vf scale=240:-1 -q:v 5 \
      "$staging/Thumbnails/${ids[i]}.jpg" || fail "no thumbnail"
    thumbnail=$(jq -n --arg p "$staging/Thumbnails/${ids[i]}.jpg" '$p')
  fi
  # Dates are seconds since 2001-01-01 UTC; the newest record comes first.
  records=$(jq -c --arg id "${ids[i]}" --arg name "${names[i]}" --arg local "$staging/${names[i]}" \
    --arg remote "${remotes[i]}" --arg kind "${kinds[i]}" --argjson thumbnail "$thumbnail" \
    --argjson at "$((now - 978307200 - 60 * i))" \
    '. + [{id: $id, fileName: $name, localFilePath: $local, remotePath: $remote, createdAt: $at,
           capturedAt: $at, mediaType: $kind, progress: 0, bytesSent: 0, totalBytes: 0, state: "queued"}
          + (if $thumbnail then {thumbnailLocalPath: $thumbnail} else {} end)
          + (if $kind == "video" then {duration: 1} else {} end)]' <<<"$records")
done
history=$(printf '%s' "$records" | base64 -w0)
jq -n --arg base "$base" --arg history "$history" '{
  oscControlEnabled: false, webInterfaceEnabled: false,
  dropboxAPIBaseURL: $base, dropboxContentBaseURL: $base,
  DROPBOX_APP_KEY: "e2e-app-key", dropboxLinkedTokenUID: "dbid:e2e",
  selectedStorageProvider: "dropbox",
  dropboxUploadHistory: {"$data": $history}}' > "$settings_file"
# The tokens, where the program keeps them: the Secret Service, service
# "Tolvek", key "dropboxTokens".
printf '{"dbid:e2e":{"refresh_token":"e2e-refresh-token","access_token":"%s","expires_at":%d}}' \
  "$token" "$((now + 14400))" |
  secret-tool store --label="Tolvek dropboxTokens" server Tolvek user dropboxTokens type plaintext ||
  fail "secret-tool could not store the tokens"

history_states() {
  jq -r '.dropboxUploadHistory["$data"]' "$settings_file" | base64 -d |
    jq -r '[.[] | .state + ":" + (.errorMessage // "")] | sort | join(",")'
}

command -v import > /dev/null && start_xvfb || echo "no Xvfb or ImageMagick: no screenshots"
# Gone, or a zombie waiting for the shell to collect it.
process_ended() { local state; state=$(ps -o stat= -p "$1") || return 0; [[ $state == Z* ]]; }
page_screenshot() {  # png [expanded]
  [ -n "$display" ] || return 0
  "$helpers/tolvek-uploads-page-probe" "$settings_file" "${@:2}" > "$work/page-probe.txt" 2>&1 &
  local probe=$!
  if wait_for 20 grep -q '^shown ' "$work/page-probe.txt"; then
    # The screenshot is an artifact: one the X server does not answer for
    # is reported, not waited for.
    timeout -k 5 60 import -window "$(awk '/^shown / { print $2 }' "$work/page-probe.txt")" "$artifacts/$1" ||
      echo "could not take the page screenshot (import ended with $?)"
  else
    echo "the page probe did not show: $(cat "$work/page-probe.txt")"
  fi
  kill "$probe" 2> /dev/null
  if ! wait_for 30 process_ended "$probe"; then
    echo "the page probe did not end on SIGTERM: $(ps -o pid=,stat=,wchan= -p "$probe")"
    kill -KILL "$probe" 2> /dev/null
  fi
  wait "$probe" 2> /dev/null
}
# The window, and the pill alone (the lower right corner of the window, below
# the feature badges).
window_screenshot() {  # png
  [ -n "$display" ] || return 0
  local window
  window=$(timeout -k 5 60 xdotool search --sync --onlyvisible --name '^Tolvek$' | head -1)
  if [ -n "$window" ] && import -window "$window" "$artifacts/$1.png"; then
    convert "$artifacts/$1.png" -gravity SouthEast -crop 150x80+0+30 +repage "$artifacts/$1-pill.png"
  else
    echo "could not take the window screenshot"
  fi
}
step "seeded; the page before"
page_screenshot uploads-page-queued.png

step "1. loopback alone"
# 1. Loopback alone: the path is unsatisfied; nothing is sent.
start_program
wait_for 30 grep -qs "DropboxUploadManager: Network unavailable" "$work/program.txt" ||
  fail "the path monitor did not report the missing network"
sleep 4
[ "$(upload_requests)" = 0 ] || fail "sent without a network path: $(dropbox_log)"
[ "$(history_states)" = "queued:,queued:,queued:" ] || fail "history before the network: $(history_states)"
window_screenshot uploads-window-waiting

step "2. the pair comes up, uploads cut"
# 2. The pair comes up: the program sends, and every upload is cut.
fault '[{"route": "files/upload", "cut": true, "times": 1000}]' faults
veth_up "$link" 192.0.2.1/24 || fail "cannot add the veth pair"
wait_for 10 grep -q "DropboxUploadManager: Network available" "$work/program.txt" ||
  fail "the path monitor did not see the veth pair"
# Each record was tried, and failed for the connection (the history is read
# from the defaults file, as the program stores it).
tried_thrice() { [ "$(dropbox_log | jq '[.[] | select(. == "files/upload")] | length')" -ge 3 ]; }
wait_for 20 tried_thrice || fail "the program did not send after the pair came up: $(dropbox_log)"
failed_for_connection() { [[ "$(history_states)" == *"failed:Connection failed while uploading"* ]]; }
wait_for 10 failed_for_connection || fail "the cut uploads did not fail for the connection: $(history_states)"

step "3. the pair goes down"
# 3. The pair goes down: nothing more is sent, though the fake would take it.
veth_down "$link"
gone_twice() { [ "$(grep -c 'DropboxUploadManager: Network unavailable' "$work/program.txt")" -ge 2 ]; }
wait_for 10 gone_twice || fail "the path monitor did not see the pair go down"
sleep 1  # a request under way when the pair went down is answered (cut)
fault '{}' clear_faults
sent=$(upload_requests)
sleep 6  # beyond the first retries (1, 2, 4 s)
[ "$(upload_requests)" = "$sent" ] || fail "sent while the pair was down: $(dropbox_log)"
[ "$(dropbox_files)" = "{}" ] || fail "files arrived while the pair was down: $(dropbox_files)"
# Failed for the connection, or queued again by a retry that came too late.
[[ "$(history_states)" =~ ^((failed:Connection\ failed\ while\ uploading|queued:),?){3}$ ]] ||
  fail "history while the pair was down: $(history_states)"

step "4. up again"
# 4. Up again: every record goes, each file as it was seeded.
veth_up "$link" 192.0.2.1/24 || fail "cannot bring the veth pair up"
all_sent() { [ "$(dropbox_files | jq length)" = 3 ] && [ "$(history_states)" = "completed:,completed:,completed:" ]; }
wait_for 60 all_sent || fail "not every record was sent: $(dropbox_files) / $(history_states)"
files=$(dropbox_files)
for i in 0 1 2; do
  got=$(jq -r --arg p "${remotes[i]}" '.[$p].content_hash // empty' <<<"$files")
  [ "$got" = "${hashes[i]}" ] || fail "${remotes[i]}: content hash $got, seeded ${hashes[i]}: $files"
  [ ! -e "$staging/${names[i]}" ] || fail "the staged copy of ${names[i]} stayed"
done
[ "$(jq length <<<"$files")" = 3 ] || fail "more files than records: $files"
echo "sent: $(jq -c 'keys' <<<"$files")"
step "sharing links"
# The sharing links came, and reached neither the output (a link is a
# capability) nor did the token reach the output or the settings file.
links() {
  jq -r '.dropboxUploadHistory["$data"]' "$settings_file" | base64 -d | jq '[.[] | select(.sharingURL)] | length'
}
three_links() { [ "$(links)" = 3 ]; }
wait_for 10 three_links ||
  fail "no sharing links: $(jq -r '.dropboxUploadHistory["$data"]' "$settings_file" | base64 -d)"
step "stop"
stop_program
! grep -q "dropbox.com/s/" "$work/program.txt" || fail "a sharing link was printed: $(grep dropbox.com/s/ "$work/program.txt")"
! grep -q "$token" "$work/program.txt" "$settings_file" || fail "the access token left the Secret Service"
step "the page after"
page_screenshot uploads-page-done.png expanded
echo "PASS"
