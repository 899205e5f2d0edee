"""OSC and SLIP bytes, written out here rather than by the codec under test."""

import struct



END, ESC, ESC_END, ESC_ESC = b"\xc0", b"\xdb", b"\xdc", b"\xdd"


def osc_string(text):
    return text + b"\0" * (4 - len(text) % 4)


def int_message(address, *values):
    tags = osc_string(b"," + b"i" * len(values))
    return osc_string(address) + tags + b"".join(struct.pack(">i", v) for v in values)


def blob_message(address, blob):
    padding = b"\0" * (-len(blob) % 4)
    return osc_string(address) + osc_string(b",b") + struct.pack(">i", len(blob)) + blob + padding


def nested_bundle(depth, inner):
    """`inner` wrapped in `depth` bundles, each holding the next as its only element."""
    head = b"#bundle\0" + struct.pack(">II", 0, 1)
    # Built as one join: wrapping level by level would copy the frame once per level.
    return b"".join(head + struct.pack(">i", 20 * (depth - level) + len(inner))
                    for level in range(1, depth + 1)) + inner


def slip(frame):
    return frame.replace(ESC, ESC + ESC_ESC).replace(END, ESC + ESC_END) + END


def json_line(address, value=None):
    args = "" if value is None else '{"value":%d,"type":"i"}' % value
    return ('{"address":"%s","args":[%s]}' % (address, args)).encode()
