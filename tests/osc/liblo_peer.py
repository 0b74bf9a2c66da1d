#!/usr/bin/python3
"""A foreign OSC peer on liblo, for the OSC interoperability tests.

  liblo_peer.py receive      binds a free UDP port on loopback, prints it on
                             one line, then prints one line per datagram
                             received: "<path> <types> <arg> <arg> ...", and
                             ends after the count given as second argument
                             (default 1), or after 10 s without a datagram.
  liblo_peer.py send PORT    sends to 127.0.0.1:PORT, in this order: the
                             message /one 7 0.25 "text"; a bundle of /b1 /b2
                             /b3 (int args 1 2 3); a bundle holding /outer 10
                             and a bundle holding /inner 20.
"""
import ctypes
import sys

import liblo


def receive(count):
    server = liblo.Server()
    lines = []

    def handler(path, args, types, src):
        lines.append(" ".join([path, types] + [repr(a) for a in args]))

    server.add_method(None, None, handler)
    print(server.port, flush=True)
    while len(lines) < count:
        if not server.recv(10000):
            break
    for line in lines:
        print(line, flush=True)


class Timetag(ctypes.Structure):
    _fields_ = [("sec", ctypes.c_uint32), ("frac", ctypes.c_uint32)]


def send_nested_bundle(port):
    # pyliblo cannot put a bundle inside a bundle; liblo's C API can.
    lo = ctypes.CDLL("liblo.so.7")
    lo.lo_address_new.restype = ctypes.c_void_p
    lo.lo_address_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lo.lo_bundle_new.restype = ctypes.c_void_p
    lo.lo_bundle_new.argtypes = [Timetag]
    lo.lo_message_new.restype = ctypes.c_void_p
    lo.lo_message_add_int32.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lo.lo_bundle_add_message.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    lo.lo_bundle_add_bundle.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lo.lo_send_bundle.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lo.lo_bundle_free_recursive.argtypes = [ctypes.c_void_p]
    lo.lo_address_free.argtypes = [ctypes.c_void_p]

    immediately = Timetag(0, 1)
    outer_message = lo.lo_message_new()
    lo.lo_message_add_int32(outer_message, 10)
    inner_message = lo.lo_message_new()
    lo.lo_message_add_int32(inner_message, 20)
    inner = lo.lo_bundle_new(immediately)
    lo.lo_bundle_add_message(inner, b"/inner", inner_message)
    outer = lo.lo_bundle_new(immediately)
    lo.lo_bundle_add_message(outer, b"/outer", outer_message)
    lo.lo_bundle_add_bundle(outer, inner)
    address = lo.lo_address_new(b"127.0.0.1", str(port).encode())
    if lo.lo_send_bundle(address, outer) < 0:
        sys.exit("liblo could not send the nested bundle")
    lo.lo_bundle_free_recursive(outer)
    lo.lo_address_free(address)


def send(port):
    target = liblo.Address("127.0.0.1", port, liblo.UDP)
    liblo.send(target, liblo.Message("/one", 7, 0.25, "text"))
    liblo.send(target, liblo.Bundle(liblo.Message("/b1", 1), liblo.Message("/b2", 2), liblo.Message("/b3", 3)))
    send_nested_bundle(port)


if __name__ == "__main__":
    if sys.argv[1] == "receive":
        receive(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    elif sys.argv[1] == "send":
        send(int(sys.argv[2]))
    else:
        sys.exit("usage: liblo_peer.py receive [COUNT] | send PORT")
