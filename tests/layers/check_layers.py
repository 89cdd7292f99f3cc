# SPDX-License-Identifier: MIT
"""Checks the build against the layer table of docs/ARCHITECTURE.md.

The table (the first one under "## Layers") has a row per target: its folder, its name and, in
"Depends on", the targets it builds on, each in backquotes (anything else there, such as
"Qt Core", is outside the repository and not checked). A target reaches itself and, through
those, every target below it. The build writes what it made of each target of src/, resources/
and tools/ into quillet-layers.txt (cmake/QuilletLayers.cmake): folder, sources, the targets it
links and its whole include path. This checks that

- every such target has its row, under its own folder, and names only targets of the table;
- it links only targets it reaches;
- every header its include path offers lies in a folder of a target it reaches, so no
  directory that holds other folders' headers (the repository's root, all of src/) is on it;
- every #include of its sources, and of the headers of its folder, found as the compiler finds
  it, is a file of a target it reaches.

Usage: check_layers.py TABLE MANIFEST SOURCE_ROOT BUILD_ROOT; prints each violation, exit
status 1 if any.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
HEADER_SUFFIXES = ('.h', '.hpp')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c')


class Row:
    def __init__(self, folder, target, depends):
        self.folder = folder
        self.target = target
        self.depends = depends


def read_table(path):
    """The rows of the layer table that name a build target, in their order."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    start = lines.index('## Layers')
    rows = []
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith('#'):
            break
        if not line.startswith('|'):
            if in_table:
                break
            continue
        in_table = True
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) < 3 or set(cells[0]) <= set('-: '):
            continue
        folder = re.findall(r'`([^`]+)`', cells[0])
        target = re.findall(r'`([^`]+)`', cells[1])
        if not folder or not target:
            continue  # the header, or a folder that the build makes no target of
        rows.append(Row(folder[0].rstrip('/'), target[0],
                        [d for d in re.findall(r'`([^`]+)`', cells[2])]))
    return rows


def read_manifest(path):
    """{target: {'folder', 'sources', 'links', 'includes'}} as the build wrote them."""
    targets = {}
    current = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            key, _, value = line.rstrip('\n').partition(' ')
            if key == 'target':
                current = targets[value] = {'folder': None, 'sources': [], 'links': [],
                                            'includes': []}
            elif key == 'folder':
                current['folder'] = value
            elif key == 'source':
                current['sources'].append(value)
            elif key == 'link':
                current['links'].append(value)
            elif key == 'include' and value:
                current['includes'].append(value)
    return targets


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


class Layers:
    def __init__(self, rows, manifest, root, build):
        self.rows = {r.target: r for r in rows}
        self.order = [r.target for r in rows]
        self.manifest = manifest
        self.root = os.path.realpath(root)
        self.build = os.path.realpath(build)
        self.problems = []
        # Deepest folder first, so that src/link/connection/ is not taken for src/link/.
        self.folders = sorted({r.folder for r in rows}, key=len, reverse=True)

    def problem(self, text):
        self.problems.append(text)

    def reach(self, target):
        seen = set()
        todo = [target]
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            row = self.rows.get(name)
            if row:
                todo.extend(row.depends)
        return seen

    def folder_of(self, path):
        """The table folder holding the file `path` (real, absolute), '' for a file of the
        repository outside every folder, None for one outside the repository or made by the
        build (moc's output, say)."""
        if not inside(path, self.root) or inside(path, self.build):
            return None
        relative = os.path.relpath(path, self.root)
        for folder in self.folders:
            if inside(relative, folder):
                return folder
        return ''

    def targets_of(self, folder):
        return {t for t, r in self.rows.items() if r.folder == folder}

    def allowed(self, target, path):
        """None when `target` may use the file `path`; else what holds it."""
        folder = self.folder_of(path)
        if folder is None:
            return None
        owners = self.targets_of(folder)
        if owners & self.reach(target):
            return None
        relative = os.path.relpath(path, self.root)
        if not owners:
            return '%s, outside every folder of the layer table' % relative
        owned = ', '.join(sorted(owners))
        return '%s of %s, which %s does not reach' % (relative, owned, target)

    def check_rows(self):
        for target, row in self.rows.items():
            for dep in row.depends:
                if dep not in self.rows:
                    self.problem('layer table: %s depends on %s, which has no row'
                                 % (target, dep))
        for target, info in sorted(self.manifest.items()):
            row = self.rows.get(target)
            if row is None:
                self.problem('%s (%s/) has no row in the layer table' % (target, info['folder']))
            elif row.folder != info['folder']:
                self.problem('%s is built in %s/, the layer table says %s/'
                             % (target, info['folder'], row.folder))

    def check_links(self, target, info):
        reach = self.reach(target)
        for link in info['links']:
            if link.startswith('quillet') and link not in reach:
                self.problem('%s links %s, which it does not reach in the layer table'
                             % (target, link))

    def offered(self, directory):
        """The real paths of the headers found under an include directory."""
        found = set()
        for folder, dirs, files in os.walk(directory, followlinks=True):
            # Build trees and the repository's own history are never source headers.
            dirs[:] = [d for d in dirs if d != '.git'
                       and not os.path.exists(os.path.join(folder, d, 'CMakeCache.txt'))]
            for name in files:
                if name.endswith(HEADER_SUFFIXES):
                    found.add(os.path.realpath(os.path.join(folder, name)))
        return found

    def check_include_path(self, target, info, offered):
        for directory in info['includes']:
            if directory not in offered:
                offered[directory] = self.offered(directory)
            crossing = sorted(filter(None, (self.allowed(target, h)
                                            for h in offered[directory])))
            if crossing:
                self.problem('%s has %s on its include path, which offers %d header%s outside '
                             'its reach; the first: %s'
                             % (target, directory, len(crossing),
                                's' if len(crossing) > 1 else '', crossing[0]))

    def resolve(self, including, form, name, includes):
        candidates = ([os.path.dirname(including)] if form == '"' else []) + includes
        for directory in candidates:
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                return os.path.realpath(path)
        return None

    def files_of(self, target, info):
        """The target's own files in the repository: its sources, and for its folder's first
        target also the headers there that no target lists."""
        files = [os.path.realpath(s) for s in info['sources']]
        files = [f for f in files if self.folder_of(f) is not None and os.path.isfile(f)]
        folder = os.path.join(self.root, info['folder'])
        first = next((t for t in self.order if self.rows[t].folder == info['folder']), None)
        if target == first and os.path.isdir(folder):
            listed = {os.path.realpath(s) for t in self.manifest.values() for s in t['sources']}
            for name in sorted(os.listdir(folder)):
                path = os.path.realpath(os.path.join(folder, name))
                if name.endswith(HEADER_SUFFIXES) and path not in listed:
                    files.append(path)
        return [f for f in files if f.endswith(SOURCE_SUFFIXES)]

    def check_includes(self, target, info):
        for path in self.files_of(target, info):
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            relative = os.path.relpath(path, self.root)
            for match in INCLUDE.finditer(text):
                form, name = match.group(1), match.group(2)
                found = self.resolve(path, form, name, info['includes'])
                if found is None:
                    if form == '"':
                        self.problem('%s (%s) includes "%s", which its include path does not '
                                     'hold' % (relative, target, name))
                    continue
                crossing = self.allowed(target, found)
                if crossing:
                    self.problem('%s (%s) includes %s%s%s: %s' % (
                        relative, target, form, name, '"' if form == '"' else '>', crossing))

    def check(self):
        self.check_rows()
        offered = {}
        for target, info in sorted(self.manifest.items()):
            if target not in self.rows:
                continue
            self.check_links(target, info)
            self.check_include_path(target, info, offered)
            self.check_includes(target, info)
        return self.problems


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__.strip().split('\n\n')[-1])
    layers = Layers(read_table(argv[1]), read_manifest(argv[2]), argv[3], argv[4])
    problems = layers.check()
    for text in problems:
        print(text)
    if not problems:
        print('%d targets keep to the layer table' % len(layers.manifest))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
