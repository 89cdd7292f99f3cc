# SPDX-License-Identifier: MIT
"""quillet-ctl's JSON lines as the modules' tests give them (docs/CTL.md)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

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
