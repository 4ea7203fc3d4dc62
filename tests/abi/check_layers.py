#!/usr/bin/env python3
"""check_layers.py -- every symbol a folder's object files use is defined in
that folder or in a folder below it, and no two folders use each other.

  check_layers.py LAYERS BUILD_DIR OBJECT_LIST

LAYERS is the layer order (tests/abi/layers.txt says how to read it).
OBJECT_LIST names the object files of the build's targets, one a line, as
CMake writes them under BUILD_DIR/<dir>/CMakeFiles/<target>.dir/<source>.o;
an object's folder is <dir>/<source's folder>, relative to the project root.
Symbols no checked object defines (the C and C++ runtimes, Qt, libuv) are
outside the check.  Exits 1 with every upward use, every use of or by a
folder in no layer, and every cycle between folders, each named by folders,
files and symbols."""
import collections
import os
import re
import subprocess
import sys

MAX_SYMBOLS_PER_CYCLE_EDGE = 3


class Layers:
    """The folders in order and, for each, the folders it may use."""

    def __init__(self, path):
        self.order, self.allowed = [], {}
        with open(path) as text:
            lines = text.read().splitlines()
        for number, raw in enumerate(lines, 1):
            line = raw.split('#')[0].strip()
            if not line:
                continue
            folder, colon, uses = line.partition(':')
            folder = folder.strip().rstrip('/')
            if folder in self.allowed:
                sys.exit(f'{path}:{number}: {folder} is listed twice')
            self.allowed[folder] = ({u.rstrip('/') for u in uses.split()} if colon
                                    else set(self.order))
            self.order.append(folder)
        for folder, uses in self.allowed.items():
            for used in uses - set(self.order):
                sys.exit(f'{path}: {folder} may use {used}, which is not a listed folder')
        self.roots = {folder.split('/')[0] for folder in self.order}

    def layer_of(self, folder):
        """The listed folder that holds folder (the longest listed prefix), or None."""
        best = None
        for listed in self.order:
            if folder == listed or folder.startswith(listed + '/'):
                if best is None or len(listed) > len(best):
                    best = listed
        return best

    def checked(self, folder):
        return folder.split('/')[0] in self.roots


def source_of(object_path, build_dir):
    """The project-relative source path an object was compiled from."""
    relative = os.path.relpath(os.path.normpath(object_path), os.path.normpath(build_dir))
    match = re.match(r'(?:(.*)/)?CMakeFiles/[^/]+\.dir/(.*)\.(?:o|obj)$', relative)
    if not match:
        return None
    directory, source = match.group(1) or '', match.group(2)
    # Generated sources (moc's) belong to the folder of the target that made them.
    parts = [p for p in (directory + '/' + source).split('/') if p and not p.endswith('_autogen')]
    return '/'.join(parts)


def read_symbols(path):
    """(defined global names, undefined names) of one object file."""
    out = subprocess.run(['nm', '-P', path], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for row in out.splitlines():
        parts = row.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        if kind in ('U', 'w', 'v'):
            undefined.add(name)
        elif kind.isupper() or kind == 'u':
            defined.add(name)
    return defined, undefined


def demangle(names):
    names = sorted(names)
    if not names:
        return {}
    out = subprocess.run(['c++filt'], input='\n'.join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


def strongly_connected(graph):
    """The strongly connected components of a {node: set(node)} graph (Tarjan)."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for succ in sorted(graph.get(node, ())):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            components.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return components


def cycle_through(start, component, graph):
    """A shortest cycle from start through folders of its component."""
    members = set(component)
    paths, seen = collections.deque([[start]]), {start}
    while paths:
        path = paths.popleft()
        for succ in sorted(graph[path[-1]] & members):
            if succ == start:
                return path + [start]
            if succ not in seen:
                seen.add(succ)
                paths.append(path + [succ])
    raise ValueError(f'{start} is on no cycle of its component')


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    layers = Layers(sys.argv[1])
    build_dir = sys.argv[2]
    objects = {}
    with open(sys.argv[3]) as listing:
        object_paths = listing.read().splitlines()
    for line in object_paths:
        path = line.strip()
        if not path:
            continue
        source = source_of(path, build_dir)
        if source and layers.checked(os.path.dirname(source)):
            objects[os.path.normpath(path)] = source
    missing = [path for path in objects if not os.path.exists(path)]
    if missing:
        sys.exit('not built: ' + ' '.join(sorted(missing)))

    definers = collections.defaultdict(set)  # symbol -> source files that define it
    uses = {}                                # source file -> symbols it needs
    for path, source in sorted(objects.items(), key=lambda item: item[1]):
        defined, undefined = read_symbols(path)
        for name in defined:
            definers[name].add(source)
        uses.setdefault(source, set()).update(undefined)

    def folder_of(source):
        directory = os.path.dirname(source)
        return layers.layer_of(directory) or directory

    faults = 0
    unlisted = sorted({os.path.dirname(s) for s in uses
                       if layers.layer_of(os.path.dirname(s)) is None})
    for folder in unlisted:
        files = sorted(os.path.basename(s) for s in uses if os.path.dirname(s) == folder)
        print(f'{folder} is in no layer (add it to layers.txt): {" ".join(files)}')
        faults += 1

    edges = collections.defaultdict(list)  # (user folder, used folder) -> [(file, symbol, definer)]
    bad = collections.defaultdict(list)
    for source, needed in sorted(uses.items()):
        user = folder_of(source)
        for name in sorted(needed):
            found = definers.get(name)
            if not found:
                continue
            folders = {folder_of(d) for d in found}
            if user in folders:
                continue
            allowed = layers.allowed.get(user, set())
            fine = folders & allowed
            target = sorted(fine)[0] if fine else sorted(folders)[0]
            definer = sorted(d for d in found if folder_of(d) == target)[0]
            edges[(user, target)].append((source, name, definer))
            if not fine:
                bad[(user, target)].append((source, name, definer))

    shown = demangle({name for calls in edges.values() for _, name, _ in calls})
    for (user, used), calls in sorted(bad.items()):
        if user not in layers.allowed:
            continue  # reported above; there is no rule to hold its uses to
        if used not in layers.allowed:
            why = 'which is in no layer'
        elif layers.order.index(used) > layers.order.index(user):
            why = 'which is above it'
        else:
            why = 'which is not among the folders it may use'
        print(f'{user} uses {used}, {why}:')
        for source, name, definer in calls:
            print(f'  {source}: {shown[name]} (defined in {definer})')
        faults += len(calls)

    graph = collections.defaultdict(set)
    for user, used in edges:
        graph[user].add(used)
        graph.setdefault(used, set())
    for component in strongly_connected(graph):
        if len(component) < 2:
            continue
        print('folders that use each other: ' + ' '.join(component))
        cycles = []
        for start in component:
            cycle = cycle_through(start, component, graph)
            if not any(set(zip(cycle, cycle[1:])) <= set(zip(c, c[1:])) for c in cycles):
                cycles.append(cycle)
        for cycle in cycles:
            print('  cycle: ' + ' -> '.join(cycle))
            for user, used in zip(cycle, cycle[1:]):
                calls = edges[(user, used)]
                for source, name, definer in calls[:MAX_SYMBOLS_PER_CYCLE_EDGE]:
                    print(f'    {source} uses {shown[name]} (defined in {definer})')
                if len(calls) > MAX_SYMBOLS_PER_CYCLE_EDGE:
                    print(f'    ... and {len(calls) - MAX_SYMBOLS_PER_CYCLE_EDGE} more uses'
                          f' of {used} by {user}')
        faults += 1

    folders = sorted({folder_of(s) for s in uses})
    print(f'{len(objects)} objects in {len(folders)} folders, {len(edges)} uses between folders, '
          f'{faults} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
