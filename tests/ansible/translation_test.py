# SPDX-License-Identifier: MIT
"""The modules' translation between quillet-ctl's JSON lines and Ansible's results.

The first part tests the functions of module_utils on records written as quillet-ctl prints them
(docs/CTL.md); the second runs the modules as Ansible runs them, with a stand-in quillet-ctl that
prints given lines, records its arguments and the configuration file it was given.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from collection_support import COLLECTION, collections_root

WORK = tempfile.mkdtemp(prefix='quillet-ansible-unit-')
ROOT = collections_root(WORK)
sys.path.insert(0, ROOT)

from ansible_collections.quillet.devices.plugins.module_utils import quillet_ctl as ctl  # noqa: E402

FACTORY = {
    'version': 1,
    'device': {'ip': '192.168.1.200', 'mask': '255.255.255.0', 'gateway': '192.168.1.1',
               'mac': '04-A1-B2-C3-D4-E5'},
    'channels': [{'channel': 3, 'work_mode': 'server', 'local_port': 10003,
                  'remote_ip': '192.168.1.222', 'remote_port': 20003,
                  'serial': {'baud': 9600, 'data_bits': 8, 'parity': 'none', 'stop_bits': 1}}],
}
STORED = json.loads(json.dumps(FACTORY))
STORED['channels'][0]['local_port'] = 10013

QUERY = {'code': 18, 'step': 'query', 'channel': None, 'frame': 'FA FB 12 01 5C 00 00 FC FD'}
QUERY_MAC = {'code': 65, 'step': 'query-mac', 'channel': None,
             'frame': 'FA FB 41 01 06 00 00 FC FD'}
SET_PORT = {'code': 2, 'step': 'set-local-port', 'channel': 3,
            'frame': 'FA FB 02 03 03 27 1D 00 00 FC FD'}
CONFIRM = {'code': 17, 'step': 'confirm', 'channel': None, 'frame': 'FA FB 11 01 5C 00 00 FC FD'}
DIFFERENCE = {'field': 'channel.3.local_port', 'device': 10003, 'file': 10013}


def record(command='apply', result='ok', commands=(), differences=(), failure=None,
           before=FACTORY, stored=None, address='127.0.90.1'):
    return {'type': 'device', 'command': command, 'address': address, 'result': result,
            'changed': any(c['code'] not in (18, 65) for c in commands), 'dry_run': False,
            'commands': list(commands), 'planned': [], 'differences': list(differences),
            'failure': failure, 'before': before, 'stored': stored, 'mac': '04-A1-B2-C3-D4-E5'}


def summary(command='apply'):
    return {'type': 'summary', 'command': command, 'devices': 1, 'ok': 1, 'failed': 0,
            'not_started': 0, 'changed': 0, 'differing': 0, 'commands': 1,
            'interrupted': False, 'seconds': 0.01}


def lines(*objects):
    return ''.join(json.dumps(o, separators=(',', ':')) + '\n' for o in objects)


class ArgumentsTest(unittest.TestCase):
    def test_command_lines(self):
        cases = [
            (('apply', '127.0.90.1', '/t/c.json', 5.0, 3.0),
             ['ctl', 'apply', '/t/c.json', '127.0.90.1', '--json', '--connect-timeout=5',
              '--reply-timeout=3']),
            (('diff', '10.0.0.7', 'site.json', 0.5, 0.25),
             ['ctl', 'diff', 'site.json', '10.0.0.7', '--json', '--connect-timeout=0.5',
              '--reply-timeout=0.25']),
            (('show', '10.0.0.7', None, None, None), ['ctl', 'show', '10.0.0.7', '--json']),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(ctl.ctl_command('ctl', *args), expected)

    def test_one_dotted_address_per_task(self):
        self.assertEqual(ctl.check_address(' 10.0.0.7 '), '10.0.0.7')
        for bad in ['10.0.0.1-10.0.0.5', '10.0.0.0/24', 'device-21', '', '10.0.0.256',
                    '10.0.0', None]:
            with self.subTest(address=bad):
                with self.assertRaises(ctl.CtlError):
                    ctl.check_address(bad)

    def test_templated_numbers_become_numbers(self):
        given = {'device': {'ip': '10.0.0.7'},
                 'channels': [{'channel': '3', 'local_port': '10003', 'remote_port': 20003,
                               'remote_ip': '10.0.0.1',
                               'serial': {'baud': '115200', 'data_bits': '8', 'parity': 'none',
                                          'stop_bits': '1'}},
                              {'channel': 4, 'local_port': 'port', 'remote_port': '-1'}]}
        original = json.loads(json.dumps(given))
        self.assertEqual(ctl.normalise_config(given), {
            'device': {'ip': '10.0.0.7'},
            'channels': [{'channel': 3, 'local_port': 10003, 'remote_port': 20003,
                          'remote_ip': '10.0.0.1',
                          'serial': {'baud': 115200, 'data_bits': 8, 'parity': 'none',
                                     'stop_bits': 1}},
                         # Not numbers: left for quillet-ctl to refuse with the field named.
                         {'channel': 4, 'local_port': 'port', 'remote_port': '-1'}]})
        self.assertEqual(given, original)


class RecordTest(unittest.TestCase):
    def test_the_device_line_is_found_among_the_others(self):
        mine = record(address='127.0.90.2')
        out = 'not json\n' + lines(record(address='127.0.90.20'), mine, summary())
        self.assertEqual(ctl.device_record(out, '127.0.90.2'), mine)
        for out in ['', lines(summary()), lines(record(address='127.0.90.3')), '{broken\n']:
            with self.subTest(stdout=out):
                with self.assertRaises(ctl.CtlError):
                    ctl.device_record(out, '127.0.90.2')

    def test_changed_exactly_when_more_than_the_queries_went_out(self):
        cases = [
            ([QUERY], False),
            ([QUERY, QUERY_MAC], False),
            ([QUERY, SET_PORT, CONFIRM], True),
            ([QUERY, QUERY_MAC, {'code': 67, 'step': 'set-mac', 'channel': None, 'frame': ''}],
             True),
            ([], False),
        ]
        for commands, changed in cases:
            with self.subTest(codes=[c['code'] for c in commands]):
                self.assertIs(ctl.was_changed(record(commands=commands)), changed)

    def test_apply_result(self):
        applied = ctl.config_result(
            record(commands=[QUERY, SET_PORT, CONFIRM], differences=[DIFFERENCE],
                   stored=STORED), check_mode=False)
        self.assertEqual(applied, {'changed': True, 'commands': [QUERY, SET_PORT, CONFIRM],
                                   'differences': [DIFFERENCE], 'config': STORED,
                                   'mac': '04-A1-B2-C3-D4-E5'})
        # Nothing to change: no confirm, so no stored block; the device has what it reported.
        same = ctl.config_result(record(commands=[QUERY]), check_mode=False)
        self.assertFalse(same['changed'])
        self.assertEqual(same['config'], FACTORY)

    def test_check_mode_result_comes_from_the_differences(self):
        differing = ctl.config_result(record('diff', commands=[QUERY], differences=[DIFFERENCE]),
                                      check_mode=True)
        self.assertTrue(differing['changed'])
        self.assertEqual(differing['commands'], [QUERY])
        self.assertEqual(differing['config'], FACTORY)
        same = ctl.config_result(record('diff', commands=[QUERY]), check_mode=True)
        self.assertFalse(same['changed'])

    def test_check_mode_foresees_a_work_mode_that_apply_refuses(self):
        work_mode = {'field': 'channel.1.work_mode', 'device': 'server', 'file': 'client'}
        self.assertIsNone(ctl.unsettable_difference(record('diff', differences=[DIFFERENCE])))
        self.assertEqual(
            ctl.unsettable_difference(record('diff', differences=[DIFFERENCE, work_mode])),
            '127.0.90.1: check: channel.1.work_mode is server on the device and client in the '
            'configuration; nothing sets the work mode')

    def test_diff_is_one_line_per_field(self):
        differences = [DIFFERENCE,
                       {'field': 'channel.3.serial.parity', 'device': 'none', 'file': 'even'},
                       {'field': 'channel.7.serial.baud', 'device': None, 'file': 115200}]
        self.assertEqual(ctl.field_diff(record(differences=differences)), {
            'before_header': '127.0.90.1 (device)',
            'after_header': '127.0.90.1 (configuration)',
            'before': 'channel.3.local_port: 10003\nchannel.3.serial.parity: none\n'
                      'channel.7.serial.baud: (not reported)\n',
            'after': 'channel.3.local_port: 10013\nchannel.3.serial.parity: even\n'
                     'channel.7.serial.baud: 115200\n'})
        same = ctl.field_diff(record())
        self.assertEqual((same['before'], same['after']), ('', ''))

    def test_failure_names_the_step_and_keeps_the_reason(self):
        cases = [
            ({'step': 'set-local-port', 'channel': 3, 'code': 2,
              'reason': 'the device reported a failure (226)'},
             '127.0.90.1: set-local-port channel 3: the device reported a failure (226)'),
            ({'step': 'connect', 'channel': None, 'code': None, 'reason': 'connection refused'},
             '127.0.90.1: connect: connection refused'),
            (None, '127.0.90.1: unknown step: quillet-ctl reported a failure without a reason'),
        ]
        for failure, message in cases:
            with self.subTest(failure=failure):
                self.assertEqual(ctl.failure_message(record(result='failed', failure=failure)),
                                 message)

    def test_bad_file_messages_name_the_configuration(self):
        self.assertEqual(
            ctl.run_failure(2, '/tmp/x/config.json:14: channel.3.local_port: 70000 is outside '
                               '0..65535\n', '/tmp/x/config.json'),
            'config: channel.3.local_port: 70000 is outside 0..65535')
        # A file of the playbook's own keeps its name and line.
        self.assertEqual(ctl.run_failure(2, 'site.json:5: device.name: unknown field\n'),
                         'site.json:5: device.name: unknown field')
        self.assertEqual(ctl.run_failure(3, ''),
                         'quillet-ctl ended with exit code 3 and no message')
        self.assertEqual(ctl.run_failure(-6, 'core dumped'), 'core dumped')
        self.assertEqual(ctl.run_failure(-6, ''), 'quillet-ctl was ended by signal 6')

    def test_facts_are_the_configuration_read(self):
        result = ctl.facts_result(record('show', commands=[QUERY, QUERY_MAC]))
        self.assertEqual(result['ansible_facts'], {'quillet_device': FACTORY})
        self.assertEqual(result['config'], FACTORY)
        self.assertFalse(result['changed'])


FAKE_CTL = textwrap.dedent('''\
    #!{python}
    import json, os, sys
    log = os.environ['FAKE_CTL_LOG']
    given = None
    if len(sys.argv) > 3 and sys.argv[1] in ('diff', 'apply') and os.path.isfile(sys.argv[2]):
        with open(sys.argv[2]) as f:
            given = f.read()
    with open(log, 'w') as f:
        json.dump({{'argv': sys.argv[1:], 'file': given}}, f)
    sys.stdout.write(os.environ.get('FAKE_CTL_STDOUT', ''))
    # @FILE@ stands for the configuration file it was given, as its messages name it.
    sys.stderr.write(os.environ.get('FAKE_CTL_STDERR', '').replace('@FILE@', sys.argv[2]))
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

    def run_module(self, name, args, stdout='', stderr='', rc=0, check=False, diff=False):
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
                              text=True, timeout=60)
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
        self.assertEqual(called['argv'][0], 'apply')
        self.assertEqual(called['argv'][2:], ['127.0.90.1', '--json', '--connect-timeout=5',
                                              '--reply-timeout=0.5'])
        self.assertEqual(json.loads(called['file']),
                         {'channels': [{'channel': 3, 'local_port': 10013}]})
        self.assertTrue(result['changed'])
        self.assertNotIn('failed', result)
        self.assertEqual([c['code'] for c in result['commands']], [18, 2, 17])
        self.assertEqual(result['config'], STORED)
        self.assertEqual(result['diff']['after'], 'channel.3.local_port: 10013\n')

    def test_check_mode_runs_diff_and_exit_1_is_no_failure(self):
        out = lines(record('diff', commands=[QUERY], differences=[DIFFERENCE]), summary('diff'))
        result, called = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json'},
                                         stdout=out, rc=1, check=True)
        self.assertEqual(called['argv'][:3], ['diff', 'site.json', '127.0.90.1'])
        self.assertTrue(result['changed'])
        self.assertNotIn('failed', result)
        self.assertNotIn('diff', result)

    def test_check_mode_fails_where_the_run_would(self):
        work_mode = {'field': 'channel.1.work_mode', 'device': 'server', 'file': 'client'}
        out = lines(record('diff', commands=[QUERY], differences=[work_mode]), summary('diff'))
        result, _ = self.run_module('config', {'address': '127.0.90.1', 'src': 'site.json'},
                                    stdout=out, rc=1, check=True)
        self.assertTrue(result.get('failed'))
        self.assertIn('channel.1.work_mode is server on the device', result['msg'])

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
                                 'reason': 'the device reported a failure (226)'})
        cases = [
            ('refused', {'src': 'site.json'}, lines(refused, summary()), '', 1,
             '127.0.90.1: connect: connection refused', False),
            ('226 after a change', {'src': 'site.json'}, lines(notice, summary()), '', 1,
             '127.0.90.1: set-local-port channel 3: the device reported a failure (226)', True),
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

    def test_parameters_are_checked_before_quillet_ctl_runs(self):
        cases = [
            ({'address': '127.0.90.1'}, 'one of the following is required: config, src'),
            ({'address': '127.0.90.1', 'src': 'a', 'config': {}},
             'parameters are mutually exclusive: config|src'),
            ({'address': '127.0.90.1-127.0.90.9', 'src': 'a'},
             "address: '127.0.90.1-127.0.90.9' is not an IPv4 address (one device per host)"),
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
        self.assertEqual(called['argv'], ['show', '127.0.90.1', '--json', '--connect-timeout=5',
                                          '--reply-timeout=3'])
        self.assertFalse(result['changed'])
        self.assertEqual(result['ansible_facts']['quillet_device'], FACTORY)


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == '__main__':
    unittest.main()
