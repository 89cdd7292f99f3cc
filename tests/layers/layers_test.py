# SPDX-License-Identifier: MIT
"""The build against the layer table of docs/ARCHITECTURE.md (check_layers.py), and the checker
on a small repository of two layers, with each kind of crossing it must find.

Needs QUILLET_SOURCE_DIR and QUILLET_BINARY_DIR (the build tree holding quillet-layers.txt).
"""

import os
import shutil
import tempfile
import textwrap
import unittest

import check_layers

TABLE = textwrap.dedent('''\
    # Fixture

    ## Layers

    | Folder | Target | Depends on | What it holds |
    |---|---|---|---|
    | `src/low/` | `quillet_low` | Qt Core | the lower layer |
    | `src/high/` | `quillet_high` | `quillet_low`, Qt Widgets | the upper layer |
    | `src/high/` | `quillet` | `quillet_high` | the program |
    | `contrib/x/` | none (Python) | `quillet` | not built |

    ## Next
    ''')

FILES = {
    'src/low/Low.h': '#pragma once\n#include <QString>\n',
    'src/low/Low.cpp': '#include "low/Low.h"\n',
    'src/high/High.h': '#pragma once\n#include "low/Low.h"\n',
    'src/high/High.cpp': '#include "high/High.h"\n#include <vector>\n',
    'src/high/main.cpp': '#include "high/High.h"\n',
    'tests/support/Helper.h': '#pragma once\n',
}


class FixtureTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='quillet-layers-')
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        for path, text in dict(FILES, **{'docs/ARCHITECTURE.md': TABLE}).items():
            self.write(path, text)
        self.build = os.path.join(self.root, 'build')
        # The build's links of each library's headers, as cmake/QuilletLayers.cmake makes them.
        for target, folder in [('quillet_low', 'low'), ('quillet_high', 'high')]:
            staged = os.path.join(self.build, 'include', target, folder)
            os.makedirs(staged)
            for name in os.listdir(os.path.join(self.root, 'src', folder)):
                if name.endswith('.h'):
                    os.symlink(os.path.join(self.root, 'src', folder, name),
                               os.path.join(staged, name))
        self.low_include = os.path.join(self.build, 'include', 'quillet_low')
        self.high_include = os.path.join(self.build, 'include', 'quillet_high')
        self.targets = {
            'quillet_low': {'folder': 'src/low', 'links': [], 'includes': [self.low_include],
                            'sources': [self.path('src/low/Low.cpp')]},
            'quillet_high': {'folder': 'src/high', 'links': ['quillet_low', 'Qt6::Widgets'],
                             'includes': [self.high_include, self.low_include],
                             'sources': [self.path('src/high/High.cpp'),
                                         os.path.join(self.build, 'qrc_made.cpp')]},
            'quillet': {'folder': 'src/high', 'links': ['quillet_high'],
                        'includes': [self.high_include, self.low_include],
                        'sources': [self.path('src/high/main.cpp')]},
        }

    def path(self, relative):
        return os.path.join(self.root, relative)

    def write(self, relative, text):
        os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
        with open(self.path(relative), 'w') as f:
            f.write(text)

    def problems(self):
        manifest = os.path.join(self.root, 'manifest.txt')
        with open(manifest, 'w') as f:
            for target, info in self.targets.items():
                f.write('target %s\nfolder %s\n' % (target, info['folder']))
                f.writelines('source %s\n' % s for s in info['sources'])
                f.writelines('link %s\n' % s for s in info['links'])
                f.writelines('include %s\n' % s for s in info['includes'])
        layers = check_layers.Layers(check_layers.read_table(self.path('docs/ARCHITECTURE.md')),
                                     check_layers.read_manifest(manifest), self.root, self.build)
        return layers.check()

    def test_layers_that_keep_to_the_table_pass(self):
        self.assertEqual(self.problems(), [])

    def test_each_crossing_is_named(self):
        def upward():
            self.write('src/low/Low.cpp', '#include "low/Low.h"\n#include "high/High.h"\n')
            low['includes'].append(self.high_include)
            low['links'].append('quillet_high')

        def test_header():
            high['includes'].append(self.root)
            self.write('src/high/High.h', '#pragma once\n#include "low/Low.h"\n'
                                          '#include "tests/support/Helper.h"\n')

        def rows():
            self.targets['quillet_new'] = {'folder': 'tools/new', 'links': [], 'includes': [],
                                           'sources': []}
            self.targets['quillet']['folder'] = 'tools/high'

        cases = [
            ('a lower layer including an upper one through a link it should not have', upward,
             lambda: ['quillet_low links quillet_high, which it does not reach in the layer '
                      'table',
                      'quillet_low has %s on its include path, which offers 1 header '
                      'outside its reach; the first: src/high/High.h of '
                      'quillet, quillet_high, which quillet_low does not reach'
                      % self.high_include,
                      'src/low/Low.cpp (quillet_low) includes "high/High.h": src/high/High.h '
                      'of quillet, quillet_high, which quillet_low does not reach']),
            ('all of src/ on the include path',
             lambda: low['includes'].append(self.path('src')),
             lambda: ['quillet_low has %s on its include path, which offers 1 header '
                      'outside its reach; the first: src/high/High.h of '
                      'quillet, quillet_high, which quillet_low does not reach'
                      % self.path('src')]),
            ('the repository root on the include path, and a test header included', test_header,
             lambda: ['quillet_high has %s on its include path, which offers 1 header '
                      'outside its reach; the first: tests/support/Helper.h, outside every '
                      'folder of the layer table' % self.root,
                      'src/high/High.h (quillet_high) includes "tests/support/Helper.h": '
                      'tests/support/Helper.h, outside every folder of the layer table']),
            ('a header of the folder that no target lists',
             lambda: self.write('src/low/Extra.h', '#pragma once\n#include "high/High.h"\n'),
             lambda: ['src/low/Extra.h (quillet_low) includes "high/High.h", which its '
                      'include path does not hold']),
            ('a target without a row, and one in another folder than its row', rows,
             lambda: ['quillet is built in tools/high/, the layer table says src/high/',
                      'quillet_new (tools/new/) has no row in the layer table']),
            ('a row naming a target that has none',
             lambda: self.write('docs/ARCHITECTURE.md', TABLE.replace(
                 '`quillet_low`, Qt Widgets', '`quillet_low`, `quillet_gone`')),
             lambda: ['layer table: quillet_high depends on quillet_gone, which has no row']),
        ]
        # Each case on a fresh fixture, whose paths the messages name.
        for name, change, expected in cases:
            with self.subTest(name):
                self.setUp()
                low, high = self.targets['quillet_low'], self.targets['quillet_high']
                change()
                self.assertEqual(self.problems(), expected())


class BuildTest(unittest.TestCase):
    def test_the_build_keeps_to_the_layer_table(self):
        source = os.environ['QUILLET_SOURCE_DIR']
        build = os.environ['QUILLET_BINARY_DIR']
        layers = check_layers.Layers(
            check_layers.read_table(os.path.join(source, 'docs', 'ARCHITECTURE.md')),
            check_layers.read_manifest(os.path.join(build, 'quillet-layers.txt')), source, build)
        self.assertEqual(layers.check(), [])
        # The program, the library below it and the link are among what was checked.
        self.assertTrue({'quillet', 'quillet_shell', 'quillet_link', 'quillet_connection',
                         'quillet-ctl', 'quillet_emulator'} <= set(layers.manifest))


if __name__ == '__main__':
    unittest.main()
