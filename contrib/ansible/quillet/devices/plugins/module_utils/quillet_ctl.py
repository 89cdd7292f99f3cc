# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# Copyright: the Quillet authors

"""Running quillet-ctl for one device and turning its JSON lines into module results.

Everything here but run_ctl and run_for_device is plain data in, data out, so that the
translation can be tested without a device and without Ansible.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import ipaddress
import json
import re

# The queries of configuration (18) and MAC (65) read; every other command changes the device.
QUERY_CODES = frozenset((18, 65))

# Members of the configuration file whose values are numbers. Templated values reach a module as
# text ("{{ base + 1 }}" gives "10002"), which quillet-ctl rightly refuses as the wrong type.
_CHANNEL_NUMBERS = ('channel', 'local_port', 'remote_port')
_SERIAL_NUMBERS = ('baud', 'data_bits', 'stop_bits')
_DIGITS = re.compile(r'^\s*[0-9]+\s*$')


class CtlError(Exception):
    """quillet-ctl could not do its work; the message says why, for the task's failure."""


def check_address(address):
    """The address as text, or CtlError when it is not one dotted IPv4 address.

    quillet-ctl also takes ranges and blocks for diff and apply; a task is about one device.
    """
    try:
        return str(ipaddress.IPv4Address(address.strip()))
    except (ipaddress.AddressValueError, AttributeError):
        raise CtlError('address: %r is not an IPv4 address (one device per host)' % (address,))


def _number(value):
    if isinstance(value, str) and _DIGITS.match(value):
        return int(value)
    return value


def normalise_config(config):
    """A copy of a configuration dict with numbers given as digit strings made numbers.

    Anything else is passed on as it is: quillet-ctl checks every value and names the field.
    """
    result = dict(config)
    channels = result.get('channels')
    if isinstance(channels, list):
        fixed = []
        for entry in channels:
            if isinstance(entry, dict):
                entry = dict(entry)
                for key in _CHANNEL_NUMBERS:
                    if key in entry:
                        entry[key] = _number(entry[key])
                serial = entry.get('serial')
                if isinstance(serial, dict):
                    serial = dict(serial)
                    for key in _SERIAL_NUMBERS:
                        if key in serial:
                            serial[key] = _number(serial[key])
                    entry['serial'] = serial
            fixed.append(entry)
        result['channels'] = fixed
    return result


def _seconds(value):
    return ('%.3f' % value).rstrip('0').rstrip('.')


def ctl_command(ctl, subcommand, address, config_file=None, connect_timeout=None,
                reply_timeout=None):
    """The argument vector of one quillet-ctl run with JSON output."""
    argv = [ctl, subcommand]
    if config_file is not None:
        argv.append(config_file)
    argv.append(address)
    argv.append('--json')
    if connect_timeout is not None:
        argv.append('--connect-timeout=' + _seconds(connect_timeout))
    if reply_timeout is not None:
        argv.append('--reply-timeout=' + _seconds(reply_timeout))
    return argv


def device_record(stdout, address):
    """The device object that quillet-ctl printed for `address`, from its JSON lines.

    CtlError when there is none: the program ended before it reached the device.
    """
    for line in stdout.splitlines():
        line = line.strip()
        if not line.startswith('{'):
            continue
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if (isinstance(record, dict) and record.get('type') == 'device'
                and record.get('address') == address):
            return record
    raise CtlError('quillet-ctl printed no result for %s' % address)


def run_failure(rc, stderr, config_file=None, config_name='config'):
    """The message for a run that produced no device result (bad usage or a bad file, exit 2).

    A configuration given as a dict is written to a temporary file; its messages name that file
    and a line of it, which mean nothing to the playbook's author, so they name `config_name`.
    """
    text = (stderr or '').strip()
    if config_file:
        prefix = re.compile(re.escape(config_file) + r'(:\d+)?:\s*')
        text = prefix.sub(config_name + ': ', text)
    if not text and rc < 0:
        text = 'quillet-ctl was ended by signal %d' % -rc
    elif not text:
        text = 'quillet-ctl ended with exit code %d and no message' % rc
    return text


def was_changed(record):
    """True exactly when a command other than a query was sent."""
    return any(c.get('code') not in QUERY_CODES for c in record.get('commands') or [])


def failure_message(record):
    """One line for a failed device: the step, the channel when there is one, and the reason."""
    failure = record.get('failure') or {}
    step = failure.get('step') or 'unknown step'
    where = step
    if failure.get('channel') is not None:
        where += ' channel %s' % failure['channel']
    reason = failure.get('reason') or 'quillet-ctl reported a failure without a reason'
    return '%s: %s: %s' % (record.get('address'), where, reason)


def _value_text(value):
    if value is None:
        return '(not reported)'
    return str(value)


def field_diff(record):
    """Ansible's diff of one device: each differing field, device value before, file value after."""
    address = record.get('address')
    before = []
    after = []
    for item in record.get('differences') or []:
        field = item.get('field')
        before.append('%s: %s\n' % (field, _value_text(item.get('device'))))
        after.append('%s: %s\n' % (field, _value_text(item.get('file'))))
    return {
        'before_header': '%s (device)' % address,
        'after_header': '%s (configuration)' % address,
        'before': ''.join(before),
        'after': ''.join(after),
    }


def unsettable_difference(record):
    """For check mode: the message of the failure an apply would meet, or None.

    diff lists a differing work mode like any other field, but nothing sets it, and apply fails
    the device at the step `check` before sending anything.
    """
    for item in record.get('differences') or []:
        field = item.get('field') or ''
        if field.endswith('.work_mode'):
            return ('%s: check: %s is %s on the device and %s in the configuration; nothing sets '
                    'the work mode' % (record.get('address'), field,
                                       _value_text(item.get('device')), item.get('file')))
    return None


def config_result(record, check_mode):
    """The module's result for a diff (check mode) or apply record that did not fail."""
    differences = record.get('differences') or []
    if check_mode:
        changed = bool(differences)
        config = record.get('before')
    else:
        changed = was_changed(record)
        # Nothing changed means nothing was confirmed: the device has what it reported.
        config = record.get('stored') if record.get('stored') is not None else record.get('before')
    return {
        'changed': changed,
        'commands': record.get('commands') or [],
        'differences': differences,
        'config': config,
        'mac': record.get('mac'),
    }


def facts_result(record):
    """The facts module's result for a show record."""
    config = record.get('before') or {}
    return {
        'changed': False,
        'config': config,
        'mac': record.get('mac'),
        'ansible_facts': {'quillet_device': config},
    }


def run_ctl(module, argv):
    """Runs quillet-ctl through the module; returns (rc, stdout, stderr)."""
    # Qt writes by the locale; the JSON is read as UTF-8, whatever the controller's locale.
    return module.run_command(argv, check_rc=False, environ_update={'LC_ALL': 'C.UTF-8'})


def device_argument_spec(**own):
    """The argument_spec of a module for one device: the options of the doc fragment
    quillet.devices.device, and the module's `own`."""
    options = dict(
        address=dict(type='str', required=True),
        connect_timeout=dict(type='float', default=5),
        reply_timeout=dict(type='float', default=3),
        quillet_ctl=dict(type='path'),
    )
    options.update(own)
    return options


def run_for_device(module, subcommand, config_file=None, written=None):
    """Runs quillet-ctl `subcommand` for the task's device and returns its device record.

    Fails the task when the address is not one device, or when quillet-ctl printed no record for
    it. `written` is the temporary file a dict configuration went into, which messages do not name.
    """
    params = module.params
    try:
        address = check_address(params['address'])
    except CtlError as e:
        module.fail_json(msg=str(e))
    ctl = params['quillet_ctl'] or module.get_bin_path('quillet-ctl', required=True)
    argv = ctl_command(ctl, subcommand, address, config_file, params['connect_timeout'],
                       params['reply_timeout'])
    rc, stdout, stderr = run_ctl(module, argv)
    try:
        return device_record(stdout, address)
    except CtlError:
        module.fail_json(msg=run_failure(rc, stderr, written), rc=rc, stderr=stderr)
