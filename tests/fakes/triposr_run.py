#!/usr/bin/env python3
"""Stand-in for TripoSR's run.py.

Checks its command line the way the real script's parser would, reads the
input picture, prints progress lines and writes a small valid mesh (a
tetrahedron) into the output folder, as <output-dir>/0/mesh.<format>.

A file fake_control.json beside this script changes what it does:
  {"exit": 3}                    print an error and exit with that status
  {"hang": true}                 print one line, then wait until killed
  {"lines": 12}                  number of progress lines (default 4)
  {"format": "obj"}              mesh format written (default: the argument)
  {"write": ["a/model.obj"]}     write these files (relative to the output
                                 folder) instead of 0/mesh.<format>
With FAKE_TRIPOSR_RECORD set, the arguments (the script first) and the working folder are written
to that file, each followed by a NUL byte (the folder last).
"""
import argparse
import json
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

VERTS = [(0.0, 0.8, 0.0), (-0.7, -0.4, 0.4), (0.7, -0.4, 0.4), (0.0, -0.4, -0.8)]
TRIS = [(0, 1, 2), (0, 2, 3), (0, 3, 1), (1, 3, 2)]


def glb_bytes():
    pos = b"".join(struct.pack("<3f", *v) for v in VERTS)
    idx = b"".join(struct.pack("<3H", *t) for t in TRIS)
    idx += b"\0" * (-len(idx) % 4)
    binary = pos + idx
    doc = {
        "asset": {"version": "2.0", "generator": "triposr stand-in"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]}],
        "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0.9, 0.5, 0.2, 1.0]}}],
        "buffers": [{"byteLength": len(binary)}],
        "bufferViews": [
            {"buffer": 0, "byteOffset": 0, "byteLength": len(pos), "target": 34962},
            {"buffer": 0, "byteOffset": len(pos), "byteLength": len(TRIS) * 6, "target": 34963},
        ],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": len(VERTS), "type": "VEC3",
             "min": [-0.7, -0.4, -0.8], "max": [0.7, 0.8, 0.4]},
            {"bufferView": 1, "componentType": 5123, "count": len(TRIS) * 3, "type": "SCALAR"},
        ],
    }
    js = json.dumps(doc, separators=(",", ":")).encode()
    js += b" " * (-len(js) % 4)
    total = 12 + 8 + len(js) + 8 + len(binary)
    return (struct.pack("<4sII", b"glTF", 2, total) + struct.pack("<I4s", len(js), b"JSON") + js
            + struct.pack("<I4s", len(binary), b"BIN\0") + binary)


def obj_text():
    lines = ["# triposr stand-in"]
    lines += ["v %g %g %g" % v for v in VERTS]
    lines += ["f %d %d %d" % (a + 1, b + 1, c + 1) for a, b, c in TRIS]
    return "\n".join(lines) + "\n"


def main():
    record = os.environ.get("FAKE_TRIPOSR_RECORD")
    if record:
        with open(record, "wb") as f:
            for a in sys.argv + [os.getcwd()]:
                f.write(a.encode() + b"\0")

    p = argparse.ArgumentParser()
    p.add_argument("image", nargs="+")
    p.add_argument("--output-dir", required=True)
    p.add_argument("--mc-resolution", type=int, default=256)
    p.add_argument("--model-save-format", choices=["obj", "glb"], default="obj")
    p.add_argument("--device", default="cuda:0")
    p.add_argument("--bake-texture", action="store_true")
    args = p.parse_args()

    control = {}
    try:
        with open(os.path.join(HERE, "fake_control.json")) as f:
            control = json.load(f)
    except FileNotFoundError:
        pass

    for image in args.image:
        with open(image, "rb") as f:
            head = f.read(8)
        if not head:
            print("error: empty input image %s" % image, file=sys.stderr)
            return 4

    print("Initializing model ...", flush=True)
    if control.get("hang"):
        while True:
            time.sleep(3600)
    if control.get("exit"):
        print("error: CUDA out of memory", file=sys.stderr, flush=True)
        return int(control["exit"])
    for i in range(int(control.get("lines", 4))):
        print("Running model %d/%s ... mc-resolution %d" % (i + 1, control.get("lines", 4), args.mc_resolution),
              flush=True)

    fmt = control.get("format", args.model_save_format)
    targets = control.get("write", ["0/mesh." + fmt])
    for rel in targets:
        path = os.path.join(args.output_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if path.endswith(".glb"):
            with open(path, "wb") as f:
                f.write(glb_bytes())
        else:
            with open(path, "w") as f:
                f.write(obj_text())
    print("Exporting mesh done.", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
