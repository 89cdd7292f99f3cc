# SPDX-License-Identifier: MIT
"""The collection as Ansible's own tools see it: it installs, ansible-doc loads both modules,
and the sanity checks that run without a network pass.

ansible-test sanity installs the requirements of several of its checks (validate-modules, pep8,
yamllint, ...) from the Python package index into virtual environments, which an offline
machine cannot do. Those run here from Debian's packages instead: validate-modules (each module's
argument_spec against its documentation) with python3-voluptuous, pep8 with python3-pycodestyle,
each with ansible-test's own settings and the collection's ignore file.
"""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

import ansible_test

from collection_support import COLLECTION, collections_root

MODULES = ('config', 'facts')
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
SANITY = os.path.join(os.path.dirname(ansible_test.__file__), '_util', 'controller', 'sanity')
# The checks that need packages from the index; each is covered below or named in the docstring.
NEEDS_INDEX = ('ansible-doc', 'import', 'pep8', 'pylint', 'runtime-metadata', 'validate-modules',
               'yamllint')


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kwargs)


def ignored():
    """(path, code) pairs of the collection's sanity ignore file."""
    pairs = set()
    with open(os.path.join(COLLECTION, 'tests', 'sanity', 'ignore-2.14.txt')) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                path, code = line.split()
                pairs.add((path, code.split(':', 1)[1]))
    return pairs


class SanityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='quillet-ansible-sanity-')
        # ansible-test works in a collection's own folder and writes into it: give it a copy.
        cls.copy_root = os.path.join(cls.work, 'copy')
        cls.copy = os.path.join(cls.copy_root, 'ansible_collections', 'quillet', 'devices')
        shutil.copytree(COLLECTION, cls.copy,
                        ignore=shutil.ignore_patterns('__pycache__', '*.pyc', 'output'))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_installs_with_ansible_galaxy(self):
        target = os.path.join(self.work, 'installed')
        done = run(['ansible-galaxy', 'collection', 'install', COLLECTION, '-p', target])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        installed = os.path.join(target, 'ansible_collections', 'quillet', 'devices')
        with open(os.path.join(installed, 'MANIFEST.json')) as f:
            info = json.load(f)['collection_info']
        self.assertEqual((info['namespace'], info['name']), ('quillet', 'devices'))
        for name in MODULES:
            self.assertTrue(os.path.isfile(os.path.join(installed, 'plugins', 'modules',
                                                        name + '.py')))
        self.assertTrue(os.path.isfile(os.path.join(installed, 'plugins', 'module_utils',
                                                    'quillet_ctl.py')))

    def test_the_built_collection_carries_the_licence(self):
        out = os.path.join(self.work, 'built')
        done = run(['ansible-galaxy', 'collection', 'build', COLLECTION, '--output-path', out])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with tarfile.open(os.path.join(out, 'quillet-devices-1.0.0.tar.gz')) as tar:
            names = tar.getnames()
            self.assertIn('LICENSE', names)
            with open(os.path.join(ROOT, 'LICENSE'), 'rb') as f:
                self.assertEqual(tar.extractfile('LICENSE').read(), f.read())

    def test_ansible_doc_loads_both_modules(self):
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=collections_root(self.work))
        done = run(['ansible-doc', '--json'] + ['quillet.devices.' + m for m in MODULES],
                   env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.strip(), '')
        docs = json.loads(done.stdout)
        expected = {
            'config': {'address', 'config', 'src', 'store', 'connect_timeout', 'reply_timeout',
                       'quillet_ctl'},
            'facts': {'address', 'connect_timeout', 'reply_timeout', 'quillet_ctl'},
        }
        for name in MODULES:
            doc = docs['quillet.devices.' + name]
            with self.subTest(module=name):
                self.assertEqual(doc['doc']['author'], ['the Quillet authors'])
                self.assertEqual(set(doc['doc']['options']), expected[name])
                self.assertTrue(doc['examples'].strip())
                self.assertIn('commands', doc['return'])
        config = docs['quillet.devices.config']
        self.assertEqual(config['doc']['options']['store']['choices'], ['changed', 'always'])
        self.assertIn('unstored', config['return'])
        self.assertEqual(docs['quillet.devices.config']['doc']['attributes']['check_mode']
                         ['support'], 'full')
        self.assertIn('quillet_device', docs['quillet.devices.facts']['return']['ansible_facts']
                      ['contains'])

    def test_validate_modules(self):
        env = dict(os.environ, PYTHONPATH=self.copy_root)
        done = run([sys.executable, os.path.join(SANITY, 'validate-modules', 'validate.py'),
                    '--format', 'json', '--arg-spec',
                    '--collection', 'ansible_collections/quillet/devices',
                    '--collection-version', '1.0.0']
                   + ['plugins/modules/%s.py' % m for m in MODULES], cwd=self.copy, env=env)
        self.assertIn(done.returncode, (0, 3), done.stderr)
        skip = ignored()
        errors = []
        for path, found in json.loads(done.stdout).items():
            for error in found['errors']:
                # The authors have no GitHub handles, and the only other form validate-modules
                # takes is "(!UNKNOWN)", which ansible-doc would show: this one message is let by.
                if error['code'] == 'invalid-documentation' and \
                        error['msg'].startswith('DOCUMENTATION.author: Invalid author'):
                    continue
                if (path, error['code']) not in skip:
                    errors.append('%s: %s: %s' % (path, error['code'], error['msg']))
        self.assertEqual(errors, [])

    def test_pep8(self):
        with open(os.path.join(SANITY, 'pep8', 'current-ignore.txt')) as f:
            ignore = ','.join(sorted(line.strip() for line in f if line.strip()))
        done = run([sys.executable, '-m', 'pycodestyle', '--max-line-length', '160', '--config',
                    '/dev/null', '--ignore', ignore, 'plugins', 'tests'], cwd=self.copy)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_ansible_test_sanity_offline_checks(self):
        argv = ['ansible-test', 'sanity', '--python', '%d.%d' % sys.version_info[:2],
                '--color', 'no']
        for name in NEEDS_INDEX:
            argv += ['--skip-test', name]
        done = run(argv, cwd=self.copy)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn('Running sanity test "compile"', done.stdout + done.stderr)


if __name__ == '__main__':
    unittest.main()
