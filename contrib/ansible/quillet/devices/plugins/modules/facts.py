#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# Copyright: the Quillet authors

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: facts
short_description: Read a serial-to-Ethernet device server's configuration as facts
version_added: 1.0.0
description:
  - Reads the configuration and the MAC of one eight-channel serial-to-Ethernet device server
    with C(quillet-ctl show) on the control node and sets them as the host's fact
    C(quillet_device), for reports and templates. Sends only the queries.
  - Run the task with C(connection=local) or C(delegate_to=localhost).
extends_documentation_fragment:
  - quillet.devices.device
  - ansible.builtin.action_common_attributes
  - ansible.builtin.action_common_attributes.facts
attributes:
  check_mode:
    support: full
    description: Reads the device in check mode too; nothing is ever changed.
  diff_mode:
    support: none
  facts:
    support: full
  platform:
    platforms: posix
seealso:
  - module: quillet.devices.config
author:
  - the Quillet authors
'''

EXAMPLES = r'''
- name: Read the device
  quillet.devices.facts:
    address: "{{ device_address }}"
  delegate_to: localhost

- name: Report each device's address, MAC and channel 1's baud rate
  ansible.builtin.debug:
    msg: >-
      {{ quillet_device.device.ip }} {{ quillet_device.device.mac }}
      {{ (quillet_device.channels | selectattr('channel', 'equalto', 1) | first).serial.baud }}
'''

RETURN = r'''
ansible_facts:
  description: The facts set for the host.
  returned: success
  type: dict
  contains:
    quillet_device:
      description:
        - The device's configuration in the configuration-file format, its MAC in
          C(device.mac) and each channel's read-only C(work_mode) included.
        - A field the device did not report (a device that answers with the short
          three-channel block) is left out.
      type: dict
      sample:
        device:
          ip: 192.168.1.200
          mask: 255.255.255.0
          gateway: 192.168.1.1
          mac: 04-A1-B2-C3-D4-E5
        channels:
          - channel: 1
            work_mode: server
            local_port: 10001
            remote_ip: 192.168.1.222
            remote_port: 20001
            serial: {baud: 9600, data_bits: 8, parity: none, stop_bits: 1}
config:
  description: The same configuration as C(quillet_device).
  returned: success
  type: dict
mac:
  description: The device's MAC.
  returned: success
  type: str
commands:
  description: The command frames sent (the queries), as the config module reports them.
  returned: always
  type: list
  elements: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quillet.devices.plugins.module_utils.quillet_ctl import (
    device_argument_spec, facts_result, failure_message, run_for_device)


def main():
    module = AnsibleModule(argument_spec=device_argument_spec(), supports_check_mode=True)
    record = run_for_device(module, 'show')
    if record.get('result') != 'ok':
        module.fail_json(msg=failure_message(record), failure=record.get('failure'),
                         commands=record.get('commands') or [])

    result = facts_result(record)
    result['commands'] = record.get('commands') or []
    module.exit_json(**result)


if __name__ == '__main__':
    main()
