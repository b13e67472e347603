#!/usr/bin/env python3
"""The include graph of the product folders and the hosts: every folder includes only itself
and the folders below it. Prints each upward (or sideways) include and exits 1 when there is
one; 0 otherwise. Run by CTest (test "include_graph") and so by scripts/test.sh.

Usage: check_includes.py [SOURCE_ROOT]   (default: the checkout this script lives in)

Includes are written from the root ("codec/ape_sdk.h"); a file belongs to the deepest folder
of the table that holds it. Tests, benchmarks and fuzz targets may include anything.
"""
import pathlib
import re
import sys

# From the top down. Each folder with the folders it may include besides itself.
BELOW_PLATFORM = ["platform"]
# The codec from its programming interface down (codec/README.md says what each holds).
CODEC_LAYERS = ["codec", "codec/parallel", "codec/frames", "codec/frames/legacy", "codec/prediction",
                "codec/format", "codec/entropy", "codec/nn", "codec/threads", "codec/base"]
BELOW_CODEC = CODEC_LAYERS + BELOW_PLATFORM
BELOW_ADDIN_BASE = ["addin/base", "addin/interfaces"] + BELOW_CODEC
BELOW_BRIDGE = ["bridge"] + BELOW_ADDIN_BASE


def codec_below(folder):
    """The codec folders under `folder`, and the platform."""
    return CODEC_LAYERS[CODEC_LAYERS.index(folder) + 1:] + BELOW_PLATFORM


ALLOWED = {
    # the add-in, top to bottom
    "addin": ["reader", "encoder", "res"] + BELOW_BRIDGE,
    "reader": BELOW_BRIDGE,
    "encoder": BELOW_BRIDGE,
    "bridge": BELOW_ADDIN_BASE,
    "addin/base": ["addin/interfaces"] + BELOW_CODEC,
    "res": BELOW_PLATFORM,
    "addin/interfaces": BELOW_PLATFORM,
    # the codec, each folder over the ones after it; the frame coders and legacy/ beside
    # each other
    **{folder: codec_below(folder) for folder in CODEC_LAYERS},
    "codec/frames": ["codec/frames/legacy"] + codec_below("codec/frames"),
    "codec/frames/legacy": ["codec/frames"] + codec_below("codec/frames"),
    "platform": [],
    # beside the add-in: the hosts reach it through its interface declarations only (tools'
    # `verify` also uses the codec, through the codec's own programming interface)
    "codec_io": BELOW_CODEC,
    "host": ["addin/interfaces"] + BELOW_PLATFORM,
    "tools": ["host", "codec_io", "addin/interfaces"] + BELOW_CODEC,
}
# The interface's declarations (types, result codes, CIO), which every codec folder may use:
# they declare, they call nothing.
CODEC_DECLARATIONS = {"codec/ape_sdk.h", "codec/cio.h"}
SOURCE_SUFFIXES = {".cpp", ".h", ".rc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(relative):
    """The deepest folder of the table holding `relative` (a path from the root), or None."""
    parts = pathlib.PurePosixPath(relative).parts[:-1]
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in ALLOWED:
            return candidate
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = []
    checked = 0
    tops = sorted({folder.split("/")[0] for folder in ALLOWED})
    sources = sorted(path for top in tops for path in (root / top).rglob("*"))
    for path in sources:
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        source_folder = folder_of(relative)
        if source_folder is None:
            continue
        checked += 1
        allowed = {source_folder, *ALLOWED[source_folder]}
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if "/" not in target:  # beside the including file
                target = str(pathlib.PurePosixPath(relative).parent / target)
            target_folder = folder_of(target)
            if target_folder is None:
                faults.append(f"{relative}:{number}: includes {match.group(1)}, which is in no folder of the layers")
            elif target_folder not in allowed and not (
                    target in CODEC_DECLARATIONS and source_folder.startswith("codec")):
                faults.append(f"{relative}:{number}: {source_folder}/ includes {target} ({target_folder}/ is not below it)")
    if checked == 0:
        print(f"check_includes: no sources under {root}", file=sys.stderr)
        return 1
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"check_includes: {checked} files, {len(faults)} upward includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
