# SPDX-License-Identifier: MIT
"""What the collection's test drivers share: where the collection is, and a folder Ansible and
Python load it from."""

import os
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '..', '..', 'contrib', 'ansible', 'quillet'))
COLLECTION = os.path.join(SOURCE, 'devices')


def collections_root(parent):
    """A folder under `parent` holding ansible_collections/quillet, linked to the source tree.

    It serves as ANSIBLE_COLLECTIONS_PATH and as an entry of sys.path / PYTHONPATH.
    """
    root = tempfile.mkdtemp(prefix='collections-', dir=parent)
    os.mkdir(os.path.join(root, 'ansible_collections'))
    os.symlink(SOURCE, os.path.join(root, 'ansible_collections', 'quillet'))
    return root
