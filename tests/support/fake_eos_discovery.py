#!/usr/bin/env python3
"""A stand-in for an Eos console answering the console discovery.

Listens for "/etc/discovery/request" datagrams on UDP --udp-port (all
addresses, so broadcasts arrive) and answers each with "/etc/discovery/reply"
(the probe port, --name, an empty text, --version) sent to the requester's
address and the client port named in the request. Listens on TCP --bind:3037
for the program's probe of a listed console and reads its SLIP-framed OSC
messages.

Lines on standard output: "ready", "request <seconds> <from> <client port>
<client name>" per request (seconds of CLOCK_MONOTONIC), "probe connected <from>" and "probe <address>" per probe
message. Standard library only.
"""
import argparse
import select
import socket
import struct
import sys
import time


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def read_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(errors="replace"), end + 1 + (-(end + 1) % 4)


def decode_message(data):
    """(address, [arguments]) of an OSC message with i, s and f arguments."""
    address, at = read_string(data, 0)
    tags, at = read_string(data, at)
    arguments = []
    for tag in tags[1:]:
        if tag == "i":
            arguments.append(struct.unpack(">i", data[at:at + 4])[0])
            at += 4
        elif tag == "f":
            arguments.append(struct.unpack(">f", data[at:at + 4])[0])
            at += 4
        elif tag == "s":
            value, at = read_string(data, at)
            arguments.append(value)
        else:
            break
    return address, arguments


def encode_reply(port, name, version):
    return (osc_string("/etc/discovery/reply") + osc_string(",iss" + ("s" if version else "")) +
            struct.pack(">i", port) + osc_string(name) + osc_string("") + (osc_string(version) if version else b""))


def slip_frames(buffer):
    """The complete SLIP frames in the buffer, and what is left of it."""
    frames = []
    while b"\xc0" in buffer:
        frame, buffer = buffer.split(b"\xc0", 1)
        if frame:
            frames.append(frame.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb"))
    return frames, buffer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True, help="the address of the probe listener")
    parser.add_argument("--udp-port", type=int, default=3034)
    parser.add_argument("--probe-port", type=int, default=3037)
    parser.add_argument("--name", default="Booth (ETCnomad)")
    parser.add_argument("--version", default="3.2.10")
    args = parser.parse_args()

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.bind(("0.0.0.0", args.udp_port))
    probes = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probes.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    probes.bind((args.bind, args.probe_port))
    probes.listen(4)
    say("ready")
    connections = {}
    while True:
        readable, _, _ = select.select([udp, probes] + list(connections), [], [])
        for sock in readable:
            if sock is udp:
                data, (host, port) = udp.recvfrom(65536)
                try:
                    address, arguments = decode_message(data)
                except (ValueError, struct.error):
                    continue
                if address != "/etc/discovery/request" or len(arguments) < 2:
                    continue
                client_port = arguments[0] if isinstance(arguments[0], int) else port
                say(f"request {time.monotonic():.3f} {host}:{port} {client_port} {arguments[1]}")
                udp.sendto(encode_reply(args.probe_port, args.name, args.version), (host, client_port))
            elif sock is probes:
                connection, (host, port) = probes.accept()
                connections[connection] = b""
                say(f"probe connected {host}")
            else:
                data = sock.recv(65536)
                if not data:
                    del connections[sock]
                    sock.close()
                    continue
                frames, connections[sock] = slip_frames(connections[sock] + data)
                for frame in frames:
                    try:
                        say("probe " + decode_message(frame)[0])
                    except (ValueError, struct.error):
                        say("probe <undecodable>")


if __name__ == "__main__":
    main()
