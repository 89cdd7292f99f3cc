# SPDX-License-Identifier: MIT
"""The playbook in fleet/ against 20 emulated devices, forks 20: check mode, the run, the same
run again, the facts of every device, and a fleet in which one device answers every change with
a failure notice. Then single devices with one task (fleet/one.yml): one that answers with the
short three-channel block, one stored with store=always, one that closes before the confirm;
and the collection's module defaults (fleet/defaults.yml) on one device that answers and one
that never does.

Needs QUILLET_DEVICE and QUILLET_CTL (the programs). Talks to 127.0.90.1-127.0.90.39 and
127.0.91.1-127.0.91.5 only.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from collection_support import HERE, collections_root

FLEET = os.path.join(HERE, 'fleet')
FIRST = ['127.0.90.%d' % n for n in range(1, 21)]
SECOND = ['127.0.90.%d' % n for n in range(21, 40)]
FAILING = '127.0.91.1'
# Single devices, each its own emulator with its options.
SINGLE = {
    'short': ('127.0.91.2', ['--short-block']),
    'plain': ('127.0.91.3', []),
    # The replies to the query and one change, then the connection closes.
    'closing': ('127.0.91.4', ['--close-after', '2']),
    'silent': ('127.0.91.5', ['--silent']),
}


def start_device(args, parent):
    """A quillet-device process, once it listens on every address it was given.

    Its output goes to a file: a pipe closed by the reader would end it with SIGPIPE.
    """
    out = tempfile.TemporaryFile(dir=parent)
    process = subprocess.Popen([os.environ['QUILLET_DEVICE']] + args, stdout=out,
                               stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while True:
        out.seek(0)
        text = out.read().decode(errors='replace')
        # The first line comes once every address listens.
        if text.startswith('quillet-device listening on'):
            out.close()
            return process
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            process.wait()
            out.close()
            raise RuntimeError('quillet-device did not start: %s' % text)
        time.sleep(0.02)


def stop_device(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def write_inventory(path, addresses):
    hosts = {}
    for n, address in enumerate(addresses, start=1):
        hosts['device%02d' % n] = {'device_address': address, 'device_index': n,
                                   'device_ip': '10.90.1.%d' % n}
    with open(path, 'w') as f:
        json.dump({'all': {'children': {'device_servers': {'hosts': hosts}}}}, f, indent=1)
    return {name: v for name, v in hosts.items()}


def read_state(path):
    """A device's state file as {key: value} and {channel: {field: value}}, serial a number."""
    items, channels = {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith('#'):
                continue
            if words[0] == 'channel':
                fields = dict(w.split('=', 1) for w in words[2:])
                fields['serial'] = int(fields['serial'], 0)
                channels[int(words[1])] = fields
            else:
                items[words[0]] = words[1]
    return items, channels


def snapshot(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), 'rb') as f:
            found[name] = f.read()
    return found


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='quillet-ansible-fleet-')
        cls.state = os.path.join(cls.work, 'state')
        cls.failing_state = os.path.join(cls.work, 'failing-state')
        os.mkdir(cls.state)
        os.mkdir(cls.failing_state)
        cls.devices = [
            start_device(['--listen', FIRST[0] + '-' + SECOND[-1], '--state-dir', cls.state],
                         cls.work),
            start_device(['--listen', FAILING, '--state-dir', cls.failing_state,
                          '--fail-changes'], cls.work),
        ]
        for name, (address, options) in SINGLE.items():
            folder = os.path.join(cls.work, name + '-state')
            os.mkdir(folder)
            cls.devices.append(start_device(['--listen', address, '--state-dir', folder]
                                            + options, cls.work))
        with open(os.path.join(cls.work, 'ansible.cfg'), 'w') as f:
            f.write('[defaults]\n')
        ctl_dir = os.path.dirname(os.path.abspath(os.environ['QUILLET_CTL']))
        cls.env = dict(os.environ,
                       ANSIBLE_CONFIG=os.path.join(cls.work, 'ansible.cfg'),
                       ANSIBLE_COLLECTIONS_PATH=collections_root(cls.work),
                       ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, 'callback_plugins'),
                       ANSIBLE_STDOUT_CALLBACK='fleet_json',
                       ANSIBLE_LOCAL_TEMP=os.path.join(cls.work, 'tmp'),
                       ANSIBLE_REMOTE_TEMP=os.path.join(cls.work, 'tmp'),
                       ANSIBLE_RETRY_FILES_ENABLED='false',
                       ANSIBLE_NOCOLOR='1',
                       # The module finds quillet-ctl on PATH, as on an operator's machine.
                       PATH=ctl_dir + os.pathsep + os.environ.get('PATH', ''))

    @classmethod
    def tearDownClass(cls):
        for process in cls.devices:
            stop_device(process)
        shutil.rmtree(cls.work, ignore_errors=True)

    def playbook(self, name, inventory, *options):
        started = time.monotonic()
        done = subprocess.run(['ansible-playbook', '-i', inventory, '--forks', '20',
                               os.path.join(FLEET, name)] + list(options),
                              env=self.env, capture_output=True, text=True, timeout=600)
        self.seconds = time.monotonic() - started
        try:
            output = json.loads(done.stdout)
        except ValueError:
            self.fail('ansible-playbook printed no JSON (exit %d): %s %s'
                      % (done.returncode, done.stdout, done.stderr))
        return done.returncode, output['stats'], output['tasks'][0]['hosts']

    def one_task(self, device, config, *options, store=None):
        """fleet/one.yml on the single device `device` with `config`: (rc, stats, the result)."""
        address = SINGLE[device][0]
        inventory = os.path.join(self.work, device + '.json')
        write_inventory(inventory, [address])
        extra = {'task_config': config}
        if store:
            extra['task_store'] = store
        rc, stats, results = self.playbook('one.yml', inventory, '-e', json.dumps(extra),
                                           *options)
        return rc, stats['device01'], results['device01']

    def single_state(self, device):
        return os.listdir(os.path.join(self.work, device + '-state'))

    def assert_hosts(self, stats, hosts, changed, failed=()):
        self.assertEqual(set(stats), set(hosts))
        self.assertEqual(sorted(h for h in stats if stats[h]['changed']), sorted(changed))
        self.assertEqual(sorted(h for h in stats if stats[h]['failures']), sorted(failed))
        self.assertFalse([h for h in stats if stats[h]['unreachable']])

    def test_check_then_run_then_run_again(self):
        inventory = os.path.join(self.work, 'first.json')
        hosts = write_inventory(inventory, FIRST)
        names = sorted(hosts)
        before = snapshot(self.state)

        rc, stats, results = self.playbook('site.yml', inventory, '--check', '--diff')
        self.assertEqual(rc, 0)
        self.assert_hosts(stats, names, changed=names)
        self.assertEqual(snapshot(self.state), before)
        diff = results['device03']['diff']
        self.assertIn('device.ip: 192.168.1.200\n', diff['before'])
        self.assertIn('device.ip: 10.90.1.3\n', diff['after'])
        self.assertIn('channel.2.local_port: 4103\n', diff['after'])
        # Nothing but the query went to any device.
        self.assertEqual({tuple(c['code'] for c in r['commands']) for r in results.values()},
                         {(18,)})

        rc, stats, results = self.playbook('site.yml', inventory)
        self.assertEqual(rc, 0)
        self.assert_hosts(stats, names, changed=names)
        for name in names:
            n = hosts[name]['device_index']
            with self.subTest(host=name):
                items, channels = read_state(os.path.join(self.state, FIRST[n - 1] + '.state'))
                self.assertEqual((items['ip'], items['mask'], items['gateway']),
                                 ('10.90.1.%d' % n, '255.255.0.0', '10.90.0.1'))
                self.assertEqual(channels[1], {'mode': 'server', 'local-port': '4001',
                                               'remote-port': '5001', 'remote-ip': '10.90.0.2',
                                               'serial': 0xA8})
                self.assertEqual(channels[2]['local-port'], str(4100 + n))
                self.assertEqual((channels[8]['local-port'], channels[8]['serial']),
                                 ('4008', 0x51))
                # Fields the configuration does not name keep their values.
                self.assertEqual(channels[5]['local-port'], '10005')
                self.assertEqual(items['mac'], '04-A1-B2-C3-D4-E5')
        result = results['device01']
        self.assertEqual(result['commands'][0]['code'], 18)
        self.assertEqual(result['commands'][-1]['code'], 17)
        self.assertEqual(result['config']['device']['ip'], '10.90.1.1')
        self.assertEqual(result['config']['channels'][0]['serial'],
                         {'baud': 115200, 'data_bits': 8, 'parity': 'even', 'stop_bits': 1})

        stored = snapshot(self.state)
        rc, stats, results = self.playbook('site.yml', inventory, '--diff')
        self.assertEqual(rc, 0)
        self.assert_hosts(stats, names, changed=[])
        self.assertEqual({tuple(c['code'] for c in r['commands']) for r in results.values()},
                         {(18,)})
        self.assertEqual(snapshot(self.state), stored)

        rc, stats, _ = self.playbook('report.yml', inventory)
        self.assertEqual(rc, 0)
        self.assert_hosts(stats, names, changed=[])
        self.assertEqual({stats[h]['ok'] for h in names}, {2})

    def test_a_failing_device_fails_alone(self):
        inventory = os.path.join(self.work, 'second.json')
        hosts = write_inventory(inventory, SECOND + [FAILING])
        failing = [h for h in hosts if hosts[h]['device_address'] == FAILING]
        rc, stats, results = self.playbook('site.yml', inventory)
        self.assertEqual(rc, 2)
        others = sorted(h for h in hosts if h not in failing)
        # A failed task counts as failed, not changed, whatever it sent.
        self.assert_hosts(stats, sorted(hosts), changed=others, failed=failing)
        failure = results[failing[0]]
        message = FAILING + ': set-local-port channel 1: ' + failure['failure']['reason']
        # Whether the device kept the change it answered with a failure notice is quillet-ctl's
        # to say; the message follows it.
        if failure.get('unstored'):
            message += '; changes sent but not stored; run: quillet-ctl store ' + FAILING
        self.assertEqual(failure['msg'], message)
        self.assertIn('(226)', failure['failure']['reason'])
        self.assertEqual(failure['failure']['step'], 'set-local-port')
        # Nothing was confirmed on the failing device.
        self.assertEqual(os.listdir(self.failing_state), [])
        for address in SECOND:
            items, _ = read_state(os.path.join(self.state, address + '.state'))
            self.assertEqual(items['mask'], '255.255.0.0')

    def test_check_mode_fails_where_the_run_fails(self):
        # Channel 2's serial settings are not in the short block, and the file names only one.
        config = {'channels': [{'channel': 2, 'serial': {'baud': 115200}}]}
        rc, stats, checked = self.one_task('short', config, '--check')
        self.assertEqual(rc, 2)
        self.assertEqual((stats['failures'], stats['changed']), (1, 0))
        self.assertEqual(checked['failure']['step'], 'check')
        self.assertIn('channel.2.serial', checked['failure']['reason'])
        self.assertEqual([c['code'] for c in checked['commands']], [18])
        rc, stats, ran = self.one_task('short', config)
        self.assertEqual(rc, 2)
        self.assertEqual((stats['failures'], stats['changed']), (1, 0))
        self.assertEqual(ran['msg'], checked['msg'])
        self.assertEqual([c['code'] for c in ran['commands']], [18])

    def test_store_always_confirms_what_does_not_differ(self):
        # Channel 5's factory port: nothing differs.
        config = {'channels': [{'channel': 5, 'local_port': 10005}]}
        rc, stats, result = self.one_task('plain', config)
        self.assertEqual((rc, stats['changed']), (0, 0))
        self.assertEqual([c['code'] for c in result['commands']], [18])
        self.assertEqual(self.single_state('plain'), [])

        rc, stats, result = self.one_task('plain', config, '--check', store='always')
        self.assertEqual((rc, stats['changed']), (0, 1))
        self.assertEqual([c['code'] for c in result['commands']], [18])
        self.assertEqual(result['planned'][-1]['code'], 17)
        self.assertEqual(self.single_state('plain'), [])

        rc, stats, result = self.one_task('plain', config, store='always')
        self.assertEqual((rc, stats['changed']), (0, 1))
        self.assertEqual(result['commands'][-1]['code'], 17)
        self.assertIs(result['unstored'], False)
        _, channels = read_state(os.path.join(self.work, 'plain-state',
                                              SINGLE['plain'][0] + '.state'))
        self.assertEqual(channels[5]['local-port'], '10005')

    def test_changes_left_unstored_are_named(self):
        address = SINGLE['closing'][0]
        rc, stats, result = self.one_task('closing',
                                          {'channels': [{'channel': 1, 'local_port': 4001}]})
        self.assertEqual(rc, 2)
        self.assertEqual(stats['failures'], 1)
        self.assertIs(result['unstored'], True)
        self.assertIs(result['changed'], True)
        self.assertTrue(result['msg'].startswith(address + ': '), result['msg'])
        self.assertTrue(result['msg'].endswith(
            '; changes sent but not stored; run: quillet-ctl store ' + address), result['msg'])
        self.assertEqual(self.single_state('closing'), [])

    def test_module_defaults_set_the_program_and_the_time_outs_once(self):
        inventory = os.path.join(self.work, 'defaults.json')
        write_inventory(inventory, [SINGLE['plain'][0], SINGLE['silent'][0]])
        # quillet-ctl is not on PATH: only the group's default names it.
        saved = self.env
        self.env = dict(saved, PATH=os.pathsep.join(
            p for p in saved['PATH'].split(os.pathsep)
            if not os.path.exists(os.path.join(p, 'quillet-ctl'))))
        try:
            rc, stats, results = self.playbook(
                'defaults.yml', inventory, '-e',
                json.dumps({'defaults_ctl': os.path.abspath(os.environ['QUILLET_CTL'])}))
        finally:
            self.env = saved
        self.assertEqual(rc, 2)
        self.assert_hosts(stats, ['device01', 'device02'], changed=[], failed=['device02'])
        self.assertEqual(results['device01']['ansible_facts']['quillet_device']['device']['ip'],
                         '192.168.1.200')
        # The group's reply time-out, not the module's default of 3 s.
        self.assertEqual(results['device02']['msg'],
                         SINGLE['silent'][0] + ': query: no reply within 0.25 s')



if __name__ == '__main__':
    unittest.main()
