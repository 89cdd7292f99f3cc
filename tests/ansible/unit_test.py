# SPDX-License-Identifier: MIT
"""The collection's own unit tests (contrib/ansible/quillet/devices/tests/unit), loaded as
ansible-test would load them: from a folder holding ansible_collections/quillet.

Needs QUILLET_CTL (the program of the build), which one of them runs.
"""

import os
import shutil
import sys
import tempfile
import unittest

from collection_support import COLLECTION, collections_root


def test_modules():
    """The dotted names of the collection's test_*.py files under tests/unit."""
    unit = os.path.join(COLLECTION, 'tests', 'unit')
    names = []
    for folder, _, files in os.walk(unit):
        for name in sorted(files):
            if name.startswith('test_') and name.endswith('.py'):
                relative = os.path.relpath(os.path.join(folder, name[:-3]), unit)
                names.append('ansible_collections.quillet.devices.tests.unit.'
                             + relative.replace(os.sep, '.'))
    return sorted(names)


def main():
    if not os.environ.get('QUILLET_CTL'):
        sys.exit('QUILLET_CTL must name the quillet-ctl program')
    work = tempfile.mkdtemp(prefix='quillet-ansible-units-')
    try:
        root = collections_root(work)
        sys.path.insert(0, root)
        names = test_modules()
        if not names:
            sys.exit('no unit tests under %s' % os.path.join(COLLECTION, 'tests', 'unit'))
        suite = unittest.defaultTestLoader.loadTestsFromNames(names)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() and not result.skipped else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
