# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# Copyright: the Quillet authors

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    # The options of every module that reaches one device through quillet-ctl.
    DOCUMENTATION = r'''
options:
  address:
    description:
      - The device's IPv4 address, where C(quillet-ctl) connects (port 65530).
    type: str
    required: true
  connect_timeout:
    description:
      - Seconds to wait for the connection to the device, from 0.001 (one millisecond) to
        3600, rounded to the millisecond.
    type: float
    default: 5
  reply_timeout:
    description:
      - Seconds to wait for each reply of the device, from 0.001 (one millisecond) to 3600,
        rounded to the millisecond.
    type: float
    default: 3
  quillet_ctl:
    description:
      - The C(quillet-ctl) program. By default it is looked up on C(PATH).
    type: path
'''
