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
import math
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


# quillet-ctl takes time-outs of more than 0 up to 3600 seconds and counts them in whole
# milliseconds; the module passes them to the millisecond, so one millisecond is the smallest.
SMALLEST_TIMEOUT = 0.001
LARGEST_TIMEOUT = 3600


def seconds_argument(name, value):
    """The time-out `value` in seconds as text for quillet-ctl, rounded to the millisecond.

    CtlError, naming the option `name` and the bound, for a value quillet-ctl would not take
    or that would round to nothing.
    """
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise CtlError('%s: %r is not a number of seconds' % (name, value))
    if value < SMALLEST_TIMEOUT:
        raise CtlError('%s: %g is less than the smallest time-out, %g seconds (one millisecond)'
                       % (name, value, SMALLEST_TIMEOUT))
    if value > LARGEST_TIMEOUT:
        raise CtlError('%s: %g is more than the largest time-out, %d seconds'
                       % (name, value, LARGEST_TIMEOUT))
    whole, ms = divmod(int(round(value * 1000)), 1000)
    return ('%d.%03d' % (whole, ms)).rstrip('0').rstrip('.')


def source_argument(path):
    """A configuration file's path as quillet-ctl is to read it: a lone '-' would be standard
    input there, so a file of that name is given as ./-."""
    return './-' if path == '-' else path


def ctl_command(ctl, subcommand, address, config_file=None, connect_timeout=None,
                reply_timeout=None, options=()):
    """The argument vector of one quillet-ctl run with JSON output.

    `--` ends the options, so that a file or address beginning with '-' is never taken for one.
    CtlError when a time-out is out of bounds.
    """
    argv = [ctl, subcommand, '--json'] + list(options)
    if connect_timeout is not None:
        argv.append('--connect-timeout=' + seconds_argument('connect_timeout', connect_timeout))
    if reply_timeout is not None:
        argv.append('--reply-timeout=' + seconds_argument('reply_timeout', reply_timeout))
    argv.append('--')
    if config_file is not None:
        argv.append(config_file)
    argv.append(address)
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


def store_advice(record):
    """For a device that accepted changes and did not store them, the command that stores them
    where the device is now (its new address when it moved); otherwise None."""
    if not record.get('unstored'):
        return None
    return ('changes sent but not stored; run: quillet-ctl store %s'
            % (record.get('new_address') or record.get('address')))


def failure_message(record):
    """One line for a failed device: the step, the channel when there is one, the reason, and
    what to run when changes were left unstored."""
    failure = record.get('failure') or {}
    step = failure.get('step') or 'unknown step'
    where = step
    if failure.get('channel') is not None:
        where += ' channel %s' % failure['channel']
    reason = failure.get('reason') or 'quillet-ctl reported a failure without a reason'
    text = '%s: %s: %s' % (record.get('address'), where, reason)
    advice = store_advice(record)
    if advice and advice not in text:
        text += '; ' + advice
    return text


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


def planned_change(record):
    """For check mode: True exactly when the run would send a command other than a query.

    The record is quillet-ctl's own dry run of the apply, so the prediction and the run come
    from the same comparison; a dry run that fails (a work mode that differs, a field the device
    cannot report) fails where the run would.
    """
    return any(c.get('code') not in QUERY_CODES for c in record.get('planned') or [])


def config_result(record, check_mode):
    """The module's result for an apply record (a dry run in check mode) that did not fail."""
    if check_mode:
        changed = planned_change(record)
        config = record.get('before')
    else:
        changed = was_changed(record)
        # Nothing changed means nothing was confirmed: the device has what it reported.
        config = record.get('stored') if record.get('stored') is not None else record.get('before')
    return {
        'changed': changed,
        'commands': record.get('commands') or [],
        'planned': record.get('planned') or [],
        'differences': record.get('differences') or [],
        'config': config,
        'mac': record.get('mac'),
        'unstored': bool(record.get('unstored')),
    }


def failure_result(record):
    """The fail_json arguments of a failed device (changed when a change had been sent)."""
    return {
        'msg': failure_message(record),
        'failure': record.get('failure'),
        'commands': record.get('commands') or [],
        'planned': record.get('planned') or [],
        'differences': record.get('differences') or [],
        'changed': was_changed(record),
        'unstored': bool(record.get('unstored')),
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


def run_for_device(module, subcommand, config_file=None, written=None, options=()):
    """Runs quillet-ctl `subcommand` (with `options`) for the task's device and returns its
    device record.

    Fails the task when the address is not one device, a time-out is out of bounds, or
    quillet-ctl printed no record for it. `written` is the temporary file a dict configuration
    went into, which messages do not name.
    """
    params = module.params
    try:
        address = check_address(params['address'])
        argv = ctl_command('quillet-ctl', subcommand, address, config_file,
                           params['connect_timeout'], params['reply_timeout'], options)
    except CtlError as e:
        module.fail_json(msg=str(e))
    argv[0] = params['quillet_ctl'] or module.get_bin_path('quillet-ctl', required=True)
    rc, stdout, stderr = run_ctl(module, argv)
    try:
        return device_record(stdout, address)
    except CtlError:
        module.fail_json(msg=run_failure(rc, stderr, written), rc=rc, stderr=stderr)
