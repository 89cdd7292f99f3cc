# SPDX-License-Identifier: MIT
"""A stdout callback for the fleet test: every task's result per host and the play's stats, as
one JSON document at the end. (ansible-core itself ships none that prints JSON.)"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
    name: fleet_json
    type: stdout
    short_description: task results and stats as one JSON document
    description: Each task's result for each host, and the stats, printed when the run ends.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'fleet_json'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = []

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append({'name': task.get_name(), 'hosts': {}})

    def _record(self, result):
        self.tasks[-1]['hosts'][result._host.get_name()] = result._result

    v2_runner_on_ok = _record
    v2_runner_on_skipped = _record
    v2_runner_on_unreachable = _record

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result)

    def v2_playbook_on_stats(self, stats):
        summary = {host: stats.summarize(host) for host in sorted(stats.processed)}
        self._display.display(json.dumps({'tasks': self.tasks, 'stats': summary}, default=str))
