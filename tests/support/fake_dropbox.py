#!/usr/bin/env python3
"""A local stand-in for the Dropbox HTTP API routes the upload client uses.

Routes (content and API on one port): /2/files/upload,
/2/files/upload_session/start, /2/files/upload_session/append_v2,
/2/files/upload_session/finish_batch_v2, /2/sharing/create_shared_link_with_settings,
/oauth2/token (refresh and authorization_code grants, PKCE S256),
GET /oauth2/authorize (answers at once, as a user who allows access: a 302 to
the redirect_uri with code and state), /2/users/get_current_account.
Answers as the API documents them: 401 invalid_access_token /
expired_access_token, 409 route errors with error_summary, 400 for a
Dropbox-API-Arg that is not header-safe, sessions with offsets and close.

Control (tests only): POST /__control/faults with a JSON list of
{"route": "files/upload", "status": 429, "retry_after": 1, "body": {...},
"cut": true, "stall": seconds, "times": 1} (POST /__control/clear_faults drops them); POST /__control/seed {"path": ..., "folder": bool,
"data": "..."}; POST /__control/expire {"token": ...}; GET /__control/files
lists {path: {"size", "content_hash"}}; GET /__control/log lists the routes hit.

Prints "PORT <n>" once listening. Standard library only.
"""
import argparse
import base64
import hashlib
import json
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
FILES = {}      # lower-case path -> (display path, bytes)
FOLDERS = set()  # lower-case paths
SESSIONS = {}   # id -> {"data": bytearray, "closed": bool}
FAULTS = []
LOG = []
LINKS = {}      # lower-case path -> url
LINK_METADATA = [True]  # whether shared_link_already_exists carries the link
TOKENS = {}     # access token -> "valid" | "expired"
REFRESH = {}
CODES = {}      # code -> {"challenge", "redirect_uri", "client_id"}
ACCOUNT = {"name": "Fake Account", "uid": "dbid:linked"}


def content_hash(data):
    blocks = b"".join(hashlib.sha256(data[i:i + 4 * 1024 * 1024]).digest()
                      for i in range(0, len(data), 4 * 1024 * 1024))
    return hashlib.sha256(blocks).hexdigest()


def conflict_of(path):
    low = path.lower()
    if low in FILES:
        return "file"
    if low in FOLDERS:
        return "folder"
    parts = low.split("/")
    for i in range(2, len(parts)):
        if "/".join(parts[:i]) in FILES:
            return "file_ancestor"
    return None


def store(path, data):
    FILES[path.lower()] = (path, bytes(data))
    parts = path.lower().split("/")
    for i in range(2, len(parts)):
        FOLDERS.add("/".join(parts[:i]))
    return {"name": path.rsplit("/", 1)[-1], "path_display": path, "path_lower": path.lower(),
            "id": "id:" + uuid.uuid4().hex, "size": len(data), "content_hash": content_hash(data)}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, obj=None, headers=None, raw=None):
        body = raw if raw is not None else (json.dumps(obj).encode() if obj is not None else b"")
        self.send_response(status)
        self.send_header("Content-Type", "application/json" if raw is None else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def route_error(self, summary, error):
        self.answer(409, {"error_summary": summary, "error": error})

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        if self.path.startswith("/oauth2/authorize?"):
            return self.authorize(dict(urllib.parse.parse_qsl(self.path.split("?", 1)[1])))
        with LOCK:
            if self.path == "/__control/files":
                return self.answer(200, {d: {"size": len(b), "content_hash": content_hash(b)}
                                         for d, b in FILES.values()})
            if self.path == "/__control/log":
                return self.answer(200, LOG)
        self.answer(404, {"error_summary": "not_found"})

    def do_POST(self):
        body = self.read_body()
        route = self.path[3:] if self.path.startswith("/2/") else self.path.lstrip("/")
        # A stalled route answers 503 only after "stall" seconds, outside the
        # lock, so the control routes go on answering meanwhile.
        stall = 0
        with LOCK:
            for fault in FAULTS:
                if fault["route"] == route and fault.get("stall") and fault.get("times", 1) > 0:
                    fault["times"] = fault.get("times", 1) - 1
                    LOG.append(route)
                    stall = fault["stall"]
                    break
        if stall:
            time.sleep(stall)
            return self.answer(503, {"error_summary": "stalled/"})
        with LOCK:
            if self.path.startswith("/__control/"):
                return self.control(self.path[len("/__control/"):], json.loads(body or b"null"))
            LOG.append(route)
            for fault in FAULTS:
                if fault["route"] == route and fault.get("times", 1) > 0:
                    fault["times"] = fault.get("times", 1) - 1
                    if fault.get("cut"):
                        self.send_response(200)
                        self.send_header("Content-Length", "1000")
                        self.end_headers()
                        self.wfile.write(b"{\"partial")
                        self.wfile.flush()
                        self.close_connection = True
                        return
                    headers = {"Retry-After": str(fault["retry_after"])} if "retry_after" in fault else {}
                    return self.answer(fault["status"], fault.get("body", {"error_summary": "fault"}), headers)
            if route == "oauth2/token":
                return self.token(body)
            if route == "users/get_current_account" and TOKENS.get(
                    self.headers.get("Authorization", "")[7:]) == "valid":
                return self.answer(200, {"account_id": ACCOUNT["uid"], "name": {
                    "given_name": "Fake", "surname": "Account", "display_name": ACCOUNT["name"]}})
            auth = self.headers.get("Authorization", "")
            token = auth[7:] if auth.startswith("Bearer ") else ""
            state = TOKENS.get(token)
            if state != "valid":
                tag = "expired_access_token" if state == "expired" else "invalid_access_token"
                return self.answer(401, {"error_summary": tag + "/", "error": {".tag": tag}})
            raw_arg = self.headers.get("Dropbox-API-Arg")
            arg = None
            if raw_arg is not None:
                if any(ord(c) < 0x20 or ord(c) > 0x7e for c in raw_arg):
                    return self.answer(400, raw=b"Error in call to API function: Dropbox-API-Arg is not header-safe")
                arg = json.loads(raw_arg)
            if route == "files/upload":
                return self.upload(arg, body)
            if route == "files/upload_session/start":
                sid = uuid.uuid4().hex
                SESSIONS[sid] = {"data": bytearray(body), "closed": bool(arg.get("close"))}
                return self.answer(200, {"session_id": sid})
            if route == "files/upload_session/append_v2":
                return self.append(arg, body)
            if route == "files/upload_session/finish_batch_v2":
                return self.finish_batch(json.loads(body))
            if route == "sharing/create_shared_link_with_settings":
                return self.share(json.loads(body))
        self.answer(404, {"error_summary": "not_found"})

    def control(self, what, payload):
        if what == "faults":
            FAULTS.extend(payload)
        elif what == "seed":
            if payload.get("folder"):
                FOLDERS.add(payload["path"].lower())
            else:
                store(payload["path"], payload.get("data", "").encode())
        elif what == "expire":
            TOKENS[payload["token"]] = "expired"
        elif what == "link_metadata":
            LINK_METADATA[0] = bool(payload.get("on"))
        elif what == "clear_faults":
            FAULTS.clear()
        elif what == "drop_sessions":
            SESSIONS.clear()
        return self.answer(200, {})

    def authorize(self, query):
        with LOCK:
            LOG.append("oauth2/authorize")
            if query.get("response_type") != "code" or query.get("code_challenge_method") != "S256" \
                    or not query.get("code_challenge") or not query.get("redirect_uri"):
                return self.answer(400, {"error": "invalid_request"})
            code = uuid.uuid4().hex
            CODES[code] = {"challenge": query["code_challenge"], "redirect_uri": query["redirect_uri"],
                           "client_id": query.get("client_id")}
        location = query["redirect_uri"] + "?" + urllib.parse.urlencode(
            {"code": code, "state": query.get("state", "")})
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def token(self, body):
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode()).items()}
        if form.get("grant_type") == "authorization_code":
            grant = CODES.pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "").encode()
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
            if grant is None or grant["challenge"] != challenge or grant["redirect_uri"] != form.get("redirect_uri") \
                    or grant["client_id"] != form.get("client_id"):
                return self.answer(400, {"error": "invalid_grant", "error_description": "code is invalid"})
            access, refresh = uuid.uuid4().hex, uuid.uuid4().hex
            TOKENS[access] = "valid"
            REFRESH[refresh] = True
            return self.answer(200, {"access_token": access, "token_type": "bearer", "expires_in": 14400,
                                     "refresh_token": refresh, "scope": "files.content.write",
                                     "uid": ACCOUNT["uid"], "account_id": ACCOUNT["uid"]})
        if form.get("grant_type") == "refresh_token" and form.get("refresh_token") in REFRESH:
            new = uuid.uuid4().hex
            TOKENS[new] = "valid"
            return self.answer(200, {"access_token": new, "token_type": "bearer", "expires_in": 14400})
        return self.answer(400, {"error": "invalid_grant", "error_description": "refresh token is invalid"})

    def share(self, request):
        low = request.get("path", "").lower()
        if low not in FILES:
            return self.route_error("path/not_found/", {".tag": "path", "path": {".tag": "not_found"}})
        if low in LINKS:
            error = {".tag": "shared_link_already_exists"}
            if LINK_METADATA[0]:
                error["shared_link_already_exists"] = {".tag": "metadata", "metadata": {
                    ".tag": "file", "url": LINKS[low], "path_lower": low}}
            return self.route_error("shared_link_already_exists/", error)
        LINKS[low] = "https://www.dropbox.com/s/%s/%s?dl=0" % (uuid.uuid4().hex[:15], low.rsplit("/", 1)[-1])
        self.answer(200, {".tag": "file", "url": LINKS[low], "path_lower": low})

    def upload(self, arg, body):
        path = arg.get("path", "")
        if not path.startswith("/") or path.endswith("/"):
            return self.route_error("path/malformed_path/", {".tag": "path", "reason": {".tag": "malformed_path"}})
        kind = conflict_of(path)
        if kind and arg.get("mode", "add") == "add":
            return self.route_error("path/conflict/%s/" % kind,
                                    {".tag": "path", "reason": {".tag": "conflict", "conflict": {".tag": kind}}})
        self.answer(200, store(path, body))

    def append(self, arg, body):
        cursor = arg["cursor"]
        session = SESSIONS.get(cursor["session_id"])
        if session is None:
            return self.route_error("not_found/", {".tag": "not_found"})
        if session["closed"]:
            return self.route_error("closed/", {".tag": "closed"})
        if cursor["offset"] != len(session["data"]):
            return self.route_error("incorrect_offset/",
                                    {".tag": "incorrect_offset", "correct_offset": len(session["data"])})
        session["data"].extend(body)
        session["closed"] = bool(arg.get("close"))
        self.answer(200, None)

    def finish_batch(self, request):
        entries = []
        for entry in request["entries"]:
            session = SESSIONS.get(entry["cursor"]["session_id"])
            path = entry["commit"]["path"]
            if session is None:
                entries.append({".tag": "failure", "failure": {".tag": "lookup_failed",
                                                               "lookup_failed": {".tag": "not_found"}}})
                continue
            if entry["cursor"]["offset"] != len(session["data"]):
                entries.append({".tag": "failure", "failure": {
                    ".tag": "lookup_failed", "lookup_failed": {".tag": "incorrect_offset",
                                                               "correct_offset": len(session["data"])}}})
                continue
            if not session["closed"]:
                entries.append({".tag": "failure", "failure": {".tag": "lookup_failed",
                                                               "lookup_failed": {".tag": "not_closed"}}})
                continue
            kind = conflict_of(path)
            if kind:
                entries.append({".tag": "failure", "failure": {
                    ".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": kind}}}})
                continue
            del SESSIONS[entry["cursor"]["session_id"]]
            entries.append(dict(store(path, session["data"]), **{".tag": "success"}))
        self.answer(200, {"entries": entries})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--refresh-token", action="append", default=[])
    parser.add_argument("--display-name", default="Fake Account")
    args = parser.parse_args()
    ACCOUNT["name"] = args.display_name
    for t in args.token:
        TOKENS[t] = "valid"
    for r in args.refresh_token:
        REFRESH[r] = True
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
