#!/usr/bin/env bash
# Checks that the program's includes point one way.
#   Between folders: a folder of src/ includes only folders below it, and tools/ sits above them all:
#     tools -> main -> demo -> driver, transfer, sim -> usb, auth -> core, net -> common   (sim above usb)
#   Inside a folder: no two files include each other, directly or through others of the folder. A source
#   file and its header count as one (x.cpp, x_posix.cpp and linux/x.cpp go with x.h), so that
#   "a.h includes b.h while b.cpp includes a.h" is caught as the loop it is.
#   Style: every include of ours names its folder ("sim/simulated_calculator.h", "cli/user_commands.h").
# usage: tools/check-layers.sh [ROOT]   (ROOT holds src/ and tools/; the repository by default)
# Prints every include that breaks a rule and exits 1 if there is one.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
exec python3 - "$root" <<'PYTHON'
import os
import re
import sys

root = sys.argv[1]
# For each folder, the folders of ours it may include besides itself. tools/ is a folder of its own whose
# parts (cli/, ...) are included as "cli/name.h" from tools/.
allowed = {
    "common": set(),
    "core": {"common"},
    "net": {"common"},
    "auth": {"core", "net", "common"},
    "usb": {"core", "common"},
    "transfer": {"usb", "auth", "core", "net", "common"},
    "driver": {"usb", "core", "net", "common"},
    "sim": {"usb", "core", "common"},
    "demo": {"sim", "driver", "transfer", "usb", "auth", "core", "net", "common"},
    "main": {"demo", "driver", "transfer", "usb", "auth", "core", "net", "common"},
}
allowed["tools"] = set(allowed) 
PLATFORM_SUFFIXES = ("_posix", "_linux", "_windows", "_win32", "_gio", "_gtk")
include_line = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

problems = []

def files_of(folder):
    for directory, subfolders, names in os.walk(folder):
        subfolders[:] = sorted(d for d in subfolders if d not in ("node", "node_modules"))
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(directory, name)

def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f, 1):
            m = include_line.match(text)
            if m:
                yield number, text.strip(), m.group(1)

# Each floor and where its files live: src/<floor>/, and tools/ as the floor "tools".
floors = {}
src = os.path.join(root, "src")
if os.path.isdir(src):
    for name in sorted(os.listdir(src)):
        if name in allowed and os.path.isdir(os.path.join(src, name)):
            floors[name] = (os.path.join(src, name), src)
if os.path.isdir(os.path.join(root, "tools")):
    floors["tools"] = (os.path.join(root, "tools"), os.path.join(root, "tools"))
tool_parts = set()
if "tools" in floors:
    tools_dir = floors["tools"][0]
    tool_parts = {d for d in os.listdir(tools_dir) if os.path.isdir(os.path.join(tools_dir, d))}

def floor_of_include(target):
    """The floor an include of ours points into, and the file it names; None for a header not ours."""
    first = target.split("/", 1)[0]
    if first in floors and first != "tools" and "/" in target:
        return first, os.path.normpath(os.path.join(src, target))
    if first in tool_parts and "/" in target:
        return "tools", os.path.normpath(os.path.join(floors["tools"][0], target))
    return None

def unit_of(path):
    """The unit a file belongs to: its header's path without extension."""
    base, extension = os.path.splitext(path)
    if extension == ".h":
        return base
    directory, stem = os.path.split(base)
    candidates = [base]
    for suffix in PLATFORM_SUFFIXES:
        if stem.endswith(suffix):
            candidates.append(os.path.join(directory, stem[: -len(suffix)]))
    # A platform folder's file (linux/x.cpp) goes with the header beside the folder (x.h).
    parent = os.path.dirname(directory)
    candidates += [os.path.join(parent, os.path.basename(c)) for c in list(candidates)]
    for c in candidates:
        if os.path.exists(c + ".h"):
            return c
    return base

for floor, (folder, _) in sorted(floors.items()):
    edges = {}  # unit -> {unit: (file, line, text)}
    for path in files_of(folder):
        shown = os.path.relpath(path, root)
        unit = unit_of(path)
        edges.setdefault(unit, {})
        for number, text, target in includes_of(path):
            if "/" not in target:
                local = os.path.join(os.path.dirname(path), target)
                if os.path.exists(local) or os.path.exists(os.path.join(folder, target)):
                    problems.append(f"{shown}:{number}: name the folder of our own header: {text}")
                continue
            found = floor_of_include(target)
            if found is None:
                continue  # a library's header, or a generated one (corvane/app_config.h)
            target_floor, target_path = found
            if target_floor != floor:
                if target_floor not in allowed[floor]:
                    problems.append(f"{shown}:{number}: {floor} may not include {target_floor}: {text}")
                continue
            target_unit = unit_of(target_path)
            if target_unit != unit:
                edges[unit].setdefault(target_unit, (shown, number, text))
            if not os.path.exists(target_path):
                problems.append(f"{shown}:{number}: no such file of ours: {text}")

    # Loops among the units of this floor (Tarjan's strongly connected components).
    index, low, on_stack, stack, counter, loops = {}, {}, set(), [], [0], []

    def visit(unit):
        index[unit] = low[unit] = counter[0]
        counter[0] += 1
        stack.append(unit)
        on_stack.add(unit)
        for nxt in edges.get(unit, {}):
            if nxt not in index:
                visit(nxt)
                low[unit] = min(low[unit], low[nxt])
            elif nxt in on_stack:
                low[unit] = min(low[unit], index[nxt])
        if low[unit] == index[unit]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == unit:
                    break
            if len(component) > 1:
                loops.append(sorted(component))

    sys.setrecursionlimit(10000)
    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    for component in loops:
        members = set(component)
        names = ", ".join(os.path.relpath(u, root) for u in component)
        problems.append(f"{floor}: these include each other: {names}")
        for unit in component:
            for target, (shown, number, text) in sorted(edges[unit].items()):
                if target in members:
                    problems.append(f"  {shown}:{number}: {text}")

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print("layers: every include goes down, between folders and inside them")
PYTHON
