"""Layers through the real runner: tests/games/world_layers.gsrc moves
instances between room layers and dynamic layers with the depth and layer
variables, and a damaged copy of its ROOM layer records fails the load."""
import os
import struct
import unittest

import test_runner_e2e as e2e


def layer_records(data):
    """(room index, layer record offset, kind) of every layer of every room,
    read with struct from the FORM container."""
    pos, out = 8, []
    while pos + 8 <= len(data):
        tag, length = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"ROOM":
            payload = pos + 8
            count = struct.unpack_from("<I", data, payload)[0]
            for index in range(count):
                room = struct.unpack_from("<I", data, payload + 4 + 4 * index)[0]
                flags = struct.unpack_from("<I", data, room + 36)[0]
                if room == 0 or flags >> 16 < 2:
                    continue
                layers = struct.unpack_from("<I", data, room + 88)[0]
                for k in range(struct.unpack_from("<I", data, layers)[0]):
                    at = struct.unpack_from("<I", data, layers + 4 + 4 * k)[0]
                    out.append((index, at, struct.unpack_from("<i", data, at + 8)[0]))
        pos += 8 + length
    return out


class Layers(e2e.RunnerCase):
    build = e2e.Gamepack.build
    run_built = e2e.Gamepack.run_built

    def test_instances_move_merge_and_leave_layers(self):
        code, log, err, _ = self.run_built("world_layers.gsrc")
        self.assertEqual(code, 0, log + err)
        self.assertInOrder(log, [
            # A on room layer 1 at depth 0; depth 10.7 puts it on a new
            # dynamic layer of depth 10, whose id `layer` does not show.
            "rehome\n1\n0\n10\n-1\n",
            # B alone at 20; A raised to 20.5 merges its layer into B's, so
            # B is not alone any more and re-homes at 30 (not moved to 30.2);
            # layer 6 is gone (C keeps depth 0), layer 7 holds A at 20.
            "merge\n20\n20.50\n30\n0\n20\n0\n",
            # Lowering B to 20.9 merges nothing: A stays alone on its layer
            # and takes the whole layer to 40 (keeping 40.1).
            "no merge\n20.90\n40.10\n",
            # A destroyed: its dynamic layer 7 is gone, B's layer 8 is at 20;
            # D leaves room layer 1, which stays for C.
            "after destroy\n0\n-1\n20\n60\n-1\n0\n1\n",
            # A second visit copies the template again: A back on layer 1.
            "second visit\n1\n0\n1\n",
        ])
        self.assertNotIn("integrity compromised", log)
        self.assertNotIn("multiple times", log)

    def test_damaged_layer_records_fail_the_load(self):
        path = self.build("world_layers.gsrc")
        with open(path, "rb") as f:
            data = f.read()
        records = {kind: at for room, at, kind in layer_records(data) if room == 0}
        self.assertEqual(sorted(records), [1, 2, 3, 4], records)
        cases = [
            ("tilemap wider than the file", records[4] + 40, 0x7FFFFFFF),
            ("negative tilemap height", records[4] + 44, 0xFFFFFFFF),
            ("instance count past the end", records[2] + 36, 0x10000000),
            ("tile list offset past the end", records[3] + 36, len(data) + 64),
            ("layer name past the end", records[1], len(data) + 4),
        ]
        for name, at, value in cases:
            with self.subTest(name):
                broken = bytearray(data)
                struct.pack_into("<I", broken, at, value)
                code, log, out, err = self.run_game(bytes(broken))
                self.assertEqual(code, 1, log + err)
                self.assertIn("ROOM: room rm_layers: ", log)
                self.assertNotIn("Entering main loop", log)


if __name__ == "__main__":
    unittest.main()
