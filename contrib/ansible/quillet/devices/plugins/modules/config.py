#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# Copyright: the Quillet authors

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: config
short_description: Bring a serial-to-Ethernet device server to a configuration
version_added: 1.0.0
description:
  - Configures one eight-channel serial-to-Ethernet device server per host by running
    C(quillet-ctl apply) with JSON output on the control node. The device speaks only its own
    protocol on TCP port 65530, so run the task with C(connection=local) or
    C(delegate_to=localhost).
  - Only the fields that the configuration names are managed; the device keeps the others as
    it has them. Only the commands for fields that differ are sent, then the device is asked to
    store its configuration, and the stored configuration it answers with is checked against
    every value given.
  - In check mode, runs the dry run C(quillet-ctl apply --dry-run), which sends nothing but the
    queries and makes the same comparison as the run. The task is C(changed) when the run would
    send a change, and fails where the run would fail before sending anything (a work mode that
    differs, which nothing sets; a field the device cannot report).
  - The task reports C(changed) exactly when a command other than the queries was sent.
  - When the run fails after the device accepted a change and before it stored it, the device
    holds the change only until its next restart, and a second run finds nothing that differs.
    The failure says so, with the command that stores it, and the result has C(unstored=true);
    a run with I(store=always) stores it too.
options:
  config:
    description:
      - The configuration as a dict in the configuration-file format of C(quillet-ctl)
        (members C(device) with C(ip), C(mask), C(gateway), C(mac); C(channels), a list of
        dicts with C(channel) 1 to 8, C(local_port), C(remote_port), C(remote_ip), C(serial)
        with C(baud), C(data_bits), C(parity), C(stop_bits); C(work_mode), which nothing sets).
      - Every member is optional; a partial configuration manages only what it names.
      - Numbers given as text, as templates give them, are taken as numbers.
      - Exactly one of I(config) and I(src) is required.
    type: dict
  src:
    description:
      - A configuration file on the control node, or a C(users.dat) record of the desktop tool.
      - From a C(users.dat) only the channels and the MAC are applied, never the record's IP,
        mask and gateway, which the desktop tool fills from its input fields (see
        docs/CONFIG-FORMAT.md); give those in I(config) when the device needs new ones.
      - Exactly one of I(config) and I(src) is required.
    type: path
  store:
    description:
      - When to ask the device to store its configuration (confirm, command 17) and check what
        it stored.
      - C(changed) after sending a change, as C(quillet-ctl apply) does by default.
      - C(always) also when nothing differs (C(quillet-ctl apply --store always)), so that
        changes an earlier run sent and did not store are stored. The confirm is then always
        sent, so the task is always C(changed) (in check mode, would be).
    type: str
    choices: [changed, always]
    default: changed
extends_documentation_fragment:
  - quillet.devices.device
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
    description: Compares the device with the configuration and sends no change.
  diff_mode:
    support: full
    description: One line per differing field, the device's value before, the configuration's after.
  platform:
    platforms: posix
notes:
  - Every value is checked by C(quillet-ctl) before the device is contacted; a bad value fails
    the task with the field named and nothing sent.
  - A failure notice of the device, a reply that does not carry the value sent, a closed or
    refused connection and a time-out fail the task with the step and C(quillet-ctl)'s reason.
    Other hosts go on.
  - >-
    After a failure with C(unstored=true) the message ends with
    C(changes sent but not stored; run: quillet-ctl store ADDR), ADDR being where the device is
    now (its new address when it moved to the address it was given).
seealso:
  - module: quillet.devices.facts
author:
  - the Quillet authors
'''

EXAMPLES = r'''
- name: Channel 3 listens on port 10003 at 115200 baud
  quillet.devices.config:
    address: 10.0.0.21
    config:
      channels:
        - channel: 3
          local_port: 10003
          serial: {baud: 115200, data_bits: 8, parity: none, stop_bits: 1}
  delegate_to: localhost

- name: The site's file with this host's own device address
  quillet.devices.config:
    address: "{{ device_address }}"
    config: "{{ site_config | combine({'device': {'ip': device_ip}}, recursive=True) }}"
  delegate_to: localhost

- name: Store whatever the device holds, also when nothing differs
  quillet.devices.config:
    address: "{{ device_address }}"
    config: "{{ site_config }}"
    store: always
  delegate_to: localhost

- name: Give a replacement device the channels and MAC the desktop tool last confirmed
  quillet.devices.config:
    address: 192.168.1.200
    src: /srv/quillet/users.dat
  delegate_to: localhost
'''

RETURN = r'''
commands:
  description: Every command frame sent to the device, in order, the queries included.
  returned: always
  type: list
  elements: dict
  contains:
    code:
      description: The command code (18 query, 65 MAC query, 1 to 5 changes, 67 MAC, 17 confirm).
      type: int
    step:
      description: What the command was for, e.g. C(query), C(set-local-port), C(confirm).
      type: str
    channel:
      description: The channel 1 to 8, or null.
      type: int
    frame:
      description: The frame's bytes in hexadecimal.
      type: str
  sample:
    - {code: 18, step: query, channel: null, frame: "FA FB 12 01 5C 00 00 FC FD"}
planned:
  description:
    - Every command the comparison called for, the confirm included, in the same form as
      I(commands); empty when nothing differs (and I(store=changed)). In check mode, what the
      run would send after the query.
  returned: always
  type: list
  elements: dict
differences:
  description: Each field whose device value differed from the configuration.
  returned: always
  type: list
  elements: dict
  sample:
    - {field: channel.3.local_port, device: 10003, file: 10013}
config:
  description:
    - The device's configuration in the configuration-file format. After a change, what the
      device stored, from its answer to the confirm; otherwise (and in check mode) what it
      reported when it was read.
  returned: success
  type: dict
mac:
  description: The device's MAC as last read, or null when it was not read.
  returned: success
  type: str
failure:
  description: Where and why the device failed (C(step), C(channel), C(code), C(reason)).
  returned: failure
  type: dict
unstored:
  description:
    - True when the task failed after the device accepted a change and before it stored its
      configuration; the message then names the command that stores it.
  returned: always
  type: bool
  sample: false
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quillet.devices.plugins.module_utils.quillet_ctl import (
    config_result, device_argument_spec, failure_result, field_diff, normalise_config,
    run_for_device, source_argument)


def main():
    module = AnsibleModule(
        argument_spec=device_argument_spec(
            config=dict(type='dict'),
            src=dict(type='path'),
            store=dict(type='str', default='changed', choices=['changed', 'always']),
        ),
        mutually_exclusive=[('config', 'src')],
        required_one_of=[('config', 'src')],
        supports_check_mode=True,
    )
    params = module.params
    written = None
    if params['config'] is not None:
        written = os.path.join(module.tmpdir, 'config.json')
        with open(written, 'w') as f:
            json.dump(normalise_config(params['config']), f, indent=2)
    options = []
    if module.check_mode:
        options.append('--dry-run')
    # Only "always" is passed: "changed" is quillet-ctl's own default.
    if params['store'] == 'always':
        options.append('--store=always')
    record = run_for_device(module, 'apply', written or source_argument(params['src']), written,
                            options)

    if record.get('result') != 'ok':
        module.fail_json(**failure_result(record))

    result = config_result(record, module.check_mode)
    if module._diff:
        result['diff'] = field_diff(record)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
