#!/usr/bin/env python3
"""Tests of the build's folder rules: what configure takes and rejects (through
layers_probe.cmake, which runs the functions configure runs) and what scripts/check_layers
reports. Each case builds a small tree in a temporary directory."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..'))
CMAKE = os.environ.get('CMAKE_COMMAND', 'cmake')

LAYERS = textwrap.dedent('''\
    # folder  links
    core
    log       core
    auth      core
    net       log
    state     net auth
    ui/kit    state
    ui        ui/kit
    ui/*      ui
    app       ui
    ''')

class Tree:
    def __init__(self, files, layers=LAYERS, domains=None):
        self.dir = tempfile.TemporaryDirectory(prefix='build_rules_')
        self.root = self.dir.name
        self.write('cmake/layers.txt', layers)
        if domains is not None:
            self.write('cmake/domains.txt', domains)
        for path, text in files.items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)

    def probe(self, *defines):
        args = [CMAKE, f'-DROOT={self.root}'] + [f'-D{d}' for d in defines]
        args += ['-P', os.path.join(HERE, 'layers_probe.cmake')]
        result = subprocess.run(args, capture_output=True, text=True)
        folders = {}
        for line in result.stdout.splitlines():
            if line.startswith('-- folder '):
                name, rest = line[len('-- folder '):].split(' ', 1)
                fields = dict(part.split('=', 1) for part in rest.split(' '))
                folders[name] = {k: sorted(os.path.relpath(p, self.root) for p in v.split(';') if p)
                                 if k != 'links' else [d for d in v.split(';') if d]
                                 for k, v in fields.items()}
        return result.returncode, folders, result.stdout + result.stderr

    def check_layers(self):
        result = subprocess.run([sys.executable, os.path.join(ROOT, 'scripts', 'check_layers'), self.root],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def close(self):
        self.dir.cleanup()

class ConfigureRules(unittest.TestCase):
    def test_every_folder_is_built_and_families_get_their_own_target(self):
        t = Tree({
            'src/core/a.cpp': '', 'src/core/inner/b.cpp': '',
            'src/ui/x.cpp': '', 'src/ui/kit/k.cpp': '',
            'src/ui/room/r.cpp': '', 'src/ui/room/timeline/t.cpp': '',
            'src/app/main.cpp': '', 'src/native/n.cpp': '', 'src/native/checks/c.cpp': '',
            'tests/core/a_test.cpp': '', 'tests/ui/room/r_test.cpp': '', 'tests/ui/room/helper.cpp': '',
            'tests/support/s.cpp': '', 'tests/test_main.cpp': '', 'tests/native/n_test.cpp': '',
            'tests/app/entry_test.cpp': '',
        })
        self.addCleanup(t.close)
        code, folders, out = t.probe()
        self.assertEqual(code, 0, out)
        self.assertEqual(folders['core']['src'], ['src/core/a.cpp', 'src/core/inner/b.cpp'])
        self.assertEqual(folders['ui']['src'], ['src/ui/x.cpp'])
        self.assertEqual(folders['ui/kit']['src'], ['src/ui/kit/k.cpp'])
        self.assertEqual(folders['ui/room']['src'], ['src/ui/room/r.cpp', 'src/ui/room/timeline/t.cpp'])
        self.assertEqual(folders['ui/room']['links'], ['ui'])
        self.assertEqual(folders['ui/room']['tests'], ['tests/ui/room/helper.cpp', 'tests/ui/room/r_test.cpp'])
        self.assertEqual(folders['ui']['tests'], [])
        self.assertEqual(folders['app']['src'], ['src/app/main.cpp'])
        self.assertEqual(folders['app']['tests'], ['tests/app/entry_test.cpp'])

    def test_a_test_folder_of_a_family_without_sources_is_still_its_own(self):
        t = Tree({'tests/ui/chat/c_test.cpp': '', 'tests/ui/u_test.cpp': ''})
        self.addCleanup(t.close)
        code, folders, out = t.probe()
        self.assertEqual(code, 0, out)
        self.assertEqual(folders['ui/chat']['tests'], ['tests/ui/chat/c_test.cpp'])
        self.assertEqual(folders['ui']['tests'], ['tests/ui/u_test.cpp'])

    def test_configure_fails_naming_folders_that_no_target_takes(self):
        cases = [
            ({'src/media/player.cpp': ''}, 'src/media'),
            ({'src/extras/deep/x.cpp': ''}, 'src/extras/deep'),
            ({'tests/media/player_test.cpp': ''}, 'tests/media'),
            ({'tests/stray.cpp': ''}, 'tests'),
            ({'src/main.cpp': ''}, 'src'),
        ]
        for files, folder in cases:
            with self.subTest(folder=folder):
                t = Tree(dict(files, **{'src/core/a.cpp': ''}))
                self.addCleanup(t.close)
                code, _, out = t.probe()
                self.assertNotEqual(code, 0)
                self.assertIn(f'No target builds the .cpp files in {folder}', out)

    def test_configure_fails_on_a_bad_layers_file(self):
        cases = [
            (LAYERS.replace('net       log', 'net       lgo'), 'net links lgo, which is not a folder declared above it'),
            (LAYERS.replace('net       log', 'net       state'), 'net links state, which is not a folder declared above it'),
            (LAYERS + 'log\n', 'log is declared twice'),
            (LAYERS + 'Media core\n', '"Media" is not a folder name'),
        ]
        for layers, message in cases:
            with self.subTest(message=message):
                t = Tree({'src/core/a.cpp': ''}, layers)
                self.addCleanup(t.close)
                code, _, out = t.probe()
                self.assertNotEqual(code, 0)
                self.assertIn(message, out)

    def test_linking_an_undeclared_folder_fails_and_an_empty_one_does_not(self):
        t = Tree({'src/core/a.cpp': ''})
        self.addCleanup(t.close)
        code, _, out = t.probe('LINK=state;auth')
        self.assertEqual(code, 0, out)
        self.assertIn('linked state;auth', out)
        code, _, out = t.probe('LINK=state;atuh')
        self.assertNotEqual(code, 0)
        self.assertIn('atuh is not a folder declared in cmake/layers.txt', out)

    def test_only_ui_folders_link_widgets(self):
        t = Tree({})
        self.addCleanup(t.close)
        self.assertEqual(t.probe('WIDGETS_FOR=ui/kit')[0], 0)
        code, _, out = t.probe('WIDGETS_FOR=state')
        self.assertNotEqual(code, 0)
        self.assertIn('state is below the UI and cannot link Qt6::Widgets', out)

class IncludeRules(unittest.TestCase):
    BASE = {
        'src/core/clock.h': '', 'src/log/log.h': '', 'src/auth/token.h': '', 'src/net/client.h': '',
        'src/state/store.h': '', 'src/ui/kit/theme.h': '', 'src/ui/shell.h': '',
        'src/ui/room/room_page.h': '', 'src/ui/chat/chat_page.h': '', 'src/app/entry_internal.h': '',
        'tests/support/fake_clock.h': '', 'tests/net/net_fixtures.h': '',
    }

    def run_case(self, path, text):
        t = Tree(dict(self.BASE, **{path: text}))
        self.addCleanup(t.close)
        return t.check_layers()

    def test_includes_that_follow_the_layers_pass(self):
        cases = [
            ('src/net/client.cpp', '#include "net/client.h"\n#include "log/log.h"\n#include "core/clock.h"\n'
                                   '#include <QString>\n#include "build_config.h"\n#include <nlohmann/json.hpp>\n'),
            ('src/state/store.cpp', '#include "auth/token.h"\n#include "net/client.h"\n#include "store.h"\n'),
            ('src/ui/room/view/timeline.cpp', '#include "ui/room/room_page.h"\n#include "ui/shell.h"\n'
                                              '#include "ui/kit/theme.h"\n#include "core/clock.h"\n'),
            ('tests/net/client_test.cpp', '#include "net/client.h"\n#include "support/fake_clock.h"\n'
                                          '#include "net_fixtures.h"\n'),
            ('tests/support/fake_clock.cpp', '#include "support/fake_clock.h"\n#include "core/clock.h"\n'),
            ('src/app/main.cpp', '#include "ui/shell.h"\n#include "app/entry_internal.h"\n'),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                code, out = self.run_case(path, text)
                self.assertEqual(code, 0, out)

    def test_includes_that_break_the_layers_fail_with_the_reason(self):
        cases = [
            ('src/net/client.cpp', '#include "state/store.h"', 'state is above net'),
            ('src/net/client.cpp', '  #  include "../state/store.h"', 'state is above net'),
            ('src/net/client.cpp', '#include <ui/kit/theme.h>', 'ui/kit is above net'),
            ('src/net/client.cpp', '#include "auth/token.h"', "net does not link auth (add it to net's line"),
            ('src/ui/kit/button.cpp', '#include "ui/room/room_page.h"', 'ui/room is above ui/kit'),
            ('src/state/store.cpp', '#include "ui/room/room_page.h"', 'ui/room is above state'),
            ('src/ui/room/room_page.cpp', '#include "ui/chat/chat_page.h"',
             'ui/chat and ui/room are screen families, which never include each other'),
            ('src/core/clock.cpp', '#include "app/entry_internal.h"', 'app is above core'),
            ('src/ui/room/room_page.cpp', '#include "app/entry_internal.h"', 'app is above ui/room'),
            ('src/app/main.cpp', '#include "ui/room/room_page.h"', "app does not link ui/room (add it to app's line"),
            ('src/net/client.cpp', '#include "support/fake_clock.h"', 'never includes the test support'),
            ('tests/net/client_test.cpp', '#include "state/store.h"', 'state is above net'),
            ('tests/support/fake_http.cpp', '#include "net/client.h"', 'tests/support stands on core only'),
            ('src/core/clock.cpp', '#include "net\\client.h"', 'net is above core'),
        ]
        for path, text, reason in cases:
            with self.subTest(path=path, text=text):
                code, out = self.run_case(path, text + '\n')
                self.assertEqual(code, 1, out)
                self.assertIn(f'{path}:1: includes', out)
                self.assertIn(reason, out)

    def test_a_file_at_the_root_of_src_fails(self):
        code, out = self.run_case('src/loose.h', '')
        self.assertEqual(code, 1, out)
        self.assertIn('src/loose.h: src/ holds no files of its own', out)

    def test_a_bad_layers_file_stops_the_check(self):
        t = Tree(self.BASE, LAYERS.replace('net       log', 'net       lgo'))
        self.addCleanup(t.close)
        code, out = t.check_layers()
        self.assertEqual(code, 2)
        self.assertIn('net links lgo, which is not a folder declared above it', out)

class DomainRules(unittest.TestCase):
    DOMAINS = textwrap.dedent('''\
        state/shell
        state/im      state/shell
        state/room    state/im
        ''')
    BASE = {
        'src/state/shell/notice.h': '', 'src/state/im/im_store.h': '', 'src/state/room/room.h': '',
        'src/net/client.h': '', 'src/auth/token.h': '',
    }

    def run_case(self, files, domains=None):
        t = Tree(dict(self.BASE, **files), domains=self.DOMAINS if domains is None else domains)
        self.addCleanup(t.close)
        return t.check_layers()

    def test_includes_down_the_domains_pass(self):
        code, out = self.run_case({
            'src/state/room/room.cpp': '#include "state/room/room.h"\n#include "state/im/im_store.h"\n'
                                       '#include "state/shell/notice.h"\n#include "net/client.h"\n',
            'src/state/im/im_store.cpp': '#include "state/shell/notice.h"\n',
            'src/state/im/deep/part.cpp': '#include "state/im/im_store.h"\n',
            'src/net/loose.cpp': '#include "net/client.h"\n',
            'tests/state/shell/notice_test.cpp': '#include "state/room/room.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_includes_against_the_domains_fail_with_the_reason(self):
        cases = [
            ('src/state/shell/notice.cpp', '#include "state/im/im_store.h"',
             'state/im includes state/shell, and the links between domains are one-way'),
            ('src/state/im/im_store.cpp', '#include "state/room/room.h"',
             'state/room includes state/im, and the links between domains are one-way'),
            ('src/state/shell/notice.cpp', '#include "state/room/room.h"',
             'state/room includes state/shell, and the links between domains are one-way'),
        ]
        for path, text, reason in cases:
            with self.subTest(path=path, text=text):
                code, out = self.run_case({path: text + '\n'})
                self.assertEqual(code, 1, out)
                self.assertIn(f'{path}:1: includes', out)
                self.assertIn(reason, out)
        code, out = self.run_case({'src/state/room/room.cpp': '#include "state/shell/notice.h"\n'},
                                  'state/shell\nstate/im\nstate/room    state/im\n')
        self.assertEqual(code, 1, out)
        self.assertIn("state/room does not link state/shell (add it to state/room's line", out)

    def test_a_screen_family_divides_into_domains_the_same_way(self):
        domains = 'ui/room/message\nui/room/page    ui/room/message\n'
        files = {'src/ui/room/message/row.h': '', 'src/ui/room/page/page.h': ''}
        code, out = self.run_case(dict(files, **{
            'src/ui/room/page/page.cpp': '#include "ui/room/message/row.h"\n#include "ui/kit/theme.h"\n',
            'tests/ui/room/message/row_test.cpp': '#include "ui/room/page/page.h"\n'}), domains)
        self.assertEqual(code, 0, out)
        code, out = self.run_case(dict(files, **{
            'src/ui/room/message/row.cpp': '#include "ui/room/page/page.h"\n',
            'src/ui/room/loose.cpp': ''}), domains)
        self.assertEqual(code, 1, out)
        self.assertIn('src/ui/room/message/row.cpp:1: includes "ui/room/page/page.h": ui/room/page includes '
                      'ui/room/message, and the links between domains are one-way', out)
        self.assertIn('src/ui/room/loose.cpp: ui/room is not a domain declared in cmake/domains.txt', out)

    def test_files_outside_a_declared_domain_fail(self):
        for path in ('src/state/loose.cpp', 'src/state/voice/voice.h'):
            with self.subTest(path=path):
                code, out = self.run_case({path: ''})
                self.assertEqual(code, 1, out)
                self.assertIn(f'{path}: ', out)
                self.assertIn('is not a domain declared in cmake/domains.txt', out)

    def test_a_bad_domains_file_stops_the_check(self):
        cases = [
            ('state/im   state/shell\nstate/shell\n', 'state/im links state/shell, which is not a domain declared above it'),
            ('state/im   net/client\n', 'a domain of another layer'),
            ('state\n', 'is not a domain folder'),
            ('state/im\nstate/im\n', 'state/im is declared twice'),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                code, out = self.run_case({}, text)
                self.assertEqual(code, 2, out)
                self.assertIn(reason, out)

class CoAwaitRule(unittest.TestCase):
    """A conditional inside the parentheses of a co_await: GCC 12 destroys its temporary twice."""
    BASE = {'src/core/task.h': ''}
    MESSAGE = 'co_await with a conditional in its parentheses'

    def run_case(self, path, text):
        t = Tree(dict(self.BASE, **{path: text}))
        self.addCleanup(t.close)
        return t.check_layers()

    def test_awaits_without_a_conditional_in_their_parentheses_pass(self):
        cases = [
            'co_await follow(generation, taskId);',
            'auto id = following ? followed : std::optional(taskId);\nco_await follow(generation, std::move(id));',
            'const bool ok = co_await ready() ? true : false;',
            'co_await f(x);\nint y = a ? 1 : 2;',
            'g(co_await f(x), a ? b : c);',
            'if (co_await f(x))\n    y = a ? 1 : 2;',
            'for (auto r : co_await f(x)) { use(r ? 1 : 2); }',
            'my_co_await(a ? b : c);',
            'co_await send(u"what?"_s, \'?\' /* a ? b : c */);\n// co_await f(a ? b : c)',
            'co_await send(R"x(a ? ")" : c)x");',
            'co_await wait(1\'000);\nconst auto q = a ? \'(\' : \')\';',
        ]
        for text in cases:
            with self.subTest(text=text):
                code, out = self.run_case('src/core/a.cpp', text + '\n')
                self.assertEqual(code, 0, out)

    def test_a_conditional_inside_the_parentheses_of_a_co_await_fails_at_its_line(self):
        cases = [
            ('src/core/a.cpp', 'co_await follow(generation, following ? followed : std::optional(taskId));', 1),
            ('src/core/a.cpp', 'x();\nco_await follow(generation,\n    following\n        ? followed\n        : other);', 2),
            ('src/core/a.cpp', 'co_await f(g(a ? b : c));', 1),
            ('src/core/a.cpp', 'co_await (a ? f() : g());', 1),
            ('src/core/a.cpp', 'auto r = co_await m_api->roomList(page > 0 ? page : 1);', 1),
            ('src/core/a.cpp', 'co_await f(co_await g(a ? b : c));', 1),
            ('src/core/a.cpp', 'co_await wait(poll < kEarly ? kEarlyMs : kLateMs);', 1),
            ('src/core/a.cpp', 'co_await f(x);\n\nco_await g(u"(", y ? 1 : 2);', 3),
            ('tests/core/a_test.cpp', 'co_await f([&] { return a ? b : c; }());', 1),
        ]
        for path, text, line in cases:
            with self.subTest(text=text):
                code, out = self.run_case(path, text + '\n')
                self.assertEqual(code, 1, out)
                self.assertIn(f'{path}:{line}: {self.MESSAGE}', out)
                self.assertEqual(out.count(self.MESSAGE), 1, out)

    def test_the_scan_is_one_pass_over_deeply_nested_awaits(self):
        sys.path.insert(0, os.path.join(ROOT, 'scripts'))
        import pelican_co_await
        depth = 50000
        text = 'co_await f(' * depth + '\na ? b : c' + ')' * depth + ';\n'
        self.assertEqual(pelican_co_await.scan(text), [1])

class RepositoryRules(unittest.TestCase):
    def test_the_repository_follows_its_layers(self):
        result = subprocess.run([sys.executable, os.path.join(ROOT, 'scripts', 'check_layers')],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

if __name__ == '__main__':
    unittest.main()
