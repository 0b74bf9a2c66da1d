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
  liblo_peer.py receive-blobs [COUNT]
                             like receive, but decoded by liblo's C API
                             itself (pyliblo misreads a blob of 0 bytes), for
                             int32 "i", string "s" and blob "b" arguments; a
                             blob is printed as "<size>:<bytes in hex>".
  liblo_peer.py send-blobs PORT
                             sends to 127.0.0.1:PORT the messages
                             /blob1 /blob3 /blob4 /blob5, each with one blob
                             of that many of the bytes ff 00 80 7f 01, then a
                             bundle holding /mixed 7 <blob 00 ff 10> "after".
                             (liblo cannot make a blob of 0 bytes.)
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


def receive_blobs(count):
    lo = ctypes.CDLL("liblo.so.7")
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                    ctypes.POINTER(ctypes.c_void_p), ctypes.c_int, ctypes.c_void_p,
                                    ctypes.c_void_p)
    error_handler_type = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p)
    lo.lo_server_new.restype = ctypes.c_void_p
    lo.lo_server_new.argtypes = [ctypes.c_char_p, error_handler_type]
    lo.lo_server_get_port.argtypes = [ctypes.c_void_p]
    lo.lo_server_add_method.restype = ctypes.c_void_p
    lo.lo_server_add_method.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, handler_type,
                                        ctypes.c_void_p]
    lo.lo_server_recv_noblock.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lo.lo_server_free.argtypes = [ctypes.c_void_p]
    lines = []

    def handler(path, types, argv, argc, message, user_data):
        words = [path.decode(), types.decode()]
        # liblo hands each argument over in host byte order; a blob is its
        # int32 size followed by the bytes.
        for index, tag in enumerate(types.decode()):
            at = argv[index]
            if tag == "i":
                words.append(str(ctypes.c_int32.from_address(at).value))
            elif tag == "s":
                words.append(repr(ctypes.string_at(at).decode()))
            elif tag == "b":
                size = ctypes.c_int32.from_address(at).value
                words.append("%d:%s" % (size, ctypes.string_at(at + 4, size).hex()))
            else:
                words.append("?")
        lines.append(" ".join(words))
        return 0

    on_error = error_handler_type(lambda number, text, where: None)
    on_message = handler_type(handler)
    server = lo.lo_server_new(None, on_error)
    lo.lo_server_add_method(server, None, None, on_message, None)
    print(lo.lo_server_get_port(server), flush=True)
    while len(lines) < count:
        if lo.lo_server_recv_noblock(server, 10000) <= 0:
            break
    for line in lines:
        print(line, flush=True)
    lo.lo_server_free(server)


def send_blobs(port):
    target = liblo.Address("127.0.0.1", port, liblo.UDP)
    pattern = [0xff, 0x00, 0x80, 0x7f, 0x01]
    for size in (1, 3, 4, 5):
        liblo.send(target, liblo.Message("/blob%d" % size, ("b", pattern[:size])))
    liblo.send(target, liblo.Bundle(liblo.Message("/mixed", 7, ("b", [0x00, 0xff, 0x10]), "after")))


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
    elif sys.argv[1] == "receive-blobs":
        receive_blobs(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    elif sys.argv[1] == "send-blobs":
        send_blobs(int(sys.argv[2]))
    else:
        sys.exit("usage: liblo_peer.py receive [COUNT] | send PORT | receive-blobs [COUNT] | send-blobs PORT")
