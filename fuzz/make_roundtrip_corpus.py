#!/usr/bin/env python3
"""Writes the seed corpus of the round-trip fuzzer: real packets, one per file.

Run from anywhere; it rewrites fuzz/corpus/roundtrip/. The packets are built here by hand, so a
fault in the encoder cannot shape its own seeds.
"""
import pathlib
import struct

from make_corpus import blob, bundle, message, ostr


SEEDS = {
    "worked_example": message(
        b"/mixer/ch1", b"ifsb",
        struct.pack(">if", -7, 0.1) + ostr(b"a<b") + blob(b"\x01\x02\x03")),
    "every_tag": message(
        b"/all", b"ifsbhdrTFNI",
        struct.pack(">if", -2, 1.5) + ostr(b"text") + blob(b"\xff\xfe\xfd\xfc")
        + struct.pack(">qd", -(2**63), 1e21) + bytes([255, 128, 0, 64])),
    # Strings and blobs of every length mod 4, so each padding is in the corpus.
    "every_padding": message(
        b"/pad", b"ssssbbbb",
        b"".join(ostr(b"x" * n) for n in range(4)) + b"".join(blob(b"\x07" * n) for n in range(4))),
    # NaN payloads, signed zero, infinity and a subnormal, carried bit for bit.
    "float_edges": message(
        b"/f", b"ffffdd",
        bytes.fromhex("7fc00001 80000000 ff800000 00000001"
                      "fff0000000000001 8000000000000001".replace(" ", ""))),
    "no_args": message(b"/a"),
    # Accepted by the decoder but not as the encoder writes it: no type tag string; padding that
    # is not zero and bytes after the last argument. The first re-encoding normalises them.
    "address_only": ostr(b"/bare"),
    "lenient": b"/x\0Q" + b",i\0\0" + struct.pack(">i", 5) + b"tail",
    "nested_bundle": bundle(
        message(b"/outer", b"h", struct.pack(">q", 1)),
        bundle(message(b"/inner/1", b"T"), message(b"/inner/2", b"N"),
               seconds=-1, fraction=-2**31)),
    # The optional tags: symbol, character (one that is no character at all), MIDI, time tag, and
    # arrays, empty and nested, between core arguments.
    "optional_tags": message(
        b"/opt", b"SccmtT", ostr(b"sym") + struct.pack(">IIBBBBII", 0x1F600, 0xFFFFFFFF, 1, 0x90,
                                                        60, 127, 0xEC2E2D3C, 1)),
    "arrays": bundle(message(b"/arr", b"i[s[c][]]f", struct.pack(">i", 1) + ostr(b"x")
                             + struct.pack(">If", 0x263A, 0.5))),
    "deep_array": message(b"/deep", b"[" * 128 + b"h" + b"]" * 128, struct.pack(">q", -1)),
}


def main() -> None:
    out = pathlib.Path(__file__).resolve().parent / "corpus" / "roundtrip"
    out.mkdir(parents=True, exist_ok=True)
    for name, packet in SEEDS.items():
        (out / name).write_bytes(packet)


if __name__ == "__main__":
    main()
