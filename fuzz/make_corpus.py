#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: a few small valid
inputs built byte by byte from the wire and file formats (little-endian integers, strings as a
16-bit length and the bytes). Run it again after changing it; the files are kept in the tree."""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def u8(v): return struct.pack("<B", v)
def u16(v): return struct.pack("<H", v)
def u32(v): return struct.pack("<I", v)
def wstr(b): return u16(len(b)) + b
def ipv4(a, b, c, d): return bytes([a, b, c, d])


# Tags: type byte, name (a special tag is its one-byte id; "n" is no name), value.
def tag(kind, name, value): return u8(kind) + wstr(name) + value
def t_hash(name, digest): return tag(1, name, digest)
def t_str(name, text): return tag(2, name, wstr(text))
def t_int(name, v): return tag(3, name, u32(v))
def t_float(name, raw): return tag(4, name, raw)
def t_bool(name, v): return tag(5, name, u8(v))
def t_bits(name, count, bits=b""): return tag(6, name, u16(count) + bits)
def t_blob(name, data): return tag(7, name, u32(len(data)) + data)

NAME, SIZE, TYPE, DESC, PING, HISTORY, PREF, VERSION, AVAIL = (
    b"\x01", b"\x02", b"\x03", b"\x0b", b"\x0c", b"\x0d", b"\x0e", b"\x11", b"\x15")
DIGEST0 = bytes(16)
DIGEST1 = bytes([0x11]) + bytes(15)
DIGEST2 = bytes([0x22]) + bytes(15)


def record(*tags): return u32(len(tags)) + b"".join(tags)
def client_record(digest, cid, port, *tags): return digest + u32(cid) + u16(port) + record(*tags)
def server_net(addr, port, *tags): return bytes(16) + addr + u16(port) + record(*tags)
def server_disk(addr, port, *tags): return addr + u16(port) + record(*tags)
def net_list(*records): return u32(len(records)) + b"".join(records)
def disk_list(*records): return b"\x0e" + net_list(*records)


# Search expressions: kind byte, then the fields; children follow their parent.
def s_bool(op, left, right): return u8(0) + u8(op) + left + right
def s_term(text): return u8(1) + wstr(text)
def s_tag(value, name): return u8(2) + wstr(value) + wstr(name)
def s_int(value, op, name): return u8(3) + u32(value) + u8(op) + wstr(name)
S_ALL = u8(4)

# TCP framing: marker, payload length, payload (type byte first).
def frame(kind, fields=b""): return b"\xe3" + u32(1 + len(fields)) + u8(kind) + fields
# A datagram of the UDP door as the udp_door target takes it: its length, then marker, type, fields.
def datagram(kind, fields=b""):
    body = b"\xe3" + u8(kind) + fields
    return u16(len(body)) + body


def login(port=4662, version=60):
    return frame(0x01, client_record(DIGEST2, 0, port, t_str(NAME, b"fuzzer"), t_int(VERSION, version)))


# A login that announces the features of today's clients (tag 0x20), and a compressed frame.
def featured_login():
    return frame(0x01, client_record(DIGEST2, 0, 4662, t_str(NAME, b"fuzzer"), t_int(VERSION, 60),
                                     t_int(b"\x20", 0x71D)))


def zframe(kind, fields=b""):
    packed = zlib.compress(fields)
    return b"\xd4" + u32(1 + len(packed)) + u8(kind) + packed


def offer():
    files = [client_record(DIGEST0, 0, 0, t_str(NAME, b"Foo Bar.mp3"), t_int(SIZE, 1000),
                           t_str(TYPE, b"Audio")),
             client_record(DIGEST1, 0, 0, t_str(NAME, b"forbidden file"), t_int(SIZE, 5)),
             client_record(DIGEST2, 0, 0, t_str(NAME, b"movie.avi"), t_int(SIZE, 700000000))]
    return frame(0x15, net_list(*files))


def songs(first, count):
    files = [client_record(bytes([0x40 + i]) + bytes(15), 0, 0, t_str(NAME, b"song %d" % i), t_int(SIZE, 1000 + i))
             for i in range(first, first + count)]
    return frame(0x15, net_list(*files))


def paging():
    more = frame(0x21)
    return login() + songs(0, 8) + frame(0x16, s_term(b"song")) + more + songs(8, 3) + more + more + more


def be16(v): return struct.pack(">H", v)
def socks4_reply(): return b"\x00\x5a" + be16(4662) + ipv4(10, 0, 0, 5)
def socks5_reply(kind=1):
    address = {1: ipv4(10, 0, 0, 5), 3: u8(12) + b"peer.example", 4: bytes(16)}[kind]
    return b"\x05\x00\x00" + u8(kind) + address + be16(4662)


def pair(control, first, second): return control + u16(len(first)) + first + second


FILE_TAGS = (t_str(NAME, b"Foo Bar.mp3"), t_int(SIZE, 1000), t_str(TYPE, b"Audio"),
             t_hash(b"hash", DIGEST1), t_float(b"f", struct.pack("<f", 0.5)), t_bool(b"b", 1),
             t_bits(b"bits", 9, b"\x01\x01"), t_blob(b"blob", b"\x01\x02\x03"), t_str(b"n", b"nameless"))

SEEDS = {
    "tag": {
        "size": t_int(SIZE, 1000),
        "named_string": t_str(b"artist", b"abc"),
        "every_type": b"".join(FILE_TAGS),
        "empty_bits": t_bits(b"bits", 0),
    },
    # First byte: bit 0 disk form; (byte >> 1) % 3 picks Meta, ClientMeta, ServerRecord.
    "record": {
        "meta_network": b"\x00" + record(*FILE_TAGS),
        "meta_disk": b"\x01" + record(t_int(SIZE, 1000)),
        "client_network": b"\x02" + client_record(DIGEST1, 0x0B00000A, 4662, t_str(NAME, b"x"),
                                                   t_int(VERSION, 60)),
        "client_disk": b"\x03" + record(t_str(NAME, b"x")),
        "server_network": b"\x04" + server_net(ipv4(10, 0, 0, 2), 4661, t_str(NAME, b"srv"),
                                               t_str(DESC, b"d")),
        "server_disk": b"\x05" + server_disk(ipv4(10, 0, 0, 2), 4661, t_int(HISTORY, 4),
                                             t_int(PREF, 1), t_int(PING, 7)),
    },
    # First byte as in "record", for MetaList, ClientMetaList, ServerList; 6 and 7 for offers.
    "record_list": {
        "meta_network": b"\x00" + net_list(record(t_int(SIZE, 1000)), record(*FILE_TAGS)),
        "meta_disk": b"\x01" + disk_list(record(t_int(SIZE, 1000))),
        "client_network": b"\x02" + net_list(client_record(DIGEST0, 1, 2, t_str(NAME, b"a")),
                                             client_record(DIGEST1, 3, 4)),
        "client_disk": b"\x03" + disk_list(record(t_str(NAME, b"a"))),
        "server_disk": b"\x05" + disk_list(server_disk(ipv4(10, 0, 0, 2), 4661, t_str(NAME, b"s")),
                                           server_disk(ipv4(10, 0, 0, 3), 4663)),
        # Offers as clients send them: 6 plain, 7 compact tags (one-byte names, u16/u8/u64, short
        # strings, a size of 5,000,000,000), counting one file more than they hold.
        "offer_plain": b"\x06" + u32(2) + client_record(DIGEST0, 1, 2, t_str(NAME, b"a")),
        "offer_compact": b"\x07" + u32(3) + DIGEST1 + u32(0xFBFBFBFB) + u16(0xFBFB) + u32(4)
        + b"\x82\x01" + wstr(b"long name") + b"\x88\x02\xb8\x0b" + b"\x89\x3a\x01" + b"\x93\x03abc"
        + DIGEST2 + u32(0xFCFCFCFC) + u16(0xFCFC) + u32(1) + b"\x8b\x02" + struct.pack("<Q", 5000000000),
    },
    "search": {
        "term": s_term(b"Foo"),
        "size_above": s_int(1000, 1, SIZE),
        "and_not_all": s_bool(2, S_ALL, S_ALL),
        "keyword_chain": s_bool(0, s_term(b"foo bar baz"), s_tag(b"audio", TYPE)),
        "or_xor": s_bool(1, s_bool(3, s_term(b"a"), s_int(5, 3, b"bitrate")), s_bool(4, S_ALL, s_term(b""))),
    },
    "filter": {
        "word": b"forbidden",
        "size": b"(#SIZE > 1000)|(#TYPE video)",
        "everything": b"(*)!(#FILENAME sample)x(codec divx)(#AVAIL >= 3)",
    },
    "hash_list": {
        "two": b"00112233445566778899aabbccddeeff\r\n" + b"00112233445566778899AABBCCDDEEFF\n",
        "mixed": b"not a digest\n0123456789abcdef0123456789abcdef \n" + b"f" * 32,
    },
    "ini_file": {
        "server": b"; settings\n[server]\nname=fuzz\nport=4661\npublic=true\nwelcome[0]=hi\n"
                  b"welcome[1]=there\nfilter[0]=(#SIZE > 10)\nthisIP=10.0.0.300\n",
        "odd": b"top=1\n[Server]]\nPORT = 5000\n[server]\nport=1\n[no end\n=empty key\n",
    },
    "server_list_file": {
        "two": disk_list(server_disk(ipv4(10, 0, 0, 2), 4661, t_str(NAME, b"s"), t_int(HISTORY, 4)),
                         server_disk(ipv4(10, 0, 0, 3), 4663)),
        "empty": disk_list(),
    },
    # First byte: bits 0-3 piece size, bit 4 low-ID address, bits 5-6 index kind, bit 7 one bucket.
    "client_stream": {
        "session": b"\x00" + login() + offer() + frame(0x16, s_term(b"foo")) + frame(0x21)
                   + frame(0x19, DIGEST0) + frame(0x1a, S_ALL) + frame(0x1c, u32(0x09090900 + 10))
                   + frame(0x14) + frame(0x20, u32(1) + wstr(b"x")) + frame(0x1b) + frame(0x17)
                   + frame(0x18),
        "pieces_scan": b"\x23" + login() + offer() + frame(0x16, s_int(10, 1, SIZE)) + frame(0x21),
        "white_low_id": b"\x51" + login() + offer() + frame(0x19, DIGEST1) + frame(0x1c, u32(5)),
        "refused_version": b"\x00" + login(version=10) + frame(0x14),
        "unreachable": b"\x00" + login(port=80) + frame(0x14),
        "paging_keyword_one_bucket": b"\x80" + paging(),
        "paging_scan_one_bucket": b"\xa0" + paging(),
        # Today's clients: compressed offer with a large file in compact tags, a 64-bit size
        # search, a short offer.
        "features": b"\x00" + featured_login()
        + zframe(0x15, u32(3) + DIGEST0 + u32(0xFBFBFBFB) + u16(0xFBFB) + u32(2) + b"\x82\x01" + wstr(b"big disc")
                 + b"\x8b\x02" + struct.pack("<Q", 5000000000)
                 + DIGEST1 + u32(0) + u16(0) + u32(1) + b"\x89\x02\x07")
        + zframe(0x16, b"\x08" + struct.pack("<Q", 5000000000) + u8(3) + wstr(SIZE)) + frame(0x21)
        + frame(0x16, s_term(b"DISC")) + frame(0x18),
    },
    # First byte as in client_stream (bits 0-3 unused), then what the client sends.
    "client_pool": {
        "session": b"\x00" + login() + offer() + frame(0x16, s_term(b"foo")) + frame(0x21)
                   + frame(0x19, DIGEST0) + frame(0x1a, S_ALL) + frame(0x14) + frame(0x18),
        "paging_scan_one_bucket": b"\xa0" + paging(),
        "refused_version": b"\x00" + login(version=10) + frame(0x14),
        "unreachable": b"\x00" + login(port=80) + frame(0x14),
        "message_before_the_test_ends": b"\x00" + login() + frame(0x14) + frame(0x14),
    },
    # First byte as in client_stream (bit 4: the second client has a low ID), then the length of the
    # first client's stream, that stream, and the second client's stream.
    "client_pair": {
        "offer_then_leave": pair(b"\x80", login() + songs(0, 8) + frame(0x18),
                                 login() + frame(0x16, s_term(b"song")) + frame(0x21) + frame(0x21)
                                 + frame(0x19, bytes([0x41]) + bytes(15)) + frame(0x1a, S_ALL)),
        "scan_low_id": pair(b"\xb0", login() + songs(0, 5) + frame(0x1c, u32(0x0002010A)),
                            login() + frame(0x16, s_int(1000, 3, SIZE)) + frame(0x21) + frame(0x1c, u32(0x0200007F))),
    },
    # First byte: bit 0 SOCKS5, bit 1 bind, bit 2 credentials, bit 3 target by name. Then the replies.
    "proxy_handshake": {
        "socks4_connect": b"\x00" + socks4_reply(),
        "socks4a_bind": b"\x0a" + socks4_reply() + socks4_reply(),
        "socks5_connect": b"\x01" + b"\x05\x00" + socks5_reply(),
        "socks5_auth_bind": b"\x07" + b"\x05\x02" + b"\x01\x00" + socks5_reply() + socks5_reply(),
        "socks5_name_reply": b"\x09" + b"\x05\x00" + socks5_reply(3),
        "socks5_ipv6_reply": b"\x01" + b"\x05\x00" + socks5_reply(4),
    },
    "proxy_settings_file": {
        "socks5": b"# proxy\n[Software\\Corvale\\Proxy]\nprotocol=SOCKSV5\nuname=user\npword=secret\n"
                  b"[Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\nProxyEnable=1\n"
                  b"ProxyServer=http=10.0.0.1:8080;socks=10.0.0.2:1080\n",
        "single_server": b"[software\\microsoft\\windows\\currentversion\\internet settings]\n"
                         b"ProxyEnable=1\nProxyServer=10.0.0.3:3128\n",
    },
    # First byte: bit 0 public, bits 1-2 index kind. Then datagrams from 10.0.0.9 (UDP 4665).
    # Control byte (bits 0-3: piece size, 4-7: the bound, 64 << n), then the stream.
    "frame": {
        "plain_then_compressed": b"\x43" + frame(0x15, b"abc") + zframe(0x16, b"x" * 300) + frame(0x14),
        "bomb": b"\x20" + zframe(0x15, bytes(100000)),
        "cut": b"\x40" + zframe(0x15, b"y" * 50)[:-2],
    },
    "udp_door": {
        "requests": b"\x00" + datagram(0x96, u32(7)) + datagram(0x98, s_term(b"foo"))
                    + datagram(0x9a, DIGEST0) + datagram(0x9c, u32(0x0B00000A) + u16(4662) + u32(0x0002010A))
                    + datagram(0x9d, S_ALL) + datagram(0xa2) + datagram(0xa4) + datagram(0x97),
        "discovery": b"\x01" + datagram(0xa0, ipv4(10, 0, 0, 9) + u16(4661))
                     + datagram(0xa1, ipv4(10, 0, 0, 9) + u16(4661) + u8(2) + ipv4(10, 0, 0, 7) + u16(4661)
                                + ipv4(10, 0, 0, 8) + u16(4663)),
        "scan_search": b"\x02" + datagram(0x98, s_int(1, 1, SIZE)),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(CORPUS, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
