# SPDX-License-Identifier: MIT
"""module_utils.quillet_ctl: the translation between quillet-ctl's JSON lines and the modules'
results, on records written as quillet-ctl prints them."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import unittest

from ansible_collections.quillet.devices.plugins.module_utils import quillet_ctl as ctl
from ansible_collections.quillet.devices.tests.unit.plugins.records import (
    CLOSED, CONFIRM, DIFFERENCE, FACTORY, QUERY, QUERY_MAC, SET_PORT, STORED, dry_run, lines,
    record, summary)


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


if __name__ == '__main__':
    unittest.main()
