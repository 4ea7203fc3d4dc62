#!/usr/bin/env python3
"""check_layers_test.py -- the layer check passes a tree whose folders only
use the folders below them, and names folders, files and symbols when one
calls up, uses a folder it may not, sits in no layer or forms a cycle.  Each
case compiles small sources in a temporary build tree laid out as CMake lays
out its object files."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_layers.py')

LAYERS = """\
# lowest first
source/low
source/high
daemon: source/low
"""

LOW = {'source/low/base.c': 'int low_value(void) { return 1; }\n'}
HIGH = {'source/high/top.cpp': '#include <cstdio>\n'
        'extern "C" int low_value(void);\n'
        'namespace kirv { int high_value() { std::puts("up"); return low_value() + 1; } }\n'}
UPWARD = {'source/low/upward.cpp': 'namespace kirv { int high_value(); }\n'
          'int low_calls_up() { return kirv::high_value(); }\n'}


class LayerCheck(unittest.TestCase):
    def run_check(self, sources, layers=LAYERS):
        """Compiles sources ({project path: text}) and runs the check on them."""
        with tempfile.TemporaryDirectory() as work:
            build = os.path.join(work, 'build')
            objects = []
            for path, text in sources.items():
                top, rest = path.split('/', 1)
                source = os.path.join(work, 'project', path)
                os.makedirs(os.path.dirname(source), exist_ok=True)
                with open(source, 'w') as out:
                    out.write(text)
                obj = os.path.join(build, top, 'CMakeFiles', 'target.dir', rest + '.o')
                os.makedirs(os.path.dirname(obj), exist_ok=True)
                compiler = os.environ.get('CXX', 'c++') if path.endswith('.cpp') \
                    else os.environ.get('CC', 'cc')
                subprocess.run([compiler, '-c', source, '-o', obj], check=True)
                objects.append(obj)
            layer_file = os.path.join(work, 'layers.txt')
            with open(layer_file, 'w') as out:
                out.write(layers)
            object_list = os.path.join(work, 'objects.txt')
            with open(object_list, 'w') as out:
                out.write('\n'.join(objects) + '\n')
            result = subprocess.run([sys.executable, CHECK, layer_file, build, object_list],
                                    capture_output=True, text=True)
            return result.returncode, result.stdout + result.stderr

    def test_downward_uses_pass(self):
        code, out = self.run_check({**LOW, **HIGH,
                                    'daemon/main.c': 'int low_value(void);\n'
                                    'int main(void) { return low_value(); }\n',
                                    'tests/unit/uses_all.c': 'int high_value(void);\n'
                                    'int t(void) { return high_value(); }\n'})
        self.assertEqual(code, 0, out)
        self.assertIn('3 objects in 3 folders', out)
        self.assertIn('0 faults', out)

    def test_planted_upward_call_names_folders_files_and_symbols(self):
        code, out = self.run_check({**LOW, **HIGH, **UPWARD})
        self.assertEqual(code, 1, out)
        self.assertIn('source/low uses source/high, which is above it:\n'
                      '  source/low/upward.cpp: kirv::high_value() '
                      '(defined in source/high/top.cpp)\n', out)
        self.assertIn('folders that use each other: source/high source/low', out)
        self.assertIn('cycle: source/high -> source/low -> source/high', out)

    def test_folder_may_use_only_what_its_line_lists(self):
        code, out = self.run_check({**LOW, **HIGH,
                                    'daemon/main.cpp': 'namespace kirv { int high_value(); }\n'
                                    'int main() { return kirv::high_value(); }\n'})
        self.assertEqual(code, 1, out)
        self.assertIn('daemon uses source/high, which is not among the folders it may use:\n'
                      '  daemon/main.cpp: kirv::high_value() (defined in source/high/top.cpp)', out)

    def test_folder_in_no_layer_and_uses_of_it_fail(self):
        code, out = self.run_check({**LOW, **HIGH,
                                    'source/stray/extra.c': 'int stray(void) { return 2; }\n',
                                    'source/high/stray_user.c': 'int stray(void);\n'
                                    'int use_stray(void) { return stray(); }\n'})
        self.assertEqual(code, 1, out)
        self.assertIn('source/stray is in no layer (add it to layers.txt): extra.c', out)
        self.assertIn('source/high uses source/stray, which is in no layer:\n'
                      '  source/high/stray_user.c: stray (defined in source/stray/extra.c)', out)

    def test_cycle_between_permitted_folders_fails(self):
        code, out = self.run_check(
            {'source/a/one.c': 'int two(void);\nint one(void) { return two(); }\n',
             'source/b/two.c': 'int one(void);\nint two(void) { return one(); }\n'},
            layers='source/a: source/b\nsource/b: source/a\n')
        self.assertEqual(code, 1, out)
        self.assertIn('folders that use each other: source/a source/b\n'
                      '  cycle: source/a -> source/b -> source/a\n'
                      '    source/a/one.c uses two (defined in source/b/two.c)\n'
                      '    source/b/two.c uses one (defined in source/a/one.c)\n', out)

    def test_nested_folder_belongs_to_its_listed_parent(self):
        code, out = self.run_check({**LOW, 'source/low/linux/impl.c': 'int low_value(void);\n'
                                    'int impl(void) { return low_value(); }\n', **HIGH})
        self.assertEqual(code, 0, out)


if __name__ == '__main__':
    unittest.main()
