# SPDX-License-Identifier: MIT
"""The modules run as Ansible runs them, with a stand-in quillet-ctl that prints given lines,
records its arguments and the configuration file it was given (and once with the real one,
QUILLET_CTL, which stops at a bad file before it connects)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from ansible_collections.quillet.devices.tests.unit.plugins.records import (
    CHECK_WORK_MODE, CONFIRM, DIFFERENCE, FACTORY, QUERY, QUERY_MAC, SET_PORT, STORED, WORK_MODE,
    dry_run, lines, record, summary)


def collection_paths():
    """(the folder holding ansible_collections, the collection's folder) of this file, as Python
    found it (not resolving links): the modules' processes import from the same place."""
    folder = os.path.dirname(os.path.abspath(__file__))
    while os.path.basename(folder) != 'ansible_collections':
        parent = os.path.dirname(folder)
        if parent == folder:
            raise RuntimeError('%s is not inside an ansible_collections folder' % __file__)
        folder = parent
    return os.path.dirname(folder), os.path.join(folder, 'quillet', 'devices')


ROOT, COLLECTION = collection_paths()
WORK = tempfile.mkdtemp(prefix='quillet-ansible-unit-')


FAKE_CTL = textwrap.dedent('''\
    #!{python}
    import json, os, sys
    log = os.environ['FAKE_CTL_LOG']
    given = None
    # The positional arguments follow "--": the configuration file first for diff and apply.
    path = sys.argv[sys.argv.index('--') + 1] if '--' in sys.argv else ''
    if sys.argv[1] in ('diff', 'apply') and os.path.isfile(path):
        with open(path) as f:
            given = f.read()
    with open(log, 'w') as f:
        json.dump({{'argv': sys.argv[1:], 'file': given}}, f)
    sys.stdout.write(os.environ.get('FAKE_CTL_STDOUT', ''))
    # @FILE@ stands for the configuration file it was given, as its messages name it.
    sys.stderr.write(os.environ.get('FAKE_CTL_STDERR', '').replace('@FILE@', path))
    rc = int(os.environ.get('FAKE_CTL_RC', '0'))
    if rc < 0:
        os.kill(os.getpid(), -rc)
    sys.exit(rc)
    ''')


class ModuleRunTest(unittest.TestCase):
    """The modules run as Ansible runs them: a process given its arguments in a file."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='run-', dir=WORK)
        cls.fake = os.path.join(cls.dir, 'quillet-ctl')
        with open(cls.fake, 'w') as f:
            f.write(FAKE_CTL.format(python=sys.executable))
        os.chmod(cls.fake, 0o755)
        # The modules' PATH: the program is found only where a test names it.
        cls.empty = os.path.join(cls.dir, 'empty')
        os.mkdir(cls.empty)

    def run_module(self, name, args, stdout='', stderr='', rc=0, check=False, diff=False,
                   cwd=None):
        tmp = tempfile.mkdtemp(prefix='tmp-', dir=self.dir)
        args = dict({'quillet_ctl': self.fake}, **args)
        args.update(_ansible_check_mode=check, _ansible_diff=diff, _ansible_tmpdir=tmp,
                    _ansible_keep_remote_files=True)
        args_file = os.path.join(tmp, 'args.json')
        with open(args_file, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': args}, f)
        log = os.path.join(tmp, 'ctl.json')
        env = dict(os.environ, PYTHONPATH=ROOT, FAKE_CTL_LOG=log, FAKE_CTL_STDOUT=stdout,
                   FAKE_CTL_STDERR=stderr, FAKE_CTL_RC=str(rc), PATH=self.empty)
        module = os.path.join(COLLECTION, 'plugins', 'modules', name + '.py')
        done = subprocess.run([sys.executable, module, args_file], env=env, capture_output=True,
                              text=True, timeout=60, cwd=cwd)
        result = json.loads(done.stdout)
        called = None
        if os.path.exists(log):
            with open(log) as f:
                called = json.load(f)
        return result, called

    def test_apply_sends_the_dict_as_a_file_and_reports_what_was_stored(self):
        config = {'channels': [{'channel': 3, 'local_port': '10013'}]}
        out = lines(record(commands=[QUERY, SET_PORT, CONFIRM], differences=[DIFFERENCE],
                           stored=STORED), summary())
        result, called = self.run_module(
            'config', {'address': '127.0.90.1', 'config': config, 'reply_timeout': 0.5},
            stdout=out, diff=True)
        self.assertEqual(called['argv'][:5], ['apply', '--json', '--connect-timeout=5',
                                              '--reply-timeout=0.5', '--'])
        self.assertEqual(called['argv'][6:], ['127.0.90.1'])
        self.assertEqual(json.loads(called['file']),
                         {'channels': [{'channel': 3, 'local_port': 10013}]})
        self.assertTrue(result['changed'])
        self.assertNotIn('failed', result)
        self.assertEqual([c['code'] for c in result['commands']], [18, 2, 17])
        self.assertEqual(result['config'], STORED)
        self.assertIs(result['unstored'], False)
        self.assertEqual(result['diff']['after'], 'channel.3.local_port: 10013\n')

    def test_check_mode_is_the_dry_run_of_apply(self):
        out = lines(dry_run(differences=[DIFFERENCE], planned=[SET_PORT, CONFIRM]), summary())
        result, called = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json'},
                                         stdout=out, check=True)
        self.assertEqual(called['argv'], ['apply', '--json', '--dry-run', '--connect-timeout=5',
                                          '--reply-timeout=3', '--', 'site.json', '127.0.90.1'])
        self.assertTrue(result['changed'])
        self.assertEqual(result['planned'], [SET_PORT, CONFIRM])
        self.assertNotIn('failed', result)
        self.assertNotIn('diff', result)

    def test_check_mode_fails_where_the_run_would(self):
        # The dry run fails the device at step check: so does the task, having sent nothing.
        out = lines(record(result='failed', commands=[QUERY], dry_run=True,
                           differences=[WORK_MODE], failure=CHECK_WORK_MODE), summary())
        result, _ = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json'},
                                    stdout=out, rc=1, check=True)
        self.assertTrue(result.get('failed'))
        self.assertIs(result['changed'], False)
        self.assertEqual(result['msg'], '127.0.90.1: check channel 1: channel.1.work_mode is '
                         'server on the device and client in the file; nothing sets the work '
                         'mode')
        self.assertEqual(result['failure'], CHECK_WORK_MODE)

    def test_store_always_in_the_run_and_in_check_mode(self):
        for check, options in [(False, ['--store=always']),
                               (True, ['--dry-run', '--store=always'])]:
            with self.subTest(check=check):
                out = lines(record(commands=[QUERY, CONFIRM], stored=FACTORY) if not check
                            else dry_run(planned=[CONFIRM]), summary())
                result, called = self.run_module(
                    'config', {'address': '127.0.90.1', 'src': 'site.json', 'store': 'always'},
                    stdout=out, check=check)
                self.assertEqual(called['argv'][2:2 + len(options)], options)
                self.assertTrue(result['changed'])
        # "changed" is quillet-ctl's default: nothing is passed for it.
        _, called = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json',
                                               'store': 'changed'}, stdout=lines(record()))
        self.assertFalse([a for a in called['argv'] if a.startswith('--store')])
        result, called = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json',
                                                    'store': 'sometimes'})
        self.assertTrue(result.get('failed'))
        self.assertIn('store', result['msg'])
        self.assertIsNone(called)

    def test_a_source_that_begins_with_a_dash_is_a_file(self):
        for src, passed in [('--dry-run', '--dry-run'), ('-', './-')]:
            with self.subTest(src=src):
                _, called = self.run_module('config', {'address': '127.0.90.1', 'src': src},
                                            stdout=lines(record()))
                self.assertEqual(called['argv'][-3:], ['--', passed, '127.0.90.1'])

    def test_nothing_to_change(self):
        out = lines(record(commands=[QUERY]), summary())
        result, _ = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json'},
                                    stdout=out)
        self.assertFalse(result['changed'])
        self.assertEqual(result['config'], FACTORY)

    def test_failures(self):
        refused = record(result='failed', before=None, failure={
            'step': 'connect', 'channel': None, 'code': None, 'reason': 'connection refused'})
        notice = record(result='failed', commands=[QUERY, SET_PORT], differences=[DIFFERENCE],
                        failure={'step': 'set-local-port', 'channel': 3, 'code': 2,
                                 'reason': 'the device reported a failure (226)'},
                        unstored=True)
        cases = [
            ('refused', {'src': 'site.json'}, lines(refused, summary()), '', 1,
             '127.0.90.1: connect: connection refused', False),
            ('226 after a change', {'src': 'site.json'}, lines(notice, summary()), '', 1,
             '127.0.90.1: set-local-port channel 3: the device reported a failure (226); '
             'changes sent but not stored; run: quillet-ctl store 127.0.90.1', True),
            ('bad value in the dict', {'config': {'channels': [{'channel': 3,
                                                                'local_port': 70000}]}},
             '', '@FILE@:4: channel.3.local_port: 70000 is outside 0..65535\n', 2,
             'config: channel.3.local_port: 70000 is outside 0..65535', False),
            ('bad file', {'src': 'site.json'}, '', 'site.json:9: device.mac: bad\n', 2,
             'site.json:9: device.mac: bad', False),
            ('program crashed', {'src': 'site.json'}, '', '', -11,
             'quillet-ctl was ended by signal 11', False),
        ]
        for name, args, out, err, rc, message, changed in cases:
            with self.subTest(name):
                result, _ = self.run_module('config', dict(args, address='127.0.90.1'),
                                            stdout=out, stderr=err, rc=rc)
                self.assertTrue(result.get('failed'), result)
                self.assertEqual(result['msg'], message)
                self.assertIs(result.get('changed', False), changed)
                # Only the device that accepted a change and stored nothing is unstored.
                self.assertIs(result.get('unstored', False), changed)

    def test_parameters_are_checked_before_quillet_ctl_runs(self):
        cases = [
            ({'address': '127.0.90.1'}, 'one of the following is required: config, src'),
            ({'address': '127.0.90.1', 'src': 'a', 'config': {}},
             'parameters are mutually exclusive: config|src'),
            ({'address': '127.0.90.1-127.0.90.9', 'src': 'a'},
             "address: '127.0.90.1-127.0.90.9' is not an IPv4 address (one device per host)"),
            ({'address': '127.0.90.1', 'src': 'a', 'connect_timeout': 0.0004},
             'connect_timeout: 0.0004 is less than the smallest time-out, 0.001 seconds '
             '(one millisecond)'),
            ({'address': '127.0.90.1', 'src': 'a', 'reply_timeout': '7200'},
             'reply_timeout: 7200 is more than the largest time-out, 3600 seconds'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result, called = self.run_module('config', args)
                self.assertTrue(result.get('failed'))
                self.assertEqual(result['msg'], message)
                self.assertIsNone(called)

    def test_a_missing_program_is_named(self):
        # Not on PATH, and not where it was named.
        result, _ = self.run_module('facts', {'address': '127.0.90.1', 'quillet_ctl': None})
        self.assertTrue(result.get('failed'))
        self.assertIn('Failed to find required executable "quillet-ctl"', result['msg'])
        result, _ = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json',
                                               'quillet_ctl': '/nonexistent/quillet-ctl'})
        self.assertTrue(result.get('failed'))
        self.assertIn('/nonexistent/quillet-ctl', result['msg'])

    def test_facts(self):
        out = lines(record('show', commands=[QUERY, QUERY_MAC]), summary('show'))
        result, called = self.run_module('facts', {'address': '127.0.90.1'}, stdout=out,
                                         check=True)
        self.assertEqual(called['argv'], ['show', '--json', '--connect-timeout=5',
                                          '--reply-timeout=3', '--', '127.0.90.1'])
        self.assertFalse(result['changed'])
        self.assertEqual(result['ansible_facts']['quillet_device'], FACTORY)

    @unittest.skipUnless(os.environ.get('QUILLET_CTL'), 'QUILLET_CTL names no quillet-ctl')
    def test_the_real_quillet_ctl_takes_the_arguments(self):
        # The program of the build (QUILLET_CTL). The file holds a bad value, so that it stops
        # before it connects anywhere.
        cwd = tempfile.mkdtemp(prefix='cwd-', dir=self.dir)
        with open(os.path.join(cwd, '--dry-run'), 'w') as f:
            f.write('{"channels": [{"channel": 3, "local_port": 70000}]}\n')
        for timeouts in [{'connect_timeout': 0.001, 'reply_timeout': 3600},
                         {'connect_timeout': 0.0014, 'reply_timeout': 0.001}]:
            with self.subTest(**timeouts):
                result, _ = self.run_module(
                    'config', dict(timeouts, address='127.0.91.9', src='--dry-run',
                                   quillet_ctl=os.environ['QUILLET_CTL']), cwd=cwd)
                self.assertTrue(result.get('failed'))
                # Read as the file, with time-outs quillet-ctl took.
                self.assertEqual(result['msg'],
                                 '--dry-run:1: channel.3.local_port: 70000 is outside 0..65535')


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == '__main__':
    unittest.main()
