#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Wall time of the Ansible collection's playbook on 20 emulated devices (forks 20) beside
quillet-ctl apply of the same fleet and the same configurations, in the same run: what Ansible's
per-host work costs.

Each round starts one quillet-device on the address range with an empty state directory for the
playbook and another for quillet-ctl, so both change every device once (the first run) and then
find nothing to change (the second run).

    bench/ansible_fleet_bench.py --device build/release/tools/emulator/quillet-device \\
        --ctl build/release/tools/ctl/quillet-ctl [--rounds 5] [--range 127.0.92.1-127.0.92.20]
        [--forks N]
"""

import argparse
import ipaddress
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
FLEET = os.path.join(ROOT, 'tests', 'ansible', 'fleet')
SOURCE = os.path.join(ROOT, 'contrib', 'ansible', 'quillet')


def addresses(text):
    first, last = (ipaddress.IPv4Address(a) for a in text.split('-'))
    return [str(ipaddress.IPv4Address(n)) for n in range(int(first), int(last) + 1)]


def start_device(program, listen, state):
    # Output to a file: a pipe closed by the reader would end the emulator with SIGPIPE.
    log = os.path.join(state, '..', os.path.basename(state) + '.log')
    with open(log, 'wb') as out:
        process = subprocess.Popen([program, '--listen', listen, '--state-dir', state],
                                   stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while True:
        with open(log, 'rb') as f:
            text = f.read()
        # The first line comes once every address listens.
        if text.startswith(b'quillet-device listening on'):
            return process
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            sys.exit('quillet-device did not start on %s: %s' % (listen, text.decode()))
        time.sleep(0.02)


def stop_device(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)


def timed(argv, env):
    started = time.monotonic()
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        sys.exit('%s failed (%d):\n%s%s' % (argv[0], done.returncode, done.stdout, done.stderr))
    return seconds, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--device', required=True, help='the quillet-device program')
    parser.add_argument('--ctl', required=True, help='the quillet-ctl program')
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--range', default='127.0.92.1-127.0.92.20',
                        help='loopback addresses of the devices, FIRST-LAST')
    parser.add_argument('--forks', type=int, help="Ansible's forks (default: one per device)")
    args = parser.parse_args()
    fleet = addresses(args.range)

    work = tempfile.mkdtemp(prefix='quillet-ansible-bench-')
    try:
        os.makedirs(os.path.join(work, 'collections', 'ansible_collections'))
        os.symlink(SOURCE, os.path.join(work, 'collections', 'ansible_collections', 'quillet'))
        with open(os.path.join(work, 'ansible.cfg'), 'w') as f:
            f.write('[defaults]\n')
        env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(work, 'ansible.cfg'),
                   ANSIBLE_COLLECTIONS_PATH=os.path.join(work, 'collections'),
                   ANSIBLE_LOCAL_TEMP=os.path.join(work, 'tmp'),
                   ANSIBLE_REMOTE_TEMP=os.path.join(work, 'tmp'),
                   PATH=os.path.dirname(os.path.abspath(args.ctl)) + os.pathsep
                   + os.environ.get('PATH', ''))

        # The playbook's inventory, and the same configurations as a quillet-ctl inventory.
        hosts = {}
        devices = []
        for n, address in enumerate(fleet, start=1):
            ip = '10.90.1.%d' % n
            hosts['device%02d' % n] = {'device_address': address, 'device_index': n,
                                       'device_ip': ip}
            devices.append({'address': address, 'device': {'ip': ip},
                            'channels': [{'channel': 2, 'local_port': 4100 + n}]})
        inventory = os.path.join(work, 'inventory.json')
        with open(inventory, 'w') as f:
            json.dump({'all': {'children': {'device_servers': {'hosts': hosts}}}}, f)
        ctl_inventory = os.path.join(work, 'fleet.json')
        with open(ctl_inventory, 'w') as f:
            json.dump({'defaults': {
                'device': {'mask': '255.255.0.0', 'gateway': '10.90.0.1'},
                'channels': [
                    {'channel': 1, 'local_port': 4001, 'remote_port': 5001,
                     'remote_ip': '10.90.0.2',
                     'serial': {'baud': 115200, 'data_bits': 8, 'parity': 'even',
                                'stop_bits': 1}},
                    {'channel': 8, 'local_port': 4008,
                     'serial': {'baud': 1200, 'data_bits': 7, 'parity': 'odd', 'stop_bits': 2}},
                ]}, 'devices': devices}, f)

        playbook = ['ansible-playbook', '-i', inventory, '--forks', str(args.forks or len(fleet)),
                    os.path.join(FLEET, 'site.yml')]
        ctl = [args.ctl, 'apply', '--inventory', ctl_inventory, '--jobs', str(len(fleet)),
               '--json']
        times = {key: [] for key in ('playbook', 'playbook again', 'ctl', 'ctl again')}
        for round_ in range(args.rounds):
            for name, argv in (('playbook', playbook), ('ctl', ctl)):
                state = os.path.join(work, 'state-%s-%d' % (name, round_))
                os.mkdir(state)
                device = start_device(args.device, args.range, state)
                try:
                    first, out = timed(argv, env)
                    again, out_again = timed(argv, env)
                finally:
                    stop_device(device)
                if len(os.listdir(state)) != len(fleet):
                    sys.exit('%s did not confirm on every device' % name)
                if name == 'ctl':
                    for text, changed in ((out, len(fleet)), (out_again, 0)):
                        summary = json.loads(text.strip().splitlines()[-1])
                        if (summary['ok'], summary['changed']) != (len(fleet), changed):
                            sys.exit('quillet-ctl: unexpected summary %s' % summary)
                times[name].append(first)
                times[name + ' again'].append(again)

        print('%d devices, forks %d, %d rounds (seconds: median, min - max)'
              % (len(fleet), args.forks or len(fleet), args.rounds))
        for key, values in times.items():
            print('  %-16s %.3f  %.3f - %.3f' % (key, statistics.median(values), min(values),
                                                 max(values)))
        for key in ('', ' again'):
            print('  playbook%s / ctl%s: %.0fx' % (key, key, statistics.median(
                times['playbook' + key]) / statistics.median(times['ctl' + key])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
