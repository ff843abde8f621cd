"""The capture conversion written with numpy: a packet of raw frames in the
captured format becomes 16-bit mono samples at 16000 Hz, taking the
nearest-earlier input frame every int(rate / 16000 * 16384) 1/16384 frames.

usage: capture_model.py PACKET OUT RATE CHANNELS BITS SILENT
"""
import sys

import numpy as np


def convert(raw, rate, channels, bits, silent):
    if (channels, bits) not in ((1, 16), (1, 32), (2, 32)):
        return np.zeros(0, dtype=np.int16)
    kind = np.int16 if bits == 16 else np.float32
    frames = np.frombuffer(raw, dtype=kind).reshape(-1, channels)
    if silent:
        frames = np.zeros_like(frames)
    step = int(rate / 16000 * 16384)
    picked = frames[np.arange(0, len(frames) * 16384, step) // 16384]
    if bits == 16:
        return picked[:, 0].astype(np.int16)
    scaled = picked * np.float32(32767)
    mixed = scaled[:, 0] if channels == 1 else (scaled[:, 0] + scaled[:, 1]) * np.float32(0.5)
    return np.clip(np.trunc(mixed), -32768, 32767).astype(np.int16)


def main():
    packet, out, rate, channels, bits, silent = sys.argv[1:]
    with open(packet, "rb") as f:
        raw = f.read()
    convert(raw, int(rate), int(channels), int(bits), silent == "1").tofile(out)


if __name__ == "__main__":
    main()
