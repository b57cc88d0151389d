"""The map of the code in docs/design-notes.md against the folders it maps.

Every folder the build makes a layer of (and the Python module) has an entry in the map, every
entry names a folder that is there, and every header of a folder is named in its entry, so a
new file or layer cannot land without the map saying where it belongs."""
import glob
import os
import re
import sys

root = sys.argv[1]


def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def entries(notes):
    """The map's entries, by folder: the first fenced block, one 'folder/  text' a line."""
    block = notes.split("```")[1]
    found, folder = {}, None
    for line in block.splitlines():
        start = re.match(r"^(\w+)/\s+(.*)", line)
        if start:
            folder = start.group(1)
            found[folder] = start.group(2)
        elif folder and line.strip():
            found[folder] += " " + line.strip()
    return found


def layer_folders():
    """The folders CMake builds as layers (ostrel_layer(... FOLDERS a b ...)), and python/."""
    folders = {"python"}
    for cmake in ("CMakeLists.txt", "sim/CMakeLists.txt"):
        for call in re.findall(r"ostrel_layer\(([^)]*)\)", read(cmake)):
            words = call.split()
            if "FOLDERS" in words:
                i = words.index("FOLDERS") + 1
                while i < len(words) and words[i].isidentifier() and words[i].islower():
                    folders.add(words[i])
                    i += 1
    return folders


def main():
    mapped = entries(read("docs/design-notes.md"))
    failures = []
    for folder in sorted(layer_folders() - mapped.keys()):
        failures.append(f"{folder}/ is built but has no entry in the map")
    for folder in sorted(mapped):
        if not os.path.isdir(os.path.join(root, folder)):
            failures.append(f"the map names {folder}/, which is not there")
            continue
        for header in sorted(glob.glob(os.path.join(root, folder, "*.h"))):
            name = os.path.basename(header)[:-2]
            if not re.search(r"\b" + re.escape(name) + r"\b", mapped[folder]):
                failures.append(f"{folder}/{name}.h is not named in the map's {folder}/ entry")
    for failure in failures:
        print(failure)
    if not failures:
        print(f"the map names all {len(mapped)} folders and every header in them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
