# SPDX-License-Identifier: MIT
"""The modules' translation between quillet-ctl's JSON lines and Ansible's results.

The first part tests the functions of module_utils on records written as quillet-ctl prints them
(docs/CTL.md); the second runs the modules as Ansible runs them, with a stand-in quillet-ctl that
prints given lines, records its arguments and the configuration file it was given (and once with
the real one, QUILLET_CTL, which stops at a bad file before it connects).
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
           before=FACTORY, stored=None, address='127.0.90.1', planned=(), dry_run=False,
           unstored=False, **more):
    return dict({'type': 'device', 'command': command, 'address': address, 'result': result,
                 'changed': any(c['code'] not in (18, 65) for c in commands),
                 'dry_run': dry_run, 'commands': list(commands), 'planned': list(planned),
                 'differences': list(differences), 'failure': failure, 'before': before,
                 'stored': stored, 'mac': '04-A1-B2-C3-D4-E5', 'unstored': unstored}, **more)


def dry_run(**given):
    """quillet-ctl's dry run of an apply: the queries sent, the rest only planned."""
    return record(commands=[QUERY], dry_run=True, **given)


def summary(command='apply'):
    return {'type': 'summary', 'command': command, 'devices': 1, 'ok': 1, 'failed': 0,
            'not_started': 0, 'changed': 0, 'differing': 0, 'command_count': 1,
            'interrupted': False, 'seconds': 0.01}


CLOSED = {'step': 'confirm', 'channel': None, 'code': 17,
          'reason': 'the device closed the connection'}
WORK_MODE = {'field': 'channel.1.work_mode', 'device': 'server', 'file': 'client'}
CHECK_WORK_MODE = {'step': 'check', 'channel': 1, 'code': 0,
                   'reason': 'channel.1.work_mode is server on the device and client in the '
                             'file; nothing sets the work mode'}


def lines(*objects):
    return ''.join(json.dumps(o, separators=(',', ':')) + '\n' for o in objects)


class ArgumentsTest(unittest.TestCase):
    def test_command_lines(self):
        # The options end with "--": what follows is a file and an address, whatever they begin
        # with.
        cases = [
            (('apply', '127.0.90.1', '/t/c.json', 5.0, 3.0),
             ['ctl', 'apply', '--json', '--connect-timeout=5', '--reply-timeout=3', '--',
              '/t/c.json', '127.0.90.1']),
            (('apply', '10.0.0.7', '--dry-run', 0.5, 0.25, ['--dry-run', '--store=always']),
             ['ctl', 'apply', '--json', '--dry-run', '--store=always', '--connect-timeout=0.5',
              '--reply-timeout=0.25', '--', '--dry-run', '10.0.0.7']),
            (('show', '10.0.0.7', None, None, None), ['ctl', 'show', '--json', '--', '10.0.0.7']),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(ctl.ctl_command('ctl', *args), expected)

    def test_a_file_named_dash_is_not_standard_input(self):
        self.assertEqual(ctl.source_argument('-'), './-')
        for path in ['--dry-run', '-x.json', 'site.json', '/srv/-']:
            self.assertEqual(ctl.source_argument(path), path)

    def test_time_outs_are_whole_milliseconds_from_one(self):
        accepted = [(0.001, '0.001'), (0.0014, '0.001'), (0.0016, '0.002'), (0.25, '0.25'),
                    (5, '5'), (2.5, '2.5'), (3600, '3600')]
        for value, text in accepted:
            with self.subTest(value=value):
                self.assertEqual(ctl.seconds_argument('connect_timeout', value), text)
        refused = [
            (0.0004, 'connect_timeout: 0.0004 is less than the smallest time-out, 0.001 seconds '
                     '(one millisecond)'),
            (0.0009, 'connect_timeout: 0.0009 is less than the smallest time-out, 0.001 seconds '
                     '(one millisecond)'),
            (0, 'connect_timeout: 0 is less than the smallest time-out, 0.001 seconds '
                '(one millisecond)'),
            (-2.0, 'connect_timeout: -2 is less than the smallest time-out, 0.001 seconds '
                   '(one millisecond)'),
            (3600.5, 'connect_timeout: 3600.5 is more than the largest time-out, 3600 seconds'),
            (float('nan'), 'connect_timeout: nan is not a number of seconds'),
            (float('inf'), 'connect_timeout: inf is not a number of seconds'),
        ]
        for value, message in refused:
            with self.subTest(value=value):
                with self.assertRaises(ctl.CtlError) as caught:
                    ctl.seconds_argument('connect_timeout', value)
                self.assertEqual(str(caught.exception), message)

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
                                   'planned': [], 'differences': [DIFFERENCE],
                                   'config': STORED, 'mac': '04-A1-B2-C3-D4-E5',
                                   'unstored': False})
        # Nothing to change: no confirm, so no stored block; the device has what it reported.
        same = ctl.config_result(record(commands=[QUERY]), check_mode=False)
        self.assertFalse(same['changed'])
        self.assertEqual(same['config'], FACTORY)

    def test_check_mode_result_comes_from_what_the_dry_run_would_send(self):
        differing = ctl.config_result(
            dry_run(differences=[DIFFERENCE], planned=[SET_PORT, CONFIRM]), check_mode=True)
        self.assertTrue(differing['changed'])
        self.assertEqual(differing['commands'], [QUERY])
        self.assertEqual(differing['planned'], [SET_PORT, CONFIRM])
        self.assertEqual(differing['config'], FACTORY)
        cases = [
            ('nothing differs', dry_run(), False),
            # The store option asks for the confirm alone: the run sends it.
            ('only the confirm', dry_run(planned=[CONFIRM]), True),
            # A field whose difference sends nothing (none today) would not make a change.
            ('differs, nothing planned', dry_run(differences=[DIFFERENCE]), False),
        ]
        for name, given, changed in cases:
            with self.subTest(name):
                self.assertIs(ctl.config_result(given, check_mode=True)['changed'], changed)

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

    def test_unstored_changes_name_the_command_that_stores_them(self):
        cases = [
            ('closed before the confirm', record(result='failed', failure=CLOSED, unstored=True,
                                                 commands=[QUERY, SET_PORT, CONFIRM]),
             '127.0.90.1: confirm: the device closed the connection; changes sent but not '
             'stored; run: quillet-ctl store 127.0.90.1'),
            ('moved to its new address', record(result='failed', failure=CLOSED, unstored=True,
                                                new_address='127.0.90.9'),
             '127.0.90.1: confirm: the device closed the connection; changes sent but not '
             'stored; run: quillet-ctl store 127.0.90.9'),
            ('no new address', record(result='failed', failure=CLOSED, unstored=True,
                                      new_address=None),
             '127.0.90.1: confirm: the device closed the connection; changes sent but not '
             'stored; run: quillet-ctl store 127.0.90.1'),
            # The advice already in the reason is not repeated.
            ('said by quillet-ctl', record(result='failed', unstored=True, failure=dict(
                CLOSED, reason='no answer at 127.0.90.9 either; changes sent but not stored; '
                               'run: quillet-ctl store 127.0.90.9'), new_address='127.0.90.9'),
             '127.0.90.1: confirm: no answer at 127.0.90.9 either; changes sent but not stored; '
             'run: quillet-ctl store 127.0.90.9'),
            ('nothing accepted', record(result='failed', failure=CLOSED),
             '127.0.90.1: confirm: the device closed the connection'),
        ]
        for name, given, message in cases:
            with self.subTest(name):
                self.assertEqual(ctl.failure_message(given), message)
        result = ctl.failure_result(cases[0][1])
        self.assertIs(result['unstored'], True)
        self.assertIs(result['changed'], True)
        self.assertEqual(result['msg'], cases[0][2])
        self.assertIs(ctl.failure_result(cases[-1][1])['unstored'], False)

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
