#!/usr/bin/env python3
"""Writes the seed corpus of the packet fuzzer: real packets, one per file.

Run from anywhere; it rewrites fuzz/corpus/packet/. The packets are built here by hand, apart
from the codec, so a fault in the encoder cannot hide in the seeds.
"""
import math
import pathlib
import struct


def ostr(text: bytes) -> bytes:
    """A padded OSC string: the text, a zero byte, zeros up to a multiple of four."""
    return text + b"\0" * (4 - len(text) % 4)


def blob(data: bytes) -> bytes:
    return struct.pack(">i", len(data)) + data + b"\0" * (-len(data) % 4)


def message(address: bytes, tags: bytes = b"", data: bytes = b"") -> bytes:
    return ostr(address) + ostr(b"," + tags) + data


def bundle(*elements: bytes, seconds: int = 0, fraction: int = 1) -> bytes:
    # Either half may be given signed or unsigned; the wire holds the same 32 bits.
    out = ostr(b"#bundle") + struct.pack(">II", seconds % 2**32, fraction % 2**32)
    for element in elements:
        out += struct.pack(">i", len(element)) + element
    return out


def nested(depth: int) -> bytes:
    packet = message(b"/deep")
    for _ in range(depth):
        packet = bundle(packet)
    return packet


SEEDS = {
    # The address, int32, float32, string and blob of the codec's worked example.
    "worked_example": message(
        b"/mixer/ch1", b"ifsb",
        struct.pack(">if", -7, 0.1) + ostr(b"a<b") + blob(b"\x01\x02\x03")),
    # Every tag the decoder knows, in one message.
    "every_tag": message(
        b"/all", b"ifsbhdrTFNI",
        struct.pack(">if", 2147483647, -0.0) + ostr(b"text") + blob(b"\xff\xfe\xfd\xfc")
        + struct.pack(">qd", -(2**63), 1e21) + bytes([255, 128, 0, 64])),
    "no_args": message(b"/a"),
    "address_only": ostr(b"/a"),
    "missing_tag_terminator": ostr(b"/a") + b",iii",
    "trailing_bytes": message(b"/x", b"i", struct.pack(">i", 1) + b"\x01\x02\x03\x04"),
    "empty_blob": message(b"/blob", b"bb", blob(b"") + blob(b"\0")),
    # Every kind of byte the JSON string rules single out, including invalid UTF-8.
    "string_escapes": message(
        b"/s&<>", b"ss",
        ostr(b'"\\<>&\n\t\x01\x7f\xe2\x80\xa8\xff')
        + ostr("\u00e9\u20ac\U0001F600\ufffd".encode() + b"\xc0\xaf\xed\xa0\x80")),
    "float_edges": message(
        b"/f", b"fffdddd",
        struct.pack(">fff", 1e-6, 1e21, 0.1)
        + struct.pack(">dddd", 1e-7, 2.5e-8, 1e20, -0.0)),
    "float_nan": message(b"/nan", b"fd", struct.pack(">fd", math.nan, math.inf)),
    "unsupported_tag": message(b"/u", b"iS", struct.pack(">i", 5)),
    "multibyte_tag": message(b"/u", "\u00e9".encode() + b"\x80"),
    "bundle": bundle(message(b"/a"), seconds=0, fraction=1),
    # A message, then a bundle of two messages, under a time tag with its top bit set.
    "nested_bundle": bundle(
        message(b"/first", b"i", struct.pack(">i", 1)),
        bundle(message(b"/second", b"T"), message(b"/third", b"s", ostr(b"3"))),
        seconds=-2, fraction=0x80000000),
    "deep_bundle": nested(40),
    "bundle_leftover": bundle(message(b"/a")) + b"\0\0",
    # The optional tags, which only --types all reads: a symbol, characters valid and not, MIDI,
    # time tags (one "immediately") and arrays, nested, empty and inside a bundle.
    "optional_tags": message(
        b"/opt", b"Scccmtt",
        ostr(b"sym") + struct.pack(">IIIBBBBIIII", 0x41, 0x1F600, 0xD800, 0, 0x90, 60, 127,
                                   0, 1, 0xEC2E2D3C, 0x80000000)),
    "arrays": bundle(message(b"/arr", b"i[s[c][]]T",
                             struct.pack(">i", 1) + ostr(b"x") + struct.pack(">I", 0x263A))),
    "deep_array": message(b"/deep", b"[" * 128 + b"i" + b"]" * 128, struct.pack(">i", 7)),
    "array_too_deep": message(b"/deep", b"[" * 129 + b"]" * 129),
    "array_unbalanced": message(b"/u", b"[i]]", struct.pack(">i", 1)),
    "array_unclosed": message(b"/u", b"[[i]", struct.pack(">i", 1)),
}


def main() -> None:
    out = pathlib.Path(__file__).resolve().parent / "corpus" / "packet"
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    for name, data in SEEDS.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
